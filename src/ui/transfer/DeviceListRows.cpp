/*
 * Builds the table rows and section headers for the device lists and holds the small decisions
 * around them. cellForRow picks a row by section, and each kind of row starts from emptyRow, which
 * takes a reused cell or makes one, before its content is added. keptPeerList turns the registry's
 * answer into the optional list that cellForRow and ownDeviceTarget read, where an absent list
 * means the devices are unknown. refreshTick and showNotice keep no state here: the caller owns
 * the tick counter and the notice slot and passes them by reference.
 */
#include "ui/transfer/DeviceListRows.h"

#include <algorithm>

#include "peer/TpFileManager.h"
#include "peer/TpProxyDevice.h"
#include "platform/WifiNetwork.h"
#include "services/BPSystem.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"

using namespace kit;

namespace DeviceListRows {

namespace {

const QColor kLightGrey(200, 200, 200);

// A label at the origin, as wide as its text but within the box.
Label* fittedLabel(const QPointF& origin, const QSizeF& box, const QString& text,
                   const QFont& font) {
    // The label starts at the full box and sizeToFit may then grow it past the box, so both sides
    // are cut back afterwards. With a box 180 wide, text needing 240 ends at 180, while text
    // needing 70 keeps 70.
    auto* label = new Label(QRectF(origin, box));
    label->setFont(font);
    label->setText(text);
    label->setNumberOfLines(1);
    label->sizeToFit();
    QRectF f = label->frame();
    f.setWidth(std::min(f.width(), box.width()));
    f.setHeight(std::min(f.height(), box.height()));
    label->setFrame(f);
    return label;
}

// Draws a dark line with a light one directly under it, so the pair takes two units starting at y.
// Rows pass 43, filling 43 to 45 of the 45-high row; headers pass 22, filling 22 to 24 of 24.
void addLines(View* view, double width, double y) {
    auto* dark = new View(QRectF(0, y, width, 1));
    dark->setBackgroundColor(QColor(40, 40, 40));
    view->addSubview(dark);
    auto* light = new View(QRectF(0, y + 1, width, 1));
    light->setBackgroundColor(QColor(90, 90, 90));
    view->addSubview(light);
}

// One row: two separator lines at the bottom and the blue pattern while
// pressed or selected; its content is built anew each time it is shown.
class DeviceRowCell : public TableViewCell {
public:
    // The hotspot, device and empty rows share this one identifier, so a cell that showed one kind
    // can come back as another. That works only because prepareForReuse empties the content.
    static constexpr const char* kReuseIdentifier = "dev";
    explicit DeviceRowCell(double width) : TableViewCell(kReuseIdentifier) {
        setBackgroundColor(Qt::transparent);
        auto* selected = new View();
        selected->setBackgroundPattern("tr2_blue");
        setSelectedBackgroundView(selected);
        // The lines go on the cell itself, not on its content view, so they survive
        // prepareForReuse and are added just once per cell.
        addLines(this, width, 43);
    }
    // Removes what the last use put into the content view. The row functions only add views, so
    // without this a reused cell would show old labels and icons under the new ones.
    void prepareForReuse() override {
        for (View* child : contentView()->subviews()) {
            delete child;
        }
    }
};

}  // namespace

// An empty name gives "当前网络( 无 )"; the name "Home" gives "当前网络( Home )".
QString networkHeader(const std::string& ssid) {
    return QString::fromUtf8("当前网络( %1 )")
        .arg(ssid.empty() ? QString::fromUtf8("无") : QString::fromStdString(ssid));
}

View* header(int section, double width) {
    auto* view = new ImageView(QRectF(0, 0, width, kHeaderHeight), "tr2_table_separate.png");
    QString text;
    if (section == 0) {
        text = QString::fromUtf8("我的设备");
    } else if (section == 1) {
        text = QString::fromUtf8("Zandrovek热点");
    } else {
        // Any section other than 0 and 1 lands here. An unknown network name becomes an empty
        // string, which networkHeader shows as "无".
        text = networkHeader(platform::WifiNetwork::currentName().value_or(""));
    }
    auto* label = new Label(QRectF(10, 0, width - 20, 22), text);
    label->setFont(Fonts::system(14));
    label->setTextColor(kLightGrey);
    view->addSubview(label);
    addLines(view, width, 22);
    return view;
}

// The width is used only when a new cell is made, since a reused one keeps its separator lines as
// they are. One table should therefore pass the same width on each call.
TableViewCell* emptyRow(TableView& table, double width) {
    TableViewCell* cell = table.dequeueReusableCell(DeviceRowCell::kReuseIdentifier);
    return cell ? cell : new DeviceRowCell(width);
}

TableViewCell* hotspotRow(TableView& table, double width) {
    auto* cell = emptyRow(table, width);
    View* content = cell->contentView();
    content->addSubview(new ImageView(QRectF(10, 15, 29, 21), "tr2_hotpot.png"));
    auto* title = new Label(QRectF(60, 4, 150, 24), QString::fromUtf8("建立热点"));
    title->setFont(Fonts::font("HelveticaNeue", 15));
    title->setTextColor(kLightGrey);
    content->addSubview(title);
    auto* hint =
        new Label(QRectF(60, 26, 180, 20), QString::fromUtf8("你可以建立热点让朋友连接传输"));
    hint->setFont(Fonts::font("HelveticaNeue", 12));
    hint->setTextColor(Qt::gray);
    content->addSubview(hint);
    return cell;
}

// The name starts at 60 and the arrow at width - 30, so nameWidth must leave room between them. At
// width 270 the arrow starts at 240, exactly where a 180-wide name ends.
TableViewCell* deviceRow(TableView& table, const QString& name, const QImage& avatar,
                         double nameWidth, double width) {
    auto* cell = emptyRow(table, width);
    View* content = cell->contentView();
    auto* icon = new ImageView(QRectF(10, 4.5, 36, 36), "default_user_patrait.png");
    // A null image leaves the default portrait in place; callers pass one when they have no
    // avatar.
    if (!avatar.isNull()) {
        icon->setImage(avatar);
    }
    content->addSubview(icon);
    auto* label =
        fittedLabel(QPointF(60, 14), QSizeF(nameWidth, 26), name, Fonts::font("HelveticaNeue", 15));
    label->setTextColor(kLightGrey);
    content->addSubview(label);
    content->addSubview(new ImageView(QRectF(width - 30, 17, 9, 13), "tr2_arrow.png"));
    return cell;
}

TableViewCell* cellForRow(TableView& table, const IndexPath& path,
                          const std::optional<SupPeerList>& peers,
                          const std::vector<std::shared_ptr<TpProxyDevice>>& devices,
                          double width) {
    if (path.section == 1) {
        return hotspotRow(table, width);
    }
    if (path.section == 0) {
        // Covers both an unknown list and a row index past its end, which can happen when the
        // table asks for a row after the list has shrunk.
        if (!peers || path.row >= static_cast<int>(peers->size())) {
            return emptyRow(table, width);
        }
        const auto& entry = (*peers)[path.row];
        // An entry without its peer record still gets a full device row, only with an empty name,
        // so row numbers keep matching list positions.
        QString name = entry && entry->mSupUserPeer
                           ? kit::shownName(entry->mSupUserPeer->mDeviceName.value_or(""))
                           : QString();
        return deviceRow(table, name, {}, 180, width);
    }
    if (path.row >= static_cast<int>(devices.size())) {
        return emptyRow(table, width);
    }
    const auto& device = devices[path.row];
    QImage avatar;
    auto files = TpFileManager::manager();
    auto peerId = device->getPeerId();
    if (files && files->isAvatarExist(peerId)) {
        // A missing path or a file that cannot be loaded yields a null QImage, so deviceRow falls
        // back to the default portrait.
        avatar = QImage(QString::fromStdString(files->getAvatarPath(peerId).value_or("")));
    }
    return deviceRow(table, kit::shownName(device->getDeviceName().value_or("")), avatar,
                     150, width);
}

void showNotice(std::shared_ptr<KSAlertView>& slot, const QString& message,
                KSAlertViewDelegate* delegate, std::chrono::milliseconds shownFor,
                const void* owner) {
    if (slot) {
        slot->hidden();
    }
    slot = std::make_shared<KSAlertView>(QString::fromUtf8("提示"), message, delegate, QString(),
                                         QString());
    slot->show();
    // The timer holds the alert weakly, so it does not keep a replaced notice alive. The slot is
    // held by plain address and must stay valid until the timer has run or been cancelled.
    std::weak_ptr<KSAlertView> shown = slot;
    auto* held = &slot;
    kit::performAfter(
        shownFor,
        [held, shown] {
            auto alert = shown.lock();
            if (alert) {
                alert->hidden();
            }
            // Clears the slot only if it still holds this alert. With a time of 2 s, notice A at 0
            // s and B at 1 s, A's timer at 2 s leaves B in the slot, and B's own timer clears it
            // at 3 s.
            if (alert && alert == *held) {
                held->reset();
            }
        },
        owner);
}

// A successful answer with no peers returns an empty list, not nullopt, so callers can tell "no
// devices" from "no usable answer".
std::optional<SupPeerList> keptPeerList(int result, const SupPeerList& peers) {
    if (result == 0 || result == 200) {
        return peers;
    }
    return std::nullopt;
}

void refreshTick(int& ticks, int everyTicks, SupPeerRequests& requests, kit::TableView* table) {
    // With everyTicks at 60, calls 1 to 59 only reload and call 60 also asks. The counter restarts
    // even when nobody is signed in, so the next chance comes a full period later.
    if (++ticks >= everyTicks) {
        if (BPSystem::isLoged()) {
            requests.getSupPeerList();
        }
        ticks = 0;
    }
    if (table != nullptr) {
        table->reloadData();
    }
}

std::optional<kit::IndexPath> ownDeviceTarget(
    int row, const std::optional<SupPeerList>& peers,
    const std::vector<std::shared_ptr<TpProxyDevice>>& devices) {
    if (!peers || row < 0 || row >= static_cast<int>(peers->size())) {
        return std::nullopt;
    }
    const auto& entry = (*peers)[std::size_t(row)];
    // A missing entry, record or id all become an empty string, which keeps the loop below from
    // running. Otherwise it would match a nearby device that has no id either.
    const std::string peerId =
        entry && entry->mSupUserPeer ? entry->mSupUserPeer->mPeerId.value_or("") : std::string();
    // The first match wins. If the tapped device has id "p7" and the nearby ids are "p3", "p7",
    // the result is section 2, row 1; without a match the tap stays on its own row in section 0.
    for (std::size_t i = 0; i < devices.size() && !peerId.empty(); ++i) {
        if (devices[i]->getPeerId().value_or("") == peerId) {
            return kit::IndexPath{2, static_cast<int>(i)};
        }
    }
    return kit::IndexPath{0, row};
}

}  // namespace DeviceListRows
