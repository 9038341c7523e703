/*
 * Keeps the record of one file in a transfer: its names and paths, status, progress and speed.
 * initWithShakeFile builds the record from an offer and settles where the file lies or will be
 * saved; after that updateProgress adds the bytes moved and setMStatus follows the state. Texts,
 * the source stamp, the speed sample and the link to a shared tally of files by status are guarded
 * by mMutex, while the numbers are atomics that can be read without it. The functions at the top
 * put transport errors and receiver answers into words.
 */
#include "peer/task/TpFileInfo.h"

#include <cstdio>
#include <limits>

#include "peer/PeerFileName.h"
#include "peer/TpFileManager.h"
#include "peer/processor/TpShakeFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UrlConnection.h"

namespace {

// The key is the object's address as text, so it is unique only among objects alive at the same
// time.
std::string addressKey(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// The shortest stretch over which a speed is worked out; it also keeps the divisor in
// updateProgress well above zero.
constexpr auto kSpeedSampleInterval = std::chrono::milliseconds(500);
// The receiver's answer to an upload it did not keep.
constexpr int kStatusNotKept = 400;

}  // namespace

std::string transportFailureText(int urlError) {
    switch (urlError) {
        case platform::UrlError::TimedOut:
            return "the receiver did not answer in time";
        case platform::UrlError::CannotConnectToHost:
        case platform::UrlError::CannotFindHost:
            return "the receiver cannot be reached";
        case platform::UrlError::NetworkConnectionLost:
            return "the connection was lost";
        case platform::UrlError::DataLengthExceedsMaximum:
            return "the receiver's answer was too long";
        case platform::UrlError::BadServerResponse:
            return "the receiver's answer could not be read";
        // A code without a sentence of its own keeps its number in the message, so the cause can
        // still be told apart.
        default:
            return "the transfer failed (code " + std::to_string(urlError) + ")";
    }
}

std::string receiverAnsweredText(int status) {
    return "the receiver answered " + std::to_string(status);
}

std::string uploadAnsweredText(int status) {
    if (status == kStatusNotKept) {
        return "the receiver kept nothing (it answered " + std::to_string(status) + ")";
    }
    return receiverAnsweredText(status);
}

TpFileInfo::TpFileInfo() : mProxyKey(addressKey(this)) {}

std::optional<platform::SourceStamp> TpFileInfo::sourceStamp() const {
    std::scoped_lock lock(mMutex);
    return mSourceStamp;
}

void TpFileInfo::setSourceStamp(std::optional<platform::SourceStamp> stamp) {
    std::scoped_lock lock(mMutex);
    mSourceStamp = stamp;
}

TpFileInfo::TpFileInfo(std::string proxy) : mProxyKey(std::move(proxy)) {}

// The pointer to member picks the text, so all the getters share one locked read. A copy is
// returned because another thread may replace the text once the lock is gone.
Text TpFileInfo::read(Text Texts::*field) const {
    std::scoped_lock lock(mMutex);
    return mTexts.*field;
}

bool TpFileInfo::equals(Text Texts::*field, const std::string& value) const {
    std::scoped_lock lock(mMutex);
    const Text& text = mTexts.*field;
    // An unset text equals nothing, not even an empty string.
    return text && *text == value;
}

bool TpFileInfo::hasLocalPath(const Text& path) const {
    // An unset path matches no file, including one whose own local path is unset.
    return path && equals(&Texts::localPath, *path);
}

bool TpFileInfo::hasUrl(const std::string& url) const {
    return equals(&Texts::url, url);
}

void TpFileInfo::setMStatus(std::uint32_t value) {
    std::scoped_lock lock(mMutex);
    // The swap and both tally changes happen under the lock that joinCounts and leaveCounts also
    // take, so neither can slip in between and count the file under a stale status. Going from
    // status 2 to 5 adds one to 5 and takes one from 2; setting the same status again leaves the
    // tally alone.
    std::uint32_t old = mStatusValue.exchange(value);
    if (mCounts && old != value) {
        mCounts->add(value, 1);
        mCounts->add(old, -1);
    }
}

void TpFileInfo::joinCounts(const std::shared_ptr<TpFileStatusCounts>& counts) {
    std::scoped_lock lock(mMutex);
    // Joining the same tally twice would count the file twice.
    if (mCounts == counts) {
        return;
    }
    mCounts = counts;
    if (mCounts) {
        mCounts->add(mStatusValue.load(), 1);
    }
}

void TpFileInfo::leaveCounts(const TpFileStatusCounts* counts) {
    std::scoped_lock lock(mMutex);
    // A call that names a tally other than the joined one does nothing, so a late leave from a
    // former holder cannot take the file out of its present tally.
    if (mCounts && mCounts.get() == counts) {
        mCounts->add(mStatusValue.load(), -1);
        mCounts.reset();
    }
}

void TpFileInfo::write(Text Texts::*field, Text value) {
    std::scoped_lock lock(mMutex);
    mTexts.*field = std::move(value);
}

Text TpFileInfo::mTaskId() const {
    return read(&Texts::taskId);
}
void TpFileInfo::setMTaskId(Text value) {
    write(&Texts::taskId, std::move(value));
}
Text TpFileInfo::mName() const {
    return read(&Texts::name);
}
void TpFileInfo::setMName(Text value) {
    write(&Texts::name, std::move(value));
}
Text TpFileInfo::mLocalPath() const {
    return read(&Texts::localPath);
}
void TpFileInfo::setMLocalPath(Text value) {
    write(&Texts::localPath, std::move(value));
}
Text TpFileInfo::mFailReason() const {
    return read(&Texts::failReason);
}
void TpFileInfo::setMFailReason(Text value) {
    write(&Texts::failReason, std::move(value));
}
Text TpFileInfo::mUrl() const {
    return read(&Texts::url);
}
void TpFileInfo::setMUrl(Text value) {
    write(&Texts::url, std::move(value));
}

std::shared_ptr<TpFileInfo> TpFileInfo::copy() const {
    // The copy keeps the original's key instead of making one from its own address, so both are
    // known under the same key.
    auto copy = std::make_shared<TpFileInfo>(mProxyKey);
    {
        // Only the source needs locking, as no other thread can see the copy yet.
        std::scoped_lock lock(mMutex);
        copy->mTexts = mTexts;
        copy->mSourceStamp = mSourceStamp;
    }
    // The numbers are read one at a time, so during a running transfer they may belong to slightly
    // different moments. The tally and the speed sample are not carried over: the copy is not
    // counted, and its first updateProgress starts a new sample.
    copy->mErrCodeValue = mErrCodeValue.load();
    copy->mWriteFailedValue = mWriteFailedValue.load();
    copy->mKeptApartValue = mKeptApartValue.load();
    copy->mProgressValue = mProgressValue.load();
    copy->mSizeValue = mSizeValue.load();
    copy->mSpeedValue = mSpeedValue.load();
    copy->mStatusValue = mStatusValue.load();
    copy->mTypeValue = mTypeValue.load();
    return copy;
}

std::shared_ptr<TpFileInfo> TpFileInfo::initWithShakeFile(const TpShakeFile& file,
                                                          std::int32_t taskType,
                                                          const TpFileManager* folders) {
    auto info = std::make_shared<TpFileInfo>();
    info->setMType(taskType);
    info->setMUrl(file.mUrl());
    info->setMErrCode(TpFileErrNone);

    Text filePath = file.mFilePath();
    // A file to send already lies at its path. For the other task types the path is just a name,
    // from which a place in the receiving folders is made; without a path, the local path stays
    // unset.
    if (taskType == TpTaskTypeSend) {
        info->setMLocalPath(filePath);
    } else if (filePath) {
        int category = TpFileManager::categoryOfFile(filePath);
        Text name;
        if (taskType == TpTaskTypeShare) {
            // A share is the local user's own offer: its name keeps its
            // folders, without the leading "/".
            name = *filePath;
            // One leading slash goes: "/Music/a.mp3" becomes "Music/a.mp3".
            if (!name->empty() && name->front() == '/') {
                name->erase(0, 1);
            }
        } else {
            // The peer chose this name; only its safe form may name a file,
            // and only what follows its last "/". A name that had folders
            // is cut to its last component: others may end as the same.
            std::string base = receivedFileName(*filePath);
            name = safeFileName(base);
            if (!name) {
                platform::logf("TpFileInfo: no safe file name in \"%s\"", filePath->c_str());
            }
            Text offered = file.mOfferedName();
            // The file is marked when its base name calls for it, or when the offered name loses
            // something in receivedFileName, as "a/x.jpg" does in becoming "x.jpg".
            info->setKeptApart(::keptApart(base) ||
                               (offered && receivedFileName(*offered) != *offered));
        }
        info->setMLocalPath(folders ? folders->getReraveFilePath(name, category)
                                    : TpFileManager().getReraveFilePath(name, category));
    }

    Text offeredAs = taskType == TpTaskTypeSend ? file.mOfferedName() : std::nullopt;
    // The first case that fits gives the shown name: a share takes its category name, a send its
    // offered name if there is one, and the rest the last part of the path. Sending
    // "/home/u/a.jpg" without an offered name shows "a.jpg". With no path either, the name stays
    // unset.
    info->setMName(taskType == TpTaskTypeShare ? file.mCategoryName()
                   : offeredAs                  ? offeredAs
                   : filePath                   ? Text(lastPathComponent(*filePath))
                                                : std::nullopt);
    info->setMProgress(0);
    info->setMSize(file.mFileSize());
    info->setMSpeed(0);
    // The new record has joined no tally yet, so this status is not counted until joinCounts adds
    // it.
    info->setMStatus(TpFileStatusOffered);
    return info;
}

void TpFileInfo::updateProgress(std::uint64_t bytes) {
    mProgressValue += bytes;
    auto now = platform::now();
    std::scoped_lock lock(mMutex);
    // The first call has no earlier time to measure from, so it just starts the sample. Until half
    // a second has passed, the speed keeps its former value.
    if (!mSampled) {
        mSampled = true;
        mTime = now;
        mTmpOperatedSize = bytes;
        return;
    }
    auto elapsed = now - mTime;
    if (elapsed >= kSpeedSampleInterval) {
        double seconds = std::chrono::duration<double>(elapsed).count();
        // The figure is bytes a second times one hundred: 1,500,000 gathered bytes over 0.5 s give
        // 3,000,000 a second, stored as 300,000,000. Whoever shows it has to divide by 100.
        double speed = static_cast<double>(mTmpOperatedSize) / seconds * 100.0;
        // Bytes a second times a hundred pass 32 bits at 21.5 MB/s, which a
        // LAN reaches: the figure is kept whole in 64 bits, as the history's
        // integer column holds it. The bound only keeps the conversion
        // defined; no link comes near it.
        constexpr double kMax = 0x1p62;
        mSpeedValue = static_cast<std::int64_t>(speed < kMax ? speed : kMax);
        mTime = now;
        mTmpOperatedSize = 0;
    } else {
        mTmpOperatedSize += bytes;
    }
}
