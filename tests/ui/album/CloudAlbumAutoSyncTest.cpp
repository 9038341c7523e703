#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/Log.h"
#include "support/LogCapture.h"
#include "ui/album/BackupFixture.h"

namespace backuptest {
namespace {

namespace fs = std::filesystem;

class CloudAlbumAutoSyncTest : public BackupFixture {};

TEST_F(CloudAlbumAutoSyncTest, APassUploadsEachPhotoOnceWithItsContentIdAndTheNextUploadsNothing) {
    std::vector<std::string> urls = {photo("Camera", 10), photo("Camera", 60)};
    // The video must leave no trace: the counts below stay at the three photos.
    album.library->addVideo("Camera");
    urls.push_back(photo("Trip", 110));
    // The last group is empty: the listing follows the last photo's group.
    ensureGroup("Empty");

    const int listingsBefore = albumListings();
    pass();
    EXPECT_EQ(ends.count, 1);
    EXPECT_EQ(albumListings() - listingsBefore, 1);
    auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 3u);
    // Three equal batch ids collapse to one entry in the set, so a size of 1 means the pass queued
    // its photos as one batch.
    std::set<std::string> batches;
    for (const auto& info : list) {
        batches.insert(info->mBatchID);
        EXPECT_EQ(info->mCloudPath, "/手机相册/" + fs::path(info->mLocalPath).filename().string());
        EXPECT_EQ(info->mUserID, userId);
    }
    EXPECT_EQ(batches.size(), 1u);

    // Every photo reached the album under the content id of its row.
    auto stored = rows();
    // Both maps are local copies, so looking up a content id that the album lacks yields 0 and
    // fails the check below instead of throwing.
    auto cids = albumCids();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& url : urls) {
        ASSERT_TRUE(stored.count(url)) << url;
        EXPECT_EQ(stored[url].size(), 40u);
        EXPECT_EQ(cids[stored[url]], 1) << url;
    }

    // All backed up: a new run is told right after its one listing, copies
    // and uploads nothing.
    controller = makeController();
    const int copies = album.library->fullImageCount();
    const int listings = albumListings();
    controller->beginBackup();
    ASSERT_TRUE(waitRunEnd());
    // One end from the first pass and one from this run, although another controller told it.
    EXPECT_EQ(ends.count, 2);
    EXPECT_EQ(albumListings() - listings, 1);
    EXPECT_EQ(album.library->fullImageCount(), copies);
    // These are still the first pass's uploads; a new one would make it four.
    EXPECT_EQ(UploadManager::getUPloadList().size(), 3u);
    EXPECT_TRUE(controller->fileItems().empty());
}

TEST_F(CloudAlbumAutoSyncTest, AFailedListingEndsTheRunAndAsksAgainThirtySecondsLater) {
    photo("Camera", 20);
    // The fault is spent after one answer, so the first listing fails and the retry gets through.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    const int listings = albumListings();
    controller->beginBackup();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_TRUE(controller->isListingRetryPending());
    EXPECT_EQ(albumListings() - listings, 1);
    // A run that ends on a failed listing is not told to the delegate; only the retried run is,
    // further down.
    EXPECT_EQ(ends.count, 0);

    // 29900 ms and then 100 ms more make exactly 30 s, so the retry is checked on both sides of
    // its due time.
    kit::advance(29900ms);
    EXPECT_EQ(albumListings() - listings, 1);
    kit::advance(100ms);
    EXPECT_TRUE(controller->isRunning());
    ASSERT_TRUE(waitRunEnd());
    EXPECT_EQ(albumListings() - listings, 2);
    ASSERT_TRUE(uploadAll());
    EXPECT_EQ(ends.count, 1);
    EXPECT_EQ(albumCids().size(), 1u);
}

TEST_F(CloudAlbumAutoSyncTest, ABeginBeforeTheRetryStartsANewRunInItsPlace) {
    photo("Camera", 30);
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    const int listings = albumListings();
    controller->beginBackup();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    kit::advance(10000ms);
    controller->beginBackup();
    EXPECT_TRUE(controller->isRunning());
    // The new run takes over the pending retry at once, not when its listing answers.
    EXPECT_FALSE(controller->isListingRetryPending());
    ASSERT_TRUE(waitRunEnd());
    ASSERT_TRUE(uploadAll());
    // The old retry does not list and queue the photos a second time.
    kit::advance(30000ms);
    // The clock now stands at least 40 s after the failure, past the 30 s of the old retry. A run
    // started by mistake has to finish before the counts below can show it.
    ASSERT_TRUE(waitRunEnd());
    EXPECT_EQ(albumListings() - listings, 2);
    EXPECT_EQ(ends.count, 1);
    EXPECT_EQ(UploadManager::getUPloadList().size(), 1u);
    EXPECT_EQ(albumCids().size(), 1u);
}

TEST_F(CloudAlbumAutoSyncTest, EndingWhileCopyingWritesTheCopiesAndRowsButUploadsNothing) {
    std::vector<std::string> urls = {photo("Camera", 40), photo("Camera", 80),
                                     photo("Camera", 120)};
    controller->beginBackup();
    // The listing has answered and the copies have begun.
    ASSERT_TRUE(
        waitFor([&] { return controller->requestId() == 0 && !controller->fileItems().empty(); }));
    // The case needs the end to arrive while copies are still being made, so the test stops here
    // if the run is already over.
    ASSERT_TRUE(controller->isRunning());
    controller->endBackup();
    EXPECT_FALSE(controller->isUserBackup());
    // endBackup() clears the user's wish at once, but the run goes on until its workers have
    // written their copies; the rows are read only after that.
    ASSERT_TRUE(waitRunEnd());
    kit::settle();
    EXPECT_EQ(ends.count, 0);
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    auto stored = rows();
    for (const auto& url : urls) {
        ASSERT_TRUE(stored.count(url)) << url;
    }
    // The items outlive the ended run and still name their local copies, which the next run relies
    // on.
    for (const auto& item : controller->fileItems()) {
        EXPECT_TRUE(fs::exists(*item->mLocalPath));
    }
    EXPECT_TRUE(albumFiles().empty());

    // The next run reuses the copies and uploads them.
    const int copies = album.library->fullImageCount();
    // The same controller begins again; an unchanged full image count then shows that the photos
    // were not read from the library a second time.
    pass();
    EXPECT_EQ(album.library->fullImageCount(), copies);
    EXPECT_EQ(albumCids().size(), 3u);
}

TEST_F(CloudAlbumAutoSyncTest, OfTwoPhotosOfOneContentOnlyTheOneWithTheRowIsSkipped) {
    const std::string bytes = servicestest::jpeg(64, 48, 90);
    auto first = photoOf("Camera", bytes);
    pass();
    ASSERT_EQ(albumFiles().size(), 1u);
    auto second = photoOf("Camera", bytes);

    controller = makeController();
    pass();
    auto stored = rows();
    ASSERT_TRUE(stored.count(second));
    // Rows are keyed by URL, so two photos with the same bytes have two rows that share one
    // content id.
    EXPECT_EQ(stored[first], stored[second]);
    // The second photo was copied and uploaded under a name of its own.
    EXPECT_EQ(albumFiles().size(), 2u);
    // One upload from each pass; a third would mean that the first photo went up again.
    EXPECT_EQ(UploadManager::getUPloadList().size(), 2u);
}

TEST_F(CloudAlbumAutoSyncTest, APhotoThatIsNoPictureOrIsRemovedDuringThePassIsPassedOver) {
    auto good = photo("Camera", 50);
    auto broken = photoOf("Camera", "these bytes are no picture");
    auto removed = photo("Camera", 150);
    auto last = photo("Camera", 200);
    // The capture has to be in place before the run begins, since the messages checked at the end
    // are logged during it.
    testing_support::LogCapture log;
    controller->beginBackup();
    // Removed after the library was read, before its copy.
    ASSERT_TRUE(waitFor([&] { return !controller->fileItems().empty(); }));
    album.library->remove(removed);
    ASSERT_TRUE(waitRunEnd());
    ASSERT_TRUE(uploadAll());
    // Photos that are passed over do not keep the run from telling its end.
    EXPECT_EQ(ends.count, 1);
    auto stored = rows();
    EXPECT_TRUE(stored.count(good));
    EXPECT_TRUE(stored.count(last));
    EXPECT_FALSE(stored.count(broken));
    EXPECT_FALSE(stored.count(removed));
    // Four photos less the broken and the removed one leave two uploads.
    EXPECT_EQ(UploadManager::getUPloadList().size(), 2u);
    EXPECT_EQ(albumCids().size(), 2u);
    EXPECT_TRUE(log.contains("Failed to create the image"));
    EXPECT_TRUE(log.contains("myAssetsLibraryAccessFailureBlock error"));
}

TEST_F(CloudAlbumAutoSyncTest, WithoutAMemberOrALibraryTheRunEndsSoTheNextBeginStartsOne) {
    photo("Camera", 70);
    BPSystem::setUser(nullptr);
    controller->beginBackup();
    ASSERT_TRUE(waitRunEnd());
    EXPECT_EQ(ends.count, 0);

    // The member is still signed out, so this run meets the library's error without one.
    album.library->setError(-3311, std::string("refused"));
    controller->beginBackup();
    ASSERT_TRUE(waitRunEnd());
    EXPECT_EQ(ends.count, 0);
    kit::advance(1000ms);
    ASSERT_FALSE(KSAlertView::showing().empty());
    EXPECT_EQ(KSAlertView::showing().back()->mMsg, QString::fromUtf8("请从设置中开启定位服务"));
}

}  // namespace
}  // namespace backuptest
