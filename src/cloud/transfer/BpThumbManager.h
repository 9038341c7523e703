#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpToken.h"
#include "cloud/transfer/IBpIconListenner.h"
#include "common/BpFileManager.h"

// Fetches cloud thumbnails (an image URL with a size argument) into the
// cache, at most 8 at a time and one download per sized URL however many
// callers ask for it; every caller holds a token and is told when the file
// is there. Member portraits are thumbnails of the avatar service.
class BpThumbManager : public BpRunnerManager {
public:
    BpThumbManager(bool successRemoved, bool failedRemoved, bool cancelRemoved);

    static std::shared_ptr<BpThumbManager> defaultManager();

    // None for a URL that is missing or a thumb type outside 100 to 107.
    std::shared_ptr<BpToken> loadIcon(const Text& url, std::int32_t thumbType, std::any userData,
                                      std::shared_ptr<IBpIconListenner> listener);
    // Withdraws the request; its listener is never told. The last
    // withdrawal of a sized URL stops its download.
    void cancelLoadIcon(const std::shared_ptr<BpToken>& token);
    // The cached portrait's path, or none when it must first be fetched
    // (the listener is told later) or the name is missing or empty.
    Text portraitImageWithUserName(const Text& userName, std::any userData,
                                   std::shared_ptr<IBpIconListenner> listener);

    void onChanged(std::uint32_t status, std::uint32_t originalStatus, IBpRunner& runner) override;

    // Sized URLs with a download on its way.
    std::size_t pendingUrlCount() const;

private:
    mutable std::mutex mDictionaryMutex;
    std::map<std::string, std::vector<std::shared_ptr<BpToken>>> mDictionary;
    std::shared_ptr<BpFileManager> mFileManager;
};
