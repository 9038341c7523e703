/*
 * Decides how the home page's entries are ordered, which shape of row each gets and how high it
 * is. An entry is first sorted by time, then classed as one regular file, one picture or video, or
 * several files; rowHeight and thumbHeight build on that class and on picture sizes. Cloud sizes
 * come from an ImageSizeIndex by GCID, local ones from a reader the caller passes in. Failed and
 * vanished transfer files have no local path here, so their rows fall back to the default heights.
 */
#include "ui/timeline/TimeLineData.h"

#include <algorithm>
#include <cctype>

#include "common/KSFileUtility.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "ui/shell/TransferFailure.h"

// Entries without a GCID are left out. mCount counts accepted additions, not distinct keys: three
// entries of which two share a GCID give two map items and a size of 3.
void ImageSizeIndex::add(const std::shared_ptr<ImageSizeInfo>& info) {
    if (!info || !info->mGCID) {
        return;
    }
    // A new GCID has the same entry as first and last; a repeat leaves the first alone and
    // replaces the last.
    auto [it, fresh] = mByGcid.try_emplace(*info->mGCID, info, info);
    if (!fresh) {
        it->second.second = info;
    }
    ++mCount;
}

void ImageSizeIndex::clear() {
    mByGcid.clear();
    mCount = 0;
}

const ImageSizeInfo* ImageSizeIndex::first(const std::string& gcid) const {
    auto it = mByGcid.find(gcid);
    return it == mByGcid.end() ? nullptr : it->second.first.get();
}

const ImageSizeInfo* ImageSizeIndex::last(const std::string& gcid) const {
    auto it = mByGcid.find(gcid);
    return it == mByGcid.end() ? nullptr : it->second.second.get();
}

std::int64_t TimeLineData::timeOf(const TimeLineEntry& entry) {
    // The batch is looked at first here, as in the other methods that take an entry.
    if (entry.batch) {
        return entry.batch->mBatchTime;
    }
    if (entry.rerave) {
        return entry.rerave->mTime;
    }
    return -1;
}

bool TimeLineData::comesBefore(const TimeLineEntry& a, const TimeLineEntry& b) {
    std::int64_t ta = timeOf(a);
    std::int64_t tb = timeOf(b);
    if (ta == -1 || tb == -1) {
        return false;
    }
    return ta > tb;
}

std::vector<TimeLineEntry> TimeLineData::sortByTimeStamp(std::vector<TimeLineEntry> entries) {
    // With known times throughout, entries of the same second keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), comesBefore);
    return entries;
}

float TimeLineData::getImageHeight(int width, int height, float fixWidth) {
    // A picture of 548 x 400 fitted to 274 gives 400 * 274 / 548 = 200; one of 100 x 900 keeps
    // 900. A width of 0 also returns here, so it does not reach the division.
    if (static_cast<float>(width) <= fixWidth) {
        return static_cast<float>(height);
    }
    float product = static_cast<float>(height) * fixWidth;
    return static_cast<float>(static_cast<double>(product) / static_cast<double>(width));
}

float TimeLineData::getImageHeight(const ImageSizeInfo* info, float fixWidth) {
    if (info == nullptr) {
        return 0;
    }
    return getImageHeight(info->mWidth, info->mHeight, fixWidth);
}

// " 12 files" gives 12, "-5x" gives -5, and "files" or no text gives 0.
long long TimeLineData::intValue(const std::optional<std::string>& text) {
    if (!text) {
        return 0;
    }
    const std::string& s = *text;
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (value > 100000000000000LL) {
            break;  // far beyond any count; keep it from overflowing
        }
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

// Null for a batch that is not a NetdiskBatchRecord or has no files. The front element is handed
// on as it is, so callers test the result either way.
std::shared_ptr<FileRecord> TimeLineData::firstFileRecord(const BatchRecord& batch) {
    auto* netdisk = dynamic_cast<const NetdiskBatchRecord*>(&batch);
    if (netdisk == nullptr || netdisk->mFileRecordArray.empty()) {
        return nullptr;
    }
    return netdisk->mFileRecordArray.front();
}

namespace {

// Trailing slashes are dropped first: "/a/b/" gives "b", not an empty name. A lone "/" gives an
// empty name.
std::string timeLineDataLastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// An empty list stands for no task and for a task without a file list. Elements may be null, and
// the callers test them.
std::vector<std::shared_ptr<TpFileInfo>> timeLineDataTaskFiles(const ReraveRecord& record) {
    if (!record.mTaskInfo) {
        return {};
    }
    auto list = record.mTaskInfo->mFileInfoList();
    return list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{};
}

bool timeLineDataIsPicture(const std::string& name) {
    return KSFileUtility::isImageFile(name) || KSFileUtility::isVedioFile(name);
}

// 0 not one file, 1 one regular file, 2 one picture or video.
int timeLineDataSingleKind(const TimeLineEntry& entry) {
    if (entry.batch) {
        // A cloud batch goes by its count text, not by the length of its file array; a task goes
        // by its actual list.
        auto* netdisk = dynamic_cast<const NetdiskBatchRecord*>(entry.batch.get());
        if (netdisk == nullptr || TimeLineData::intValue(netdisk->mNumFile) != 1) {
            return 0;
        }
    } else if (entry.rerave) {
        if (timeLineDataTaskFiles(*entry.rerave).size() != 1) {
            return 0;
        }
    } else {
        return 0;
    }
    return timeLineDataIsPicture(TimeLineData::firstFileName(entry)) ? 2 : 1;
}

}  // namespace

std::string TimeLineData::firstFileName(const TimeLineEntry& entry) {
    if (entry.batch) {
        auto file = firstFileRecord(*entry.batch);
        return file && file->mPath ? timeLineDataLastComponent(*file->mPath) : std::string();
    }
    if (entry.rerave) {
        auto files = timeLineDataTaskFiles(*entry.rerave);
        if (!files.empty() && files.front()) {
            return files.front()->mName().value_or("");
        }
    }
    return {};
}

std::optional<std::string> TimeLineData::firstLocalPath(const ReraveRecord& record) {
    auto files = timeLineDataTaskFiles(record);
    if (files.empty() || !files.front()) {
        return std::nullopt;
    }
    // The task's type goes along because receivedFileGone needs it to tell a receive.
    const int type = record.mTaskInfo ? record.mTaskInfo->mType() : 0;
    if (fileFailed(*files.front()) || receivedFileGone(*files.front(), type)) {
        return std::nullopt;
    }
    return files.front()->mLocalPath();
}

bool TimeLineData::receivedFileGone(const TpFileInfo& file, int taskType) {
    // A file that failed never arrived whole: it is said failed, not gone.
    return !fileFailed(file) && TpTaskManager::receivedFileGone(file, taskType);
}

// receivedFileGone excludes failed files, so no file counts both here and in failedFiles.
int TimeLineData::goneReceives(const ReraveRecord& record) {
    const int type = record.mTaskInfo ? record.mTaskInfo->mType() : 0;
    int gone = 0;
    for (const auto& file : timeLineDataTaskFiles(record)) {
        gone += file && receivedFileGone(*file, type) ? 1 : 0;
    }
    return gone;
}

bool TimeLineData::fileFailed(const TpFileInfo& file) {
    return transfer_failure::failed(file);
}

int TimeLineData::failedFiles(const ReraveRecord& record) {
    int failed = 0;
    for (const auto& file : timeLineDataTaskFiles(record)) {
        failed += file && fileFailed(*file) ? 1 : 0;
    }
    return failed;
}

// A task type of 0 means not known here, and the file's own type is used instead.
QString TimeLineData::failureWords(const TpFileInfo& file, int taskType) {
    return transfer_failure::words(taskType != 0 ? taskType : file.mType()) +
           transfer_failure::codeReason(file);
}

QString TimeLineData::failureWords(const ReraveRecord& record) {
    const int type = record.mTaskInfo ? record.mTaskInfo->mType() : 0;
    // The words of the first file that failed; what follows them (the
    // receiver's refusal, a time-out) only when every file that failed
    // failed so.
    std::optional<QString> words;
    QString shared;
    for (const auto& file : timeLineDataTaskFiles(record)) {
        if (!file || !fileFailed(*file)) {
            continue;
        }
        const QString reason = transfer_failure::codeReason(*file);
        if (!words) {
            words = transfer_failure::words(type != 0 ? type : file->mType());
            shared = reason;
        } else if (reason != shared) {
            // Once cleared it stays empty: a later reason either equals the empty text or differs
            // from it and clears it again.
            shared.clear();
        }
    }
    return words ? *words + shared : QString();
}

QString TimeLineData::failureReason(const ReraveRecord& record) {
    // One reason for the row, when every file that failed failed for it (a
    // file whose reason is not known may have failed for another); the
    // entry's list says each file's own.
    std::optional<QString> shared;
    for (const auto& file : timeLineDataTaskFiles(record)) {
        if (!file || !fileFailed(*file)) {
            continue;
        }
        const QString reason = transfer_failure::reason(*file);
        // One unknown or differing reason settles the answer, so the remaining files are not
        // looked at.
        if (reason.isEmpty() || (shared && reason != *shared)) {
            return {};
        }
        shared = reason;
    }
    return shared.value_or(QString());
}

bool TimeLineData::isSinglePicFile(const TimeLineEntry& entry) {
    return timeLineDataSingleKind(entry) == 2;
}

bool TimeLineData::isSingleRegularFile(const TimeLineEntry& entry) {
    return timeLineDataSingleKind(entry) == 1;
}

namespace {

// The cloud picture's size entry, when the first file has a thumbnail URL.
const ImageSizeInfo* timeLineDataCloudSize(const BatchRecord& batch, const ImageSizeIndex& sizes,
                                           bool last) {
    // Without a thumbnail URL or a GCID the size counts as unknown, even if the index has an
    // entry.
    auto file = TimeLineData::firstFileRecord(batch);
    if (!file || !file->mThumbnailUrl || file->mThumbnailUrl->empty() || !file->mGCID) {
        return nullptr;
    }
    return last ? sizes.last(*file->mGCID) : sizes.first(*file->mGCID);
}

// An empty reader is allowed and means that no local size is known.
std::optional<std::pair<int, int>> timeLineDataLocalSize(const ReraveRecord& record,
                                                         const TimeLineData::LocalImageSize& read) {
    auto path = TimeLineData::firstLocalPath(record);
    if (!path || !read) {
        return std::nullopt;
    }
    return read(*path);
}

}  // namespace

double TimeLineData::rowHeight(const TimeLineEntry& entry, const ImageSizeIndex& sizes,
                               const LocalImageSize& localSize) {
    // The sums are made in single precision, in this order.
    const float singleExtra = 7.0f + 8.0f + 19.0f + 12.0f + 10.0f;
    // singleExtra adds up to 56 and multiExtra to 77, the space a row needs beyond its picture.
    const float multiExtra = 12.0f + 43.0f + 12.0f + 7.0f + 3.0f;
    if (entry.batch) {
        const BatchRecord& batch = *entry.batch;
        if (dynamic_cast<const MemoBatchRecord*>(&batch) != nullptr) {
            return 158;
        }
        if (dynamic_cast<const AudioBatchRecord*>(&batch) != nullptr) {
            return 82;
        }
        if (dynamic_cast<const WebfavoBatchRecord*>(&batch) != nullptr) {
            return 280;
        }
        // A batch of a kind not known here gets a row of no height.
        if (dynamic_cast<const NetdiskBatchRecord*>(&batch) == nullptr) {
            return 0;
        }
        if (isSingleRegularFile(entry)) {
            return 75;
        }
        if (isSinglePicFile(entry)) {
            // A 548 x 400 picture fits to 200 and gives 200 + 56 = 256. A 548 x 300 one fits to
            // 150, below the threshold of 181, and gets 252, as does one of unknown size.
            if (auto* info = timeLineDataCloudSize(batch, sizes, false)) {
                float h = getImageHeight(info, kSinglePicWidth);
                if (h >= kPicThreshold) {
                    return h + singleExtra;
                }
            }
            return 252;
        }
        if (auto* info = timeLineDataCloudSize(batch, sizes, false)) {
            float h = getImageHeight(info, kMultiPicWidth);
            if (h >= kPicThreshold) {
                return h + multiExtra;
            }
        }
        return 261.5;
    }
    if (entry.rerave) {
        if (isSingleRegularFile(entry)) {
            return 82;
        }
        // Read after the regular-file test, so that a lone document is not opened for its size.
        auto size = timeLineDataLocalSize(*entry.rerave, localSize);
        if (isSinglePicFile(entry)) {
            if (!size) {
                return 252;
            }
            // SingleImageCell::layout applies the same threshold to its height; the two have to
            // change together or card and row no longer agree.
            float h = getImageHeight(size->first, size->second, kSinglePicWidth);
            return h >= kPicThreshold ? h + singleExtra : 252;
        }
        if (size) {
            float h = getImageHeight(size->first, size->second, kMultiPicWidth);
            if (h >= kPicThreshold) {
                return h + multiExtra;
            }
        }
        return 261.5;
    }
    return 0;
}

std::optional<float> TimeLineData::thumbHeight(const TimeLineEntry& entry,
                                               const ImageSizeIndex& sizes,
                                               const LocalImageSize& localSize) {
    // The fitted height is returned uncut: 150 stays 150, and the cell compares it with the
    // threshold itself. An empty result, unlike -1, means the row is not given a height at all.
    if (entry.batch) {
        if (dynamic_cast<const NetdiskBatchRecord*>(entry.batch.get()) == nullptr) {
            return std::nullopt;
        }
        if (isSingleRegularFile(entry)) {
            return -1.0f;
        }
        float width = isSinglePicFile(entry) ? kSinglePicWidth : kMultiPicWidth;
        // This takes the last entry of a GCID while rowHeight takes the first, so repeated entries
        // with different sizes give a thumbnail height that does not follow from the row height.
        if (auto* info = timeLineDataCloudSize(*entry.batch, sizes, true)) {
            return getImageHeight(info, width);
        }
        return -1.0f;
    }
    if (entry.rerave) {
        if (isSingleRegularFile(entry)) {
            return -1.0f;
        }
        float width = isSinglePicFile(entry) ? kSinglePicWidth : kMultiPicWidth;
        if (auto size = timeLineDataLocalSize(*entry.rerave, localSize)) {
            return getImageHeight(size->first, size->second, width);
        }
        return -1.0f;
    }
    return std::nullopt;
}
