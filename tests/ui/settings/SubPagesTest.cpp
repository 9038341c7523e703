/*
 * Opens the pages that lie below the settings page (sound, network choice and the drive page),
 * works their rows and checks texts, stored values and where the navigation ends up. Most are
 * pushed directly over the settings page; the network and purchase pages are reached by tapping
 * rows of the drive page, as in use. What a page shows depends on values held outside it, so tests
 * set those before opening it. A network choice is followed from the tap to the notice, the
 * current type and the label on the drive page underneath.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "platform/UserDefaults.h"
#include "support/OwnNetwork.h"
#include "ui/settings/NetdiskSettingViewController.h"
#include "ui/settings/SetNetworkViewController.h"
#include "ui/settings/SettingBugNexBoxServicePage.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/SoundSettingViewController.h"

using settings_testing::SettingsFixture;
using namespace std::chrono_literals;

namespace {

class SubPagesTest : public SettingsFixture {
protected:
    // Looks through the direct subviews of the cell itself, not its content view, and returns the
    // first switch. A row without a cell gives an empty list, so the result is null, as it is for
    // a cell without a switch.
    static kit::Switch* switchIn(kit::TableView& table, const kit::IndexPath& path) {
        auto* cell = table.cellForRow(path);
        for (auto* v : cell ? cell->subviews() : std::vector<kit::View*>{}) {
            if (auto* s = dynamic_cast<kit::Switch*>(v)) {
                return s;
            }
        }
        return nullptr;
    }
    // The label is found by its tag inside the content view of the third row. A missing cell or
    // label gives an empty text, so the caller's comparison fails instead of the helper crashing.
    static QString netLabel(NetdiskSettingViewController& page) {
        auto* cell = page.mTableView->cellForRow({0, 2});
        auto* label = dynamic_cast<kit::Label*>(
            cell ? cell->contentView()->viewWithTag(NetdiskSettingViewController::kNetTypeLabelTag)
                 : nullptr);
        return label ? label->text() : QString();
    }
    // Which of the network page's rows carries the tick.
    static std::vector<bool> ticks(SetNetworkViewController& page) {
        // One entry for each of the two rows, in order: {false, true} means that only the second
        // is ticked. Both rows must have a cell when this is called.
        std::vector<bool> out;
        for (int row = 0; row < 2; ++row) {
            bool ticked = false;
            for (auto* v : page.mTableView->cellForRow({0, row})->contentView()->subviews()) {
                auto* image = dynamic_cast<kit::ImageView*>(v);
                // Keeps a tick already found, since a later subview of the same row would
                // otherwise reset it.
                ticked = ticked || (image && image->imageName() == "guide_check_select");
            }
            out.push_back(ticked);
        }
        return out;
    }
};

TEST_F(SubPagesTest, SoundSwitchesShowOnlyAStoredOneAsOnAndStoreWhatIsTurned) {
    struct Case {
        std::optional<const char*> stored;
        bool on;
    };
    // Only "1" is on here; nothing stored means off, unlike the transfer switch of the settings
    // page. "yes" has to stay last, because the steps after the loop start from it.
    const Case cases[] = {{std::nullopt, false}, {"0", false}, {"1", true}, {"yes", false}};
    for (const auto& c : cases) {
        for (const char* key : {"userTransferFinishTypeName", "userVibrateTypeName"}) {
            if (c.stored) {
                platform::UserDefaults::standard().setString(key, *c.stored);
            } else {
                platform::UserDefaults::standard().removeObject(key);
            }
        }
        auto page = open<SoundSettingViewController>();
        EXPECT_EQ(text(*page->mTableView, {0, 0}), QString::fromUtf8("传输完成声音"));
        EXPECT_EQ(text(*page->mTableView, {1, 0}), QString::fromUtf8("收到接收请求时震动"));
        auto* finish = switchIn(*page->mTableView, {0, 0});
        auto* vibrate = switchIn(*page->mTableView, {1, 0});
        ASSERT_TRUE(finish && vibrate);
        // Both keys hold the same value in each case, so equal states cannot tell the switches
        // apart; their tags do.
        EXPECT_EQ(finish->tag(), SoundSettingViewController::kFinishSoundTag);
        EXPECT_EQ(vibrate->tag(), SoundSettingViewController::kVibrateTag);
        EXPECT_EQ(finish->isOn(), c.on) << c.stored.value_or("none");
        EXPECT_EQ(vibrate->isOn(), c.on) << c.stored.value_or("none");
        nav->popViewController(false);
        pass();
    }
    auto page = open<SoundSettingViewController>();
    tap(switchIn(*page->mTableView, {0, 0}));
    EXPECT_EQ(ks_common::getTransferFinishType(), std::optional<std::string>("1"));
    // Still the "yes" left by the loop: turning the first switch must not write the other one's
    // key.
    EXPECT_EQ(ks_common::getVibrateType(), std::optional<std::string>("yes"));
    tap(switchIn(*page->mTableView, {1, 0}));
    EXPECT_EQ(ks_common::getVibrateType(), std::optional<std::string>("1"));
    tap(switchIn(*page->mTableView, {0, 0}));
    EXPECT_EQ(ks_common::getTransferFinishType(), std::optional<std::string>("0"));
    tap(page->mBackButton);
    pass();
    EXPECT_EQ(nav->topViewController(), root.get());
}

TEST_F(SubPagesTest, OnFirstUseTheNetworkIsWifiOnlyAndAChangeShowsOnTheDrivePage) {
    // Removed before the page opens, because a stored choice would take the place of the default.
    platform::UserDefaults::standard().removeObject("networkType");
    auto drive = open<NetdiskSettingViewController>();
    EXPECT_EQ(netLabel(*drive), QString::fromUtf8("WIFI网络"));
    // The default is not just shown; it has been stored by the time the page stands.
    EXPECT_EQ(BPSystem::getValueWithKey("networkType"), std::optional<std::string>("WIFI"));
    tapRow(*drive->mTableView, {0, 2});
    pass();
    auto* network = dynamic_cast<SetNetworkViewController*>(nav->topViewController());
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(text(*network->mTableView, {0, 0}), QString::fromUtf8("所有网络"));
    EXPECT_EQ(text(*network->mTableView, {0, 1}), QString::fromUtf8("仅Wifi网络"));
    EXPECT_EQ(ticks(*network), (std::vector<bool>{false, true}));

    int changes = 0;
    // Counts into a local, so the observer is removed by hand below while that local still exists.
    // The count stays 0 when the current row is tapped and becomes 1 on a real change.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "k_Message_Network_Change_Notify", nullptr, [&](const auto&) { ++changes; });
    tapRow(*network->mTableView, {0, 1});  // the current one: nothing
    EXPECT_EQ(changes, 0);
    tapRow(*network->mTableView, {0, 0});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(BPSystem::getCurNetType(), 1);
    EXPECT_EQ(ticks(*network), (std::vector<bool>{true, false}));
    platform::NotificationCenter::defaultCenter().removeObserver(id);

    tap(network->mBackButton);
    pass();
    EXPECT_EQ(nav->topViewController(), drive.get());
    // The same drive page that was opened at the start, not a new one, now shows the choice.
    EXPECT_EQ(netLabel(*drive), QString::fromUtf8("所有网络"));
}

TEST_F(SubPagesTest, TheDrivePageShowsTheHeldFiguresAsUsedOverTotal) {
    signIn();
    // The figures are written into the object the cloud client holds, before the page opens. 512
    // is under 1024 and stays in bytes without a decimal, 1536 / 1024 gives 1.5K, and 10 times
    // 2^30 gives 10.0G.
    auto pondrel = BpFeedBox::instance().getPondrel();
    pondrel->mUsedBandwidth = 512;
    // The suffix is needed: 10 shifted left by 30 does not fit in a 32-bit int.
    pondrel->mTotalBandwidth = 10ull << 30;
    pondrel->mUsedSize = 1536;
    pondrel->mAllSize = 5ull << 30;
    auto drive = open<NetdiskSettingViewController>();
    const char* texts[2][3] = {{"网盘流量", "网盘空间", "允许传输的网络"},
                               {"购买流量", "缓存使用空间", "清除缓存"}};
    for (int s = 0; s < 2; ++s) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(text(*drive->mTableView, {s, r}), QString::fromUtf8(texts[s][r]));
        }
    }
    EXPECT_EQ(drive->mTrafficLabel->text(), QString("512B/10.0G"));
    EXPECT_EQ(drive->mSpaceLabel->text(), QString("1.5K/5.0G"));
    EXPECT_EQ(drive->mTrafficLabel->textAlignment(), kit::TextAlignment::Right);
    EXPECT_EQ(drive->mTrafficLabel->frame().size(), QSizeF(100, 30));
}

TEST_F(SubPagesTest, ThePurchaseRowLeadsToThePurchaseOnlyWhenSignedIn) {
    auto drive = open<NetdiskSettingViewController>();
    tapRow(*drive->mTableView, {1, 0});
    pass();
    EXPECT_NE(std::string(typeid(*nav->topViewController()).name()).find("NetBoxLogin"),
              std::string::npos);
    nav->popViewController(false);
    pass();
    signIn();
    // The same page is tapped again without being reopened, so the row must decide at the tap
    // whether a member is signed in.
    tapRow(*drive->mTableView, {1, 0});
    pass();
    EXPECT_NE(dynamic_cast<SettingBugNexBoxServicePage*>(nav->topViewController()), nullptr);
}

TEST_F(SubPagesTest, ClearingTheCacheCoversThePageThenShowsTheSizeLeft) {
    SKIP_WITHOUT_OWN_NETWORK();
    auto cache = std::filesystem::path(BpFileManager::manager()->rootDir());
    std::filesystem::create_directories(cache / "Thumb");
    // 3000 / 1024 is about 2.93, shown as 2.9K. The exact text also relies on the cache holding
    // next to nothing else.
    std::ofstream(cache / "Thumb" / "a.jpg") << std::string(3000, 'x');
    auto drive = open<NetdiskSettingViewController>();
    EXPECT_EQ(drive->mCacheLabel->text(), QString("2.9K"));

    tapRow(*drive->mTableView, {1, 2});
    auto alert = lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->mTitle, QString());
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("是否清空缓存"));
    answer(alert, KSAlertView::kCancelIndex);
    EXPECT_EQ(drive->mModelview, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache / "Thumb" / "a.jpg"));

    // Answered to the page itself: a tap turns the run loop, and the
    // cleaner may have answered before the tap returns.
    tapRow(*drive->mTableView, {1, 2});
    auto confirm = lastAlert();
    ASSERT_TRUE(confirm);
    drive->KSAlertViewClickedButtonAtIndex(*confirm, KSAlertView::kConfirmIndex);
    // Taken down by hand, since no button of it was tapped.
    confirm->hidden();
    ASSERT_NE(drive->mModelview, nullptr);
    EXPECT_EQ(drive->mModelview->frame(), QRectF(0, 0, 320, 460));
    // The page drops its cover when the cleaning is done, which makes the null pointer the sign to
    // wait for.
    ASSERT_TRUE(waitFor([&] { return drive->mModelview == nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(cache / "Thumb" / "a.jpg"));
    // Worked out from the size measured now, since something may remain in the cache. If the size
    // cannot be put into words, "?" makes the comparison fail.
    EXPECT_EQ(drive->mCacheLabel->text(),
              QString::fromStdString(
                  KsFileManager::formattedFileSize(BpFileManager().getCacheSize()).value_or("?")));
    // The old figure is ruled out separately, so a label that was never refreshed cannot pass.
    EXPECT_NE(drive->mCacheLabel->text(), QString("2.9K"));
}

}  // namespace
