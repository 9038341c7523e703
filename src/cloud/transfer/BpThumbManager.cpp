/*
 * Turns many requests for one sized thumbnail URL into a single download. loadIcon files a token
 * under the sized URL and starts a BpThumbTask only when no token waits there; cancelLoadIcon
 * takes a token out and stops the task along with the last one. When the task succeeds or fails,
 * onChanged takes the URL's list out of the table and tells its listeners. The table is shared
 * between these calls and guarded by mDictionaryMutex.
 */
#include "cloud/transfer/BpThumbManager.h"

#include "cloud/Util.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/transfer/BpThumbTask.h"
#include "platform/Log.h"

BpThumbManager::BpThumbManager(bool successRemoved, bool failedRemoved, bool cancelRemoved)
    : mFileManager(std::make_shared<BpFileManager>()) {
    // These are inherited members, so they are assigned here and cannot stand in the initializer
    // list.
    mIsSuccessRemoved = successRemoved;
    mIsFailedRemoved = failedRemoved;
    mIsCancelRemoved = cancelRemoved;
    mMaxConcurrentRunnerCount = 8;
}

std::shared_ptr<BpThumbManager> BpThumbManager::defaultManager() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static auto manager = std::make_shared<BpThumbManager>(true, true, true);
    return manager;
}

std::shared_ptr<BpToken> BpThumbManager::loadIcon(const Text& url, std::int32_t thumbType,
                                                  std::any userData,
                                                  std::shared_ptr<IBpIconListenner> listener) {
    // With the bounds the header gives, 100 and 107 pass while 99 and 108 are refused.
    if (!url || thumbType < BpFileManager::kFirstThumbType ||
        thumbType >= BpFileManager::kFirstThumbType +
                         static_cast<int>(BpFileManager::kThumbSuffixes.size())) {
        return nullptr;
    }
    // The cache root follows the home folder: a fresh layout per request.
    BpFileManager layout;
    Text path = layout.getThumbFilePath(url, thumbType);
    Text sized = layout.getThumbUrl(url, thumbType);
    if (!path || !sized) {
        return nullptr;
    }
    platform::logf("%s : thumbUrl = %s", __func__, sized->c_str());

    std::scoped_lock lock(mDictionaryMutex);
    auto it = mDictionary.find(*sized);
    if (it != mDictionary.end() && !it->second.empty()) {
        // The new token takes the running download's task id, so whichever caller withdraws last
        // can stop the shared task.
        const auto& first = it->second.front();
        auto token = std::make_shared<BpToken>(
            first->getTaskId(), first->getRealThumbUrl(), first->getThumbUrl(), first->getPath(),
            first->getThumbType(), std::move(userData), std::move(listener));
        it->second.push_back(token);
        return token;
    }
    auto task = std::make_shared<BpThumbTask>(std::make_shared<BpTaskInfo>(), *sized, path);
    // The table entry exists before the task can end, so that its end
    // finds every token.
    auto& list = mDictionary[*sized];
    auto token = std::make_shared<BpToken>(0, *sized, *url, path, thumbType, std::move(userData),
                                           std::move(listener));
    list.push_back(token);
    // The mutex stays held across the start: an end reported on another thread waits in onChanged
    // until the real id is in the list, since onChanged matches lists by that id.
    std::uint32_t taskId = startRunner(task);
    // The id is fixed at construction, so the provisional token with id 0 is replaced by a second
    // one. User data and listener are read back from the first token because the parameters were
    // already moved into it.
    auto placed = std::make_shared<BpToken>(taskId, *sized, *url, path, thumbType,
                                            token->getUserData(), token->getListenner());
    list.back() = placed;
    return placed;
}

void BpThumbManager::cancelLoadIcon(const std::shared_ptr<BpToken>& token) {
    if (!token) {
        return;
    }
    std::scoped_lock lock(mDictionaryMutex);
    auto it = mDictionary.find(token->getRealThumbUrl());
    if (it == mDictionary.end()) {
        return;
    }
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        // Tokens are compared by identity, so one caller's withdrawal leaves the others in place.
        // A token that has already been told is no longer listed and matches nothing.
        if (*entry == token) {
            list.erase(entry);
            break;
        }
    }
    if (list.empty()) {
        mDictionary.erase(it);
        stopRunner(token->getTaskId());
    }
}

Text BpThumbManager::portraitImageWithUserName(const Text& userName, std::any userData,
                                               std::shared_ptr<IBpIconListenner> listener) {
    if (!userName || userName->empty()) {
        return std::nullopt;
    }
    // The name is one path component of the avatar service's address,
    // whatever characters it holds.
    auto url = BpProtocolAdapter::serviceUrl(
        BpService::Avatar, "/imgus/" + Util::stringByURLEncoding(*userName) + ".gif");
    if (!url) {
        return std::nullopt;
    }
    // Lies within the range loadIcon accepts.
    constexpr std::int32_t kPortraitType = 101;
    BpFileManager layout;
    if (layout.isThumbFileExist(url, kPortraitType)) {
        Text path = layout.getThumbFilePath(url, kPortraitType);
        if (path && !path->empty()) {
            platform::logf("%s ThumbFileIsExist,path = %s", __func__, path->c_str());
            return path;
        }
    }
    // The returned token is dropped here; the table's own reference keeps it until the download
    // ends.
    loadIcon(url, kPortraitType, std::move(userData), std::move(listener));
    return std::nullopt;
}

void BpThumbManager::onChanged(std::uint32_t status, std::uint32_t originalStatus,
                               IBpRunner& runner) {
    // Other statuses, a stop among them, skip the table and its mutex. cancelLoadIcon holds that
    // mutex while it calls stopRunner.
    if (status == BpRunnerStatusSucceeded || status == BpRunnerStatusFailed) {
        auto* task = dynamic_cast<BpThumbTask*>(&runner);
        std::vector<std::shared_ptr<BpToken>> tokens;
        if (task != nullptr) {
            std::scoped_lock lock(mDictionaryMutex);
            auto it = mDictionary.find(task->getUrl());
            // A list of a later download of the same URL is not this one's.
            if (it != mDictionary.end() && !it->second.empty() &&
                it->second.front()->getTaskId() == task->getRunnerId()) {
                // Suppose download 7 lost its last token and download 9 then began for the same
                // URL: a late end of 7 finds 9 at the front and leaves the list alone. On a match
                // the entry goes at once, so a request made from a listener starts a new download.
                tokens = std::move(it->second);
                mDictionary.erase(it);
            }
        }
        // Told outside the table's lock, so that a listener may ask for or
        // withdraw thumbnails, also from another thread, during its call.
        std::int32_t code = task != nullptr ? task->getErrCode() : -1;
        for (const auto& token : tokens) {
            token->setSystemError(task != nullptr ? task->systemError() : 0);
            if (const auto& listener = token->getListenner()) {
                listener->onThumbCompleted(token, code);
            }
        }
    }
    // The base handles the status only after the listeners have returned.
    BpRunnerManager::onChanged(status, originalStatus, runner);
}

std::size_t BpThumbManager::pendingUrlCount() const {
    // Counts URLs, not callers: three tokens waiting for one sized URL add one.
    std::scoped_lock lock(mDictionaryMutex);
    return mDictionary.size();
}
