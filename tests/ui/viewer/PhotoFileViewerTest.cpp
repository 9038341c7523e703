#include "ui/viewer/PhotoFileViewer.h"

#include "cloud/timeline/TimeLineRecords.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;

class PhotoFileViewerTest : public ViewerFixture {
protected:
    void TearDown() override {
        // The viewer goes before the base class drops the navigation stack, the member and the
        // cloud settings.
        viewer.reset();
        kit::settle();
        ViewerFixture::TearDown();
    }
    void open(int files) {
        auto batch = std::make_shared<NetdiskBatchRecord>();
        batch->mBatchId = "batch-unknown-1";
        batch->mNumFile = std::to_string(files);
        viewer = std::dynamic_pointer_cast<PhotoFileViewer>(photoViewerWithBatchRecord(batch));
        ASSERT_TRUE(viewer);
        push(viewer);
        kit::advance(std::chrono::milliseconds(50));
    }
    std::shared_ptr<PhotoFileViewer> viewer;
};

TEST_F(PhotoFileViewerTest, TheAlbumCountsTheBatchsFilesFromTheStart) {
    useCloud();
    open(120);
    EXPECT_EQ(viewer->imageCount, 120);
    // Each file has a page 340 wide, so 120 files make 40800 before any list has come.
    EXPECT_EQ(viewer->mImageAlbum->contentSize().width(), 340 * 120);
    EXPECT_EQ(viewer->_smallPhotoBtn, nullptr) << "no list yet, so no grid";
    EXPECT_EQ(viewer->_hasLoadRecordPage, 1);
    EXPECT_NE(viewer->_activity->superview(), nullptr);
    ASSERT_TRUE(waitFor([&] { return viewer->_currentRecordPage == 2; }));
}

TEST_F(PhotoFileViewerTest, AFailedListIsReportedAndNotAskedForAgain) {
    useCloud();
    sStandIn->fault({{"match", "/"}, {"status", 500}, {"times", 5}});
    open(3);
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    auto shown = KSAlertView::showing();
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("获取文件列表失败"));
    EXPECT_EQ(shown[0]->tag(), PhotoFileViewer::kListFailedAlertTag);
    viewer->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kCancelIndex);
    shown[0]->hidden();
    kit::settle();
    EXPECT_EQ(viewer->_activity->superview(), nullptr);
    // The page number moves on to 2 after a failure just as after a success.
    EXPECT_EQ(viewer->_currentRecordPage, 2);
    EXPECT_EQ(viewer->_hasLoadRecordPage, 1);
    // The root and the viewer: closing the alert does not pop the viewer.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}
