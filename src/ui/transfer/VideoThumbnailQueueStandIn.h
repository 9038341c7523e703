// Stand-in for the video thumbnail queue of the file viewers: it only records
// the operations it is given.
#pragma once

#include <memory>
#include <vector>

#include "services/GetVideoThumbnailOperation.h"

// A queue running one operation at a time. The stand-in only records them.
class VideoThumbnailQueueStandIn {
public:
    void addOperation(std::shared_ptr<GetVideoThumbnailOperation> operation);
    const std::vector<std::shared_ptr<GetVideoThumbnailOperation>>& operations() const {
        return mOperations;
    }
    // Every queued operation loses its delegate (its owner is going away).
    void forgetDelegates();

private:
    std::vector<std::shared_ptr<GetVideoThumbnailOperation>> mOperations;
};
