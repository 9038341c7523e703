/*
 * Hands relay, timeline and feedback calls to BpSameUserPipeImpl, BpTimeLineImpl and
 * BpUserFeedbackImpl, with a new object for each call. The facade holds no pointer to the command
 * afterwards, so the command has to keep itself alive for as long as its request runs. Listener
 * and user data are moved in, the other arguments pass unchanged, and the command's return value
 * becomes the facade's. The families differ in parameter order: relay calls take the listener
 * before the user data, timeline and feedback calls take it last.
 */
#include "cloud/box/BpFeedBox.h"
#include "cloud/feedback/BpUserFeedbackImpl.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/timeline/BpTimeLineImpl.h"

// The same-account relay, timeline and feedback operations of the facade:
// each makes a command of its family and starts it.

std::uint32_t BpFeedBox::loginSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                              std::any userData) {
    // The command is owned by a shared_ptr from the start, even though the pointer is dropped at
    // the end of this statement: a command that calls shared_from_this(), as the feedback one
    // does, needs such an owner.
    return std::make_shared<BpSameUserPipeImpl>()->loginSupWithObserver(std::move(listener),
                                                                        std::move(userData));
}

// Without a peerId the overload without one is called on the command too; no empty id is put in
// its place.
std::uint32_t BpFeedBox::logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                               std::any userData) {
    return std::make_shared<BpSameUserPipeImpl>()->logoutSupWithObserver(std::move(listener),
                                                                         std::move(userData));
}

// Here peerId comes after the user data, so the two overloads differ only by this last argument.
// Leaving it out by mistake still compiles and picks the other one.
std::uint32_t BpFeedBox::logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                               std::any userData, const std::string& peerId) {
    return std::make_shared<BpSameUserPipeImpl>()->logoutSupWithObserver(
        std::move(listener), std::move(userData), peerId);
}

std::uint32_t BpFeedBox::getSupPeerListWithObserver(
    std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData) {
    return std::make_shared<BpSameUserPipeImpl>()->getSupPeerListWithObserver(std::move(listener),
                                                                              std::move(userData));
}

// The file description is passed by reference and not copied here, so it has to stay valid at
// least until this call returns.
std::uint32_t BpFeedBox::addSupFile(const BpSupFile& file,
                                    std::shared_ptr<IBpSameUserPipeListener> listener,
                                    std::any userData) {
    return std::make_shared<BpSameUserPipeImpl>()->addSupFile(file, std::move(listener),
                                                              std::move(userData));
}

std::uint32_t BpFeedBox::getSupFileListForFileStatus(
    int readType, bool allDevice, std::shared_ptr<IBpSameUserPipeListener> listener,
    std::any userData) {
    return std::make_shared<BpSameUserPipeImpl>()->getSupFileListForFileStatus(
        readType, allDevice, std::move(listener), std::move(userData));
}

// From here on the user data comes before the listener. A listener would fit into std::any, but
// std::any does not convert to a listener pointer, so a call with the two swapped does not
// compile.
std::uint32_t BpFeedBox::commitMemoRecord(const std::string& memo, const std::string& batchId,
                                          std::any userData,
                                          std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->commitMemoRecord(memo, batchId, std::move(userData),
                                                                std::move(listener));
}

std::uint32_t BpFeedBox::commitAutoRecord(const std::string& path, std::uint64_t recordLength,
                                          const std::string& batchId, std::any userData,
                                          std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->commitAutoRecord(
        path, recordLength, batchId, std::move(userData), std::move(listener));
}

// Unlike commitAutoRecord(), no length is passed along, only the path and the batch.
std::uint32_t BpFeedBox::commitAddFileRecord(const std::string& path, const std::string& batchId,
                                             std::any userData,
                                             std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->commitAddFileRecord(
        path, batchId, std::move(userData), std::move(listener));
}

std::uint32_t BpFeedBox::deleteRecord(const std::vector<std::string>& batchIds, std::any userData,
                                      std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->deleteRecord(batchIds, std::move(userData),
                                                            std::move(listener));
}

std::uint32_t BpFeedBox::getRecordList(int page, std::any userData,
                                       std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->getRecordList(page, std::move(userData),
                                                             std::move(listener));
}

// batchId selects the batch and page is forwarded as given; its range is not checked here.
std::uint32_t BpFeedBox::getBatchDetailList(const std::string& batchId, int page, std::any userData,
                                            std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->getBatchDetailList(
        batchId, page, std::move(userData), std::move(listener));
}

// The vector holds shared pointers, so the command works with the caller's own FileRecord objects
// and not with copies of them. Null entries are not filtered out here.
std::uint32_t BpFeedBox::getImageInfo(const std::vector<std::shared_ptr<FileRecord>>& files,
                                      std::any userData,
                                      std::shared_ptr<TimeLineListener> listener) {
    return std::make_shared<BpTimeLineImpl>()->getImageInfo(files, std::move(userData),
                                                            std::move(listener));
}

std::uint32_t BpFeedBox::commitFeedback(const std::string& text, const std::string& qq,
                                        const std::string& mail, std::any userData,
                                        std::shared_ptr<UserFeedbackListener> listener) {
    // The three texts are used up while commitFeedback() builds the request body, so the caller's
    // strings need not outlive this call. The listener later receives the loader's code through
    // commitFeedbackRet().
    return std::make_shared<BpUserFeedbackImpl>()->commitFeedback(
        text, qq, mail, std::move(userData), std::move(listener));
}
