/*
 * Checks the inbox screen that holds one list per tab and passes tab changes and the edit or
 * transfer mode on to them. The fixture builds the screen without showing it, so a test can write
 * files first; open() pushes it, which starts the reading of the All tab. Entering another tab
 * starts a reading on that list's own thread, so loaded() has to be awaited before its files are
 * looked at. The frames follow from the content height less the tabs and, in normal mode, the
 * close bar.
 */
#include <gtest/gtest.h>

#include "support/OwnNetwork.h"
#include "ui/inbox/InboxFixture.h"
#include "ui/inbox/LocalFileViewExplorer.h"

using namespace inboxtest;
using namespace std::chrono_literals;

namespace {

struct ScreenFixture : InboxFixture {
    explicit ScreenFixture(double height = 568, double bottom = -1) : InboxFixture(height) {
        // A negative bottom selects the constructor without that argument, so the screen uses its
        // own default.
        screen = bottom < 0 ? std::make_shared<LocalFileViewExplorer>(rerave)
                            : std::make_shared<LocalFileViewExplorer>(rerave, bottom);
    }
    void open() {
        stack->pushViewController(screen, false);
        kit::settle();
    }
    ~ScreenFixture() {
        // Lets go of the screen and then of the stack that also holds it, and runs the loop while
        // the base's rerave is still alive. The base destructor resets the stack again, which does
        // nothing on a null pointer.
        screen.reset();
        stack.reset();
        kit::settle();
    }
    std::shared_ptr<LocalFileViewExplorer> screen;
};

}  // namespace

TEST(InboxScreen, OpensOnTheAllTabReadingOnlyIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    ScreenFixture f;
    f.received(3, "a.txt");
    f.open();
    EXPECT_EQ(f.screen->titleLayerTitleText, QString::fromUtf8("收件夹"));
    EXPECT_TRUE(f.screen->_allFileViewBtn->isSelected());
    EXPECT_FALSE(f.screen->_pictureViewBtn->isSelected());
    EXPECT_TRUE(f.screen->_exitBtn->isHidden());
    for (auto* list :
         {static_cast<LocalFileBaseViewController*>(f.screen->_pictureViewController.get()),
          static_cast<LocalFileBaseViewController*>(f.screen->_videoViewController.get()),
          static_cast<LocalFileBaseViewController*>(f.screen->_otherFileViewController.get())}) {
        // A view is made on first use, so an unloaded one shows that its tab was not entered.
        EXPECT_FALSE(list->isViewLoaded());
    }
    // Opening read the All tab (its reading may have ended within the
    // opening's own passes of the loop: its result is what is looked at).
    ASSERT_TRUE(loaded(*f.screen->_allFileViewController));
    EXPECT_EQ(f.screen->_allFileViewController->localFileItemArray.size(), 1u);
    // In normal mode the list ends above the close bar.
    EXPECT_EQ(f.screen->_allFileViewController->view()->frame(), QRectF(0, 29, 320, 504 - 29 - 47));
}

TEST(InboxScreen, EnteringATabReadsItAgain) {
    SKIP_WITHOUT_OWN_NETWORK();
    ScreenFixture f;
    f.open();
    auto& all = *f.screen->_allFileViewController;
    ASSERT_TRUE(loaded(all));
    // Written after the first reading has ended, so only a second reading can find it.
    f.received(3, "late.txt");
    f.screen->switchToVideoView();
    EXPECT_TRUE(f.screen->_videoViewBtn->isSelected());
    EXPECT_FALSE(f.screen->_allFileViewBtn->isSelected());
    EXPECT_FALSE(all.view()->superview());
    ASSERT_TRUE(loaded(*f.screen->_videoViewController));
    // The tab already shown changes nothing.
    f.screen->switchToVideoView();
    // A reading started by the repeated switch would have set this flag.
    EXPECT_FALSE(f.screen->_videoViewController->threadRunning);
    f.screen->switchToWholeFileView();
    // Must be looked at before the loop runs: the flag is set by the time the switch returns and
    // falls when the reading ends.
    EXPECT_TRUE(all.threadRunning);
    ASSERT_TRUE(loaded(all));
    EXPECT_EQ(all.localFileItemArray.size(), 1u);
}

TEST(InboxScreen, TheModeFollowsEveryTab) {
    SKIP_WITHOUT_OWN_NETWORK();
    ScreenFixture f;
    f.received(1, "clip.mp4");
    f.open();
    // The mode is switched on while the picture tab is showing, so the video list receives it
    // without being on the screen.
    f.screen->switchToPictureView();
    f.screen->editModeButtonClick();
    EXPECT_FALSE(f.screen->_exitBtn->isHidden());
    EXPECT_TRUE(f.screen->_editBtn->isHidden());
    EXPECT_TRUE(f.screen->_tranBtn->isHidden());
    for (auto* list : f.screen->lists()) {
        EXPECT_TRUE(list->isEditMode);
    }
    f.screen->switchToVideoView();
    auto& videos = *f.screen->_videoViewController;
    ASSERT_TRUE(loaded(videos));
    EXPECT_TRUE(videos.isEditMode);
    EXPECT_FALSE(videos.delBtn->isHidden());
    EXPECT_TRUE(videos.sentBtn->isHidden());
    // The list's own bar covers the close bar.
    EXPECT_EQ(videos.view()->frame(), QRectF(0, 29, 320, 504 - 29));
    EXPECT_TRUE(videos.selectBtn->isEnabled());
    // Goes back to normal before the other mode; the checks below show that transfer mode leaves
    // no edit mode behind.
    f.screen->normalModeButtonClick();
    f.screen->transferButtonClick();
    EXPECT_TRUE(videos.isTransMode);
    EXPECT_FALSE(videos.isEditMode);
    EXPECT_FALSE(videos.sentBtn->isHidden());
    f.screen->normalModeButtonClick();
    EXPECT_TRUE(f.screen->_exitBtn->isHidden());
    EXPECT_FALSE(f.screen->_editBtn->isHidden());
    EXPECT_FALSE(f.screen->_tranBtn->isHidden());
    // The 47 of the close bar are taken off again: 504 - 29 - 47 = 428.
    EXPECT_EQ(videos.view()->frame().height(), 504 - 29 - 47);
}

TEST(InboxScreen, TheListsFillTheContentBelowTheTabs) {
    SKIP_WITHOUT_OWN_NETWORK();
    struct Case {
        double screenHeight;
        double bottom;  // -1: opened by the device panel
        QRectF frame;
    };
    // On the 568 screen 504 - 29 leaves 475. The 480 screen is 88 shorter, which gives 387, and a
    // bottom of 41 takes that down to 346.
    const Case cases[] = {
        {480, 41, QRectF(0, 29, 320, 346)},
        {568, -1, QRectF(0, 29, 320, 475)},
        {480, -1, QRectF(0, 29, 320, 387)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenHeight);
        ScreenFixture f(c.screenHeight, c.bottom);
        f.open();
        EXPECT_EQ(f.screen->_viewFrame, c.frame);
        for (auto* list : f.screen->lists()) {
            EXPECT_EQ(list->ViewFrame, c.frame);
        }
        // Waits for the reading that open() started, so it is over before the fixture is torn
        // down.
        ASSERT_TRUE(loaded(*f.screen->_allFileViewController));
    }
}

TEST(InboxScreen, TheCloseBarLeavesOnceTowardsTheTop) {
    SKIP_WITHOUT_OWN_NETWORK();
    ScreenFixture f;
    f.open();
    // The stack's first screen and the inbox above it.
    ASSERT_EQ(f.stack->viewControllers().size(), 2u);
    f.screen->closeButtonClick();
    // The second click comes while the screen is still leaving and must not start another
    // departure; 400 ms later only the first screen is left.
    f.screen->closeButtonClick();
    kit::advance(400ms);
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
}
