#pragma once

#include <QImage>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Image.h"
#include "platform/PhotoLibrary.h"
#include "platform/SerialQueue.h"

// The tiles' thumbnails of library photos, made on a worker thread and
// kept in a bounded memory cache; answers come on the main thread.
class AlbumThumbnails {
public:
    enum class Outcome { Ready, Gone, Undecodable };
    using Answer = std::function<void(const QImage&, Outcome)>;
    static constexpr std::size_t kCacheEntries = 800;

    static AlbumThumbnails& shared();

    // From the cache at once when there; otherwise later on the main loop.
    // The newest requests are served first, and one whose `wanted` token has
    // gone (its tile shows another photo now) is dropped unread, so a fast
    // scroll does not leave the screen it ends on waiting behind the rows
    // it passed.
    void request(const std::shared_ptr<platform::PhotoLibrary>& library, const std::string& url,
                 const void* owner, Answer answer, std::weak_ptr<void> wanted = {});
    // Withdraws the answers not yet given to the owner.
    void cancel(const void* owner);
    std::optional<QImage> cached(const std::string& url);
    void clear();
    void waitIdle() { mQueue.waitIdle(); }

    static QImage toQImage(const platform::Image& image);

private:
    void remember(const std::string& url, const QImage& image);
    struct Job {
        std::shared_ptr<platform::PhotoLibrary> library;
        std::string url;
        const void* owner;
        Answer answer;
        std::weak_ptr<void> wanted;
        bool tracked;
    };
    void serveNewest();

    std::mutex mJobsMutex;
    std::vector<Job> mJobs;

    std::mutex mMutex;
    std::list<std::pair<std::string, QImage>> mOrder;
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> mCache;
    platform::SerialQueue mQueue{"album-thumbs"};
};
