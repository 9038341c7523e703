#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"

class ITpConnection;
class ITpDeviceInfoListener;
class TpDevice;
class TpToken;

// One outgoing command of the client processor, recorded under its token's
// text until it is answered or removed. Used under the command table's lock
// or by the main thread that runs the commands.
class TpConnectionInfo {
public:
    static constexpr int kTypeSend = 2;      // a send or share offer
    static constexpr int kTypeHostInfo = 3;  // a host-information request

    TpConnectionInfo(std::shared_ptr<TpToken> token, int type, std::shared_ptr<TpDevice> device)
        : mToken(std::move(token)), mType(type), mDevice(std::move(device)) {
        mContent.reserve(kContentCapacity);
    }

    // Chosen as the command is recorded, against the recorded ones.
    std::shared_ptr<TpToken> mToken;
    // The task made for a send or share; none for a host-information request.
    std::shared_ptr<TpToken> mTaskToken;
    int mType;
    // The reply body received so far.
    std::string mContent;
    std::shared_ptr<TpDevice> mDevice;
    std::shared_ptr<ITpConnection> connect;
    std::shared_ptr<ITpDeviceInfoListener> mListener;
    // An offer's answer came whole (accepted); it is not overdue then.
    bool mAnswered = false;
    // When an offer was sent (it may have waited for its turn before).
    platform::Clock::time_point mSentAt{};

private:
    static constexpr std::size_t kContentCapacity = 100;
};
