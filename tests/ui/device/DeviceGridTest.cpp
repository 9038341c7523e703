/*
 * Checks the grid of nearby devices and the pages around it: the conversation, history, name card,
 * video picker and guides. GridFixture puts network state, photo library, database and a
 * navigation stack in place; devices enter through the rerave's meet, miss and update calls, and
 * the page picks them up when opened, at its 60 second refresh or at the refresh button. Tiles may
 * be rebuilt at each of these, so tests fetch them anew through tiles(). The process-wide parts
 * are reset when the fixture goes, after the pages that use them.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"
#include "ui/DeviceListTesting.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/DeviceGuideController.h"
#include "ui/device/DeviceTransferPageViewController.h"
#include "ui/device/KsTransferEditPhotoVIewController.h"
#include "ui/device/TransferGuideView.h"
#include "ui/device/TransferVideoSelectViewCtroller.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Makes a peer with a 12-digit id, a fixed ten-digit start and the number in two digits, which
// fits the buffer with its closing zero. Odd numbers are Android devices, even ones desktops:
// gridPeer(1) is "030000000001", "Peer 1", Android.
std::shared_ptr<TpPeer> gridPeer(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "0300000000%02d", i);
    return ui_testing::wifiPeer(id, "Peer " + std::to_string(i),
                                i % 2 ? TpProductAndroid : TpProductDesktop);
}

// The page under test and the surroundings it needs. Building the page is left to open(), so that
// a test can first meet devices and see them in the first layout.
struct GridFixture : ShellFixture {
    explicit GridFixture(int network = 1, double height = 568) : ShellFixture(height) {
        // Captured by value, since the reader outlives the constructor's parameter. With 0 the
        // page shows its no-network cover, with 1 the plain grid.
        AppNetwork::reader() = [network] { return network; };
        platform::PhotoLibrary::setShared(std::make_shared<platform::ScriptedPhotoLibrary>());
        // The shared database is let go first, so that the next call for it builds a fresh one for
        // this test.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        // An empty controller lies at the bottom of the stack. The grid is pushed on top of it, so
        // its back button has something to return to.
        stack =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        stack->setNavigationBarHidden(true);
        stack->view()->setFrame(QRectF(0, 20, 320, height - 20));
        window->addSubview(stack->view());
    }
    void open() {
        kit::settle();
        page = std::make_shared<DeviceTransferPageViewController>(false, nullptr, rerave);
        // Replaced before the push, because showing the page starts the discovery; here the start
        // is only counted.
        page->startDiscover = [this] { ++discoveries; };
        stack->pushViewController(page, false);
        kit::settle();
    }
    ~GridFixture() {
        // The stack and then the page are let go, and the settle lets their leftovers finish
        // before the hooks and shared objects they use are taken away. The photo library goes
        // last, after both album managers.
        stack.reset();
        page.reset();
        kit::settle();
        AppNetwork::reader() = nullptr;
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        SMPDbUtil::releaseDefault();
        kit::settle();
        platform::PhotoLibrary::setShared(nullptr);
    }
    std::vector<kit::View*> tiles() {
        std::vector<kit::View*> out;
        for (auto* v : page->scrollview->contentView()->subviews()) {
            // Other views in the scroll content have lower tags. 599 is the guide tile and 600 + i
            // the tile of device i, so this keeps just the tiles.
            if (v->tag() > 598) {
                out.push_back(v);
            }
        }
        return out;
    }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<DeviceTransferPageViewController> page;
    std::shared_ptr<kit::NavigationController> stack;
    int discoveries = 0;
};

TEST(DeviceGrid, FiveDevicesMakeTwoRowsOfTilesAndTheContentGrows) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    for (int i = 0; i < 5; ++i) {
        f.rerave->onMeetDevice(gridPeer(i));
    }
    f.open();
    EXPECT_EQ(f.discoveries, 1);
    auto tiles = f.tiles();
    ASSERT_EQ(tiles.size(), 5u);
    // Four tiles of 80 points fill a row of 320, and rows are 100 high from y = 320 on. The fifth
    // tile, i = 4, therefore starts the second row at (0, 420).
    const QPointF at[] = {{0, 320}, {80, 320}, {160, 320}, {240, 320}, {0, 420}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tiles[i]->frame(), QRectF(at[i], QSizeF(80, 100)));
        EXPECT_EQ(tiles[i]->tag(), 600 + i);
    }
    // 320 above the tiles, two rows of 100 and 50 below them. With a single row it is 470, as the
    // next test expects.
    EXPECT_EQ(f.page->scrollview->contentSize().height(), 570);
    EXPECT_EQ(f.page->mCountLabel->text(), "(5)");
    // A tile opens the conversation with its device.
    auto* button = dynamic_cast<kit::Button*>(tiles[2]->viewWithTag(302));
    ASSERT_NE(button, nullptr);
    button->sendActions();
    kit::advance(600ms);
    EXPECT_NE(ConversationScreen::of(f.stack->topViewController()), nullptr);
}

// The page compares by number at its refresh: one device swapped for another leaves the tile
// alone, while none to one or one to none rebuilds. The refresh button rebuilds in any case.
TEST(DeviceGrid, TilesChangeOnlyWithTheNumberOfDevicesOrTheRefreshButton) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.open();
    // No device: the guide tile, and the content of one row.
    auto tiles = f.tiles();
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]->tag(), 599);
    EXPECT_EQ(f.page->scrollview->contentSize().height(), 470);
    f.rerave->onMeetDevice(gridPeer(1));
    // One second short of the refresh, so the guide tile still stands although the device is
    // known; the next second brings the device's tile.
    kit::advance(59s);
    EXPECT_EQ(f.tiles().at(0)->tag(), 599);
    kit::advance(1s);
    ASSERT_EQ(f.tiles().size(), 1u);
    EXPECT_EQ(f.tiles()[0]->tag(), 600);
    // Another device in its place: the old tile stays until the button.
    f.rerave->onMissDevice(gridPeer(1));
    f.rerave->onMeetDevice(gridPeer(2));
    kit::advance(60s);
    // The number is still one, so the refresh kept the device that has gone.
    EXPECT_EQ(f.page->devicesArray.at(0)->getPeerId(), "030000000001");
    f.page->clickRefreshDevicesView();
    // The button clears the tiles at once and starts the spinner; the new ones come when the
    // spinner stops, which is within 500 ms.
    EXPECT_TRUE(f.tiles().empty());
    EXPECT_TRUE(DeviceTransferPageViewController::spinnerRunning());
    kit::advance(100ms);
    EXPECT_GT(DeviceTransferPageViewController::spinnerAngle(), 0.15);
    kit::advance(400ms);
    EXPECT_FALSE(DeviceTransferPageViewController::spinnerRunning());
    EXPECT_EQ(f.page->devicesArray.at(0)->getPeerId(), "030000000002");
    // Down to nothing and back to one: rebuilt, no guide tile left over.
    f.rerave->onMissDevice(gridPeer(2));
    kit::advance(60s);
    EXPECT_EQ(f.tiles().at(0)->tag(), 599);
    f.rerave->onMeetDevice(gridPeer(3));
    kit::advance(60s);
    ASSERT_EQ(f.tiles().size(), 1u);
    EXPECT_EQ(f.tiles()[0]->tag(), 600);
    // The refresh stops while the page is not shown.
    f.page->viewWillDisappear(false);
    EXPECT_FALSE(f.page->isRefreshing());
}

// The same devices in the same places, one renamed and one with a new
// avatar: the tiles follow at the next refresh, without the button.
TEST(DeviceGrid, ARenamedOrRepicturedDeviceShowsSoAtTheNextRefresh) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    // An avatar remembered from an earlier test under the same peer id would spoil the check that
    // the first tile starts without a picture.
    DeviceAvatar::forget();
    f.rerave->onMeetDevice(gridPeer(1));
    f.rerave->onMeetDevice(gridPeer(2));
    f.open();
    // The text of the tile's first label, which is the device's name, or an empty string if there
    // is no label.
    const auto tileText = [&](int i) {
        for (auto* v : f.tiles().at(i)->subviews()) {
            if (auto* label = dynamic_cast<kit::Label*>(v)) {
                return label->text().toStdString();
            }
        }
        return std::string();
    };
    // The first image in the tile that holds real pixels. A null image means the tile shows no
    // avatar of its own.
    const auto tilePicture = [&](int i) {
        for (auto* v : f.tiles().at(i)->subviews()) {
            auto* image = dynamic_cast<kit::ImageView*>(v);
            if (image && !image->image().isNull()) {
                return image->image();
            }
        }
        return QImage();
    };
    ASSERT_EQ(f.tiles().size(), 2u);
    // The order in which the two devices are listed is not taken for granted. The name on the
    // first tile tells whose avatar file has to be written.
    const std::string first = tileText(0) == "Peer 1" ? "030000000001" : "030000000002";
    const int renamed = first == "030000000001" ? 1 : 0;
    EXPECT_TRUE(tilePicture(0).isNull());
    // The first tile's device sends an avatar; the second renames itself.
    QImage avatar(100, 100, QImage::Format_RGB32);
    avatar.fill(QColor(200, 40, 40));
    const auto path = TpFileManager::manager()->getAvatarPath(first).value_or("");
    ASSERT_FALSE(path.empty());
    // Saving an image makes no folders, so the avatar's folder has to be there first.
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(avatar.save(QString::fromStdString(path), "JPG"));
    // The device in the second tile, whichever it is: if the first tile shows device 1 this is
    // device 2, otherwise device 1. That is why the new name is looked for at index 1 below.
    auto other = gridPeer(renamed == 1 ? 2 : 1);
    other->setMDeviceName("Mira");
    f.rerave->onUpdateDevice(other);
    kit::advance(59s);
    // After 59 of 60 seconds the update is known but not yet drawn.
    EXPECT_NE(tileText(1), "Mira");
    kit::advance(1s);
    ASSERT_EQ(f.tiles().size(), 2u);
    EXPECT_EQ(f.tiles()[0]->tag(), 600);
    EXPECT_EQ(tileText(1), "Mira");
    const QImage shown = tilePicture(0);
    ASSERT_FALSE(shown.isNull());
    // JPEG changes colours slightly, so the red of 200 is looked for within 12, in the middle of
    // the picture, away from its edges.
    EXPECT_NEAR(qRed(shown.pixel(shown.width() / 2, shown.height() / 2)), 200, 12);
    EXPECT_EQ(f.page->devicesArray.at(1)->getDeviceName(), "Mira");
    // Nothing changed since: the tiles stay as they are.
    kit::View* kept = f.tiles()[0];
    kit::advance(60s);
    // The same view object, not just an equal one: a refresh without changes must not rebuild the
    // tiles.
    EXPECT_EQ(f.tiles().at(0), kept);
    DeviceAvatar::forget();
}

// Closes the cover by calling the page directly; the next test does it with taps.
TEST(DeviceGrid, WithoutANetworkTheCoverShowsUntilClosed) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f(0);
    f.open();
    auto* cover = f.page->view()->viewWithTag(7);
    ASSERT_NE(cover, nullptr);
    f.page->closeModView();
    kit::settle();
    EXPECT_EQ(f.page->view()->viewWithTag(7), nullptr);
}

// The cover hangs under the title: its ground over the header with the
// no-Wi-Fi sign and the close button at the foot of its right side; it
// lies over the whole page, so that nothing under it (the history button,
// say) takes a touch until the close button is tapped.
TEST(DeviceGrid, TheNoNetworkCoverHangsUnderTheTitleUntilClosed) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {480.0, 568.0}) {
        SCOPED_TRACE(height);
        GridFixture f(0, height);
        f.open();
        auto* cover = f.page->view()->viewWithTag(DeviceTransferPageViewController::kNoNetworkTag);
        ASSERT_NE(cover, nullptr);
        // The page is the window's height less the strip of 20, and the cover fills all of it.
        EXPECT_EQ(cover->frame(), QRectF(0, 0, 320, height - 20));
        std::map<std::string, QRectF> pictures;
        kit::View* closeArea = nullptr;
        for (auto* v : cover->subviews()) {
            if (auto* picture = dynamic_cast<kit::ImageView*>(v)) {
                // Collected by image name and compared as a whole, so a missing, renamed or extra
                // picture fails as much as a misplaced one.
                pictures[picture->imageName()] = picture->frame();
            } else {
                // The only child that is no image view is the area that takes the closing tap.
                closeArea = v;
            }
        }
        EXPECT_EQ(pictures,
                  (std::map<std::string, QRectF>{{"download_bg", QRectF(0, 40, 320, 155)},
                                                 {"tanrs_no_wifi", QRectF(82, 40, 155, 101)},
                                                 {"close_mode_view", QRectF(283, 150, 37, 36)}}));
        ASSERT_NE(closeArea, nullptr);
        // Larger than the sign it belongs to: the picture covers x 283 to 320 and y 150 to 186,
        // the area x 270 to 320 and y 140 to 190.
        EXPECT_EQ(closeArea->frame(), QRectF(270, 140, 50, 50));
        // Covered: the history button under the cover does nothing.
        uitest::tap(*f.window, f.page->mHistoryButton->frameInWindow().center());
        kit::advance(600ms);
        EXPECT_EQ(f.stack->topViewController(), f.page.get());
        uitest::tap(*f.window, closeArea->frameInWindow().center());
        kit::settle();
        EXPECT_EQ(f.page->view()->viewWithTag(DeviceTransferPageViewController::kNoNetworkTag),
                  nullptr);
        // The same tap as before, now without the cover. It shows that the first one was held back
        // by the cover and not aimed beside the button.
        uitest::tap(*f.window, f.page->mHistoryButton->frameInWindow().center());
        kit::advance(600ms);
        EXPECT_NE(f.stack->topViewController(), f.page.get());
    }
}

// The cover's ground is drawn at 320 x 155 here, over the settings' cache
// clearing too, and as high as the page behind a file's download: it is a
// ground of even rows, so that no shape of it is squeezed or stretched at
// any of those sizes.
TEST(DeviceGrid, TheCoversGroundFlattensNothingAtAnyHeight) {
    // No fixture is built here, so the application that drawing needs is called up directly.
    uitest::app();
    for (double height : {155.0, 460.0, 548.0}) {
        // Drawn at two pixels to the point: 155 points become 310 rows of 640 pixels.
        QImage ground(320 * 2, int(height * 2), QImage::Format_ARGB32_Premultiplied);
        ground.fill(Qt::transparent);
        QPainter painter(&ground);
        ASSERT_TRUE(kit::Art::draw(painter, "download_bg", QRectF(0, 0, 640, height * 2)));
        painter.end();
        for (int y = 0; y < ground.height(); ++y) {
            // The first pixel stands for its row. It must be opaque, and the others may differ
            // from it by 3 at most, summed over red, green and blue, which leaves room for
            // rounding only.
            const QRgb first = ground.pixel(0, y);
            EXPECT_EQ(qAlpha(first), 255) << height << " row " << y;
            for (int x = 1; x < ground.width(); ++x) {
                const QRgb p = ground.pixel(x, y);
                // An assertion, so that the test stops at the first bad pixel; the largest ground
                // has 640 x 1096 of them and would otherwise flood the output.
                ASSERT_LE(std::abs(qRed(p) - qRed(first)) + std::abs(qGreen(p) - qGreen(first)) +
                              std::abs(qBlue(p) - qBlue(first)),
                          3)
                    << height << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// Opens each page from the grid in turn. Every page is popped without animation before the next
// button is pressed, so that each press starts from the grid.
TEST(DeviceGrid, ButtonsOpenTheirPages) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.open();
    f.page->historybtnPress();
    kit::advance(600ms);
    EXPECT_TRUE(dynamic_cast<DeviceHistoryRecordViewController*>(f.stack->topViewController()));
    f.stack->popViewController(false);
    f.page->editbtnPress();
    kit::advance(600ms);
    auto* card = dynamic_cast<KsTransferEditPhotoVIewController*>(f.stack->topViewController());
    ASSERT_NE(card, nullptr);
    // The grid hands its nickname label to the card, so that a save there can change the text
    // here.
    EXPECT_EQ(card->lable, f.page->mNicknameLabel);
    f.stack->popViewController(false);
    f.page->movbtnPress();
    kit::advance(600ms);
    EXPECT_TRUE(dynamic_cast<TransferVideoSelectViewCtroller*>(f.stack->topViewController()));
    f.stack->popViewController(false);
    // No device was met, so the first tile is the guide tile, and tag 299 is its button.
    auto* guide = dynamic_cast<kit::Button*>(f.tiles().at(0)->viewWithTag(299));
    ASSERT_NE(guide, nullptr);
    guide->sendActions();
    kit::advance(600ms);
    auto* transferGuide = dynamic_cast<TransferGuideView*>(f.stack->topViewController());
    ASSERT_NE(transferGuide, nullptr);
    EXPECT_EQ(transferGuide->titleLayerTitleLabel->text(), QString::fromUtf8("如何传输"));
}

// Each device page's back button is the arrow at the bar's left with its
// word; on the pages pushed onto the stack it leads back.
TEST(DevicePages, EachBackButtonIsTheArrowWithItsWordAndLeadsBack) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.open();
    struct Case {
        const char* page;
        kit::Button* button;
        QString title;
        bool pops;
    };
    auto guide = std::make_shared<TransferGuideView>();
    auto videos = std::make_shared<TransferVideoSelectViewCtroller>(f.rerave);
    // A plain view and not a controller: it is put into the window instead of the stack, and
    // deleted by hand at the end.
    auto* connection = new DeviceGuideController();
    f.window->addSubview(connection);
    // The two pushed pages make their buttons when their view is loaded, hence the call of view()
    // before the button is read; without it the pointer would be taken too early.
    const Case cases[] = {
        {"device grid", f.page->mBackButton, "menu", true},
        {"transfer guide", (guide->view(), guide->mBackButton), QString::fromUtf8("返回"), true},
        {"video picker", (videos->view(), videos->mBackButton), QString::fromUtf8("返回"), true},
        {"connection guide", connection->mBackButton, QString::fromUtf8("返回"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_NE(c.button, nullptr);
        EXPECT_EQ(c.button->frame(), QRectF(6, 6, 61, 31));
        EXPECT_EQ(c.button->backgroundImage(), "bt_normal_back");
        EXPECT_EQ(c.button->backgroundImage(kit::ControlState::Highlighted), "bt_press_back");
        // The word is set off from the arrow by a leading space, which is part of the title.
        EXPECT_EQ(c.button->title(), " " + c.title);
        EXPECT_EQ(c.button->titleFont().pointSizeF(), kit::Fonts::system(14).pointSizeF());
    }
    for (const auto& page : {std::shared_ptr<kit::ViewController>(guide),
                             std::shared_ptr<kit::ViewController>(videos)}) {
        f.stack->pushViewController(page, false);
        kit::settle();
        // The height of the stack before the push, which the back button has to restore.
        const std::size_t below = f.stack->viewControllers().size() - 1;
        (page == guide ? guide->mBackButton : videos->mBackButton)->sendActions();
        kit::advance(600ms);
        EXPECT_EQ(f.stack->viewControllers().size(), below);
    }
    f.page->mBackButton->sendActions();
    kit::advance(600ms);
    // The grid itself has been popped, leaving the empty controller at the bottom.
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
    delete connection;
}

// The card the grid opens is no page of the side menu: its menu button, a
// right swipe and a save each lead back to the grid, which shows the saved
// nickname.
TEST(DeviceGrid, TheCardItOpensLeadsBackByItsButtonASwipeOrASave) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.open();
    enum class Way { MenuButton, Swipe, Save };
    // Each round opens a new card from the grid, as the one before has been popped.
    for (Way way : {Way::MenuButton, Way::Swipe, Way::Save}) {
        f.page->editbtnPress();
        kit::advance(600ms);
        auto* card = dynamic_cast<KsTransferEditPhotoVIewController*>(f.stack->topViewController());
        ASSERT_NE(card, nullptr);
        int announced = 0;
        // The work is counted and dropped. A save calls this once and the update packet once,
        // which makes the 2 expected below.
        card->runOnWorker = [&](std::function<void()>) { ++announced; };
        card->sendUpdatePacket = [&] { ++announced; };
        switch (way) {
            case Way::MenuButton:
                uitest::tap(*f.window, card->mMenuButton->frameInWindow().center());
                break;
            case Way::Swipe:
                uitest::drag(*f.window, {40, 400}, {220, 402});
                break;
            case Way::Save:
                // Twelve units with the apostrophe and the space, just within the length limit of
                // the field.
                card->mNameTextField->setText("Mira's phone");
                uitest::tap(*f.window, card->mSaveButton->frameInWindow().center());
                EXPECT_EQ(announced, 2);
                break;
        }
        kit::advance(600ms);
        EXPECT_EQ(f.stack->topViewController(), f.page.get()) << int(way);
    }
    // Checked on the label and in the settings: the label was passed to the card when it was
    // opened, and the other two ways changed neither.
    EXPECT_EQ(f.page->mNicknameLabel->text(), "Mira's phone");
    EXPECT_EQ(ks_common::getNickName(), "Mira's phone");
}

// Discovery type 1 is without Bluetooth and 2 is with it. Switching on asks first; switching off
// takes effect at once.
TEST(DeviceGrid, TheBluetoothSwitchAsksBeforeItChangesTheDiscovery) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.rerave->setDiscoverDeviceType(1);
    f.open();
    auto* label = dynamic_cast<kit::Label*>(f.page->mBluetoothButton->viewWithTag(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("连接蓝牙"));
    f.page->connectbtnPress();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    auto alert = KSAlertView::showing()[0];
    // The answers are handed to the page directly. 11 is the refusal and leaves the type at 1, 10
    // the consent and sets it to 2.
    f.page->KSAlertViewClickedButtonAtIndex(*alert, 11);
    EXPECT_EQ(f.rerave->getDiscoverDeviceType(), 1u);
    f.page->KSAlertViewClickedButtonAtIndex(*alert, 10);
    EXPECT_EQ(f.rerave->getDiscoverDeviceType(), 2u);
    EXPECT_EQ(label->text(), QString::fromUtf8("关闭蓝牙"));
    alert->hidden();
    // The type is 2 now, so the same press switches off, with no question and the label back to
    // its first text.
    f.page->connectbtnPress();
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(label->text(), QString::fromUtf8("连接蓝牙"));
}

// Runs the picker three times over the same folder: empty, then with one file and no conversation,
// then with a conversation waiting for the choice.
TEST(VideoPicker, ListsTheEnginesVideosAndHandsAChosenOneOn) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    auto files = TpFileManager::manager();
    auto folder = files->getReraveHomePathForType(1);
    // The folder is an optional, and everything below depends on it, so the test stops here if
    // there is none.
    ASSERT_TRUE(folder);
    TpFileManager::mkDir(folder);
    {
        auto picker = std::make_shared<TransferVideoSelectViewCtroller>(f.rerave);
        f.stack->pushViewController(picker, false);
        kit::settle();
        ASSERT_NE(picker->mEmptyLabel, nullptr);
        EXPECT_FALSE(picker->mEmptyLabel->isHidden());
        EXPECT_EQ(picker->mEmptyLabel->text(), QString::fromUtf8("没有找到视频"));
        f.stack->popViewController(false);
        kit::settle();
    }
    const std::string video = (fs::path(*folder) / "a-rather-long-name-of-a-clip.mov").string();
    // Text under a movie's name: no frame can be taken from it, so the row must fall back to the
    // standard picture.
    std::ofstream(video) << "not really a movie";
    // Without a conversation: the send-to-device list with that one file.
    auto picker = std::make_shared<TransferVideoSelectViewCtroller>(f.rerave);
    f.stack->pushViewController(picker, false);
    kit::settle();
    ASSERT_EQ(picker->mVieoList.size(), 1u);
    auto* cell =
        dynamic_cast<TransferVideoSelectViewTableViewCell*>(picker->mTableView->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->mVideoNameLabel->text(), "a-rather-long-name-of-a-clip.mov");
    EXPECT_EQ(cell->mVideoThumbnailView->imageName(), "icon_vod.png");
    // Called as the table would on a tap in row 0 of section 0.
    picker->didSelectRow(*picker->mTableView, {0, 0});
    kit::advance(600ms);
    auto* list = dynamic_cast<TransferSendListDevViewPlugController*>(f.stack->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->toSendFileList.mSendFileList, std::vector<std::string>{video});
    f.stack->popToRootViewController(false);
    kit::settle();
    // With a conversation: it is told, and the picker pops back to it.
    struct Conversation : kit::ViewController, ConversationScreen {
        void updataViewByDevice(std::shared_ptr<TpDevice>) override {}
        // Keeps the paths it is given, so that the test can see what the picker handed over.
        void sendFileWithPaths(const std::vector<std::string>& paths) override { sent = paths; }
        void sendFileWithDictionary(const SendDictionary*) override {}
        std::vector<std::string> sent;
    };
    auto conversation = std::make_shared<Conversation>();
    f.stack->pushViewController(conversation, false);
    auto second = std::make_shared<TransferVideoSelectViewCtroller>(f.rerave);
    // A plain pointer into an object that the shared pointer above keeps alive; it has to stay
    // valid until the row is chosen.
    second->interactionView = conversation.get();
    f.stack->pushViewController(second, false);
    kit::settle();
    second->didSelectRow(*second->mTableView, {0, 0});
    kit::advance(600ms);
    EXPECT_EQ(conversation->sent, std::vector<std::string>{video});
    EXPECT_EQ(f.stack->topViewController(), conversation.get());
    // The picker lets go of the conversation once the file is handed over.
    EXPECT_EQ(second->interactionView, nullptr);
}

TEST(VideoPicker, WithoutACameraRecordingSaysSo) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    auto picker = std::make_shared<TransferVideoSelectViewCtroller>(f.rerave);
    f.stack->pushViewController(picker, false);
    kit::settle();
    // The button's action, called directly. One alert with these texts is the whole answer.
    picker->OnTakePicClicked();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, QString::fromUtf8("设备不能拍摄"));
    EXPECT_EQ(KSAlertView::showing()[0]->mCancelTitle, QString::fromUtf8("确定"));
}

// The guide fills the screen at either height: the start button at the
// foot, the picture and the check box in the middle of what is left.
// The transfer guide's texts are drawn whole in the lines their frames
// give them (the first one, two lines, was cut after the second).
TEST(TransferGuide, EachTextShowsWholeInItsLines) {
    ShellFixture f;
    TransferGuideView guide;
    guide.view();
    int texts = 0;
    for (auto* v : guide.contentLayerView->subviews()) {
        auto* label = dynamic_cast<kit::Label*>(v);
        if (label == nullptr) {
            continue;
        }
        ++texts;
        // A second label with the same text, width and font but no limit on its lines (0) tells
        // the height the whole text needs.
        kit::Label whole(label->frame(), label->text());
        whole.setFont(label->font());
        whole.setNumberOfLines(0);
        const QSizeF needed = whole.sizeThatFits(QSizeF(label->frame().width(), 0));
        const double line = QFontMetricsF(label->font()).height();
        // The need is compared with the lines the label may use, rounded up to whole points, and
        // then with its frame. Either one being too small would cut the text.
        EXPECT_LE(needed.height(), std::ceil(line * label->numberOfLines()))
            << label->text().toStdString();
        EXPECT_LE(needed.height(), label->frame().height()) << label->text().toStdString();
    }
    // Guards the loop: with no label found it would pass without having checked anything.
    EXPECT_EQ(texts, 2);
}

TEST(DeviceGuide, FillsTheScreenAtBothHeights) {
    struct Case {
        double window, height, picture, start;
    };
    // The view is 20 lower than the window, and the start button ends 10 above its foot: 488 + 50
    // + 10 = 548 and 400 + 50 + 10 = 460. Of the 88 points between the two heights the picture
    // moves by half, from 60 to 104.
    for (const Case c : {Case{568, 548, 104, 488}, Case{480, 460, 60, 400}}) {
        ShellFixture f(c.window);
        QPointer<DeviceGuideController> guide = new DeviceGuideController();
        f.window->addSubview(guide);
        EXPECT_EQ(guide->frame(), QRectF(0, 0, 320, c.height));
        // The check box keeps its distance of 243 from the picture's top, so it lies at y = 347 or
        // 303.
        EXPECT_EQ(guide->mCheckBox->frame().y(), c.picture + 243);
        EXPECT_EQ(guide->mStartButton->frame(), QRectF(5, c.start, 310, 50));
        EXPECT_EQ(c.height - guide->mStartButton->frame().bottom(), 10);
        // Deleted while its window still exists, before the next round builds another.
        delete guide.data();
    }
}

TEST(DeviceGuide, TheCheckBoxStoresItsChoiceAndTheButtonsLeave) {
    ShellFixture f;
    // Counts the calls by which the guide asks its owner to leave the screen.
    struct Host : DeviceGuideControllerRequestSuperViewExitDelegate {
        void DeviceGuideControllerSuperViewExit() override { ++exits; }
        int exits = 0;
    } host;
    QPointer<DeviceGuideController> guide = new DeviceGuideController();
    guide->mDelegate = &host;
    f.window->addSubview(guide);
    guide->mCheckBox->sendActions();
    // Ticking the box stores "notEntry" and unticking it "entry", so the stored value always
    // follows the last press.
    EXPECT_EQ(BPSystem::getValueWithKey("DeviceGuideValue"), "notEntry");
    EXPECT_TRUE(guide->mCheckBox->isSelected());
    guide->mCheckBox->sendActions();
    EXPECT_EQ(BPSystem::getValueWithKey("DeviceGuideValue"), "entry");
    guide->mBackButton->sendActions();
    // The back button only tells the delegate; the guide is still there for the next press.
    EXPECT_EQ(host.exits, 1);
    guide->mStartButton->sendActions();
    kit::settle();
    // The QPointer turns null when the view is deleted. It is read after the settle, so that a
    // deletion put off to the event loop has been carried out.
    EXPECT_FALSE(guide);
}

}  // namespace
