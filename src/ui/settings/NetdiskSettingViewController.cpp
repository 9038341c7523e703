/*
 * Builds a table of two groups of three rows from values that other objects hold: the feed box's
 * totals, the stored network preference and the size of the cache. A reload reads those values
 * anew, so the notifications for a network change and for new totals need do no more than reload.
 * Taps open the network page, the purchase page or sign-in, or ask before the cache is cleared.
 * The clearing is left to KsFileManager, whose answer in onCompletedWithStatus() removes the cover
 * and rebuilds the figures.
 */
#include "ui/settings/NetdiskSettingViewController.h"

#include "cloud/CloudNotifications.h"
#include "cloud/box/BpFeedBox.h"
#include "common/BpFileManager.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/settings/SetNetworkViewController.h"
#include "ui/settings/SettingBugNexBoxServicePage.h"
#include "ui/settings/SettingsLook.h"
#include "ui/shell/ScreenOpener.h"

// The notification callbacks capture this as a raw pointer, and the alert may outlive the page.
// Both ties are cut here, as a later notification or button press would otherwise reach a page
// that is gone.
NetdiskSettingViewController::~NetdiskSettingViewController() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
}

void NetdiskSettingViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("网盘设置"));
    settings_look::styleTitle(*this);
    // The offset leaves equal space above and below a height of 37: a title layer 45 high gives
    // (45 - 37) / 2 = 4.
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { onBackBtnClick(); });
    // The page is passed twice because it is both the table's data source and its delegate.
    mTableView = settings_look::makeGroupedTable(*this, this, this);
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kNetworkChangeNotify, nullptr, [this](const auto&) { netTypeChange(); }, this));
    // New totals (a purchase asks for the account's figures again) show at
    // once, as on the drive's account view; nothing more is asked of the
    // service.
    mObservers.push_back(center.addObserver(
        kPondrelDataInfoUpdatedNotification, nullptr, [this](const auto&) { pondrelInfoChange(); },
        this));
    mTableView->reloadData();
}

double NetdiskSettingViewController::heightForHeader(kit::TableView&, int) {
    return settings_look::kGroupGap;
}

QString NetdiskSettingViewController::figure(std::uint64_t bytes) {
    // The formatter may give no text; the figure is then empty, and usedOfTotal() with both
    // figures empty returns just "/".
    auto text = KsFileManager::formattedFileSize(bytes);
    return text ? QString::fromStdString(*text) : QString();
}

QString NetdiskSettingViewController::usedOfTotal(std::uint64_t used, std::uint64_t total) {
    return figure(used) + "/" + figure(total);
}

kit::TableViewCell* NetdiskSettingViewController::cellForRow(kit::TableView& table,
                                                             const kit::IndexPath& path) {
    static const char* const kTexts[2][3] = {{"网盘流量", "网盘空间", "允许传输的网络"},
                                             {"购买流量", "缓存使用空间", "清除缓存"}};
    // Keeps the indexes inside kTexts: section 5, row 7 would be read as section 1, row 2.
    const int section = std::clamp(path.section, 0, 1);
    const int row = std::clamp(path.row, 0, 2);
    auto* cell = settings_look::freshCell(table, path, 40, QString::fromUtf8(kTexts[section][row]));
    auto& box = BpFeedBox::instance();
    // Section and row make one key: section 1, row 1 gives 11, the cache row.
    switch (section * 10 + row) {
        case 0:
            mTrafficLabel = settings_look::addFigure(
                *cell, 40, usedOfTotal(box.getUsedBandwidth(), box.getAllBandwidth()));
            break;
        case 1:
            mSpaceLabel = settings_look::addFigure(
                *cell, 40, usedOfTotal(box.getUsedSpace(), box.getAllSpace()));
            break;
        case 2: {
            // Type 0 reads as Wi-Fi and every other value as all networks, in line with
            // netTypeOfRow() of the network page.
            auto* net = new kit::Label(
                QRectF(200, -4, 80, 40),
                QString::fromUtf8(BPSystem::getCurNetType() == 0 ? "WIFI网络" : "所有网络"));
            net->setTag(kNetTypeLabelTag);
            net->setFont(kit::Fonts::system(14));
            net->setTextColor(settings_look::rowGrey());
            net->setUserInteractionEnabled(false);
            cell->contentView()->addSubview(net);
            settings_look::addDisclosure(*cell, 40);
            break;
        }
        case 10:
            settings_look::addDisclosure(*cell, 40);
            break;
        case 11:
            // The size is asked for again at each build of this row, so the reload after a
            // clearing shows what is left.
            mCacheLabel =
                settings_look::addFigure(*cell, 40, figure(BpFileManager().getCacheSize()));
            break;
        // Key 12, the clearing, gets neither a figure nor an arrow: its tap asks a question and
        // opens no page.
        default:
            break;
    }
    return cell;
}

void NetdiskSettingViewController::didSelectRow(kit::TableView& table, const kit::IndexPath& path) {
    table.deselectRow(path, false);
    auto* nav = navigationController();
    if (path.section == 0 && path.row == 2) {
        if (nav) {
            nav->pushViewController(std::make_shared<SetNetworkViewController>(), true);
        }
    } else if (path.section == 1 && path.row == 0) {
        if (!nav) {
            return;
        }
        // The purchase report carries the member's user id, so a user who is not signed in is led
        // to the sign-in page instead.
        if (BPSystem::isLoged()) {
            nav->pushViewController(std::make_shared<SettingBugNexBoxServicePage>(), true);
        } else if (auto* opener = ScreenOpener::current()) {
            opener->openSignIn(*nav, 0);
        }
    } else if (path.section == 1 && path.row == 2) {
        // A new tap replaces the alert. The earlier one loses its delegate first, so that a late
        // press on it starts no clearing.
        if (mAlert) {
            mAlert->mDelegate = nullptr;
        }
        mAlert =
            std::make_shared<KSAlertView>(QString(), QString::fromUtf8("是否清空缓存"), this,
                                          QString::fromUtf8("取消"), QString::fromUtf8("确定"));
        mAlert->setTag(kClearCacheAlertTag);
        mAlert->show();
    }
}

void NetdiskSettingViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() != kClearCacheAlertTag || index != KSAlertView::kConfirmIndex) {
        return;
    }
    // The cover stays until the cleaner answers. A second confirmation in the meantime finds it in
    // place, so two covers never lie on top of each other.
    if (!mModelview) {
        mModelview = new kit::View(QRectF(0, 0, 320, 460));
        mModelview->setBackgroundColor(Qt::transparent);
        mModelview->addSubview(new kit::ImageView(QRectF(0, 0, 320, 155), "download_bg.png"));
        auto* label =
            new kit::Label(QRectF(40, 34, 240, 40), QString::fromUtf8("正在清除缓存文件，请稍候"));
        label->setTextColor(Qt::white);
        label->setFont(kit::Fonts::system(16));
        mModelview->addSubview(label);
        view()->addSubview(mModelview);
    }
    // The page stays alive until the cleaner answers.
    auto self = std::dynamic_pointer_cast<NetdiskSettingViewController>(shared_from_this());
    // The listener pointer shares the ownership count of self while pointing at its
    // KsCleanerListener base, so holding the listener holds the whole page.
    KsFileManager::clearCacheWithListener(std::shared_ptr<KsCleanerListener>(self, self.get()));
}

void NetdiskSettingViewController::onCompletedWithStatus(int) {
    // Whatever the status: the user is not told how it went.
    if (mModelview) {
        // Taken out of the view tree before it is deleted; the null afterwards lets the next
        // clearing build a new cover.
        mModelview->removeFromSuperview();
        delete mModelview;
        mModelview = nullptr;
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

void NetdiskSettingViewController::pondrelInfoChange() {
    if (mTableView) {
        mTableView->reloadData();
    }
}

void NetdiskSettingViewController::netTypeChange() {
    if (mTableView) {
        mTableView->reloadData();
    }
}

void NetdiskSettingViewController::onBackBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
