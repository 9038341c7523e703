#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/transfer/IBpIconListenner.h"
#include "common/Text.h"

// One caller's request for a thumbnail; the callers of one sized URL share
// its download and its task id.
class BpToken {
public:
    BpToken(std::uint32_t taskId, std::string realThumbUrl, std::string thumbUrl, Text path,
            std::int32_t thumbType, std::any userData, std::shared_ptr<IBpIconListenner> listener)
        : mTaskId(taskId),
          mRealThumbUrl(std::move(realThumbUrl)),
          mThumbUrl(std::move(thumbUrl)),
          mPath(std::move(path)),
          mThumbType(thumbType),
          mUserData(std::move(userData)),
          mListenner(std::move(listener)) {}

    std::uint32_t getTaskId() const { return mTaskId; }
    const std::string& getRealThumbUrl() const { return mRealThumbUrl; }
    const std::string& getThumbUrl() const { return mThumbUrl; }
    const Text& getPath() const { return mPath; }
    void setPath(Text path) { mPath = std::move(path); }
    std::int32_t getThumbType() const { return mThumbType; }
    void setThumbType(std::int32_t type) { mThumbType = type; }
    const std::any& getUserData() const { return mUserData; }
    const std::shared_ptr<IBpIconListenner>& getListenner() const { return mListenner; }
    // The system's reason (an errno) when the thumbnail could not be made,
    // written or put in place in the cache; 0 otherwise. Set before the
    // listener hears the download's end.
    int getSystemError() const { return mSystemError; }
    void setSystemError(int error) { mSystemError = error; }

private:
    std::uint32_t mTaskId;
    std::string mRealThumbUrl;
    std::string mThumbUrl;
    Text mPath;
    std::int32_t mThumbType;
    std::any mUserData;
    std::shared_ptr<IBpIconListenner> mListenner;
    int mSystemError = 0;
};
