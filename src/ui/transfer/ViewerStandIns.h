#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/GetVideoThumbnailOperation.h"

// Stand-ins for the file viewers until they are built: a queue that only
// records video thumbnail operations, and the factories that open a file. Each logs what it was
// asked and keeps it for tests.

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

// What a screen asks of the viewers: files that no built-in viewer shows are
// handed on to another application through the shell.
class FileViewerStandIn {
public:
    // The process-wide record of what was asked.
    static std::vector<std::string>& asked();
    static void log(const std::string& what);
};
