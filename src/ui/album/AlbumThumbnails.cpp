/*
 * Serves library thumbnails from a least-recently-used cache, or reads them on a worker and posts
 * the answer to the main loop. Each request that misses the cache adds one job and one queue task;
 * a task takes the newest job, not necessarily its own. mMutex guards the cache and mJobsMutex the
 * jobs, and neither is held while a photo is read or an answer runs.
 */
#include "ui/album/AlbumThumbnails.h"

#include <cstring>

#include "platform/RunLoop.h"

AlbumThumbnails& AlbumThumbnails::shared() {
    static AlbumThumbnails thumbnails;
    return thumbnails;
}

QImage AlbumThumbnails::toQImage(const platform::Image& image) {
    if (image.empty()) {
        return {};
    }
    const auto format = image.channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage out(image.width(), image.height(), format);
    for (int y = 0; y < image.height(); ++y) {
        // Copied line by line because QImage aligns its lines to four bytes: five RGB pixels fill
        // 15 bytes of a 16-byte line.
        std::memcpy(out.scanLine(y), image.row(y), image.stride());
    }
    return out;
}

std::optional<QImage> AlbumThumbnails::cached(const std::string& url) {
    std::scoped_lock lock(mMutex);
    auto it = mCache.find(url);
    if (it == mCache.end()) {
        return std::nullopt;
    }
    // Moves the entry to the front as the most recently used. splice keeps list iterators valid,
    // so mCache needs no update.
    mOrder.splice(mOrder.begin(), mOrder, it->second);
    return it->second->second;
}

void AlbumThumbnails::remember(const std::string& url, const QImage& image) {
    std::scoped_lock lock(mMutex);
    if (mCache.count(url)) {
        return;
    }
    mOrder.emplace_front(url, image);
    mCache[url] = mOrder.begin();
    // With 800 entries kept, the 801st pushes out the one at the back. Its key lives in the list
    // node, so the map entry goes first.
    while (mOrder.size() > kCacheEntries) {
        mCache.erase(mOrder.back().first);
        mOrder.pop_back();
    }
}

void AlbumThumbnails::clear() {
    std::scoped_lock lock(mMutex);
    mOrder.clear();
    mCache.clear();
}

void AlbumThumbnails::request(const std::shared_ptr<platform::PhotoLibrary>& library,
                              const std::string& url, const void* owner, Answer answer,
                              std::weak_ptr<void> wanted) {
    // On a hit the answer runs before request returns, on the caller's thread.
    if (auto image = cached(url)) {
        answer(*image, Outcome::Ready);
        return;
    }
    // A token that never held anything means the answer is always wanted.
    const std::weak_ptr<void> none;
    // An empty token and one whose object has died both report expired(); only owner_before tells
    // them apart.
    const bool tracked = none.owner_before(wanted) || wanted.owner_before(none);
    {
        std::scoped_lock lock(mJobsMutex);
        mJobs.push_back({library, url, owner, std::move(answer), std::move(wanted), tracked});
    }
    mQueue.post([this] { serveNewest(); });
}

void AlbumThumbnails::serveNewest() {
    Job job;
    {
        std::scoped_lock lock(mJobsMutex);
        if (mJobs.empty()) {
            return;
        }
        job = std::move(mJobs.back());
        mJobs.pop_back();
    }
    if (job.tracked && job.wanted.expired()) {
        return;
    }
    QImage image;
    Outcome outcome = Outcome::Ready;
    // An earlier job may have loaded the same photo since this one was queued.
    if (auto known = cached(job.url)) {
        image = *known;
    } else if (auto thumb = job.library->thumbnail(job.url)) {
        image = toQImage(*thumb);
        remember(job.url, image);
    } else {
        // Failures are not remembered, so the next request reads the photo again.
        outcome = job.library->asset(job.url) ? Outcome::Undecodable : Outcome::Gone;
    }
    platform::RunLoop::main().post(
        [answer = std::move(job.answer), image, outcome] { answer(image, outcome); }, job.owner);
}

void AlbumThumbnails::cancel(const void* owner) {
    platform::RunLoop::main().cancelOwner(owner);
}
