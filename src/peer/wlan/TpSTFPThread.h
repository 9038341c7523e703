#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "peer/wlan/NSQueue.h"
#include "peer/wlan/ShakeSocket.h"

// Told when the relay connection broke (not when it ended by "quit").
class TpSTFPThreadDelegate {
public:
    virtual ~TpSTFPThreadDelegate() = default;
    virtual void STFPThreadBroken() = 0;
};

// The thread that talks to the pairing relay: connects to the relay set in
// the shake settings, hands every received packet to the packet handler on
// this thread, and sends the queue's text items one per pass, each
// followed by a NUL. A queued "quit" ends it quietly; a failed wait, the
// relay closing the connection, a failed read or send, and a packet longer
// than the bound end it and tell the delegate.
class TpSTFPThread {
public:
    using PacketHandler = std::function<void(const std::string& packet)>;

    enum class End { None, Quit, Broken, SetupFailed, Stopped };

    TpSTFPThread();
    ~TpSTFPThread();
    TpSTFPThread(const TpSTFPThread&) = delete;
    TpSTFPThread& operator=(const TpSTFPThread&) = delete;

    // Starts the thread; false when no relay address is set or the thread
    // is still running.
    bool initStfpBlock();

    std::shared_ptr<NSQueue> PacketQueue() const;
    void setPacketQueue(const std::shared_ptr<NSQueue>& queue);
    std::shared_ptr<TpSTFPThreadDelegate> Delegate() const;
    void setDelegate(const std::shared_ptr<TpSTFPThreadDelegate>& delegate);
    // Where received packets go; by default the process-wide action.
    void setPacketHandler(PacketHandler handler);

    int MAReqCount() const;
    bool running() const;
    // Waits up to bound for the thread to end; how it ended.
    End waitForEnd(std::chrono::milliseconds bound);

private:
    // What the thread works with; it holds it too, so that the thread
    // outlives an owner that lets go from the thread itself.
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> mState;
    std::thread mThread;
};

// A connection to the fixed LAN test address that echoes what it receives
// without its last byte. It takes no part in pairing.
class TpSTFPFileServerThread {
public:
    TpSTFPFileServerThread() = default;
    ~TpSTFPFileServerThread();
    TpSTFPFileServerThread(const TpSTFPFileServerThread&) = delete;
    TpSTFPFileServerThread& operator=(const TpSTFPFileServerThread&) = delete;

    // Starts the thread; false when no test address is set or it runs.
    bool start();
    // Waits up to bound for the thread to end; true when it has.
    bool waitForEnd(std::chrono::milliseconds bound);

private:
    void run();

    std::unique_ptr<ShakeSocket> mSocket;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mEnded;
    bool mRunning = false;
};
