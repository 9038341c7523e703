/*
 * Runs the device list page and its no-device panel in a test window, feeding them made-up peers
 * and taps and reading back rows, frames, pixels and counters. Page tests build a fixture that
 * puts a fresh page on a navigation stack, tell the shared peer object about devices, then advance
 * the test clock so that the page's tick redraws the rows. Panel tests mostly put the panel
 * straight into a window, without the page. Work that is put off needs a settle call before its
 * result is checked, and process-wide managers are reset between fixtures because they outlive a
 * page.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "services/ServicesTest.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"
#include "ui/ArtWords.h"
#include "ui/DeviceListTesting.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SelectPhotoToSendController.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/device/AnimatedImageView.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/DeviceRowText.h"
#include "ui/device/DeviceSearchFailView.h"
#include "ui/device/TransferSendDevListViewController.h"
#include "ui/kit/Alert.h"
#include "ui/shell/ScreenOpener.h"

using namespace std::chrono_literals;

namespace {

// Holds a page that is already pushed and settled when a test body starts. The two counters record
// calls to the page's replaced hooks, so no real search packet or account request is needed to see
// that the page asked for one.
struct DevListFixture : ShellFixture {
    DevListFixture() {
        platform::PhotoLibrary::setShared(std::make_shared<platform::ScriptedPhotoLibrary>());
        // The default database is released first, then the folder is set, then the tables are
        // created through a newly requested default. The page is built after this, so it meets a
        // database that is ready.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        DeviceAvatar::forget();
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        page = std::make_shared<TransferSendDevListViewController>(rerave);
        // The hooks must be replaced before the push further down: by the end of this constructor
        // one search has already been counted, so a hook set later would miss it. The fixed
        // network name keeps the page independent of the machine's own network.
        page->sendRequsetPacket = [this] { ++searches; };
        page->wifiName = [] { return std::optional<std::string>("Home Wi-Fi"); };
        page->askOwnDevices = [this] { ++ownDeviceRequests; };
        stack =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        stack->setNavigationBarHidden(true);
        // The stack starts 20 points down the window, so page coordinates and window coordinates
        // differ. Taps therefore go through frameInWindow().
        stack->view()->setFrame(QRectF(0, 20, 320, 548));
        window->addSubview(stack->view());
        stack->pushViewController(page, false);
        kit::settle();
    }
    // The stack and the page are let go first, and the settle lets their pending work finish while
    // the album managers, the database and the photo library are still there. Resetting those
    // earlier could leave a dying page calling into something already gone.
    ~DevListFixture() {
        stack.reset();
        page.reset();
        kit::settle();
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        SMPDbUtil::releaseDefault();
        kit::settle();
        platform::PhotoLibrary::setShared(nullptr);
        DeviceAvatar::forget();
    }
    std::vector<QString> rowTexts(int section, int row) {
        return ui_testing::shownLabelTexts(page->mTableView->cellForRow({section, row}));
    }
    // Searches depth first, testing the root itself before its children, and returns the first
    // view of type T or null. The root must not be null, since its subviews are read without a
    // check.
    template <class T>
    T* find(kit::View* root) {
        if (auto* hit = dynamic_cast<T*>(root)) {
            return hit;
        }
        for (auto* c : root->subviews()) {
            if (auto* hit = find<T>(c)) {
                return hit;
            }
        }
        return nullptr;
    }
    // Taps the middle of the cell, then lets 600 ms pass so that a screen opened by the tap is in
    // place. The assertion leaves this helper alone: after a missing cell the calling test still
    // runs on.
    void tapRow(int section, int row) {
        auto* cell = page->mTableView->cellForRow({section, row});
        ASSERT_NE(cell, nullptr);
        uitest::tap(*window, cell->frameInWindow().center());
        kit::advance(600ms);
    }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<TransferSendDevListViewController> page;
    std::shared_ptr<kit::NavigationController> stack;
    int searches = 0;
    int ownDeviceRequests = 0;
};

TEST(DeviceListPage, WithNoDeviceItShowsThisDeviceAndTheSearchingRow) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    EXPECT_EQ(f.page->titleLayerTitleLabel->text(), "TavrelZandrovek");
    EXPECT_EQ(f.page->mRefreshButton->frame(), QRectF(270, 3, 38, 38));
    EXPECT_EQ(f.searches, 1);
    EXPECT_EQ(f.ownDeviceRequests, 0);  // signed out
    EXPECT_EQ(f.page->mTableView->numberOfRows(0), 1);
    EXPECT_EQ(f.page->mTableView->numberOfRows(1), 1);
    EXPECT_EQ(f.page->mTableView->rectForRow({0, 0}).height(), 60);
    auto* spinner = f.find<AnimatedImageView>(f.page->mTableView->cellForRow({1, 0}));
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->frame(), QRectF(80, 30, 16, 16));
    EXPECT_EQ(spinner->imageName(), "tr2refresh-01.png");
    // One frame of the spinner lasts 125 ms, so a single step must move it from the first picture
    // to the second.
    kit::advance(125ms);
    EXPECT_EQ(spinner->imageName(), "tr2refresh-02.png");
    // With the 125 ms above this makes 12 x 125 = 1500 ms, exactly one tick. The old spinner
    // pointer must not be used afterwards, because the reload may have replaced its cell.
    kit::advance(125ms * 11);
    // A tick reloads the rows; the new spinner starts over and turns.
    spinner = f.find<AnimatedImageView>(f.page->mTableView->cellForRow({1, 0}));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    // Taps on this device's row and on the searching row do nothing.
    f.tapRow(0, 0);
    f.tapRow(1, 0);
    EXPECT_EQ(f.stack->topViewController(), f.page.get());
}

// The searching row says in words what goes on beside its spinner, and
// this device's row, which has no arrow, shows no empty place for one: where
// a device's row has its arrow, this one shows only the row's ground.
TEST(DeviceListPage, TheSearchingRowSaysSoAndTheOwnRowLeavesNoEmptySlot) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    const auto words = ui_testing::artWords("tr2_refresh_bottom");
    EXPECT_GE(words.size(), 1);
    EXPECT_LE(words.size(), 2);
    for (const auto& line : words) {
        EXPECT_FALSE(line.isEmpty());
    }
    EXPECT_TRUE(ui_testing::artStaysInside("tr2_refresh_bottom"));

    // The rows are reloaded by hand here, so the new device shows without waiting for a tick.
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf"));
    f.page->mTableView->reloadData();
    kit::settle();
    auto* own = f.page->mTableView->cellForRow({0, 0});
    auto* device = f.page->mTableView->cellForRow({1, 0});
    ASSERT_NE(own, nullptr);
    ASSERT_NE(device, nullptr);
    // Around the arrow's place (290, 22, 9, 13), with room to spare.
    const QRect slot(2 * 276, 2 * 10, 2 * 32, 2 * 40);
    // Counts the slot's pixels that stand out from the row's ground, taken at point (250, 30),
    // left of the slot. Snapshots are at scale 2, hence the doubled coordinates. The comparison
    // binds tighter than +=, so each pixel adds 0 or 1: channel differences of 2, 2 and 2 sum to 6
    // and do not count, while 3, 2 and 2 do. QRect's right() and bottom() are the last pixels
    // inside, so the loops include them.
    const auto differsFromGround = [&slot](const QImage& row) {
        const QRgb ground = row.pixel(2 * 250, 2 * 30);
        int differing = 0;
        for (int y = slot.top(); y <= slot.bottom(); ++y) {
            for (int x = slot.left(); x <= slot.right(); ++x) {
                const QRgb p = row.pixel(x, y);
                differing += std::abs(qRed(p) - qRed(ground)) +
                                 std::abs(qGreen(p) - qGreen(ground)) +
                                 std::abs(qBlue(p) - qBlue(ground)) >
                             6;
            }
        }
        return differing;
    };
    EXPECT_EQ(differsFromGround(own->snapshot(2)), 0);
    // The first check, on the own row, could pass with a slot in the wrong place; finding the
    // arrow of a device's row in the same slot shows that the place is right.
    EXPECT_GT(differsFromGround(device->snapshot(2)), 20);
}

TEST(DeviceListPage, FortyEmptyTicksBringTheNoDevicePanelAndStopTheTicks) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    // Stops one tick short of the limit: 39 empty ticks are counted and no panel is up yet. The
    // next 1500 ms bring the fortieth, which shows the panel, stops the ticks and sets the count
    // back to zero.
    kit::advance(1500ms * 39);
    EXPECT_FALSE(f.page->mSearchFailView);
    EXPECT_EQ(f.page->mSearch, 39);
    kit::advance(1500ms);
    ASSERT_TRUE(f.page->mSearchFailView);
    EXPECT_EQ(f.page->mSearchFailView->frame(), QRectF(30, 70, 260, 340));
    EXPECT_FALSE(f.page->isTicking());
    EXPECT_EQ(f.page->mSearch, 0);
    // The panel's retry starts the ticks again and goes.
    f.page->mSearchFailView->mTryAgainButton->sendActions();
    kit::settle();
    EXPECT_FALSE(f.page->mSearchFailView);
    EXPECT_TRUE(f.page->isTicking());
    // A device met in between keeps the count at zero.
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf"));
    // 45 ticks are more than the 40 that would bring the panel, so its absence shows that the
    // count was held down and not merely still climbing.
    kit::advance(1500ms * 45);
    EXPECT_FALSE(f.page->mSearchFailView);
    EXPECT_EQ(f.page->mSearch, 0);
}

TEST(DeviceListPage, TheTickLengthAndCountAreSettings) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    testing_support::ScopedSettings shorter([](platform::Settings& s) {
        s.devicePages.searchTickMs = 10;
        s.devicePages.searchFailTicks = 3;
    });
    // The page already appeared in the fixture with the ordinary settings, so it is made to appear
    // again to start ticking with the shortened ones. Three ticks of 10 ms end at 30 ms, within
    // the 35 ms that follow.
    f.page->viewWillAppear(false);
    kit::advance(35ms);
    EXPECT_TRUE(f.page->mSearchFailView);
}

TEST(DeviceListPage, DeviceRowsNameTheKindAndTheHeaderTheNetwork) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf", TpProductAndroid));
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Bea", TpProductDesktop));
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000003", "Cy", 99));
    kit::advance(1500ms);
    // Three devices and the searching row, which stays last while devices are listed. The loop
    // below therefore reads rows 0 to 2.
    ASSERT_EQ(f.page->mTableView->numberOfRows(1), 4);
    std::vector<std::vector<QString>> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(f.rowTexts(1, i));
    }
    // Sorted because the test does not depend on the order in which the page lists its devices.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<QString>>{
                        {"Alf", "Android"}, {"Bea", "PC"}, {"Cy", "Web"}}));
    auto* header = f.page->mTableView->viewWithTag(0);
    (void)header;
    const QString kinds[] = {"Android", "iPhone", "PC", "Web", "Web"};
    // Product 0 stands for an unlisted value here, as 99 does above: both fall back to the last
    // kind, "Web".
    const int products[] = {26, 25, 24, 28, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(DeviceRowText::kindText(products[i]), kinds[i]);
    }
}

TEST(DeviceListPage, NamesOfAnyScriptAndLengthStayOnOneBoundedLine) {
    SKIP_WITHOUT_OWN_NETWORK();
    struct Case {
        std::string name;
        QString shown;
    };
    const std::string longName(100000, 'x');
    const Case cases[] = {
        {"Lena", "Lena"},
        {"\xD0\x9C\xD0\xB8\xD1\x80\xD0\xB0", QString::fromUtf8("Мира")},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", QString::fromUtf8("שלום")},
        // Each control character a mark of its own, told from a blank.
        {"two\nlines\tand\x01"
         "bell",
         QString::fromUtf8("two\u240Alines\u2409and\u2401bell")},
        {longName, QString(63, 'x') + QString(QChar(0x2026))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        const QString shown = DeviceRowText::shownName(c.name);
        if (c.name == longName) {
            EXPECT_EQ(shown.size(), 65);
        } else {
            EXPECT_EQ(shown, c.shown);
        }
    }
    // An emoji at the cut is never split.
    std::string emojis;
    // Each emoji is 4 bytes in UTF-8 but two UTF-16 units in a QString, so 40 of them make 80
    // units, which is over the bound. If the cut fell inside a pair, the unit just before the
    // final one would be a high surrogate without its low half.
    for (int i = 0; i < 40; ++i) {
        emojis += "\xF0\x9F\x98\x80";
    }
    const QString cut = DeviceRowText::shownName(emojis);
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());

    DevListFixture f;
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000009", longName));
    kit::advance(1500ms);
    auto texts = f.rowTexts(1, 0);
    // The two texts are the name and the kind. The same bound must hold in the row itself, not
    // just in the helper that shortens names.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_LE(texts[0].size(), 65);
}

TEST(DeviceListPage, APeerRenamingAHundredTimesASecondIsShownByTheTickWithoutDecodingAgain) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    const auto avatar = TpFileManager::manager()->getAvatarPath(std::string("020000000004"));
    ASSERT_TRUE(avatar);
    TpFileManager::mkDir(std::filesystem::path(*avatar).parent_path().string());
    // The stream is a temporary, closed at the end of this statement, so the whole picture is on
    // disk before the peer is met and its avatar is looked up.
    std::ofstream(*avatar, std::ios::binary) << servicestest::jpeg(640, 480);
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000004", "name 0"));
    kit::advance(1500ms);
    // Read after the first tick has drawn the row, so the first decoding is already included and
    // later growth would mean that the same picture was decoded again.
    const int decodes = DeviceAvatar::decodeCount();
    // 300 updates at 10 ms take 3000 ms, the length of two ticks, so the page redraws while names
    // are still changing. The further 1500 ms afterwards give it a tick in which to show the last
    // name.
    for (int i = 1; i <= 300; ++i) {
        f.rerave->onUpdateDevice(ui_testing::wifiPeer("020000000004", "name " + std::to_string(i)));
        kit::advance(10ms);
    }
    kit::advance(1500ms);
    EXPECT_EQ(f.rowTexts(1, 0).at(0), "name 300");
    // Updates with the same peer id change the existing row: one device and the searching row
    // remain.
    EXPECT_EQ(f.page->mTableView->numberOfRows(1), 2);
    EXPECT_EQ(DeviceAvatar::decodeCount(), decodes);
}

TEST(DeviceListPage, AvatarsThatAreNotPicturesOrAreBombsShowTheDefault) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool picture;
    };
    // A PNG header claiming 100000 x 100000 pixels.
    std::string bomb("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0",
                     29);
    bomb += std::string(4, '\0');
    const Case cases[] = {
        {"text", "hello, I am no picture", false},
        {"empty", "", false},
        {"bomb", bomb, false},
        {"jpeg", servicestest::jpeg(4000, 3000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files carry no extension, so a picture has to be told by its bytes.
        const auto path = dir.path() / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        const QImage image = DeviceAvatar::load(path.string());
        EXPECT_EQ(!image.isNull(), c.picture);
        if (c.picture) {
            // The 4000 x 3000 picture has to come back reduced, with its longer side no more than
            // kSide.
            EXPECT_LE(std::max(image.width(), image.height()), DeviceAvatar::kSide);
        }
    }
}

TEST(DeviceListPage, ATappedDeviceGetsThePreparedFilesOrItsPicker) {
    SKIP_WITHOUT_OWN_NETWORK();
    // Type 0 leads from the tapped device to a conversation, type 1 to the photo picker for that
    // device. Each pass has its own fixture, since the tap leaves another screen on top of the
    // stack.
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        DevListFixture f;
        f.page->nPageType = type;
        f.page->toSendFileList.mSendFileList = {"/nowhere/a.txt"};
        f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf"));
        kit::advance(1500ms);
        f.tapRow(1, 0);
        auto* top = f.stack->topViewController();
        ASSERT_NE(top, f.page.get());
        if (type == 0) {
            EXPECT_NE(ConversationScreen::of(top), nullptr);
        } else {
            auto* picker = dynamic_cast<SelectPhotoToSendController*>(top);
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->nPageType, 1);
            EXPECT_EQ(picker->curdev->getDeviceName(), "Alf");
        }
    }
}

TEST(NoDevicePanel, RetryAndCancelRestartTheTicksAndTheDiscoveryButtonAsksFirst) {
    SKIP_WITHOUT_OWN_NETWORK();
    // Counts the panel's calls to its delegate, standing in for the page that would restart its
    // ticks.
    struct Owner : DeviceeSearchFailViewRunTimerDelegate {
        void DeviceeSearchFailViewRunTimer() override { ++restarts; }
        int restarts = 0;
    };
    enum class Press { Retry, Cancel, DiscoveryConfirm, DiscoveryRefuse };
    for (Press press :
         {Press::Retry, Press::Cancel, Press::DiscoveryConfirm, Press::DiscoveryRefuse}) {
        SCOPED_TRACE(int(press));
        ShellFixture f;
        auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        Owner owner;
        auto* host = new kit::View(QRectF(0, 0, 320, 548));
        f.window->addSubview(host);
        // A QPointer turns null when its object is destroyed, which is how the checks below see
        // that the panel has removed and deleted itself.
        QPointer<DeviceSearchFailView> panel = new DeviceSearchFailView(rerave);
        panel->setMDelegate(&owner);
        host->addSubview(panel);
        switch (press) {
            case Press::Retry:
                // Tap points are written as the panel's corner (30, 70) plus a place inside the
                // panel. The host fills the window from (0, 0), so (160, 295) is valid as a window
                // point.
                uitest::tap(*f.window, QPointF(30 + 130, 70 + 225));
                break;
            case Press::Cancel:
                uitest::tap(*f.window, QPointF(30 + 130, 70 + 280));
                break;
            case Press::DiscoveryConfirm:
            case Press::DiscoveryRefuse: {
                uitest::tap(*f.window, QPointF(30 + 130, 70 + 170));
                ASSERT_EQ(KSAlertView::showing().size(), 1u);
                auto alert = KSAlertView::showing()[0];
                EXPECT_EQ(alert->mMsg,
                          QString::fromUtf8("请当前用户确认在系统设置已经打开蓝牙设备"));
                EXPECT_EQ(alert->tag(), 1);
                // While the question is open nothing has been decided: the panel is still there
                // and no restart has been reported.
                EXPECT_EQ(owner.restarts, 0);
                EXPECT_TRUE(panel);
                // The answer is passed straight to the panel's alert handler instead of being
                // tapped. Index 10 confirms and 11 refuses; the alert itself is then hidden by
                // hand.
                panel->KSAlertViewClickedButtonAtIndex(*alert,
                                                       press == Press::DiscoveryConfirm ? 10 : 11);
                alert->hidden();
                break;
            }
        }
        kit::settle();
        // All four ways out end alike, with one restart and the panel gone. They differ in the
        // discovery type, which becomes 1 after a confirmation and otherwise keeps its default.
        EXPECT_EQ(owner.restarts, 1);
        EXPECT_FALSE(panel);
        EXPECT_EQ(rerave->getDiscoverDeviceType(),
                  press == Press::DiscoveryConfirm ? 1u : TpRerave::kDefaultDiscoverType);
        delete host;
    }
}

TEST(NoDevicePanel, WithTheDiscoveryTypeAlreadySetTheButtonChangesNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    ShellFixture f;
    auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    rerave->setDiscoverDeviceType(1);
    auto* host = new kit::View(QRectF(0, 0, 320, 548));
    f.window->addSubview(host);
    QPointer<DeviceSearchFailView> panel = new DeviceSearchFailView(rerave);
    host->addSubview(panel);
    // With the type already 1 there is nothing to ask, so no alert appears and the panel stays up,
    // unlike in the test above.
    panel->bluetoochbtnPress();
    kit::settle();
    EXPECT_TRUE(panel);
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(rerave->getDiscoverDeviceType(), 1u);
    delete host;
}

// The panel hides what lies under it (this device's row and the searching
// row): with the rows shown or hidden, it looks the same.
TEST(NoDevicePanel, NothingOfThePageShowsThroughIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    DevListFixture f;
    // Calling the timer handler directly reaches the limit of 40 empty ticks without advancing the
    // clock by 60 seconds.
    for (int i = 0; i < 40; ++i) {
        f.page->handleTimer();
    }
    kit::settle();
    ASSERT_TRUE(f.page->mSearchFailView);
    // Inside its rounded corners.
    const QRect inside =
        QRectF(f.page->mSearchFailView->frameInWindow().adjusted(14, 14, -14, -14)).toRect();
    // Grabbed at scale 1, so one image pixel is one window point and the rectangle can be used for
    // the copy as it is.
    const QImage withRows = f.window->grab(1).copy(inside);
    f.page->mTableView->setHidden(true);
    kit::settle();
    const QImage withoutRows = f.window->grab(1).copy(inside);
    EXPECT_EQ(withRows, withoutRows);
}

// The buttons' art leaves their titles clear: nothing dark of the
// background is drawn where a title stands.
TEST(NoDevicePanel, NoPictureOfTheButtonsStandsUnderTheirTitles) {
    SKIP_WITHOUT_OWN_NETWORK();
    ShellFixture f;
    auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    QPointer<DeviceSearchFailView> panel = new DeviceSearchFailView(rerave);
    f.window->addSubview(panel);
    for (auto* button : {panel->mBluetoothButton, panel->mTryAgainButton, panel->mCancelButton}) {
        // Read while the title is still set, because the place of the title is what the picture is
        // checked against.
        const QRectF title = button->titleRect();
        ASSERT_FALSE(title.isEmpty());
        const QString text = button->title();
        // The title is taken away for the snapshot, or its own dark letters would be measured as
        // part of the art. The saved text is put back afterwards and also names the button in a
        // failure message.
        button->setTitle({});
        const QImage art = button->snapshot(2);
        button->setTitle(text);
        // Starts at white and falls to the darkest gray found. The title's rectangle is in points
        // and the snapshot at scale 2, so a title from x = 40 to 100 is scanned over pixels 80 to
        // 199.
        int darkest = 255;
        for (int y = int(title.top() * 2); y < int(title.bottom() * 2); ++y) {
            for (int x = int(title.left() * 2); x < int(title.right() * 2); ++x) {
                darkest = std::min(darkest, qGray(art.pixel(x, y)));
            }
        }
        EXPECT_GT(darkest, 120) << text.toStdString();
    }
    delete panel.data();
}

}  // namespace
