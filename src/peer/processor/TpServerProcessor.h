#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "peer/http/ITpServerDelegate.h"

class ITpServerMonitor;
class TpPeer;
class TpProcessorParserResult;
class TpRequestSession;
class TpServerMonitorSession;
class TpTaskManager;
struct TpReceiveSendFileInfo;

// Answers the requests that arrive on the local server: a host-information
// request at once; an offer of files through the monitor, holding the
// offer's worker until the local user has answered (or the engine gave up
// waiting); and everything else passes to the data-flow delegate, the task
// manager. Called on the server's worker threads; the monitor is called on
// the main thread. No worker ever waits for the main thread itself.
class TpServerProcessor : public ITpServerDelegate,
                          public std::enable_shared_from_this<TpServerProcessor> {
public:
    explicit TpServerProcessor(std::shared_ptr<TpTaskManager> taskManager);
    ~TpServerProcessor() override;
    TpServerProcessor(const TpServerProcessor&) = delete;
    TpServerProcessor& operator=(const TpServerProcessor&) = delete;

    // Becomes the server delegate of the transports (device types 0 and 1).
    void registerWithContexts();

    void setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor);
    void setDataFlowDelegate(std::shared_ptr<ITpServerDelegate> delegate);
    std::shared_ptr<ITpServerMonitor> mMonitor() const;
    std::shared_ptr<ITpServerDelegate> mDataFlowDelegate() const;

    bool onClientRequest(std::shared_ptr<TpServerRequest> request) override;
    bool onClientData(std::string_view data, std::shared_ptr<TpServerRequest> request) override;
    bool onCompletedRequest(std::shared_ptr<TpServerRequest> request) override;
    void onKillRequest(std::shared_ptr<TpServerRequest> request) override;
    bool awaitsUpload(const std::string& address, std::string_view path) override;
    // Refuses every offer still waiting, so that the server can stop.
    void onServerStopping() override;

    // On the main thread: hands the offer to the monitor.
    void sendReceiveSendFileActionToUI(const TpReceiveSendFileInfo& info);

    // Requests recorded, and offers waiting for an answer.
    std::size_t requestCount() const;
    std::size_t pendingOfferCount() const;

private:
    std::shared_ptr<TpRequestSession> sessionOf(const TpServerRequest& request) const;
    void answerCommand(const std::shared_ptr<TpRequestSession>& session,
                       const std::shared_ptr<TpPeer>& sender, const std::shared_ptr<TpPeer>& local);
    void answerOffer(const std::shared_ptr<TpServerRequest>& request,
                     const TpProcessorParserResult& parsed, const std::shared_ptr<TpPeer>& sender,
                     const std::shared_ptr<TpPeer>& local);
    // Counts an offer as being answered for as long as it lives.
    class Answering {
    public:
        explicit Answering(TpServerProcessor& processor);
        ~Answering();
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;

    private:
        TpServerProcessor& mProcessor;
    };
    // How the monitor's answer to an offer went.
    enum class Answer { Accepted, Refused, Withdrawn };
    // Waits for the monitor's answer to the offer. An offer whose sender
    // has gone (its connection closed) is withdrawn from the monitor
    // (onSessionOutTime) and takes no answer.
    Answer askMonitor(const std::shared_ptr<TpServerRequest>& request,
                      const TpReceiveSendFileInfo& info,
                      const std::shared_ptr<TpServerMonitorSession>& offer);
    // On the main thread: tells the monitor that the offer is withdrawn.
    void withdrawFromUI(const std::shared_ptr<TpServerMonitorSession>& offer);
    bool reserveOffer(const std::string& address);
    void releaseOffer(const std::string& address);

    const std::shared_ptr<TpTaskManager> mTaskManager;

    mutable std::mutex mDelegateMutex;
    std::shared_ptr<ITpServerMonitor> mMonitorValue;
    std::shared_ptr<ITpServerDelegate> mDataFlowDelegateValue;

    mutable std::mutex mRequestsMutex;
    std::map<std::string, std::shared_ptr<TpRequestSession>> mRequests;

    mutable std::mutex mOffersMutex;
    std::set<std::shared_ptr<TpServerMonitorSession>> mOffers;
    std::map<std::string, int> mOffersByAddress;
    // Offers a worker is answering, from their arrival until the reply is
    // written; a stop waits for them so that the refusals reach the wire.
    std::size_t mAnswering = 0;
    std::condition_variable mAnsweringDone;
};
