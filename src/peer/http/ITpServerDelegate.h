#pragma once

#include <memory>
#include <string>
#include <string_view>

class TpServerRequest;

// Receives the requests of a transport's server, on the worker thread that
// serves the connection; every operation may block that worker. Every
// operation is optional. The results say whether the request was handled;
// the server itself ignores them.
class ITpServerDelegate {
public:
    virtual ~ITpServerDelegate() = default;

    // A request head has arrived.
    virtual bool onClientRequest(std::shared_ptr<TpServerRequest> /*request*/) { return false; }
    // One piece of a request body; the bytes are valid during the call. The
    // request is none when the connection has no live request.
    virtual bool onClientData(std::string_view /*data*/,
                              std::shared_ptr<TpServerRequest> /*request*/) {
        return false;
    }
    // The body has ended, whole or not.
    virtual bool onCompletedRequest(std::shared_ptr<TpServerRequest> /*request*/) { return false; }
    // The request's connection is being finished.
    virtual void onKillRequest(std::shared_ptr<TpServerRequest> /*request*/) {}
    // Whether an upload from the address (dotted) to the path (decoded), whose
    // head has arrived and which waits for a worker, is one this side awaits
    // (a file of an offer it accepted from there). Asked on the server's
    // event loop: it must not wait for long.
    virtual bool awaitsUpload(const std::string& /*address*/, std::string_view /*path*/) {
        return false;
    }
    // The server is about to stop and wait for its workers: whatever holds a
    // worker waiting for something must let it go now.
    virtual void onServerStopping() {}
};
