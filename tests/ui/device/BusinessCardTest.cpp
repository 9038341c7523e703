/*
 * Drives the business card, the avatar editor and the photo chooser in a window, with touches,
 * keys and direct calls, and checks frames, stored names and written files. CardFixture builds the
 * navigation stack with the card as first page; EditorFixture adds the means to push an editor
 * over it on a chosen picture. Saved results flow back down that stack: the name into the stored
 * settings and the menu's row, the avatar into a file and the card's image view. The fixture sets
 * process-wide hooks before the root exists and clears them on teardown, so one test's state does
 * not reach the next.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QPointingDevice>

#include <net/if.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/task/TpTaskManager.h"
#include "platform/InterfaceAddresses.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/LocalPhotoListSelectedViewController.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/KsMoveAndMergePicViewController.h"
#include "ui/device/KsTransferEditPhotoVIewController.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The root controller with the business card as its first page, shown in
// the window below the status strip.
struct CardFixture : albumtest::AlbumFixture {
    // The stored nickname is set in the fixture's own home.
    explicit CardFixture(std::optional<std::string> nickname = std::nullopt) {
        // Stored before any page is made, because the page factory below reads it back to fill the
        // name field.
        if (nickname) {
            ks_common::setNickName(*nickname);
        }
        // A Wi-Fi link whose hardware address is this device's peer id.
        auto links = std::make_shared<platform::FixedInterfaceSource>();
        // These six bytes become the peer id "0a0b0c0d0e0f", which avatarPath() checks before it
        // asks for the avatar's file. Change the bytes and that expectation must change too.
        platform::LinkInfo wifi;
        wifi.name = "wlan-card";
        wifi.flags = IFF_UP;
        wifi.wireless = true;
        wifi.hasHardware = true;
        wifi.hardware = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
        links->linkTable = {wifi};
        platform::InterfaceSource::install(links);
        // Avatars remembered from an earlier test would show in place of the default picture, so
        // they are dropped here and once more in the destructor.
        DeviceAvatar::forget();
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        // The hook is static and captures this fixture, so it has to be set before the root asks
        // for its card page and cleared before the fixture is gone.
        KSViewController::businessCardFactory = [this](KSViewController* root, const QString&) {
            auto page = std::make_shared<KsTransferEditPhotoVIewController>(root, rerave);
            // The work runs on a real second thread, but the join makes the call return only when
            // it is done. Tests can therefore read the counters straight after a save, without
            // waiting.
            page->runOnWorker = [this](std::function<void()> work) {
                std::thread([this, work] {
                    work();
                    workerRuns.fetch_add(1);
                    // The flag is sticky: it starts true and one run on the main thread turns it
                    // false for good, so a single check at the end covers each run so far.
                    offMain = offMain && !platform::RunLoop::isMainThread();
                }).join();
            };
            // Counted instead of sent, so a test can tell how many times a save announced itself.
            page->sendUpdatePacket = [this] { ++updatePackets; };
            auto nick = ks_common::getNickName();
            if (nick) {
                page->setStrName(QString::fromStdString(*nick));
            }
            return page;
        };
        root = std::make_shared<KSViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        // The top 20 points are left to the status strip; content() adds the same 20, and 44 for
        // the title bar, to turn a point of the content layer into a window point.
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        window->addSubview(nav->view());
        kit::settle();
        root->rows.at(0)->click();
        // Lets the change from the menu to the card run out, so the tests start with the page at
        // rest.
        kit::advance(500ms);
    }
    ~CardFixture() {
        // Alerts are reached through a static list, not through the fixture. One left up would be
        // counted by the next test that expects exactly one.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        KSViewController::businessCardFactory = nullptr;
        // The controllers go before the hardware link and the remembered avatars are reset, and
        // the settle between lets pending work finish while those are still in place.
        nav.reset();
        root.reset();
        kit::settle();
        DeviceAvatar::forget();
        platform::InterfaceSource::install(nullptr);
    }
    KsTransferEditPhotoVIewController& card() {
        // A failed cast of a reference throws, and so does at() on an empty list, so a root
        // without the card as first page fails the test instead of passing a null on.
        return dynamic_cast<KsTransferEditPhotoVIewController&>(*root->mViewControllers.at(0));
    }
    // The Qt editor inside the kit's text field. Key presses and pastes are aimed at it, so they
    // pass through the same checks as a user's input.
    QLineEdit& edit() { return *card().mNameTextField->lineEdit(); }
    // Window points of a content-layer point of a screen under the strip.
    static QPointF content(QPointF p) { return p + QPointF(0, 20 + 44); }

    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<KSViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    // Atomic because the worker thread adds to it while the main thread owns the fixture.
    std::atomic<int> workerRuns{0};
    std::atomic<bool> offMain{true};
    int updatePackets = 0;
};

// Pins the card's frames and first state. Tag 671 marks the avatar's image view; other tests find
// it by that tag to hand it to the editor, so the number must stay in step with the page.
TEST(BusinessCard, LayoutWithTheDefaultAvatarAndTheStoredName) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("Ada");
    auto& card = f.card();
    EXPECT_EQ(card.titleLayerTitleLabel->text(), QString::fromUtf8("名片"));
    EXPECT_EQ(card.mMenuButton->frame(), QRectF(12, 3, 38, 38));
    EXPECT_EQ(card.mSaveButton->frame(), QRectF(270, 3, 38, 38));
    EXPECT_EQ(card.mSaveButton->backgroundImage(), "save_normal.png");
    auto* avatar = dynamic_cast<kit::ImageView*>(card.contentLayerView->viewWithTag(671));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->frame(), QRectF(117, 34, 86, 86));
    EXPECT_EQ(avatar->imageName(), "head_default.png");
    EXPECT_EQ(card.mNameTextField->frame(), QRectF(125, 168, 160, 45));
    EXPECT_EQ(card.mNameTextField->text(), "Ada");
    EXPECT_EQ(f.root->mSelectedViewControllerIndex, 0);
}

// The rule looks at the whole text before and after an edit: the new text passes if it has at most
// 12 UTF-16 units, or if it is no longer than the old one. So a stored name of 23 units may shrink
// to 22 or change at 23, but not grow to 24, and "abcdefghijk" plus an emoji fails at 11 + 2 = 13.
TEST(BusinessCard, TheLengthRuleCountsUtf16UnitsAndAlwaysLetsTheUserDelete) {
    struct Case {
        const char* before;
        const char* after;
        bool taken;
    };
    const Case cases[] = {
        {"", "abcdefghijkl", true},                             // 12 units
        {"abcdefghijkl", "abcdefghijklm", false},               // a 13th is refused
        {"abcdefghijk", "abcdefghijk\xF0\x9F\x98\x80", false},  // an emoji counts two
        {"abcdefghij", "abcdefghij\xF0\x9F\x98\x80", true},
        {"\xE8\xAE\xBE\xE5\xA4\x87", "\xE8\xAE\xBE\xE5\xA4\x87\xE5\x90\x8D", true},
        {"a-very-long-device-name", "a-very-long-device-nam", true},  // deleting from 23
        {"a-very-long-device-name", "a-very-long-device-nameX", false},
        {"a-very-long-device-name", "b-very-long-device-name", true},  // same length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        // The check is static and takes plain strings, so this table needs no window and no
        // fixture.
        EXPECT_EQ(KsTransferEditPhotoVIewController::textFieldShouldChange(
                      QString::fromUtf8(c.before), QString::fromUtf8(c.after)),
                  c.taken);
    }
}

// The same length rule seen through real key and clipboard events. The stored name has 25 units,
// twice the limit, so it also shows that a name set by the page itself is not cut.
TEST(BusinessCard, TypingPastingAndDeletingInTheField) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("A long stored device name");
    auto& edit = f.edit();
    EXPECT_EQ(edit.text(), "A long stored device name");
    edit.setFocus();
    // Moves the cursor to the end without selecting; otherwise the Backspace could remove
    // something other than the last letter.
    edit.end(false);
    // Deleting from a name longer than the limit is allowed; typing is not.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // 24 units are left, still above 12, so the shorter text was taken while the "x" typed next
    // would make 25 and is refused.
    EXPECT_EQ(edit.text(), "A long stored device nam");
    QTest::keyClicks(&edit, "x");
    EXPECT_EQ(edit.text(), "A long stored device nam");
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "");
    // Thirteen keys, judged one by one: "B" brings the text to 12 units and is taken, "C" would be
    // the 13th and is dropped.
    QTest::keyClicks(&edit, "0123456789ABC");
    EXPECT_EQ(edit.text(), "0123456789AB");
    // A paste that would pass the limit is refused as a whole.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // Two Backspaces left 10 units. "xyz" would make 13 and none of it goes in; "xy" further down
    // makes exactly 12 and is taken whole.
    QGuiApplication::clipboard()->setText("xyz");
    edit.paste();
    EXPECT_EQ(edit.text(), "0123456789");
    QGuiApplication::clipboard()->setText("xy");
    edit.paste();
    EXPECT_EQ(edit.text(), "0123456789xy");
}

// What the field does not take, or a save does not store, is said: a paste
// past the limit, and an empty name.
TEST(BusinessCard, ARefusedPasteAndAnEmptySaveSayWhy) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("Old");
    auto& edit = f.edit();
    edit.setFocus();
    edit.selectAll();
    // Eighteen characters, one unit each. The selection covers "Old", so the text after the paste
    // would be 18 units long, above the limit and longer than the 3 before, and the old text
    // stays.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("一个很长很长的设备名字超过了十二个字"));
    edit.paste();
    EXPECT_EQ(edit.text(), "Old");
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8("设备名最多12个字"));
    EXPECT_EQ(alerts[0]->mCancelTitle, QString::fromUtf8("确定"));
    // Taken down so that the count of one after the empty save can only mean a new alert.
    alerts[0]->hidden();

    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "");
    // The middle of the save button in window points: its frame starts at (270, 3) and is 38 wide
    // and high, so 19 reaches the middle, and 20 is the status strip. That gives (289, 42).
    uitest::tap(*f.window, QPointF(270 + 19, 20 + 3 + 19));
    EXPECT_EQ(ks_common::getNickName(), "Old");
    alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8("设备名不能为空，名字未更改"));
    EXPECT_EQ(alerts[0]->mCancelTitle, QString::fromUtf8("确定"));
}

// The name is one line that other devices show: what is pasted or typed
// into it keeps no control character of either set and no U+FFFE or U+FFFF
// (the nickname's own rule), and the rest of the edit is kept where it went.
TEST(BusinessCard, ThePastedNameKeepsNoControlCharacters) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("Ada");
    auto& edit = f.edit();
    struct Case {
        const char* pasted;
        const char* shown;
    };
    // Each text is pasted at the end of "Ada", so the expected result is "Ada" plus what survives.
    // The bytes C2 85 are U+0085 from the second control set, and EF BF BE and EF BF BF are U+FFFE
    // and U+FFFF. The last case keeps nothing and must leave the name as it was.
    const Case cases[] = {
        {"a\tb", "Adaab"},
        {"x\ny\r\n", "Adaxy"},
        {"\x01q\x7f", "Adaq"},
        {"\xC2\x85z\xEF\xBF\xBE\xEF\xBF\xBF", "Adaz"},
        {"\t\n", "Ada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        // Starts every case from the same three letters, because the pasted text of the case
        // before is still in the field.
        edit.setText("Ada");
        edit.setFocus();
        edit.end(false);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
        edit.paste();
        EXPECT_EQ(edit.text(), QString::fromUtf8(c.shown));
        // The cursor counts only what was kept: after "x\ny\r\n" it stands at 5, behind "Adaxy",
        // not at 8.
        EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    }
    // Pasted in the middle, the cursor stays after what was kept.
    edit.setText("Ada");
    // The cursor stands between "A" and "da", and only "n" of the paste is kept, so it must move
    // from 1 to 2. Replacing the field's whole text would leave it at the end, at 4, where the
    // next key would go wrong.
    edit.setCursorPosition(1);
    QGuiApplication::clipboard()->setText("\tn\n");
    edit.paste();
    EXPECT_EQ(edit.text(), "Anda");
    EXPECT_EQ(edit.cursorPosition(), 2);
    uitest::tap(*f.window, QPointF(270 + 19, 20 + 3 + 19));
    EXPECT_EQ(ks_common::getNickName(), "Anda");
}

// Follows one save through all its effects: the stored name, the menu, the finish notification,
// the worker and the update packet. A second save with an empty field shows that only the storing
// is skipped.
TEST(BusinessCard, SavingStoresTheNameTogglesTheMenuAndAnnouncesOnTheWorker) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("Old");
    int finished = 0;
    // The callback holds a reference to the local counter, so the observer has to be removed
    // before this test returns.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kEditAuthorFinishNotification, nullptr, [&](const auto&) { ++finished; }, &f);
    f.card().mNameTextField->setText(QString::fromUtf8("新名字 ✓"));
    uitest::tap(*f.window, QPointF(270 + 19, 20 + 3 + 19));
    EXPECT_EQ(ks_common::getNickName(), "新名字 ✓");
    EXPECT_TRUE(f.root->mTabbarShowing);
    EXPECT_EQ(finished, 1);
    // Read without waiting, since the fixture's worker is joined before the save goes on.
    EXPECT_EQ(f.workerRuns.load(), 1);
    EXPECT_TRUE(f.offMain.load());
    EXPECT_EQ(f.updatePackets, 1);
    // The menu's first row shows the new name.
    EXPECT_EQ(f.root->rows[0]->mTitleLabel->text(), QString::fromUtf8("新名字 ✓"));

    // An empty field keeps the stored name; the rest of the save goes on.
    f.root->menuAction(false);
    f.card().mNameTextField->setText("");
    // This time the save is called directly, not tapped. It must have the same effects as the tap
    // above, apart from the name.
    f.card().finishbtnPress();
    EXPECT_EQ(ks_common::getNickName(), "新名字 ✓");
    // The menu was closed just before this save, so finding it open again shows that the save
    // toggled it even though no name was stored.
    EXPECT_TRUE(f.root->mTabbarShowing);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(f.workerRuns.load(), 2);
    EXPECT_EQ(f.updatePackets, 2);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

// The drag runs 180 points to the right and only 2 down, so it counts as a swipe. The typed text
// must stay in the field alone: the stored name is unchanged and no packet is announced.
TEST(BusinessCard, ARightSwipeTogglesTheMenuWithoutSaving) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f("Kept");
    f.card().mNameTextField->setText("Typed");
    uitest::drag(*f.window, {40, 400}, {220, 402});
    EXPECT_TRUE(f.root->mTabbarShowing);
    EXPECT_EQ(ks_common::getNickName(), "Kept");
    EXPECT_EQ(f.updatePackets, 0);
}

// While the name is edited the content moves up from y = 44 to 0, under the title bar. The slide
// up is given 400 ms; the way back is read at once, so the frame must hold its end position as
// soon as editing ends.
TEST(BusinessCard, EditingSlidesTheContentUnderTheTitleAndBack) {
    SKIP_WITHOUT_OWN_NETWORK();
    CardFixture f;
    auto& card = f.card();
    card.textFieldDidBeginEditing();
    kit::advance(400ms);
    EXPECT_EQ(card.contentLayerView->frame().topLeft(), QPointF(0, 0));
    card.textFieldShouldEndEditing();
    EXPECT_EQ(card.contentLayerView->frame().topLeft(), QPointF(0, 44));
}

// The avatar editor with a picture of the given size, pushed on the card's
// stack.
struct EditorFixture : CardFixture {
    std::shared_ptr<KsMoveAndMergePicViewController> open(int width, int height) {
        // Written into the fixture's own home. The unnamed stream closes at the end of the
        // statement, so the file is complete before the editor reads it.
        const auto path = home.root() / "picture.jpg";
        std::ofstream(path, std::ios::binary) << albumtest::jpeg(width, height);
        return openPath(path.string());
    }
    std::shared_ptr<KsMoveAndMergePicViewController> openPath(const std::string& path) {
        auto editor = std::make_shared<KsMoveAndMergePicViewController>(rerave);
        // Set before the push, because the editor reads the path when its view is loaded.
        editor->imagefilePath = path;
        // The card's own avatar view is handed on, so that a save can show the new picture on the
        // card below.
        editor->imgview = dynamic_cast<kit::ImageView*>(card().contentLayerView->viewWithTag(671));
        nav->pushViewController(editor, false);
        kit::settle();
        return editor;
    }
    // Where a save of this device's avatar ends up. The peer id is checked first, since a wrong id
    // would name another file; without a path the result is an empty string.
    std::string avatarPath() {
        EXPECT_EQ(ks_common::getPeerId(), "0a0b0c0d0e0f");
        return TpFileManager::manager()->getAvatarPath(ks_common::getPeerId()).value_or("");
    }
};

// One touch device for the whole process, made at the first call and shared by the gestures that
// follow.
QPointingDevice* cardTouchScreen() {
    static QPointingDevice* device =
        QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Sends real touch events through the viewport and reads the picture's transform afterwards. One
// finger translates, two scale evenly in both directions, and three are ignored.
TEST(AvatarEditor, OneFingerMovesAndTwoScaleWithinTheirBounds) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    f.window->show();
    auto editor = f.open(400, 300);
    auto* picture = editor->realpic;
    EXPECT_EQ(picture->frame(), QRectF(0, 0, 400, 300));
    EXPECT_EQ(picture->tag(), 233);
    auto* viewport = f.window->graphicsView()->viewport();
    // Turns a point of the editor's content into a viewport point, going through the strip and
    // title bar offsets of content().
    auto at = [&](QPointF p) { return uitest::at(*f.window, CardFixture::content(p)); };
    {
        // One finger: the picture follows it by (10, 20).
        auto seq = QTest::touchEvent(viewport, cardTouchScreen());
        seq.press(0, at({150, 150}), viewport).commit();
        seq.move(0, at({160, 170}), viewport).commit();
        seq.release(0, at({160, 170}), viewport).commit();
        kit::settle();
    }
    EXPECT_EQ(picture->affineTransform(), QTransform::fromTranslate(10, 20));
    // Two fingers spread from 60 to 120 points apart in steps: the scale
    // doubles step by step.
    auto spread = [&](double from, double to, int steps) {
        auto seq = QTest::touchEvent(viewport, cardTouchScreen());
        seq.press(0, at({160 - from / 2, 160}), viewport)
            .press(1, at({160 + from / 2, 160}), viewport)
            .commit();
        for (int i = 1; i <= steps; ++i) {
            // The distance grows in even steps. From 60 to 120 in 4 steps it is 75, 90, 105 and
            // 120; each step scales by new over old distance, and 75/60 x 90/75 x 105/90 x 120/105
            // comes to 2. The fingers stay even about x = 160.
            const double d = from + (to - from) * i / steps;
            seq.move(0, at({160 - d / 2, 160}), viewport)
                .move(1, at({160 + d / 2, 160}), viewport)
                .commit();
        }
        seq.release(0, at({160 - to / 2, 160}), viewport)
            .release(1, at({160 + to / 2, 160}), viewport)
            .commit();
        kit::settle();
    };
    spread(60, 120, 4);
    const double grown = picture->affineTransform().m11();
    // A range and not exactly 2, as the scale is built up over separate events.
    EXPECT_GT(grown, 1.5);
    EXPECT_LT(grown, 2.5);
    EXPECT_DOUBLE_EQ(picture->affineTransform().m22(), grown);
    // Pinching far down stops above 0.4; far up, below 3.9.
    for (int i = 0; i < 6; ++i) {
        // One pinch multiplies the scale by 30/130, about 0.23, so six of them would go far below
        // the bound. A step that would pass it is refused and leaves the scale where it was, which
        // is why the end is only known to lie between 0.4 and 0.6.
        spread(130, 30, 8);
    }
    EXPECT_GT(picture->affineTransform().m11(), KsMoveScaleImageView::kMinScale);
    EXPECT_LT(picture->affineTransform().m11(), 0.6);
    for (int i = 0; i < 8; ++i) {
        // The way up works alike: each spread multiplies by about 4.3 until a step would pass the
        // upper bound, so the scale ends somewhere between 3.0 and 3.9.
        spread(30, 130, 8);
    }
    EXPECT_LT(picture->affineTransform().m11(), KsMoveScaleImageView::kMaxScale);
    EXPECT_GT(picture->affineTransform().m11(), 3.0);
    // Three fingers change nothing.
    const QTransform before = picture->affineTransform();
    {
        auto seq = QTest::touchEvent(viewport, cardTouchScreen());
        seq.press(0, at({100, 100}), viewport)
            .press(1, at({150, 150}), viewport)
            .press(2, at({200, 200}), viewport)
            .commit();
        // Only two of the three fingers move here, and still it must not be taken for a pinch.
        seq.move(0, at({80, 80}), viewport).move(1, at({170, 170}), viewport).commit();
        seq.release(0, at({80, 80}), viewport)
            .release(1, at({170, 170}), viewport)
            .release(2, at({200, 200}), viewport)
            .commit();
        kit::settle();
    }
    EXPECT_EQ(picture->affineTransform(), before);
}

// Feeds single two-finger steps to the picture by hand, so that each starts at an exact scale,
// which a real gesture could hardly hit. Besides the hard bounds of 0.4 and 3.9 there is a narrow
// zone at either end: a step that starts in it and does not leave it is undone.
TEST(AvatarEditor, StepsAtTheEdgesOfTheScaleAreUndone) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    auto editor = f.open(64, 64);
    auto* picture = editor->realpic;
    struct Case {
        double start;
        double pinch;  // spread of the step, from 100 points apart
        double expected;
    };
    // The new scale would be start x pinch / 100. For 1.0 and 50 that is 0.5 and is kept; 0.45 and
    // 50 give 0.225, below 0.4; 3.86 and 101 give about 3.899, still below 3.9 but inside the
    // upper zone; 3.0 and 200 give 6.
    const Case cases[] = {
        {1.0, 50, 0.5},       // within bounds
        {0.45, 50, 0.45},     // below 0.4 is refused
        {0.405, 101, 0.405},  // starts below 0.41 and stays below 0.42: undone
        {3.86, 101, 3.86},    // starts above 3.85 and stays above 3.8: undone
        {3.0, 200, 3.0},      // beyond 3.9 is refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        picture->setAffineTransform(QTransform::fromScale(c.start, c.start));
        kit::TouchEvent event;
        // The picture is 64 points wide, so its middle is at 32 and the fingers start at -18 and
        // 82, outside it. That does no harm, because touchPointsMoved is called directly and no
        // hit test is made.
        const QPointF mid = picture->bounds().center();
        kit::Touch a{0, kit::TouchPhase::Moved, {}, {}};
        kit::Touch b{1, kit::TouchPhase::Moved, {}, {}};
        // Positions in the window whose locations in the picture are 100
        // (before) and c.pinch (after) apart about the same midpoint.
        auto toWindow = [&](QPointF local) {
            // A distance inside the picture grows by its scale on the way to the window: at scale
            // 3.0 two fingers 100 apart in the picture are 300 apart in the window.
            return picture->frameInWindow().topLeft() +
                   QPointF(local.x() * c.start, local.y() * c.start);
        };
        a.previousScenePosition = toWindow(mid - QPointF(50, 0));
        b.previousScenePosition = toWindow(mid + QPointF(50, 0));
        a.scenePosition = toWindow(mid - QPointF(c.pinch / 2, 0));
        b.scenePosition = toWindow(mid + QPointF(c.pinch / 2, 0));
        event.allTouches = {a, b};
        picture->touchPointsMoved(event.allTouches, event);
        EXPECT_NEAR(picture->affineTransform().m11(), c.expected, 0.011);
    }
}

// Two fingers dragged together, off the picture's middle, carry the picture
// with them step by step, as one finger does; no step throws it by the
// distance between a finger and the middle.
TEST(AvatarEditor, TwoFingersDraggedTogetherCarryThePictureWithThem) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    auto editor = f.open(400, 300);
    auto* picture = editor->realpic;
    QPointF a(100, 200);
    QPointF b(160, 200);
    // Each step keeps the fingers 60 points apart, so the scale stays at 1 and only the shift by
    // (5, 3) counts. Six steps add up to (30, 18).
    for (int step = 0; step < 6; ++step) {
        kit::TouchEvent event;
        kit::Touch first{0, kit::TouchPhase::Moved, {}, {}};
        kit::Touch second{1, kit::TouchPhase::Moved, {}, {}};
        // Read anew in every step, since the picture has moved. The fingers so stay at the same
        // places on it, left and right of x = 130 and not about its middle.
        const QPointF origin = picture->frameInWindow().topLeft();
        first.previousScenePosition = origin + a;
        second.previousScenePosition = origin + b;
        first.scenePosition = origin + a + QPointF(5, 3);
        second.scenePosition = origin + b + QPointF(5, 3);
        event.allTouches = {first, second};
        picture->touchPointsMoved(event.allTouches, event);
    }
    EXPECT_EQ(picture->affineTransform(), QTransform::fromTranslate(30, 18));
}

// Only the window shows the picture: the masks cover the rest of the
// content to its foot on either screen.
TEST(AvatarEditor, TheMasksCoverAllButTheWindowAtBothHeights) {
    // The two window heights give the content two heights, and the masks have to reach the foot in
    // both.
    for (double height : {568.0, 480.0}) {
        ShellFixture f(height);
        KsMoveAndMergePicViewController editor;
        // Loads the view. No picture path is set, so only the editor's own parts are laid out.
        editor.view();
        std::vector<QRectF> masks;
        for (auto* v : editor.contentLayerView->subviews()) {
            auto* image = dynamic_cast<kit::ImageView*>(v);
            // The masks are known by the name of their image, so any number of them may make up
            // the cover.
            if (image && image->imageName() == "tr_pic_merge_backimg") {
                masks.push_back(image->frame());
            }
        }
        const QRectF content = editor.contentLayerView->bounds();
        const QRectF window(60, 60, 200, 200);
        int bare = 0;
        for (double y = 1; y < content.height(); y += 4) {
            for (double x = 1; x < content.width(); x += 4) {
                const QPointF p(x, y);
                // Counts the sample points that lie neither in the 200 x 200 window nor under a
                // mask. The samples start at 1 and go by 4, so 57 and 61 fall on either side of
                // the window's edge at 60 and none lies on it.
                bare += !window.contains(p) &&
                        std::none_of(masks.begin(), masks.end(),
                                     [&](const QRectF& m) { return m.contains(p); });
            }
        }
        EXPECT_EQ(bare, 0) << height;
    }
}

// Where a picture smaller than the content ends, the masks darken the
// editor's dark ground, not the light page: outside the window the content
// is dark to its foot, on either screen, whatever the picture's size.
TEST(AvatarEditor, BeyondASmallPictureTheMaskedAreaIsDarkToTheFoot) {
    for (double height : {568.0, 480.0}) {
        // The first size is wider than the 320 points of the screen; the second ends at 150 x 100,
        // inside the content, so ground shows both under the masks and in the window.
        for (QSize size : {QSize(640, 480), QSize(150, 100)}) {
            SCOPED_TRACE(testing::Message() << height << " " << size.width());
            ShellFixture f(height);
            const auto path = f.home.root() / "light.png";
            QImage light(size, QImage::Format_RGB32);
            // Nearly white, so that any part left undarkened stands out clearly in the snapshot.
            light.fill(QColor(250, 250, 250));
            ASSERT_TRUE(light.save(QString::fromStdString(path.string()), "PNG"));
            KsMoveAndMergePicViewController editor;
            editor.imagefilePath = path.string();
            editor.view();
            const QImage shot = editor.view()->snapshot();
            const QRectF content = editor.contentLayerView->frame();
            // The untouched picture lies at its own size in the content's top left corner, so its
            // area follows from the size alone.
            const QRectF picture(content.topLeft(), QSizeF(size));
            const QRectF window = QRectF(60, 60, 200, 200).translated(content.topLeft());
            // The window's own bright outline is left out.
            const QRectF outline = window.adjusted(-1, -1, 1, 1);
            // Points between one point outside the window and six inside it are skipped, as the
            // bright outline is drawn there.
            const QRectF inside = window.adjusted(6, 6, -6, -6);
            int brightPicture = 0;
            int brightGround = 0;
            for (int y = int(content.top()) + 1; y < int(content.bottom()); y += 3) {
                for (int x = 1; x < 320; x += 3) {
                    const QPointF p(x, y);
                    if (outline.contains(p) && !inside.contains(p)) {
                        continue;
                    }
                    // The snapshot is read as one pixel to a point, which lets the view's frames
                    // serve as pixel positions.
                    const int grey = qGray(shot.pixel(x, y));
                    // Two limits for two areas: a masked picture may be up to 110 grey, the ground
                    // only 60. The picture inside the window is in neither branch, because there
                    // it is meant to be bright.
                    if (picture.contains(p) && !window.contains(p)) {
                        brightPicture += grey > 110;  // the picture, darkened
                    } else if (!picture.contains(p)) {
                        brightGround += grey > 60;  // the ground, in or out of the window
                    }
                }
            }
            EXPECT_EQ(brightGround, 0);
            EXPECT_EQ(brightPicture, 0);
        }
    }
}

TEST(AvatarEditor, SavingWritesA100By100JpegAndReturnsToTheRoot) {
    SKIP_WITHOUT_OWN_NETWORK();
    // One picture far larger than the avatar and one smaller than it in both directions. Either
    // way the file must be exactly 100 x 100.
    for (auto size : {QSize(2000, 1200), QSize(30, 50)}) {
        SCOPED_TRACE(size.width());
        EditorFixture f;
        auto editor = f.open(size.width(), size.height());
        editor->editPress();
        kit::advance(600ms);
        // Only the root is left, so the save took the editor off the stack by itself.
        EXPECT_EQ(f.nav->viewControllers().size(), 1u);
        QImageReader reader(QString::fromStdString(f.avatarPath()));
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_EQ(reader.size(), QSize(100, 100));
        auto* avatar = dynamic_cast<kit::ImageView*>(f.card().contentLayerView->viewWithTag(671));
        // The card got the picture through the image view handed over in openPath(), without being
        // opened again.
        EXPECT_EQ(avatar->image().size(), QSize(100, 100));
    }
}

// Three paths that give no picture: a text file, a PNG with a huge claimed size, and an empty
// path. The editor must still open and close as usual, but write no avatar.
TEST(AvatarEditor, APictureThatIsNoPictureOrABombShowsNothingAndSavesNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    const auto junk = f.home.root() / "junk.jpg";
    std::ofstream(junk) << "not a picture at all";
    // A PNG that claims 60000 x 60000 pixels.
    const auto bomb = f.home.root() / "bomb.png";
    {
        QImage small(8, 8, QImage::Format_RGB32);
        small.fill(Qt::red);
        small.save(QString::fromStdString(bomb.string()), "PNG");
        // Opened for reading and writing, so that the rest of the small PNG stays in place;
        // opening for writing alone would empty the file.
        std::fstream file(bomb, std::ios::in | std::ios::out | std::ios::binary);
        // Width and height as four bytes each, highest first: 0xEA60 is 60000. At four bytes a
        // pixel such a picture would need about 14.4 GB once decoded.
        const unsigned char size[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
        // A PNG has 8 bytes of signature, then 4 of length and 4 of type for its first chunk, so
        // the width starts at byte 16 with the height right behind it.
        file.seekp(16);
        file.write(reinterpret_cast<const char*>(size), 8);
    }
    for (const auto& path : {junk.string(), bomb.string(), std::string()}) {
        SCOPED_TRACE(path);
        auto editor = f.openPath(path);
        EXPECT_TRUE(editor->img.isNull());
        editor->editPress();
        kit::advance(600ms);
        EXPECT_EQ(f.nav->viewControllers().size(), 1u);
        EXPECT_FALSE(fs::exists(f.avatarPath()));
    }
}

// Walks the whole path from a tapped photo to the saved avatar: the chooser has the photo copied,
// pushes an editor on the copy, and takes no further tap while either is going on.
TEST(AvatarChooser, ATappedPhotoOpensTheEditorOnceAndACopiedOneIsNotCopiedAgain) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    f.library->addGroup("Trips");
    f.library->addPhoto("Trips", albumtest::jpeg(300, 200));
    auto chooser = std::make_shared<LocalPhotoListSelectedViewController>(f.rerave);
    chooser->setImgview(dynamic_cast<kit::ImageView*>(f.card().contentLayerView->viewWithTag(671)));
    f.nav->pushViewController(chooser, false);
    // The list is filled some time after the push, so it has to be waited for before an entry can
    // be taken from it.
    ASSERT_TRUE(albumtest::pumpUntil([&] { return !chooser->mFiltItemList.empty(); }));
    EXPECT_EQ(chooser->mMode, 2);
    EXPECT_EQ(chooser->titleLayerTitleLabel->text(), QString::fromUtf8("选择相片"));
    auto entry = chooser->mFiltItemList.at(0)->mSectionList.at(0);
    // Posts the notification that a tapped photo sends, with the chooser's own mode 2 as model.
    // This takes the place of a tap on a drawn cell.
    auto tapEntry = [&] {
        platform::NotificationCenter::defaultCenter().post(
            "k_Message_UIImage_View_Taped", std::any(entry), nullptr,
            nlohmann::json{{"k_Selected", 1}, {"k_Model", 2}});
    };
    tapEntry();
    EXPECT_TRUE(chooser->isLoading);
    tapEntry();  // ignored while the box shows
    ASSERT_TRUE(albumtest::pumpUntil([&] {
        // The condition itself moves time on by 20 ms, so that the box and the push can proceed
        // between two looks at the stack.
        kit::advance(20ms);
        return dynamic_cast<KsMoveAndMergePicViewController*>(f.nav->topViewController());
    }));
    auto* editor = dynamic_cast<KsMoveAndMergePicViewController*>(f.nav->topViewController());
    // Root, chooser and one editor; a second tap let through would have made it four.
    EXPECT_EQ(f.nav->viewControllers().size(), 3u);
    const std::string copied = editor->imagefilePath;
    EXPECT_TRUE(fs::exists(copied));
    EXPECT_EQ(editor->imgSize, QSizeF(300, 200));
    tapEntry();  // ignored while the editor is open
    kit::advance(100ms);
    EXPECT_EQ(f.nav->viewControllers().size(), 3u);
    // Back from the editor: the next tap takes the copy already made.
    editor->backbtnPress();
    kit::advance(600ms);
    // The flag is static and outlasts the editor. Left set, it would keep the chooser from opening
    // an editor again.
    EXPECT_FALSE(LocalPhotoListSelectedViewController::hadPushed);
    kit::advance(100ms);
    tapEntry();
    ASSERT_TRUE(albumtest::pumpUntil([&] {
        kit::advance(20ms);
        return dynamic_cast<KsMoveAndMergePicViewController*>(f.nav->topViewController());
    }));
    editor = dynamic_cast<KsMoveAndMergePicViewController*>(f.nav->topViewController());
    EXPECT_EQ(editor->imagefilePath, copied);
    // The library was asked for the full picture once in both rounds, which together with the
    // equal path shows that the first copy was used again.
    EXPECT_EQ(f.library->fullImageCount(), 1);
    // Saving closes editor and chooser together.
    editor->editPress();
    kit::advance(600ms);
    // From three controllers to one, so the save passes over the chooser and does not stop at it.
    EXPECT_EQ(f.nav->viewControllers().size(), 1u);
    EXPECT_TRUE(fs::exists(f.avatarPath()));
}

TEST(AvatarChooser, WithoutACameraTheCameraButtonSaysSo) {
    SKIP_WITHOUT_OWN_NETWORK();
    EditorFixture f;
    auto chooser = std::make_shared<LocalPhotoListSelectedViewController>(f.rerave);
    f.nav->pushViewController(chooser, false);
    kit::settle();
    // The button's action is called directly; with no camera it must end in one alert and open
    // nothing.
    chooser->OnTakePicClicked();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, QString::fromUtf8("该设备不能拍照"));
    EXPECT_EQ(KSAlertView::showing()[0]->mCancelTitle, QString::fromUtf8("取消"));
}

}  // namespace
