// Stand-in for the video thumbnail queue of the file viewers.
#include "ui/transfer/VideoThumbnailQueueStandIn.h"

void VideoThumbnailQueueStandIn::addOperation(
    std::shared_ptr<GetVideoThumbnailOperation> operation) {
    mOperations.push_back(std::move(operation));
}

void VideoThumbnailQueueStandIn::forgetDelegates() {
    for (auto& op : mOperations) {
        op->setMDelegate(nullptr);
    }
}
