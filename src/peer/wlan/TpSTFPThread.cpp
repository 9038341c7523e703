/*
 * Runs the TCP connection to the relay on its own thread, receiving and sending by turns. Each
 * pass of run waits a bounded time for bytes, hands over the complete packets, then sends at most
 * one queued message, until a "quit", a stop or a failure ends it. Owner and thread share State
 * through a shared_ptr, so it survives an owner destroyed during a callback, and its mutex is free
 * while handlers and delegates run. EndedThreads joins a thread that destroyed its own owner. The
 * last class echoes what a test address sends.
 */
#include "peer/wlan/TpSTFPThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "peer/wlan/TpSTFPAction.h"
#include "peer/wlan/TpShakePackets.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

// The count is that of the raw packet, so it can differ from the length of the masked text.
void logReceived(std::string_view packet) {
    platform::logf("接收消息成功:'%s'，共%d个字节的数据\n", shakeLoggable(packet).c_str(),
                   static_cast<int>(packet.size()));
}

void logReceiveFailed(int error) {
    platform::logf("消息接收失败！错误代码是%d，错误信息是'%s'\n", error, std::strerror(error));
}

void logSent(std::string_view packet) {
    platform::logf("发送消息成功:'%s'，共%d个字节的数据\n", shakeLoggable(packet).c_str(),
                   static_cast<int>(packet.size()));
}

void logWaitFailed(int error) {
    platform::logf("将退出，select出错！ %s", std::strerror(error));
}

// These errors leave the connection usable, so the loops wait again instead of ending.
bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Relay threads whose owner was let go from the thread itself (its delegate
// held the last reference): such a thread cannot join itself, so it hands
// itself to the reaper, a thread of its own that joins each as soon as it
// has ended. The reaper ends, after joining every thread handed to it, when
// the process ends; a relay thread that hands itself later than that (the
// process is going) is let go, as there is nobody left to join it.
class EndedThreads {
public:
    static EndedThreads& instance() {
        // Never destroyed: a thread may hand itself while the process ends.
        static auto* threads = new EndedThreads();
        static const Stopper stopper{threads};
        return *threads;
    }

    void hand(std::thread thread) {
        std::unique_lock lock(mMutex);
        // Tested under the same lock as the push: a thread is either in the list before the
        // reaper's last look or detached here, so none is left waiting in the list.
        if (mStopped) {
            thread.detach();
            return;
        }
        mThreads.push_back(std::move(thread));
        if (!mReaper.joinable()) {
            mReaper = std::thread([this] { reap(); });
        }
        lock.unlock();
        mHanded.notify_all();
    }

private:
    // Stops the reaper when the process ends (a static's destructor).
    struct Stopper {
        EndedThreads* threads;
        ~Stopper() { threads->stop(); }
    };

    void reap() {
        std::unique_lock lock(mMutex);
        while (true) {
            mHanded.wait(lock, [this] { return mStopped || !mThreads.empty(); });
            std::vector<std::thread> taken = std::move(mThreads);
            mThreads.clear();
            bool stopped = mStopped;
            lock.unlock();
            // Joined without the lock, so other relay threads can hand themselves over meanwhile.
            for (std::thread& thread : taken) {
                thread.join();
            }
            lock.lock();
            // Uses the value read before the joins. If stop comes during them, this is false and
            // the loop goes round once more, where the wait returns at once and takes whatever was
            // added before the stop.
            if (stopped && mThreads.empty()) {
                return;
            }
        }
    }

    void stop() {
        std::thread reaper;
        {
            std::scoped_lock lock(mMutex);
            mStopped = true;
            // The handle is moved out so that the join below runs without the lock; reap needs the
            // lock to finish, and joining with it held would deadlock.
            reaper = std::move(mReaper);
        }
        mHanded.notify_all();
        if (reaper.joinable()) {
            reaper.join();
        }
    }

    std::mutex mMutex;
    std::condition_variable mHanded;
    std::vector<std::thread> mThreads;
    std::thread mReaper;
    bool mStopped = false;
};

}  // namespace

// One State serves all connections of its owner in turn. The socket is new for each, and end has
// its meaning once running is false.
struct TpSTFPThread::State {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::weak_ptr<NSQueue> queue;
    std::weak_ptr<TpSTFPThreadDelegate> delegate;
    PacketHandler handler;
    std::shared_ptr<ShakeSocket> socket;
    int MAReqCount = 0;
    bool running = false;
    End end = End::None;

    // The order matters: the socket is closed, the delegate told, and only then is running
    // cleared. So waitForEnd returns after the delegate has heard, and a restart tried from within
    // STFPThreadBroken is refused. Only End::Broken is told; the other ends are just recorded.
    void finish(End how) {
        socket->close();
        // Held until the end is recorded: the delegate may own the thread.
        std::shared_ptr<TpSTFPThreadDelegate> told;
        if (how == End::Broken) {
            {
                std::scoped_lock lock(mutex);
                told = delegate.lock();
            }
            if (told) {
                told->STFPThreadBroken();
            }
        }
        {
            std::scoped_lock lock(mutex);
            running = false;
            end = how;
        }
        ended.notify_all();
    }
};

TpSTFPThread::TpSTFPThread() : mState(std::make_shared<State>()) {
    (void)EndedThreads::instance();  // its reaper outlives every relay thread's owner
}

TpSTFPThread::~TpSTFPThread() {
    std::shared_ptr<ShakeSocket> socket;
    {
        std::scoped_lock lock(mState->mutex);
        socket = mState->socket;
    }
    if (socket) {
        // Wakes a thread blocked in a socket wait, so the join below need not sit out the wait
        // time.
        socket->stop();
    }
    if (mThread.joinable()) {
        // The last owner may let go from the thread itself (its delegate).
        if (mThread.get_id() == std::this_thread::get_id()) {
            // Joining itself would throw, so the handle goes to the reaper, and the thread
            // finishes on its own copy of the state.
            EndedThreads::instance().hand(std::move(mThread));
        } else {
            mThread.join();
        }
    }
}

std::shared_ptr<NSQueue> TpSTFPThread::PacketQueue() const {
    std::scoped_lock lock(mState->mutex);
    return mState->queue.lock();
}

void TpSTFPThread::setPacketQueue(const std::shared_ptr<NSQueue>& queue) {
    std::scoped_lock lock(mState->mutex);
    mState->queue = queue;
}

std::shared_ptr<TpSTFPThreadDelegate> TpSTFPThread::Delegate() const {
    std::scoped_lock lock(mState->mutex);
    return mState->delegate.lock();
}

void TpSTFPThread::setDelegate(const std::shared_ptr<TpSTFPThreadDelegate>& delegate) {
    std::scoped_lock lock(mState->mutex);
    mState->delegate = delegate;
}

// run copies the handler when it starts, so a new one takes effect with the next connection; the
// queue is looked up anew in every pass.
void TpSTFPThread::setPacketHandler(PacketHandler handler) {
    std::scoped_lock lock(mState->mutex);
    mState->handler = std::move(handler);
}

int TpSTFPThread::MAReqCount() const {
    std::scoped_lock lock(mState->mutex);
    return mState->MAReqCount;
}

bool TpSTFPThread::initStfpBlock() {
    auto settings = platform::settings();
    if (settings->shake.relayAddress.empty()) {
        platform::logLine("shake: no relay address is set; the relay connection does not start");
        return false;
    }
    {
        std::scoped_lock lock(mState->mutex);
        // Claimed under the lock, so one of two callers goes on. A call made from a packet handler
        // on the relay thread also finds running true and returns before the join.
        if (mState->running) {
            return false;
        }
        mState->running = true;
        mState->end = End::None;
    }
    // The former thread has recorded its end, so this waits only for its last steps. It is needed
    // because assigning to a joinable std::thread ends the process.
    if (mThread.joinable()) {
        mThread.join();
    }
    {
        std::scoped_lock lock(mState->mutex);
        mState->MAReqCount = 1;
        mState->socket = std::make_shared<ShakeSocket>();
        // Started under the lock, which the thread takes first: the handle
        // is stored before the thread can end and let its owner go.
        mThread = std::thread([state = mState] { run(state); });
    }
    return true;
}

bool TpSTFPThread::running() const {
    std::scoped_lock lock(mState->mutex);
    return mState->running;
}

TpSTFPThread::End TpSTFPThread::waitForEnd(std::chrono::milliseconds bound) {
    std::unique_lock lock(mState->mutex);
    // Also returns at once if no connection was ever started; the result is then End::None, the
    // same as when the bound passes first.
    mState->ended.wait_for(lock, bound, [this] { return !mState->running; });
    return mState->running ? End::None : mState->end;
}

void TpSTFPThread::run(const std::shared_ptr<State>& state) {
    // A copy taken once: changed settings apply from the next connection.
    auto shake = platform::settings()->shake;
    std::shared_ptr<ShakeSocket> held;
    PacketHandler handler;
    {
        std::scoped_lock lock(state->mutex);
        held = state->socket;
        handler = state->handler;
    }
    ShakeSocket& socket = *held;
    bool socketFailed = false;
    if (!socket.connect(shake.relayAddress, shake.relayPort, &socketFailed)) {
        // Saved first, since logging may change errno.
        int error = errno;
        platform::logf("%s: %s", socketFailed ? "Socket" : "Connect ", std::strerror(error));
        // ECANCELED means that the owner stopped the attempt. Neither of these ends reaches the
        // delegate.
        state->finish(error == ECANCELED ? End::Stopped : End::SetupFailed);
        return;
    }
    // The floor of 1 keeps a setting of 0 from making an empty buffer, whose read would give 0 and
    // look like the peer's end, and keeps a negative one from turning into a huge size.
    std::size_t bound = static_cast<std::size_t>(std::max(shake.maxPacketBytes, 1));
    TpShakePacketSplitter splitter(bound);
    std::vector<char> buffer(bound);
    while (true) {
        // Queuing a message does not end this wait. With waitMs at 100 and a silent relay, three
        // queued messages take about three passes, some 300 ms. The breaks below leave only the
        // switch, so sending has its turn after a timeout too.
        switch (socket.waitReadable(platform::ms(shake.waitMs))) {
            case ShakeSocket::Wait::Stopped:
                state->finish(End::Stopped);
                return;
            case ShakeSocket::Wait::Failed:
                logWaitFailed(errno);
                state->finish(End::Broken);
                return;
            case ShakeSocket::Wait::Timeout:
                break;
            case ShakeSocket::Wait::Readable: {
                long n = socket.read(buffer.data(), buffer.size());
                if (n == 0) {
                    if (splitter.pending() > 0) {
                        platform::logf(
                            "shake: the relay closed the connection within a packet "
                            "(%zu bytes unfinished)",
                            splitter.pending());
                    } else {
                        platform::logLine("shake: the relay closed the connection");
                    }
                    state->finish(End::Broken);
                    return;
                }
                if (n < 0) {
                    int error = errno;
                    logReceiveFailed(error);
                    if (!transient(error)) {
                        state->finish(End::Broken);
                        return;
                    }
                    break;
                }
                if (!splitter.append(
                        std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                    platform::logf(
                        "shake: a packet from the relay is longer than %d bytes; "
                        "the connection ends",
                        shake.maxPacketBytes);
                    state->finish(End::Broken);
                    return;
                }
                // One read can hold several packets or a part of one: two and a half packets run
                // the handler twice, and the half stays in the splitter for the next read.
                while (auto packet = splitter.next()) {
                    logReceived(*packet);
                    if (handler) {
                        handler(*packet);
                    } else if (auto action = TpSTFPAction::defaultTpSTFPAction()) {
                        action->ActionParsePacket(*packet);
                    }
                }
                break;
            }
        }
        std::shared_ptr<NSQueue> queue;
        {
            // Looked up in each pass, so a replaced queue is picked up; if the queue is gone, the
            // connection goes on receiving.
            std::scoped_lock lock(state->mutex);
            queue = state->queue.lock();
        }
        auto item = queue ? queue->dequeue() : nullptr;
        if (!item || !item->Message) {
            continue;  // a data item is not sent on this connection
        }
        // Tested before the send, so the word ends the connection without reaching the relay.
        if (item->Message->starts_with("quit")) {
            state->finish(End::Quit);
            return;
        }
        logSent(*item->Message);
        std::string bytes = *item->Message;
        // Each message ends with a zero byte on the wire, which the logged count leaves out: a
        // message logged as 20 bytes is sent as 21.
        bytes.push_back('\0');
        if (!socket.sendAll(bytes)) {
            // sendAll is false for a stop as well as for a failure. Telling them apart keeps an
            // end asked for by the owner from being reported to the delegate as a broken
            // connection.
            if (socket.stopped()) {
                state->finish(End::Stopped);
            } else {
                platform::logf("shake: sending to the relay failed: %s", std::strerror(errno));
                state->finish(End::Broken);
            }
            return;
        }
    }
}

// run works on this object directly, not on a shared state, so the thread must be over before the
// members go. The destructor must therefore run on another thread.
TpSTFPFileServerThread::~TpSTFPFileServerThread() {
    if (mSocket) {
        mSocket->stop();
    }
    if (mThread.joinable()) {
        mThread.join();
    }
}

bool TpSTFPFileServerThread::start() {
    if (platform::settings()->shake.testAddress.empty()) {
        platform::logLine("shake: no test address is set; the test connection does not start");
        return false;
    }
    {
        std::scoped_lock lock(mMutex);
        if (mRunning) {
            return false;
        }
        mRunning = true;
    }
    // The former run holds a reference to *mSocket, so it must be joined before the socket is
    // replaced below.
    if (mThread.joinable()) {
        mThread.join();
    }
    mSocket = std::make_unique<ShakeSocket>();
    mThread = std::thread([this] { run(); });
    return true;
}

bool TpSTFPFileServerThread::waitForEnd(std::chrono::milliseconds bound) {
    std::unique_lock lock(mMutex);
    return mEnded.wait_for(lock, bound, [this] { return !mRunning; });
}

void TpSTFPFileServerThread::run() {
    auto shake = platform::settings()->shake;
    ShakeSocket& socket = *mSocket;
    bool socketFailed = false;
    if (socket.connect(shake.testAddress, shake.testPort, &socketFailed)) {
        // One byte more than a read asks for, so a zero follows even a full 512 bytes.
        std::vector<char> buffer(513);
        while (true) {
            auto wait = socket.waitReadable(platform::ms(shake.waitMs));
            if (wait == ShakeSocket::Wait::Stopped) {
                break;
            }
            if (wait == ShakeSocket::Wait::Failed) {
                logWaitFailed(errno);
                break;
            }
            if (wait == ShakeSocket::Wait::Timeout) {
                continue;
            }
            std::fill(buffer.begin(), buffer.end(), '\0');
            long n = socket.read(buffer.data(), 512);
            if (n == 0) {
                platform::logLine("shake: the test peer closed the connection");
                break;
            }
            if (n < 0) {
                int error = errno;
                logReceiveFailed(error);
                if (!transient(error)) {
                    break;
                }
                continue;
            }
            std::string_view received(buffer.data(), static_cast<std::size_t>(n));
            logReceived(received);
            if (platform::equalsIgnoreCase(received.substr(0, 4), "quit")) {
                platform::logLine("自己请求终止！");
            }
            // Echoes all but the last byte: "hello" with a closing zero, 6 bytes, goes back as 5.
            // n is at least 1 here, so the subtraction cannot wrap; a single byte gives an empty
            // send.
            if (!socket.sendAll(received.substr(0, received.size() - 1))) {
                break;
            }
        }
    } else {
        int error = errno;
        platform::logf("%s: %s", socketFailed ? "Socket" : "Connect ", std::strerror(error));
    }
    // Closed before mRunning is cleared, so the socket is already closed when waitForEnd returns
    // true for this run.
    socket.close();
    {
        std::scoped_lock lock(mMutex);
        mRunning = false;
    }
    mEnded.notify_all();
}
