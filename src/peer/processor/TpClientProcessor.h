#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer/ITpConnection.h"
#include "peer/PeerQuota.h"

class ITpDeviceInfoListener;
class TpConnectionInfo;
class TpDevice;
class TpShakeFile;
class TpTaskManager;
class TpToken;

// Sends the commands that the user's actions and the device events start
// (ask a peer for its host information, offer local files, offer shared
// files) and turns the peer's answers into listener calls and task
// updates. Runs on the main thread: commands and their connections' events
// alike; the command table has its own lock, never held while a listener
// or the task manager is called.
class TpClientProcessor : public ITpConnectionDelegate,
                          public std::enable_shared_from_this<TpClientProcessor> {
public:
    // Where discovery places the peer of that id now: the record to reach
    // it at, or none when discovery does not list it.
    using NearbyLookup = std::function<std::shared_ptr<TpDevice>(const std::string& peerId)>;

    explicit TpClientProcessor(std::shared_ptr<TpTaskManager> taskManager);
    TpClientProcessor(const TpClientProcessor&) = delete;
    TpClientProcessor& operator=(const TpClientProcessor&) = delete;

    // Set once, before the first send. With it, a send goes only to a peer
    // the lookup gives, at the address it gives at the moment the offer
    // goes; without it, to the device as given.
    void setNearbyLookup(NearbyLookup lookup);

    // Each returns the command's token; none for no device (or one that no
    // transport reaches, or, for a send or share, one the lookup does not
    // give: its task then fails at once).
    std::shared_ptr<TpToken> getInfoForDevice(std::shared_ptr<TpDevice> device,
                                              std::shared_ptr<ITpDeviceInfoListener> listener);
    std::shared_ptr<TpToken> sendFiles(const std::vector<std::string>& paths,
                                       std::shared_ptr<TpDevice> device);
    std::shared_ptr<TpToken> shareFiles(const std::vector<std::shared_ptr<TpShakeFile>>& entries,
                                        std::shared_ptr<TpDevice> device);
    // Cancels the command kept under the token's text and forgets it.
    void removeByToken(const std::shared_ptr<TpToken>& token,
                       const std::shared_ptr<TpDevice>& device);
    // Cancels every recorded command and forgets it: the engine goes, and
    // a request still waiting would keep this, its delegate, alive.
    void removeAll();
    // The commands still recorded.
    std::size_t commandCount() const;

    void onResponseWithStatus(int status, const platform::HeaderFields& headers,
                              ITpConnection* connection) override;
    void onDataSent(std::uint64_t sent, std::uint64_t allSize, ITpConnection* connection) override;
    void onDataReceived(std::string_view data, ITpConnection* connection) override;
    void onCompletedWitErr(int error, ITpConnection* connection) override;

private:
    // Records the command under a token of its own.
    void record(const std::shared_ptr<TpConnectionInfo>& command);
    // Sends the document as the recorded command's request; false when no
    // transport reaches the device. An offer's whole answer has its time
    // from when the request starts (it may wait for a place first).
    bool connect(const std::shared_ptr<TpConnectionInfo>& command, const std::string& document,
                 bool isOffer);
    // Records and sends; false (nothing recorded) when it cannot be sent.
    bool send(const std::shared_ptr<TpConnectionInfo>& command, const std::string& document,
              bool isOffer);
    // The held-back offer of a send has its turn (go), or its task ended
    // before that.
    void offerInTurn(const std::shared_ptr<TpConnectionInfo>& command, const std::string& document,
                     bool go);
    std::shared_ptr<TpConnectionInfo> commandOf(ITpConnection* connection) const;
    // The offer's task failed (refused or unanswered) and the screens told.
    void failOffer(const std::shared_ptr<TpConnectionInfo>& command, std::int32_t errCode,
                   const char* notification);
    // Files that are not offered become a task of their own that fails at
    // once, each file with its reason.
    struct Unsent {
        std::string path;
        std::uint64_t size = 0;
        std::string why;
    };
    void failUnsent(const std::vector<Unsent>& unsent, const std::shared_ptr<TpDevice>& device);
    // The task ends failed, and the screens are told: every file with the
    // reason, or as each file's reason says already.
    void failTask(const std::shared_ptr<TpToken>& taskToken,
                  const std::shared_ptr<TpDevice>& device, const std::string& reason);
    void endFailed(const std::shared_ptr<TpToken>& taskToken,
                   const std::shared_ptr<TpDevice>& device);
    // The record of the chosen device as discovery gives it now; none when
    // discovery does not list it.
    std::shared_ptr<TpDevice> whereNow(const std::shared_ptr<TpDevice>& chosen) const;
    // The offer has its place and goes now: unless discovery still places
    // its peer where it goes, it is withdrawn before anything is sent and
    // its turn taken again (where it fails, or goes where the peer is now).
    void offerStarts(const std::string& token, const std::string& document);
    // The chosen device's record now stands for the command, and for the
    // uploads that follow its offer.
    void goesTo(const std::shared_ptr<TpConnectionInfo>& command,
                const std::shared_ptr<TpDevice>& nearby);
    // Fails the offer whose whole answer has not come within the offer's
    // time-out from its start, as one nobody answered.
    void awaitAnswer(const std::string& token);
    void answerOverdue(const std::string& token);
    // Fails the task of an offer whose answer did not come for another
    // reason than time: its files failed with the reason, then the finish
    // pair.
    void failUnanswered(const std::shared_ptr<TpConnectionInfo>& command,
                        const std::string& reason);
    // Why a queued send is not offered at its turn: none of its files is
    // still the one it was queued with (removed or changed meanwhile), and
    // the receiver would accept an offer of nothing. The first file's
    // reason; empty when a file is still there to send.
    std::string sourcesGone(const std::shared_ptr<TpConnectionInfo>& command) const;

    // A host-information answer from another device than the peer asked:
    // nothing of it is the peer's, and the request goes as one unanswered.
    void hostInfoOfAnother(const std::shared_ptr<TpConnectionInfo>& command);
    // Keeps the finished host-information request as its peer's latest,
    // giving up older ones so that the finished requests stay bounded.
    void keepFinishedHostInfo(const std::shared_ptr<TpConnectionInfo>& command);

    std::shared_ptr<TpTaskManager> mTaskManager;
    NearbyLookup mNearby;
    mutable std::mutex mMutex;
    std::map<std::string, std::shared_ptr<TpConnectionInfo>> mConnections;
    // Peer id to the token text of its finished host-information request.
    std::map<std::string, std::string> mFinishedHostInfo;
    PeerQuota mFinishedQuota{0};
};
