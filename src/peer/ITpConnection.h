#pragma once

#include <any>
#include <cstdint>
#include <string_view>

#include "platform/UrlConnection.h"

// One outgoing request of a transport, as its sender keeps it.
class ITpConnection {
public:
    virtual ~ITpConnection() = default;
    // Stops the request; its listener hears nothing more.
    virtual void cancel() = 0;
    // Whether every byte of the request has left this machine, so that the
    // peer may take it whole whatever becomes of it here.
    virtual bool requestLeftTheSocket() const { return false; }
    virtual void setUserData(std::any data) = 0;
    virtual std::any getUserData() const = 0;
};

// Hears how an outgoing request goes, on the run loop of the thread that
// started it, one call at a time, until its one completion.
class ITpConnectionDelegate {
public:
    virtual ~ITpConnectionDelegate() = default;
    // The response head: HTTP status and every header field.
    virtual void onResponseWithStatus(int status, const platform::HeaderFields& headers,
                                      ITpConnection* connection) = 0;
    // Body bytes just sent, and the whole body's length.
    virtual void onDataSent(std::uint64_t sent, std::uint64_t allSize,
                            ITpConnection* connection) = 0;
    virtual void onDataReceived(std::string_view data, ITpConnection* connection) = 0;
    // The end: 0 on success, else the platform's URL error code.
    virtual void onCompletedWitErr(int error, ITpConnection* connection) = 0;
};
