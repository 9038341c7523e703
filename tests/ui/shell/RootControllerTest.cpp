/*
 * Brings the shell's root controller up in a test window and checks frames, titles, highlights and
 * page changes from outside. The fixture holds the window and builds the controller in show(), so
 * a test can change preferences before the first display. Taps and drags go in as window points,
 * animations run on a clock the tests advance by hand, and account changes arrive as a stored user
 * followed by a notification. The last test scrolls the product guide that appears in place of a
 * page while nobody is signed in.
 */
#include <gtest/gtest.h>

#include "common/NicknameRule.h"
#include "common/ks_common.h"
#include "platform/NotificationCenter.h"
#include "platform/Services.h"
#include "platform/TextUtil.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Alert.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;

namespace {

class RootTest : public ::testing::Test {
protected:
    // The root view starts 20 points down, so a 568-point window leaves 548 for the menu and the
    // pages, the height the frames below expect.
    explicit RootTest(double height = 568) : f(height) {}
    void show() {
        root = std::make_shared<KSViewController>();
        // Set before view() is asked for, so that the status sent while the first page comes up is
        // recorded too.
        root->onHomePageStatus = [this](int s) { homeStatus.push_back(s); };
        auto* v = root->view();
        v->setFrame(QRectF(0, 20, 320, v->frame().height()));
        f.window->addSubview(v);
    }
    // The user is set through a static call and would outlive the test, signing in the next one.
    void TearDown() override { BPSystem::setUser(nullptr); }
    // Null when the controller at that index is of another kind; the tests dereference the result
    // unchecked.
    MenuPageController* page(int i) {
        return dynamic_cast<MenuPageController*>(root->mViewControllers[i].get());
    }
    // Declared before root, so the window outlives the controller: members are destroyed in
    // reverse order.
    ShellFixture f;
    std::shared_ptr<KSViewController> root;
    std::vector<int> homeStatus;
};

TEST_F(RootTest, FirstDisplayShowsTheHomePageWithTheMenuHidden) {
    ks_common::setNickName("");
    show();
    EXPECT_EQ(root->mSelectedViewControllerIndex, 1);
    EXPECT_FALSE(root->rows[1]->mHoverBackgroundView->isHidden());
    EXPECT_TRUE(root->rows[0]->mHoverBackgroundView->isHidden());
    // Hidden means shifted left by the menu's own width: -274 + 274 = 0, so its right edge just
    // touches the screen.
    EXPECT_EQ(root->mTabBar->frame(), QRectF(-274, 0, 274, 548));
    EXPECT_EQ(root->mContentView->frame(), QRectF(0, 0, 320, 548));
    EXPECT_EQ(page(0)->pageTitle(), "  ");
    EXPECT_EQ(page(1)->titleLayerTitleLabel->text(), QString::fromUtf8("首页"));
    EXPECT_TRUE(page(1)->view()->isDescendantOf(root->mContentView));
    // Entry 0 only keeps the index equal to the row number. The loop starts at 1, because row 0
    // shows a head picture with a frame of its own.
    const char* icons[] = {"", "icon_homepage.png", "icon_netbox.png", "icon_backup.png",
                           "icon_setting.png"};
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(root->rows[i]->mIconImageView->imageName(), icons[i]);
        EXPECT_EQ(root->rows[i]->frame(), QRectF(0, 45.0 * i, 274, 45));
    }
    EXPECT_EQ(root->rows[0]->mIconImageView->imageName(), "head_default");
    EXPECT_EQ(root->rows[0]->mIconImageView->frame(), QRectF(15, 1.5, 40, 40));
    EXPECT_EQ(homeStatus, std::vector<int>{1});
}

// The menu names this device as the devices nearby know it: a nickname in
// the preferences that discovery does not announce shows as the device name
// discovery announces in its place.
TEST_F(RootTest, TheMenuShowsTheNicknameOtherDevicesSee) {
    const std::string device(platform::cutUtf8(ks_common::getDevName(), kNicknameMaxBytes));
    // A tab, the control character U+009B and a run of 43 letters each fall back to the device
    // name, while a check mark outside ASCII is kept. The third literal is split because a hex
    // escape takes in as many hex digits as follow, and would swallow the 2.
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"Ada \xe2\x9c\x93", "Ada \xe2\x9c\x93"},
        {"Eve\tx", device},
        {"Eve\xc2\x9b" "2J", device},
        {std::string(43, 'n'), device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::lineEscaped(c.stored));
        ASSERT_EQ(ks_common::setNickName(c.stored), 0);
        show();
        EXPECT_EQ(root->rows[0]->mTitleLabel->text(), kit::shownName(c.shown));
        EXPECT_EQ(page(0)->pageTitle(), kit::shownName(c.shown));
        // The finished edit is announced without any change to the stored name, so a label rebuilt
        // on this notice has to follow the same rule as the first display.
        platform::NotificationCenter::defaultCenter().post(kEditAuthorFinishNotification);
        EXPECT_EQ(root->rows[0]->mTitleLabel->text(), kit::shownName(c.shown));
        // Released here and not by the assignment in show(), which would build the next controller
        // while this one was still alive.
        root.reset();
    }
}

TEST_F(RootTest, MenuOpensByTapAndSwipeAndClosesBySwipeAndRow) {
    show();
    // The menu button of the home page, in window points.
    uitest::tap(*f.window, {12 + 19, 20 + 3 + 19});
    // The flag turns at once; the presentation frames reach their end only after the clock has
    // moved on.
    EXPECT_TRUE(root->mTabbarShowing);
    kit::advance(250ms);
    EXPECT_EQ(root->mTabBar->presentationFrame(), QRectF(0, 0, 274, 548));
    // The page slides right by the menu's width and keeps its size, which leaves 320 - 274 = 46
    // points of it in sight.
    EXPECT_EQ(root->mContentView->presentationFrame(), QRectF(274, 0, 320, 548));
    // A left swipe on the menu closes it.
    uitest::drag(*f.window, {200, 300}, {80, 305});
    EXPECT_FALSE(root->mTabbarShowing);
    kit::advance(250ms);
    EXPECT_EQ(root->mContentView->presentationFrame().x(), 0);
    // A right swipe on a page opens it; a tap on a row picks the page and closes it.
    uitest::drag(*f.window, {40, 300}, {200, 295});
    EXPECT_TRUE(root->mTabbarShowing);
    kit::advance(250ms);
    // The point lies at y = 220 in the window, 200 in the root view, inside row 4, which spans 180
    // to 225.
    uitest::tap(*f.window, {100, 20 + 45 * 4 + 20});
    EXPECT_EQ(root->mSelectedViewControllerIndex, 4);
    EXPECT_FALSE(root->mTabbarShowing);
    EXPECT_TRUE(root->rows[1]->mHoverBackgroundView->isHidden());
    EXPECT_FALSE(root->rows[4]->mHoverBackgroundView->isHidden());
}

TEST_F(RootTest, OpeningAnOpenMenuOrClosingAClosedOneChangesNothing) {
    show();
    root->hideTabBar(false);
    EXPECT_FALSE(root->mTabbarShowing);
    root->showTabBar(false);
    // The second call passes true, yet both frames must be at rest without the clock being
    // advanced: an open menu may not start another slide.
    root->showTabBar(true);
    EXPECT_EQ(root->mTabBar->frame(), QRectF(0, 0, 274, 548));
    EXPECT_EQ(root->mTabBar->presentationFrame(), QRectF(0, 0, 274, 548));
}

TEST_F(RootTest, IndexOutOfRangeSelectsNothingButOneStillResetsTheHomePage) {
    show();
    root->setViewControllerIndex(4, false);
    // Pages run from 0 to 4, so 5 is one past the end and the selection stays at 4.
    root->setViewControllerIndex(5, false);
    EXPECT_EQ(root->mSelectedViewControllerIndex, 4);
    root->setViewControllerIndex(1, false);
    // The first 1 comes from show(), the second from going back to the home page.
    EXPECT_EQ(homeStatus, (std::vector<int>{1, 1}));
}

TEST_F(RootTest, AccountPagesShowTheGuideUntilSignIn) {
    show();
    struct Case {
        unsigned index;
        const char* title;
    };
    for (const Case c : {Case{2, "云相册"}, Case{3, "网盘"}}) {
        root->setViewControllerIndex(c.index, false);
        ASSERT_NE(root->mProductGuideView, nullptr);
        EXPECT_EQ(root->mProductGuideView->titleLayerTitleLabel->text(),
                  QString::fromUtf8(c.title));
        EXPECT_TRUE(root->mProductGuideView->view()->isDescendantOf(root->mContentView));
        // A page behind the guide must not be built yet. The test asks isViewLoaded() and not
        // view(), the call used here to bring views up.
        EXPECT_FALSE(page(c.index)->isViewLoaded());
    }
    auto user = std::make_shared<User>();
    user->mUserId = "1";
    user->mUserName = "n";
    user->mNickName = "nick";
    // The user is stored before the notice goes out, so whoever handles the notice already finds
    // somebody signed in.
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post("LOGIN_SUCCEED_MESSAGE");
    EXPECT_EQ(root->mProductGuideView, nullptr);
    // The loop ended on index 3, so page 3 is the one that takes the guide's place.
    EXPECT_TRUE(page(3)->view()->isDescendantOf(root->mContentView));
}

TEST_F(RootTest, AFileNoApplicationTakesShowsTheSheet) {
    show();
    auto opener = std::make_shared<platform::RecordedOtherApplications>();
    // False plays the case in which no application accepts the file.
    opener->answer = false;
    platform::OtherApplications::install(opener);
    root->openLocalFileWithOtherApp("");
    // An empty path is dropped before the opener is asked.
    EXPECT_TRUE(opener->opened.empty());
    root->openLocalFileWithOtherApp("/tmp/x.abc");
    EXPECT_EQ(opener->opened, std::vector<std::string>{"/tmp/x.abc"});
    // An action sheet over the whole window with its one button.
    EXPECT_TRUE(KSAlertView::showing().empty());
    ASSERT_EQ(kit::ActionSheet::showing().size(), 1u);
    auto sheet = kit::ActionSheet::showing()[0];
    EXPECT_EQ(sheet->title(), QString::fromUtf8("没有程序可以打开此文件"));
    ASSERT_EQ(sheet->numberOfButtons(), 1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QString::fromUtf8("确定"));
    EXPECT_EQ(sheet->view()->frameInWindow(), QRectF(QPointF(0, 0), f.window->size()));
    uitest::tap(*f.window, sheet->buttonAtIndex(0)->frameInWindow().center());
    EXPECT_TRUE(kit::ActionSheet::showing().empty());

    // A file some application takes shows no sheet.
    opener->answer = true;
    root->openLocalFileWithOtherApp("/tmp/y.txt");
    EXPECT_EQ(opener->opened.back(), "/tmp/y.txt");
    EXPECT_TRUE(kit::ActionSheet::showing().empty());
    // The opener was installed through a static call; removing it keeps later tests from reaching
    // this recorder.
    platform::OtherApplications::install(nullptr);
}

class ShortRootTest : public RootTest {
protected:
    ShortRootTest() : RootTest(480) {}
};

// The shade along the menu's right edge runs its whole height, on the tall
// screen and on the short one.
kit::ImageView* menuShade(KSViewController& root) {
    // Looks through the menu's direct subviews by picture name, with the cast skipping views of
    // other kinds. Null when nothing matches, so the tests assert before they use the frame.
    for (auto* v : root.mTabBar->subviews()) {
        auto* image = dynamic_cast<kit::ImageView*>(v);
        if (image && image->imageName() == "right_bg.png") {
            return image;
        }
    }
    return nullptr;
}

TEST_F(RootTest, TheMenuShadeRunsItsWholeHeight) {
    show();
    ASSERT_TRUE(menuShade(*root));
    // 249 + 25 = 274, the menu's right edge.
    EXPECT_EQ(menuShade(*root)->frame(), QRectF(249, 0, 25, 548));
}

TEST_F(ShortRootTest, TheMenuShadeRunsItsWholeHeight) {
    show();
    ASSERT_TRUE(menuShade(*root));
    EXPECT_EQ(menuShade(*root)->frame(), QRectF(249, 0, 25, 460));
}

TEST_F(ShortRootTest, FramesUseTheShortScreen) {
    show();
    EXPECT_EQ(root->mTabBar->frame(), QRectF(-274, 0, 274, 460));
    EXPECT_EQ(root->mContentViewHideFrame, QRectF(274, 0, 320, 460));
    // The content starts below 44 points of title and fills what is left: 44 + 416 = 460.
    EXPECT_EQ(page(1)->contentLayerView->frame(), QRectF(0, 44, 320, 416));
}

}  // namespace

namespace {

TEST(Guide, DotsFollowTheScrolledPage) {
    ShellFixture f;
    auto root = std::make_shared<KSViewController>();
    f.window->addSubview(root->view());
    // With nobody signed in, index 3 puts up the guide, which the reference on the next line
    // needs.
    root->setViewControllerIndex(3, false);
    auto& guide = *root->mProductGuideView;
    struct Case {
        double x;
        int dot;
    };
    // Pages are 320 wide and the nearest one wins, with a half going up: 159 stays on dot 0, 160
    // moves to 1, 480 (1.5 pages) to 2. Offsets beyond either end, 900 and -200, keep the last and
    // the first dot.
    for (const Case c : {Case{159, 0}, Case{160, 1}, Case{480, 2}, Case{900, 2}, Case{-200, 0}}) {
        guide.mScrollView->setContentOffset(QPointF(c.x, 0));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(guide.mPointBtn[i]->isSelected(), i == c.dot) << c.x;
        }
    }
    guide.changePage(3);
    kit::advance(400ms);
    // Asking for 3 ends on the last page, 2 * 320 = 640, once the scroll has had its 400 ms.
    EXPECT_EQ(guide.mScrollView->contentOffset(), QPointF(640, 0));
    EXPECT_TRUE(guide.mPointBtn[2]->isSelected());
}

}  // namespace
