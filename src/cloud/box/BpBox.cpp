/*
 * Queues and cancels commands through the shared manager, makes their loaders and turns parsed
 * replies into status codes. Reading a code can also have an effect: 403 announces an expired
 * session and 11 calls the session listener, so a reply read twice reports twice.
 */
#include "cloud/box/BpBox.h"

#include "cloud/RecordReaders.h"
#include "cloud/box/BpBoxManager.h"
#include "cloud/box/BpFeedBox.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

std::uint32_t BpBox::runBox(const std::shared_ptr<BpBox>& box) {
    return BpBoxManager::defaultManager()->startRunner(box);
}

void BpBox::cancelBox(std::uint32_t taskId) {
    BpBoxManager::defaultManager()->stopRunner(taskId);
}

std::shared_ptr<BpDataLoader> BpBox::createDataLoader() {
    return std::make_shared<BpDataLoader>();
}

std::shared_ptr<BpJsonLoader> BpBox::createJsonLoader() {
    return std::make_shared<BpJsonLoader>();
}

std::shared_ptr<BpXmlLoader> BpBox::createXmlLoader() {
    return std::make_shared<BpXmlLoader>();
}

int BpBox::getStatusCodeFromParseResult(const BpDataLoaderResult& result) {
    // Points into the result and owns nothing, so the result must outlive the reads below.
    const nlohmann::json* reply = result.mParseResult ? &*result.mParseResult : nullptr;
    const auto* command = records::command(reply);
    if (command == nullptr) {
        return -1;
    }
    const int status = records::commandStatusOf(command);
    if (status == 403) {
        // Upload replies are read on the worker thread; session expiry
        // reaches the screens, and the session store, on the main thread.
        if (platform::RunLoop::isMainThread()) {
            platform::NotificationCenter::defaultCenter().post(kAppSessionExpireNotification);
        } else {
            platform::RunLoop::main().post([] {
                platform::NotificationCenter::defaultCenter().post(kAppSessionExpireNotification);
            });
        }
    }
    return status;
}

int BpBox::getRtnCodeFromParseResult(const BpDataLoaderResult& result) {
    int code = result.mErrCode;
    // A loader error wins over the reply. With error 0, a reply of {"rtn": 11} gives 11, and one
    // without "rtn" keeps -1.
    if (code == 0) {
        code = -1;
        if (result.mParseResult && result.mParseResult->contains("rtn")) {
            code = static_cast<int>(records::jsonInteger(*result.mParseResult, "rtn"));
        }
    }
    if (code == 11) {
        auto& box = BpFeedBox::instance();
        // Called on the reading thread with a copied pointer, so replacing the listener meanwhile
        // cannot destroy it during the call.
        if (auto listener = box.getSessionListener()) {
            listener->onSessionIdError(box.getUserId());
        }
    }
    return code;
}

bool BpBox::stop() {
    // The listener goes first, so that nothing the base does while stopping can reach it.
    clearListener();
    mUserData.reset();
    return BpRunner::stop();
}
