#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A second start of the application on a data folder that the running one
// holds hands over to it: it asks, on a local socket in the data folder
// (closed to others with the folder, and to other users by the peer's
// credentials), that the running application come to the front, and ends.
// The socket takes that one request and nothing else: a line of JSON,
//   {"request":"front","activationToken":T,"startupId":S}
// answered at once with {"pid":N} by a thread of its own, so that an
// application still starting answers too; the window comes forward on the
// main loop once it is there.
struct HandOverRequest {
    std::string activationToken;  // XDG_ACTIVATION_TOKEN of the new start (Wayland)
    std::string startupId;        // DESKTOP_STARTUP_ID of the new start (X11)
};

class HandOverListener {
public:
    static constexpr const char* kSocketName = "kestrova.socket";
    using Handler = std::function<void(const HandOverRequest&)>;

    // Listens in the data folder, which this process holds (a socket a
    // killed holder left there is replaced); logs when it cannot.
    explicit HandOverListener(const std::filesystem::path& folder);
    ~HandOverListener();
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

    bool listening() const { return mListen >= 0; }
    // Called on the main run loop for each request; a request that came
    // before there was a handler is handed to the first one set. Null
    // stops the calls.
    void setHandler(Handler handler);

private:
    void serve();
    void answer(int client);
    void deliver(const HandOverRequest& request);

    std::filesystem::path mSocket;
    int mListen = -1;
    int mStop = -1;  // eventfd that ends the thread
    std::thread mThread;
    std::mutex mMutex;  // mHandler, mPending
    Handler mHandler;
    std::optional<HandOverRequest> mPending;
};

// Asks the application that holds the data folder to come to the front.
// Connects until the bound (the holder may not listen yet) and waits for
// the answer within it; the pid that answered, or nothing when none did.
std::optional<pid_t> askToComeToFront(const std::filesystem::path& folder,
                                      const HandOverRequest& request,
                                      std::chrono::milliseconds bound);
