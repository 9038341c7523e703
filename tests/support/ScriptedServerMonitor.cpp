/*
 * Plays the user who accepts or refuses incoming files. An offer is recorded under mMutex together
 * with the choice of its answer, which is then posted to the main run loop, so that loop must run
 * for answers to be given. The result of answering and any withdrawal are noted later in the same
 * record.
 */
#include "support/ScriptedServerMonitor.h"

#include "platform/RunLoop.h"

namespace testing_support {

ScriptedServerMonitor::ScriptedServerMonitor() : mScript{Answer{}} {}

ScriptedServerMonitor::ScriptedServerMonitor(std::deque<Answer> script)
    : mScript(std::move(script)) {}

ScriptedServerMonitor::~ScriptedServerMonitor() {
    // Pending answers capture this, so they must be cancelled before the object goes.
    platform::RunLoop::main().cancelOwner(this);
}

void ScriptedServerMonitor::onReceivedUploadFilesRequest(
    std::shared_ptr<TpShakeFileGroup> files, std::shared_ptr<TpDevice> sender,
    std::shared_ptr<ITpServerMonitorSession> session) {
    Answer answer;
    std::size_t index;
    {
        std::scoped_lock lock(mMutex);
        if (!mScript.empty()) {
            answer = mScript.front();
            // The last answer stays in place: with Refuse, Accept the first offer is refused and
            // all later ones accepted. An empty script uses the default answer, Accept without
            // delay.
            if (mScript.size() > 1) {
                mScript.pop_front();
            }
        }
        // Offers are never removed, so the index stays right even when the vector moves its
        // elements.
        index = mOffers.size();
        mOffers.push_back(Offer{std::move(files), std::move(sender), session, false, false});
    }
    if (answer.choice == Choice::Never) {
        return;
    }
    bool accept = answer.choice == Choice::Accept;
    platform::RunLoop::main().postDelayed(
        answer.delay,
        [this, session, accept, index] {
            // Called before taking the lock, so a session that calls back into this monitor would
            // not deadlock.
            bool taken = session->responseWithChooise(accept);
            std::scoped_lock lock(mMutex);
            mOffers[index].answerTaken = taken;
        },
        this);
}

void ScriptedServerMonitor::onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> session) {
    std::scoped_lock lock(mMutex);
    for (auto& offer : mOffers) {
        if (offer.session == session) {
            offer.withdrawn = true;
        }
    }
}

std::vector<ScriptedServerMonitor::Offer> ScriptedServerMonitor::offers() const {
    std::scoped_lock lock(mMutex);
    return mOffers;
}

std::size_t ScriptedServerMonitor::offerCount() const {
    std::scoped_lock lock(mMutex);
    return mOffers.size();
}

}  // namespace testing_support
