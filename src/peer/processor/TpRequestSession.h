#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TpPeer;
class TpServerRequest;

// One request arriving at the server processor: its sender once the request
// is complete, and for a command the body so far. Safe from any thread.
class TpRequestSession {
public:
    explicit TpRequestSession(std::shared_ptr<TpServerRequest> request, bool command)
        : mRequest(std::move(request)), mCommand(command) {}

    const std::shared_ptr<TpServerRequest>& request() const { return mRequest; }
    bool isCommand() const { return mCommand; }

    std::shared_ptr<TpPeer> mPeer() const;
    void setMPeer(std::shared_ptr<TpPeer> peer);
    // Appends to the command body; false, and nothing kept, once the body
    // has passed the bound.
    bool appendContent(std::string_view data, std::size_t bound);
    std::string mContent() const;

private:
    const std::shared_ptr<TpServerRequest> mRequest;
    const bool mCommand;
    mutable std::mutex mMutex;
    std::shared_ptr<TpPeer> mPeerValue;
    std::string mContentValue;
    bool mOverflow = false;
};
