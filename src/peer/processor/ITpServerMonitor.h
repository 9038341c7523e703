#pragma once

#include <memory>

class TpDevice;
class TpShakeFileGroup;

// One incoming offer waiting for the local user's answer.
class ITpServerMonitorSession {
public:
    virtual ~ITpServerMonitorSession() = default;
    // The answer to the offer: true accepts every file, false refuses.
    // Returns false when the offer is not armed yet, true when the answer
    // was taken. Callable from any thread.
    virtual bool responseWithChooise(bool accept) = 0;
};

// The interface object that decides on incoming offers (the root screen).
// The engine calls it on the main thread; it must answer every offer exactly
// once, through the session it is handed.
class ITpServerMonitor {
public:
    virtual ~ITpServerMonitor() = default;
    // A peer offers every file of the group. The sender is null when the
    // offer carried no host information.
    virtual void onReceivedUploadFilesRequest(std::shared_ptr<TpShakeFileGroup> files,
                                              std::shared_ptr<TpDevice> sender,
                                              std::shared_ptr<ITpServerMonitorSession> session) = 0;
    // Declared for an offer that ended unanswered; the engine never sends it.
    virtual void onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> /*session*/) {}
    // The engine never sends it.
    virtual void onReceivedDownloaDilfesRequest() {}
};
