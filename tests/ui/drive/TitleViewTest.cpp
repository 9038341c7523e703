/*
 * Checks the panel that opens under the drive page's title and shows how much of the space and
 * traffic quota is used. The numbers are written straight into the shared object from BpFeedBox;
 * an open panel takes them over when the update notification is posted or updatePondrelInfo is
 * called, so a test has to do one of these after changing the quota. A second test draws the panel
 * over two colours to see whether anything shows through.
 */
#include "cloud/CloudNotifications.h"
#include "ui/drive/DriveFixture.h"
#include "ui/drive/NetBoxShowListTitleView.h"

using drive_testing::DriveFixture;

class TitleViewTest : public DriveFixture {
protected:
    void setQuota(std::uint64_t allSpace, std::uint64_t usedSpace, std::uint64_t allFlow,
                  std::uint64_t usedFlow) {
        auto pondrel = BpFeedBox::instance().getPondrel();
        pondrel->mAllSize = allSpace;
        pondrel->mUsedSize = usedSpace;
        pondrel->mTotalBandwidth = allFlow;
        pondrel->mUsedBandwidth = usedFlow;
    }
};

TEST_F(TitleViewTest, TheGaugesFollowTheQuotaAndATapHidesThePanel) {
    setQuota(0, 0, 0, 0);
    openPage();
    ASSERT_TRUE(waitIdle());
    // A tap on the title.
    uitest::tap(*f.window, QPointF(160, 42));
    auto* view = page->mTitleView;
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->frame(), QRectF(0, 0, 320, 548));
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_NEAR(page->mTitleMark->rotation(), 4.71, 1e-9);
    EXPECT_EQ(view->mTitleLabel->text(),
              QString::fromStdString(userId) + QString::fromUtf8("的网盘"));
    // Nothing known yet: the frames only.
    EXPECT_EQ(view->mSpaceProgressView, nullptr);
    EXPECT_EQ(view->mFlowProgressView, nullptr);
    EXPECT_TRUE(view->mSpaceLabel->text().isEmpty());

    struct Case {
        std::uint64_t all, used;
        double width;
        const char* text;
    };
    const std::uint64_t gb = 1ull << 30;
    // A full gauge is 220 wide and the width is 220 x used / all: 250 of 1000 gives 55, and 15 of
    // 10 GB gives 330. Sizes step by 1024, so 1000 stays in bytes.
    const Case cases[] = {
        {10 * gb, 0, 0, "网盘空间 0B / 10.0GB"},
        {1000, 250, 55, "网盘空间 250B / 1000B"},
        {10 * gb, 5 * gb, 110, "网盘空间 5.0GB / 10.0GB"},
        {10 * gb, 10 * gb, 220, "网盘空间 10.0GB / 10.0GB"},
        {10 * gb, 15 * gb, 330, "网盘空间 15.0GB / 10.0GB"},  // not limited
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Traffic stays at 1 of 4 GB, a width of 55, while the space changes, so a mix-up of the
        // two would show.
        setQuota(c.all, c.used, 4 * gb, gb);
        platform::NotificationCenter::defaultCenter().post(kPondrelDataInfoUpdatedNotification);
        kit::settle();
        ASSERT_NE(view->mSpaceProgressView, nullptr);
        EXPECT_EQ(view->mSpaceProgressView->frame(), QRectF(50, 115.5, c.width, 19));
        EXPECT_EQ(view->mSpaceLabel->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(view->mFlowProgressView->frame(), QRectF(50, 178.5, 55, 19));
        EXPECT_EQ(view->mFlowLabel->text(), QString::fromUtf8("网盘流量 1.0GB / 4.0GB"));
    }
    // A total of 0 keeps what the gauge showed.
    setQuota(0, 0, 4 * gb, 2 * gb);
    view->updatePondrelInfo();
    EXPECT_EQ(view->mSpaceProgressView->frame().width(), 330);
    // 2 of 4 GB moved this gauge to 110, which proves the update ran and skipped only the space
    // gauge.
    EXPECT_EQ(view->mFlowProgressView->frame().width(), 110);

    uitest::tap(*f.window, QPointF(160, 300));
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(page->mTitleMark->rotation(), 0);
    // The gauges follow while the panel is hidden.
    setQuota(8 * gb, 2 * gb, 4 * gb, 2 * gb);
    platform::NotificationCenter::defaultCenter().post(kPondrelDataInfoUpdatedNotification);
    // Read without settling first, so the view has to update within post itself.
    EXPECT_EQ(view->mSpaceProgressView->frame().width(), 55);
}

TEST_F(TitleViewTest, ThePanelHidesTheRowsUnderIt) {
    const std::uint64_t gb = 1ull << 30;
    setQuota(10 * gb, 3 * gb, 4 * gb, gb);
    // The panel over a red page and over a blue one: nothing of either
    // shows through it, its texts and gauges included.
    QImage shots[2];
    const QColor unders[] = {Qt::red, Qt::blue};
    for (int i = 0; i < 2; ++i) {
        kit::View under(QRectF(0, 0, 320, 548));
        under.setBackgroundColor(unders[i]);
        auto* panel = new NetBoxShowListTitleView(QRectF(0, 0, 320, 548));
        panel->makeUI();
        under.addSubview(panel);
        shots[i] = under.snapshot(2);
    }
    // The panel's body, inside its rounded corners.
    const QRect body = QRectF(23 + 8, 37 + 8 + 8, 274 - 16, 175 - 16).toRect();
    int through = 0;
    // The snapshot has two pixels to a point, hence the doubling. QRect's right and bottom are the
    // last points inside, so the loops stop at 576 and 422, short of the body's edge.
    for (int y = 2 * body.top(); y < 2 * body.bottom(); ++y) {
        for (int x = 2 * body.left(); x < 2 * body.right(); ++x) {
            through += shots[0].pixel(x, y) != shots[1].pixel(x, y);
        }
    }
    EXPECT_EQ(through, 0);
}
