#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "peer/processor/ITpServerMonitor.h"

namespace testing_support {

// A monitor that answers offers from a script instead of a prompt: each
// offer takes the next answer (the last one repeats), given on the main run
// loop after its delay. It keeps every offer it was handed, and notes the
// ones the engine withdrew (onSessionOutTime).
class ScriptedServerMonitor : public ITpServerMonitor {
public:
    enum class Choice { Accept, Refuse, Never };
    struct Answer {
        Choice choice = Choice::Accept;
        std::chrono::milliseconds delay{0};
    };
    struct Offer {
        std::shared_ptr<TpShakeFileGroup> files;
        std::shared_ptr<TpDevice> sender;
        std::shared_ptr<ITpServerMonitorSession> session;
        bool answerTaken = false;
        bool withdrawn = false;
    };

    // Accepts every offer at once.
    ScriptedServerMonitor();
    explicit ScriptedServerMonitor(std::deque<Answer> script);
    ~ScriptedServerMonitor() override;

    void onReceivedUploadFilesRequest(std::shared_ptr<TpShakeFileGroup> files,
                                      std::shared_ptr<TpDevice> sender,
                                      std::shared_ptr<ITpServerMonitorSession> session) override;
    void onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> session) override;

    std::vector<Offer> offers() const;
    std::size_t offerCount() const;

private:
    mutable std::mutex mMutex;
    std::deque<Answer> mScript;
    std::vector<Offer> mOffers;
};

}  // namespace testing_support
