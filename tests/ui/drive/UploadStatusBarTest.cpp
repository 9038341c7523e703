/*
 * Drives the upload status bar and the upload tip in a test window, on a clock the tests move by
 * hand with kit::advance(). The bar stands in for a strip view: appear() hides the strip and puts
 * the bar in the window's root view, while disappear(), the time-out of the network hint or a
 * picker's notification gives the strip back. The tests set the bar's type before appear(),
 * because it picks the text and whether the bar times out. The tip keeps its state in the standard
 * user defaults under a key holding the member's id, so its test signs members in and out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cloud/User.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/drive/UploadHintView.h"
#include "ui/drive/UploadStatusBar.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;

namespace {

// A window with its status strip, and the bar over it.
struct UploadStatusBarFixture : ShellFixture {
    UploadStatusBarFixture() {
        strip = new kit::View(QRectF(0, 0, 320, 20));
        window->addSubview(strip);
        bar = std::make_unique<UploadStatusBar>();
        bar->setSystemStatusBar(strip);
    }
    // Runs before the base destructor, so the bar goes while the fixture's window still stands.
    ~UploadStatusBarFixture() { bar.reset(); }
    // Read from the view tree and not from the bar's flag: isUploadingShow() can be true while a
    // picker keeps the bar out of the window.
    bool shown() const { return bar->superview() == window->rootView(); }
    static void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

    kit::View* strip = nullptr;
    std::unique_ptr<UploadStatusBar> bar;
};

TEST(UploadStatusBar, UploadModeShowsThePercentageOverTheStripUntilItDisappears) {
    UploadStatusBarFixture f;
    f.bar->setIsUploadType(true);
    f.bar->appear();
    ASSERT_TRUE(f.shown());
    EXPECT_TRUE(f.strip->isHidden());
    EXPECT_EQ(f.bar->frame(), QRectF(0, 0, 320, 20));
    EXPECT_EQ(f.bar->hintLabel()->text(), QString::fromUtf8(" 传输中请勿退出"));
    EXPECT_FALSE(f.bar->progressLabel()->isHidden());
    EXPECT_EQ(f.bar->progressLabel()->text(), QString::fromUtf8("正在上传0% "));
    // Whole percents, rounded as printf rounds.
    const struct {
        // Already in percent, not a fraction of one. Because of the rounding, 99.6 reads as 100%
        // before the upload is complete.
        float percent;
        const char* text;
    } cases[] = {{50.0f, "正在上传50% "}, {33.4f, "正在上传33% "}, {99.6f, "正在上传100% "}};
    for (const auto& c : cases) {
        f.bar->uploadProgressWithTotalProgress(c.percent);
        EXPECT_EQ(f.bar->progressLabel()->text(), QString::fromUtf8(c.text)) << c.percent;
    }
    // Upload mode does not end by itself.
    kit::advance(10s);
    // Ten seconds is well past the three after which the network hint would have gone.
    EXPECT_TRUE(f.shown());
    f.bar->disappear();
    EXPECT_FALSE(f.shown());
    EXPECT_FALSE(f.strip->isHidden());
    EXPECT_FALSE(f.bar->isUploadingShow());
    // The last case left 100% on the label; disappear() puts it back to 0%, so the next upload
    // does not open with the old figure.
    EXPECT_EQ(f.bar->progressLabel()->text(), QString::fromUtf8("正在上传0% "));
}

TEST(UploadStatusBar, NetworkHintGoesByItselfAfterThreeSeconds) {
    UploadStatusBarFixture f;
    f.bar->setIsUploadType(false);
    f.bar->appear();
    ASSERT_TRUE(f.shown());
    EXPECT_EQ(f.bar->hintLabel()->text(), QString::fromUtf8("非WiFi网络，切换到WiFi后上传"));
    EXPECT_TRUE(f.bar->progressLabel()->isHidden());
    // A second appearance while shown starts no new time-out.
    kit::advance(2000ms);
    // The time-out still counts from the first appear(): 2000 + 990 = 2990 ms is just before its
    // end, 20 ms more is just past it. A restart here would keep the bar up until 5000 ms.
    f.bar->appear();
    kit::advance(990ms);
    EXPECT_TRUE(f.shown());
    kit::advance(20ms);
    EXPECT_FALSE(f.shown());
    EXPECT_FALSE(f.strip->isHidden());
    EXPECT_FALSE(f.bar->isUploadingShow());
}

TEST(UploadStatusBar, StepsAsideWhileAPickerIsUp) {
    // Whether the queue finished while the camera was up, and whether the
    // bar comes back when the camera goes.
    const struct {
        bool finishedMeanwhile;
        bool backAfter;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        // A new bar for each case, so that no picker or upload state carries over from the case
        // before.
        UploadStatusBarFixture f;
        f.bar->setIsUploadType(true);
        f.bar->appear();
        f.post(kTakePhotoWillPresentNotification);
        EXPECT_FALSE(f.shown());
        EXPECT_FALSE(f.strip->isHidden());
        EXPECT_TRUE(f.bar->isTakeingPhoto());
        if (c.finishedMeanwhile) {
            // The bar is already off the window here; the call withdraws its pending return.
            f.bar->disappear();
        }
        f.post(kTakePhotoDidEndNotification);
        EXPECT_EQ(f.shown(), c.backAfter) << c.finishedMeanwhile;
        // Strip and bar swap places, so the strip is hidden exactly when the bar is back.
        EXPECT_EQ(f.strip->isHidden(), c.backAfter);
        EXPECT_FALSE(f.bar->isTakeingPhoto());
    }
}

TEST(UploadStatusBar, HintShownDuringAPickerWaitsAndTimesOutAfterIt) {
    UploadStatusBarFixture f;
    f.post(kTakePhotoWillPresentNotification);
    f.bar->setIsUploadType(false);
    f.bar->appear();
    EXPECT_FALSE(f.shown());
    // The flag records that a hint is wanted, even though the picker keeps it from being seen.
    EXPECT_TRUE(f.bar->isUploadingShow());
    // Longer than the three-second time-out. Had that run from appear(), nothing would be left to
    // show when the picker ends; it starts only once the bar is in the window.
    kit::advance(5s);
    f.post(kTakePhotoDidEndNotification);
    EXPECT_TRUE(f.shown());
    kit::advance(3010ms);
    EXPECT_FALSE(f.shown());
}

TEST(UploadHintView, TipShowsPerMemberUntilClosedWithTheBoxTicked) {
    ShellFixture f;
    auto screen = std::make_shared<kit::ViewController>();
    auto nav = std::make_shared<kit::NavigationController>(screen);
    f.window->setRootViewController(nav);
    f.window->addSubview(nav->view());
    kit::settle();
    auto signIn = [](const std::string& id) {
        auto user = std::make_shared<User>();
        user->mUserId = id;
        BPSystem::setUser(user);
    };
    auto showFor = [&](const std::string& id) {
        signIn(id);
        // Turns null when the view is destroyed, which is how the test sees that a closed tip has
        // deleted itself.
        QPointer<UploadHintView> tip = new UploadHintView();
        tip->judgeWhetherToShowDlg();
        return tip;
    };
    auto& defaults = platform::UserDefaults::standard();
    QPointer<UploadHintView> tip = showFor("1001");
    ASSERT_TRUE(tip->superview() == screen->view());
    // Showing the tip already stores true for the member; only closing it with the box ticked
    // leaves false.
    EXPECT_EQ(defaults.objectForKey("k_1001_upload_should_hint"), true);
    // The tip grows from above after half a second.
    kit::advance(800ms);
    EXPECT_EQ(tip->mHintImgView->presentationFrame(), QRectF(0, 0, 320, 222));
    // Closed without the box: it shows again next time.
    tip->cancel();
    kit::settle();
    EXPECT_TRUE(tip.isNull());
    EXPECT_EQ(defaults.objectForKey("k_1001_upload_should_hint"), true);
    tip = showFor("1001");
    ASSERT_FALSE(tip.isNull());
    ASSERT_TRUE(tip->superview() != nullptr);
    tip->onNeverHintAgain();
    EXPECT_TRUE(tip->mBtnNoHint->isSelected());
    tip->cancel();
    kit::settle();
    EXPECT_EQ(defaults.objectForKey("k_1001_upload_should_hint"), false);
    // Never again for that member; another member still sees it.
    QPointer<UploadHintView> again = showFor("1001");
    EXPECT_TRUE(again->superview() == nullptr);
    // This tip was never put into a view, so no parent would destroy it.
    delete again.data();
    QPointer<UploadHintView> other = showFor("2002");
    EXPECT_TRUE(other->superview() == screen->view());
    other->cancel();
    kit::settle();
    // The signed-in user is held by BPSystem, outside the fixture, and would otherwise carry over
    // into later tests.
    BPSystem::setUser(nullptr);
    f.window->setRootViewController(nullptr);
}

}  // namespace
