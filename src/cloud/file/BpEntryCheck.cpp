/*
 * Puts one properties question per entry to the feed box, turns each answer into a verdict and
 * hands all the outcomes to the caller in one call. Three vectors run parallel to the entries, and
 * the index that ties an answer to its slot travels as the request's user data. Every answer, even
 * one for an entry that could not be asked about, goes through answered(), which counts mLeft
 * down. A filled mDone marks the check as live: the last answer and cancel() both empty it, and
 * later answers are then ignored.
 */
#include "cloud/file/BpEntryCheck.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/scheduler/BpRunnerManager.h"

std::shared_ptr<BpEntryCheck> BpEntryCheck::start(std::vector<std::shared_ptr<BpFile>> entries,
                                                  Done done) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<BpEntryCheck> check(new BpEntryCheck());
    check->mDone = std::move(done);
    check->mOutcomes.resize(entries.size());
    check->mTasks.assign(entries.size(), 0);
    check->mAnswered.assign(entries.size(), false);
    check->mLeft = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        check->mOutcomes[i].shown = std::move(entries[i]);
    }
    if (check->mLeft == 0) {
        auto finish = std::move(check->mDone);
        if (finish) {
            finish(check->mOutcomes);
        }
        return check;
    }
    auto& box = BpFeedBox::instance();
    for (std::size_t i = 0; i < check->mOutcomes.size() && check->mDone; ++i) {
        const auto& shown = check->mOutcomes[i].shown;
        if (!shown) {
            check->answered(i, Verdict::Unknown, -1);
            continue;
        }
        // The answer may come before the call returns (a request that
        // cannot be sent): the index travels with the request.
        std::uint32_t task = box.getFileProperty({}, pathOf(*shown), std::any(i), check);
        if (task == BpRefusedTaskId) {
            // No answer is awaited for a refused request, so it is settled here; otherwise mLeft
            // would never reach 0.
            check->answered(i, Verdict::Unknown, -1);
        } else if (!check->mAnswered[i]) {
            // An entry answered during the call keeps task 0, which cancel() passes over.
            check->mTasks[i] = task;
        }
    }
    return check;
}

BpEntryCheck::~BpEntryCheck() {
    cancel();
}

void BpEntryCheck::cancel() {
    // Emptied first, so that an answer arriving while the requests are being cancelled changes
    // nothing.
    mDone = nullptr;
    for (std::size_t i = 0; i < mTasks.size(); ++i) {
        if (!mAnswered[i] && mTasks[i] != 0) {
            BpFeedBox::instance().cancel(mTasks[i]);
        }
        mAnswered[i] = true;
    }
    mLeft = 0;
}

// "/a" and "b.txt" give "/a/b.txt"; an absent or empty folder gives "/b.txt".
std::string BpEntryCheck::pathOf(const BpFile& entry) {
    std::string folder = entry.mPath.value_or("/");
    if (folder.empty() || folder.back() != '/') {
        folder += "/";
    }
    return folder + entry.mFileName.value_or("");
}

bool BpEntryCheck::isSameEntry(const BpFile& shown, const BpFile& now) {
    if (shown.mType != now.mType) {
        return false;
    }
    // Only an id that is there tells one node from another: two absent or
    // empty ids are no proof of one node.
    if (shown.mType == 2) {
        return shown.mDcid && !shown.mDcid->empty() && shown.mDcid == now.mDcid;
    }
    // A file of 0 bytes may carry an empty content id; one with bytes
    // carries its own.
    auto known = [](const BpFile& file) {
        return file.mGcid && (!file.mGcid->empty() || file.mFileSize == 0);
    };
    return known(shown) && known(now) && shown.mGcid == now.mGcid &&
           shown.mFileSize == now.mFileSize;
}

void BpEntryCheck::getFilePropertyRet(const std::shared_ptr<BpFile>& file, int retCode,
                                      const std::any& userData, std::uint32_t) {
    // The pointer form gives null for another type instead of throwing. The type must stay the
    // size_t that start() wraps.
    const auto* index = std::any_cast<std::size_t>(&userData);
    if (index == nullptr || *index >= mOutcomes.size()) {
        return;
    }
    if (retCode == kFileNoEntryStatus) {
        answered(*index, Verdict::Gone, retCode);
    } else if (retCode != 0 || !file) {
        answered(*index, Verdict::Unknown, retCode != 0 ? retCode : -1);
    } else {
        answered(*index,
                 isSameEntry(*mOutcomes[*index].shown, *file) ? Verdict::Same : Verdict::Changed,
                 0);
    }
}

void BpEntryCheck::answered(std::size_t index, Verdict verdict, int code) {
    if (!mDone || mAnswered[index]) {
        return;
    }
    mAnswered[index] = true;
    mOutcomes[index].verdict = verdict;
    mOutcomes[index].code = code;
    if (--mLeft > 0) {
        return;
    }
    // The caller may drop this check from within done.
    auto keep = shared_from_this();
    // Taken out before the call, so that an answer or a cancel() from within it cannot start a
    // second one.
    auto finish = std::move(mDone);
    mDone = nullptr;
    finish(mOutcomes);
}
