/*
 * Stores the signed-in records and answers questions about them from any thread. Each setter
 * replaces a pointer under the mutex; the setters of the user and the Pondrel record then update
 * the list of log secrets outside it. The id and size getters first copy the record pointer
 * through getUser() or getPondrel() and read the field after the lock is released. Cancelling goes
 * on to the command manager.
 */
#include "cloud/box/BpFeedBox.h"

#include "cloud/box/BpBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/Log.h"

namespace {

// Session ids are secrets: they must never reach a log line in the clear.
void swapSecret(const std::optional<std::string>& before, const std::optional<std::string>& after) {
    // An unchanged id stays registered. Going on would add it and then remove the same text, which
    // could leave a live id readable in the log.
    if (before == after) {
        return;
    }
    // The new secret is added before the old one is removed. Missing and empty ids are skipped, as
    // there is no text to hide.
    if (after && !after->empty()) {
        platform::addLogSecret(*after);
    }
    if (before && !before->empty()) {
        platform::removeLogSecret(*before);
    }
}

}  // namespace

BpFeedBox& BpFeedBox::instance() {
    // Held by pointer and not deleted, so code that still runs while the process exits can use it.
    static BpFeedBox* box = new BpFeedBox();  // lives for the whole process
    return *box;
}

void BpFeedBox::setUser(std::shared_ptr<User> user) {
    std::shared_ptr<User> old;
    {
        std::scoped_lock lock(mMutex);
        // The argument is copied rather than moved because its ids are read below. The former
        // record is held in a local, so its last reference is not dropped under the lock.
        old = std::exchange(mUser, user);
    }
    swapSecret(old ? old->mSessionId : std::nullopt, user ? user->mSessionId : std::nullopt);
    swapSecret(old ? old->mJumpKey : std::nullopt, user ? user->mJumpKey : std::nullopt);
    // The addresses the portal handed out belong to the session they came
    // with: signing out (or in as someone else) forgets them.
    if (!user || (old && old->mSessionId != user->mSessionId)) {
        // A first sign-in with no earlier record, or a new record with the same session id, does
        // not reach this line and keeps the addresses.
        BpProtocolAdapter::forgetTrustedOrigins();
    }
}

std::shared_ptr<User> BpFeedBox::getUser() const {
    std::scoped_lock lock(mMutex);
    return mUser;
}

void BpFeedBox::setPondrel(std::shared_ptr<Pondrel> pondrel) {
    std::shared_ptr<Pondrel> old;
    {
        std::scoped_lock lock(mMutex);
        old = std::exchange(mPondrel, pondrel);
    }
    // Only the log secrets follow this record; the portal's addresses depend on the user record
    // alone.
    swapSecret(old ? old->mSessionID() : std::nullopt,
               pondrel ? pondrel->mSessionID() : std::nullopt);
}

std::shared_ptr<Pondrel> BpFeedBox::getPondrel() const {
    std::scoped_lock lock(mMutex);
    return mPondrel;
}

void BpFeedBox::setAccountInfo(std::shared_ptr<BpAccountInfo> info) {
    std::scoped_lock lock(mMutex);
    mAccountInfo = std::move(info);
}

std::shared_ptr<BpAccountInfo> BpFeedBox::getAccountInfo() const {
    std::scoped_lock lock(mMutex);
    return mAccountInfo;
}

std::optional<std::string> BpFeedBox::getUserId() const {
    // The local pointer keeps the record alive for the read even if another thread signs out now.
    // Calling getUser() also means the lock must not be held here, since the mutex is not
    // recursive.
    auto user = getUser();
    return user ? user->mUserId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getUserName() const {
    auto user = getUser();
    return user ? user->mUserName : std::nullopt;
}

std::optional<std::string> BpFeedBox::getSessionId() const {
    auto user = getUser();
    return user ? user->mSessionId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getJumpKey() const {
    auto user = getUser();
    return user ? user->mJumpKey : std::nullopt;
}

std::optional<std::string> BpFeedBox::getXDriveId() const {
    auto pondrel = getPondrel();
    return pondrel ? pondrel->mXDriveID() : std::nullopt;
}

std::optional<std::string> BpFeedBox::getPondrelSessionId() const {
    auto pondrel = getPondrel();
    return pondrel ? pondrel->mSessionID() : std::nullopt;
}

std::uint64_t BpFeedBox::getAllSpace() const {
    auto pondrel = getPondrel();
    // Zero stands for no record as well as for a reported zero. The total and the used size are
    // read by separate calls, so the pair may straddle a change of record.
    return pondrel ? pondrel->mAllSize.load() : 0;
}

std::uint64_t BpFeedBox::getUsedSpace() const {
    auto pondrel = getPondrel();
    return pondrel ? pondrel->mUsedSize.load() : 0;
}

std::uint64_t BpFeedBox::getAllBandwidth() const {
    auto pondrel = getPondrel();
    return pondrel ? pondrel->mTotalBandwidth.load() : 0;
}

std::uint64_t BpFeedBox::getUsedBandwidth() const {
    auto pondrel = getPondrel();
    return pondrel ? pondrel->mUsedBandwidth.load() : 0;
}

std::string BpFeedBox::getDeviceName() const {
    std::scoped_lock lock(mMutex);
    // With the version "9.3" this gives "ipad_9.3"; until setOsVersion is called it is just
    // "ipad_".
    return "ipad_" + mOsVersion;
}

void BpFeedBox::setSessionListener(std::shared_ptr<IBpSessionListener> listener) {
    std::scoped_lock lock(mMutex);
    mSessionListener = std::move(listener);
}

std::shared_ptr<IBpSessionListener> BpFeedBox::getSessionListener() const {
    std::scoped_lock lock(mMutex);
    return mSessionListener;
}

void BpFeedBox::setOsVersion(std::string version) {
    std::scoped_lock lock(mMutex);
    mOsVersion = std::move(version);
}

void BpFeedBox::setScreenWidth(std::int32_t width, std::int32_t height) {
    std::scoped_lock lock(mMutex);
    mScreenWidth = width;
    mScreenHeight = height;
}

void BpFeedBox::cancel(std::uint32_t taskId) {
    // Needs no lock, as the queue belongs to the command manager and not to this object.
    BpBox::cancelBox(taskId);
}

void BpFeedBox::cancelBoxByObserver(const void*) {}
