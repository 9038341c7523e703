#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// A second start of the application on a data folder that the running one
// holds hands over to it: it asks, on a local socket in the data folder
// (closed to others with the folder, and to other users by the peer's
// credentials), that the running application come to the front, and ends.
// The socket takes that one request and nothing else: a line of JSON,
//   {"request":"front","activationToken":T,"startupId":S,"withinMs":W}
// answered at once with {"pid":N} by a thread of its own, so that an
// application still starting answers too. Nothing is done for a start that
// has given up: when the main loop comes to the request and the window can
// act, the holder asks first, {"ready":true}, and acts only on the start's
// {"go":true,"withinMs":W} (W: the time the window is given from then),
// which a start sends only while its time lasts. A start whose time ran out
// shuts its socket instead, and the holder, finding it shut, lets the
// request be. A start that said go waits for the second line, which tells
// whether the window came forward within W: {"front":true}, or
// {"front":false,"why":TEXT}; the window does nothing for it after W.
struct HandOverRequest {
    std::string activationToken;  // XDG_ACTIVATION_TOKEN of the new start (Wayland)
    std::string startupId;        // DESKTOP_STARTUP_ID of the new start (X11)
    // How long the window may take to come forward; none: the holder's own
    // ui.handOverTimeoutMs.
    std::chrono::milliseconds within{0};
};

class HandOverListener {
public:
    static constexpr const char* kSocketName = "kestrova.socket";
    // Tells the start whether the window came to the front; told at most
    // once. A request whose teller goes untold lets the start go without a
    // word of its window.
    using Teller = std::function<void(bool inFront, const std::string& why)>;
    using Handler = std::function<void(const HandOverRequest&, Teller)>;

    // Listens in the data folder, which this process holds (a socket a
    // killed holder left there is replaced); logs when it cannot.
    explicit HandOverListener(const std::filesystem::path& folder);
    ~HandOverListener();
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

    bool listening() const { return mListen >= 0; }
    // Takes no more requests: the socket goes, and a start that comes now
    // finds nobody listening (the application is quitting). Those not yet
    // answered are let go unanswered.
    void stop();
    // Called on the main run loop for each request; a request that came
    // before there was a handler is handed to the first one set. Null
    // stops the calls.
    void setHandler(Handler handler);

    // How long the holder waits for a start's word once it asked whether
    // the start still waits: a start that waits answers at once.
    static constexpr std::chrono::milliseconds kStartsWordMs{1000};

private:
    class Connection;
    void serve();
    void answer(int client);
    // Up to the first line end, within the client's time; nothing when it
    // did not come whole or the listener stops.
    std::optional<std::string> readRequest(int client);
    void deliver(const HandOverRequest& request, std::shared_ptr<Connection> start);
    // On the main loop, with the handler there: the handler is called only
    // when the start still waits, and is given the time the start gives.
    static void carryOut(HandOverRequest request, const std::shared_ptr<Connection>& start,
                         const Handler& handler);

    std::filesystem::path mSocket;
    int mListen = -1;
    int mStop = -1;  // eventfd that ends the thread
    std::thread mThread;
    std::mutex mMutex;  // mHandler, mPending
    Handler mHandler;
    std::optional<std::pair<HandOverRequest, std::shared_ptr<Connection>>> mPending;
};

// How asking the holder to come to the front ended.
struct HandOverReply {
    enum class Outcome {
        InFront,      // it answered, and its window came to the front
        NotInFront,   // it answered, and its window did not come (why says why)
        Unconfirmed,  // it was told to go on, and said nothing of its window in time
        Withdrawn,    // it answered, and did not come to the request in time: nothing
                      // is done for it
        Unanswered,   // the deadline passed without an answer
        Gone,         // the holder went (keepAsking said so) before it answered
    };
    Outcome outcome = Outcome::Unanswered;
    pid_t pid = 0;    // the application that answered
    std::string why;  // NotInFront: the holder's words
};

// Asks the application that holds the data folder to come to the front,
// keeping within the deadline however the holder behaves: one that is not
// listening (still starting, quitting, or no application), whose queue is
// full, or that lets the connection go unanswered is asked again as long
// as keepAsking says it still holds the folder; a request that was taken
// waits for its answer up to the deadline. A holder that asks while enough
// of the time is left is told to go on, and given what is left less a
// margin (a fifth of it, at least kLeastMargin, at most half a second) for
// its word to come back before the deadline; at the deadline, or when too
// little is left, a start that has not said go shuts its socket before a
// last look, so that the holder finds it shut and does nothing for it.
inline constexpr std::chrono::milliseconds kLeastMargin{100};
HandOverReply askToComeToFront(const std::filesystem::path& folder, const HandOverRequest& request,
                               std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& keepAsking = {});
