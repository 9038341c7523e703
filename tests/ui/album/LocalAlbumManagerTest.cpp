/*
 * Runs the local album manager against a library the tests fill themselves: listing groups,
 * reporting to observers, handling refusals, copying photos to the cache and mapping upload status
 * onto a photo. Listing and copying finish later than the call that starts them, so tests pump
 * until a recorder, registered as observer, has the result. A listing must come first, because it
 * yields the photo records that a copy takes and fills in. The copy tests then compare those
 * records with the cache files and the database rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "support/TempDir.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/AlbumNotifications.h"

using namespace albumtest;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the groups, so tests can check order and content in one comparison.
std::vector<std::string> names(const ImageGroupList& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) {
        out.push_back(g->mGroupName);
    }
    return out;
}

// Flattens the groups in order. The pointers are shared with the recorder's groups, so fields
// filled in by a later copy can be read through this list.
std::vector<std::shared_ptr<FileItem>> photosOf(const ImageGroupList& groups) {
    std::vector<std::shared_ptr<FileItem>> out;
    for (const auto& g : groups) {
        out.insert(out.end(), g->mIamgeList.begin(), g->mIamgeList.end());
    }
    return out;
}

// Files in the photo cache, hidden ones included.
std::vector<std::string> cacheFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(LocalAlbumManager::instance()->cachePath())) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

TEST(LocalAlbum, LastGroupComesFirstAndVideoOnlyGroupsKeepTheirCount) {
    AlbumFixture f;
    for (const char* g : {"A", "B", "Empty", "C"}) {
        f.library->addGroup(g);
    }
    f.library->addPhoto("A", jpeg(8, 8));
    f.library->addPhoto("B", jpeg(8, 8));
    f.library->addVideo("B");
    f.library->addVideo("C");
    f.library->addVideo("C");
    auto recorder = f.readWith();
    ASSERT_EQ(recorder->groups.size(), 1u);
    const auto& groups = recorder->groups[0];
    // C was added last and moves to the front, A and B keep their order, and the group with no
    // content is left out.
    EXPECT_EQ(names(groups), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(groups[0]->mGroupNumber, 2);
    EXPECT_TRUE(groups[0]->mIamgeList.empty());
    // Videos count in the number but not in the list: B has one photo and one video, so its number
    // is 2 and its list holds 1.
    EXPECT_EQ(groups[2]->mGroupNumber, 2);
    EXPECT_EQ(groups[2]->mIamgeList.size(), 1u);
    EXPECT_EQ(recorder->states, std::vector<int>{LocalAlbumManager::kStateIdle});
}

TEST(LocalAlbum, OneGroupIsNotReordered) {
    AlbumFixture f;
    f.library->addGroup("Only");
    f.library->addPhoto("Only", jpeg(8, 8));
    auto recorder = f.readWith();
    EXPECT_EQ(names(recorder->groups.at(0)), std::vector<std::string>{"Only"});
}

TEST(LocalAlbum, ASecondObserverGetsTheSameRecordsWithoutANewReading) {
    AlbumFixture f;
    f.library->addGroup("A");
    f.library->addPhoto("A", jpeg(8, 8));
    auto first = f.readWith();
    auto manager = LocalAlbumManager::instance();
    // Registers the same observer again. The count of 2 below shows that the repeat adds no second
    // registration.
    manager->getDataWithObserver(first);
    auto second = f.readWith();
    EXPECT_EQ(f.library->listCount(), 1);
    EXPECT_EQ(manager->observerCount(), 2u);
    ASSERT_FALSE(second->groups.empty());
    // Compares shared pointers, so it passes only if both observers hold the very same record, not
    // an equal copy.
    EXPECT_EQ(second->groups.back()[0]->mIamgeList[0], first->groups[0][0]->mIamgeList[0]);
}

TEST(LocalAlbum, ALibraryChangeIsReadAgainAndReported) {
    AlbumFixture f;
    f.library->addGroup("A");
    f.library->addPhoto("A", jpeg(8, 8));
    auto recorder = f.readWith();
    f.library->addPhoto("A", jpeg(8, 8));
    f.library->notifyChanged();
    // The first report came from readWith(), so a second one must be the answer to the change. It
    // carries the full list, both photos, not just the new one.
    ASSERT_TRUE(pumpUntil([&] { return recorder->groups.size() == 2; }));
    EXPECT_EQ(recorder->groups[1][0]->mIamgeList.size(), 2u);
}

TEST(LocalAlbum, RefusedLibraryShowsItsAlertAndReportsNothing) {
    struct Case {
        int code;
        std::optional<std::string> description;
        bool delayed;
        const char* message;
    };
    // A delayed row expects no alert until the clock has moved 1000 ms. A null message stands for
    // an error that is recorded without an alert.
    const Case cases[] = {
        {-1, std::nullopt, false, "请从设置中开启定位服务"},
        {-3, "Global denied access", false, "请从设置中开启定位服务"},
        {-3310, "busy", true, "请先重启照片应用程序再查看本地相册"},
        {-3311, "refused", true, "请从设置中开启定位服务"},
        {-7, "other", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The wait below ends at any nonzero lastError(), so each case needs a fresh start: an
        // error left from the case before would end it too early.
        AlbumFixture f;
        f.library->setError(c.code, c.description);
        auto recorder = std::make_shared<Recorder>();
        LocalAlbumManager::instance()->getDataWithObserver(recorder);
        ASSERT_TRUE(pumpUntil([&] { return LocalAlbumManager::instance()->lastError() != 0; }));
        if (c.delayed) {
            EXPECT_TRUE(KSAlertView::showing().empty());
            kit::advance(std::chrono::milliseconds(1000));
        }
        auto shown = KSAlertView::showing();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_TRUE(recorder->groups.empty());
    }
}

// Starts a test at the copying step: three photos are in the library and already listed. items
// holds the records the recorder received, and urls follows the order in which the photos were
// added.
struct CopyFixture : AlbumFixture {
    CopyFixture() {
        library->addGroup("Camera");
        for (int i = 0; i < 3; ++i) {
            urls.push_back(library->addPhoto("Camera", jpeg(64, 48, 40 * i)));
        }
        recorder = readWith();
        items = photosOf(recorder->groups.at(0));
    }
    void copy(const std::vector<std::shared_ptr<FileItem>>& which) {
        // Tests compare the whole progress list, so reports of an earlier copy must not remain in
        // it.
        recorder->progress.clear();
        LocalAlbumManager::instance()->getFileImageWithArray(which, true);
        ASSERT_TRUE(pumpUntil([&] { return recorder->copyEnded(); }));
    }
    std::vector<std::string> urls;
    std::shared_ptr<Recorder> recorder;
    std::vector<std::shared_ptr<FileItem>> items;
};

TEST(LocalAlbum, CopiesAreJpegFilesWithContentIdsAndBackupRows) {
    CopyFixture f;
    f.copy(f.items);
    using P = std::pair<int, int>;
    // Each pair is photos done and photos in total. A report with 0 done comes before the first
    // photo.
    EXPECT_EQ(f.recorder->progress, (std::vector<P>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    auto db = DBSupport().createDB();
    for (const auto& item : f.items) {
        ASSERT_TRUE(item->mLocalPath);
        EXPECT_EQ(item->mCID->size(), 40u);
        EXPECT_EQ(item->mFileSize, fs::file_size(*item->mLocalPath));
        EXPECT_EQ(item->mFileName, fs::path(*item->mLocalPath).filename().string());
        // An independent decoder reads the copy whole.
        int status = -1;
        // P6 opens a binary colour PNM file, so these two bytes show that djpeg accepted the copy
        // and began to write pixels.
        auto out = testing_support::runCommand("djpeg -pnm '" + *item->mLocalPath + "' | head -c 2",
                                               &status);
        EXPECT_EQ(out, "P6");
        // Rows are looked up by the photo's library URL, and one photo must have exactly one row.
        auto rows = FileTable::getItemsURL(item->mUrl, db);
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(rows->front()->mLocalPath, item->mLocalPath);
        EXPECT_EQ(rows->front()->mCID, item->mCID);
    }
    // Only whole copies under their final names: nothing half-written stays.
    for (const auto& name : cacheFiles()) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST(LocalAlbum, CachedCopiesAreReusedAndADeletedOneIsCopiedAgain) {
    CopyFixture f;
    f.copy({f.items[0], f.items[1]});
    const auto firstPath = *f.items[0]->mLocalPath;
    const auto oldSecond = *f.items[1]->mLocalPath;
    fs::remove(oldSecond);
    // With the paths cleared, any path read after the second copy must have been set by that copy.
    for (auto& item : f.items) {
        item->mLocalPath.reset();
    }
    const int fullBefore = f.library->fullImageCount();
    f.copy(f.items);
    using P = std::pair<int, int>;
    // A reused photo counts as a step too, so the total stays 3 although only two photos are read
    // in full.
    EXPECT_EQ(f.recorder->progress, (std::vector<P>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(*f.items[0]->mLocalPath, firstPath);
    EXPECT_NE(*f.items[1]->mLocalPath, oldSecond);
    // The two full reads are the second photo, whose file was deleted, and the third, which had
    // not been copied yet. The first comes from the cache.
    EXPECT_EQ(f.library->fullImageCount() - fullBefore, 2);
    auto rows = FileTable::getItemsURL(f.items[1]->mUrl, DBSupport().createDB());
    // The new path replaces the one in the existing row; a second row for the same URL would fail
    // here.
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front()->mLocalPath, f.items[1]->mLocalPath);
}

TEST(LocalAlbum, APhotoWithoutItsWholePictureIsCachedFromItsThumbnail) {
    AlbumFixture f;
    f.library->addGroup("A");
    f.library->addThumbnailOnlyPhoto("A", jpeg(300, 200));
    auto recorder = f.readWith();
    auto items = photosOf(recorder->groups.at(0));
    LocalAlbumManager::instance()->getFileImageWithArray(items, true);
    ASSERT_TRUE(pumpUntil([&] { return recorder->copyEnded(); }));
    ASSERT_TRUE(items[0]->mLocalPath);
    auto copy = platform::Image::decodeFile(*items[0]->mLocalPath, {});
    ASSERT_TRUE(copy);
    // The width matches the thumbnail side from the settings, as the thumbnail was the only
    // picture to copy from.
    EXPECT_EQ(copy->width(), platform::settings()->photos.thumbnailSide);
}

// Undecodable pictures are never copied and never make the library be
// read again; the copy goes on with the next photo.
TEST(LocalAlbum, UndecodablePicturesAreSkippedAndTheCopyGoesOn) {
    AlbumFixture f;
    // The cap is 1,000,000 pixels: 1200 x 1000 makes 1,200,000 and is refused, while the good 32 x
    // 32 picture is far below it.
    testing_support::ScopedSettings cap(
        [](platform::Settings& s) { s.codec.imageMaxPixels = 1000 * 1000; });
    const std::string good = jpeg(32, 32);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 3)},
        {"zero bytes", ""},
        {"over the pixel cap", jpeg(1200, 1000)},
    };
    f.library->addGroup("A");
    for (const auto& c : cases) {
        f.library->addPhoto("A", c.bytes);
    }
    // The good photo goes in last, so it gets its copy only if the three before it did not stop
    // the run.
    f.library->addPhoto("A", good);
    auto recorder = f.readWith();
    auto items = photosOf(recorder->groups.at(0));
    ASSERT_EQ(items.size(), 4u);
    LocalAlbumManager::instance()->getFileImageWithArray(items, true);
    ASSERT_TRUE(pumpUntil([&] { return recorder->copyEnded(); }));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(items[i]->mLocalPath);
        EXPECT_FALSE(LocalAlbumManager::instance()->isURLExisted(*items[i]->mUrl));
    }
    EXPECT_TRUE(items[3]->mLocalPath);
    // The single file is the good photo's copy; a skipped picture must leave nothing behind, not
    // even a partial file.
    EXPECT_EQ(cacheFiles().size(), 1u);
    EXPECT_EQ(f.library->listCount(), 1);
}

TEST(LocalAlbum, APhotoRemovedAfterListingIsSkipped) {
    CopyFixture f;
    // The photo goes after the listing, so its record is still passed to the copy while the
    // library no longer has it.
    f.library->remove(f.urls[1]);
    f.copy(f.items);
    EXPECT_TRUE(f.items[0]->mLocalPath);
    EXPECT_FALSE(f.items[1]->mLocalPath);
    EXPECT_TRUE(f.items[2]->mLocalPath);
}

TEST(LocalAlbum, ASecondCopyWaitsForTheFirst) {
    CopyFixture f;
    f.recorder->progress.clear();
    auto manager = LocalAlbumManager::instance();
    manager->getFileImageWithArray({f.items[0], f.items[1]}, true);
    manager->getFileImageWithArray({f.items[2]}, true);
    // Five reports are due: 0, 1 and 2 of 2 from the first copy, then 0 and 1 of 1 from the
    // second. Reports of the two copies mixed together would fail the comparison below.
    ASSERT_TRUE(pumpUntil([&] { return f.recorder->progress.size() == 5; }));
    using P = std::pair<int, int>;
    EXPECT_EQ(f.recorder->progress, (std::vector<P>{{0, 2}, {1, 2}, {2, 2}, {0, 1}, {1, 1}}));
    for (const auto& item : f.items) {
        EXPECT_TRUE(item->mLocalPath);
    }
}

TEST(LocalAlbum, UploadStatusMapsOntoThePhotosState) {
    struct Case {
        int upload;
        int before;
        int after;
    };
    // Upload values 0, 1, 3, 4 and 5 set the photo to 2, 3, 1, 4 and 0. The values -1 and 2 leave
    // it as it was, here at 3 and 1.
    const Case cases[] = {{0, 0, 2}, {1, 0, 3},  {3, 3, 1}, {4, 3, 4},
                          {5, 4, 0}, {-1, 3, 3}, {2, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upload);
        struct Tile : UPloadProgressDelegate {
            void uploadProgressWithProgress(float p, int s) override { calls.emplace_back(p, s); }
            std::vector<std::pair<float, int>> calls;
        } tile;
        int posted = 0;
        auto id = platform::NotificationCenter::defaultCenter().addObserver(
            kPhotoItemUploadStatusChangedNotification, nullptr,
            [&](const platform::Notification&) { ++posted; });
        FileItem item;
        item.mStatus = c.before;
        // The item holds a plain pointer. tile is declared before item, so it is destroyed after
        // it and the pointer stays valid.
        item.delegate = &tile;
        item.uploadProgressWithProgress(50, c.upload);
        platform::NotificationCenter::defaultCenter().removeObserver(id);
        EXPECT_EQ(item.mStatus, c.after);
        ASSERT_EQ(tile.calls.size(), 1u);
        // The delegate receives the upload value as it came, not the photo state it was mapped to.
        EXPECT_EQ(tile.calls[0].second, c.upload);
        // The notification is posted once even when the state does not change, as with -1 and 2.
        EXPECT_EQ(posted, 1);
    }
}

}  // namespace
