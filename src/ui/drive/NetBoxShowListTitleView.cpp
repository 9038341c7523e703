/*
 * Draws a panel with the user's name and two gauges, for the drive's space and its traffic, and
 * hides on a tap. makeUI builds the fixed parts, subscribes to two notifications and fills the
 * panel through updatePondrelInfo, which each notification runs again. The figures are read from
 * BpFeedBox on every update and not stored here. makeUI has to run first, since updatePondrelInfo
 * uses the title label unchecked.
 */
#include "ui/drive/NetBoxShowListTitleView.h"

#include "cloud/CloudNotifications.h"
#include "cloud/box/BpFeedBox.h"
#include "common/ks_common.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"

using namespace kit;

namespace {

Label* netBoxTitleViewLabel(const QRectF& frame, double fontSize) {
    auto* label = new Label(frame);
    label->setTextColor(Qt::white);
    label->setBackgroundColor(Qt::transparent);
    // A size of 0 keeps the label's default font, as the title does.
    if (fontSize > 0) {
        label->setFont(Fonts::system(fontSize));
    }
    return label;
}

// Turns a centre into a frame: 223 by 20 around (160, 124) starts at (48.5, 114).
QRectF netBoxTitleViewCentred(double width, double height, double cx, double cy) {
    return {cx - width / 2, cy - height / 2, width, height};
}

// The byte count with its unit in bytes: "1000B", "1.5KB".
QString netBoxTitleViewSize(std::uint64_t bytes) {
    return QString::fromStdString(ks_common::formatFileSizeToString(bytes).value_or("(null)"));
}

}  // namespace

NetBoxShowListTitleView::NetBoxShowListTitleView(const QRectF& frame) : View(frame) {}

NetBoxShowListTitleView::~NetBoxShowListTitleView() {
    // The observer callbacks capture this, so they must not outlast the view.
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
}

void NetBoxShowListTitleView::makeUI() {
    setBackgroundColor(Qt::transparent);
    auto* panel = new ImageView(QRectF(23, 37, 274, 183), "titleview_bg.png");
    panel->setUserInteractionEnabled(false);
    addSubview(panel);
    mTitleLabel = netBoxTitleViewLabel(QRectF(48, 48, 224, 30), 0);
    addSubview(mTitleLabel);
    mSpaceLabel = netBoxTitleViewLabel(netBoxTitleViewCentred(224, 20, 160, 98), 14);
    addSubview(mSpaceLabel);
    auto* spaceFrame =
        new ImageView(netBoxTitleViewCentred(223, 20, 160, 124), "titleview_progress_bg.png");
    spaceFrame->setUserInteractionEnabled(false);
    addSubview(spaceFrame);
    mFlowLabel = netBoxTitleViewLabel(netBoxTitleViewCentred(224, 20, 160, 160), 14);
    addSubview(mFlowLabel);
    auto* flowFrame =
        new ImageView(netBoxTitleViewCentred(223, 20, 160, 187), "titleview_progress_bg.png");
    flowFrame->setUserInteractionEnabled(false);
    addSubview(flowFrame);
    addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this](auto&) { clickTap(); }));
    auto& center = platform::NotificationCenter::defaultCenter();
    // A login can change the name in the title, and a data update the figures; both refresh the
    // whole panel.
    for (const char* name : {kPondrelDataInfoUpdatedNotification, kLoginSucceedMessage}) {
        mObservers.push_back(center.addObserver(
            name, nullptr, [this](const auto&) { updatePondrelInfo(); }, this));
    }
    // Fills the panel at once instead of waiting for the first notification.
    updatePondrelInfo();
}

void NetBoxShowListTitleView::updatePondrelInfo() {
    mTitleLabel->setText(
        QString::fromUtf8("%1的网盘")
            .arg(QString::fromStdString(BPSystem::getUserId().value_or("(null)"))));
    auto& box = BpFeedBox::instance();
    // Describes one gauge, so that a single loop serves both. bar points to the member that holds
    // the progress view, which lets the loop create the view and keep it there.
    struct Gauge {
        std::uint64_t total;
        std::uint64_t used;
        Label* label;
        ResizableImageView** bar;
        const char* format;
        double y;
    };
    Gauge gauges[] = {
        {box.getAllSpace(), box.getUsedSpace(), mSpaceLabel, &mSpaceProgressView,
         "网盘空间 %1 / %2", 115.5},
        {box.getAllBandwidth(), box.getUsedBandwidth(), mFlowLabel, &mFlowProgressView,
         "网盘流量 %1 / %2", 178.5},
    };
    for (auto& g : gauges) {
        // A total of 0 would mean a division by zero below. The gauge is skipped and keeps the
        // text and bar it had.
        if (g.label == nullptr || g.total == 0) {
            continue;
        }
        g.label->setText(QString::fromUtf8(g.format).arg(netBoxTitleViewSize(g.used),
                                                         netBoxTitleViewSize(g.total)));
        // Computed in single precision like the rest of the drawing; a use
        // beyond the quota draws a bar beyond the frame.
        float width = static_cast<float>(g.used) / static_cast<float>(g.total) * 220.0f;
        // A full quota is 220 points wide, from 50 to 270, which leaves 1.5 points to the
        // background at either end. Half the quota gives 110 points.
        QRectF frame(50, g.y, width, 19);
        // The bar is made on the first update with a known total; later ones only move its frame.
        if (*g.bar == nullptr) {
            *g.bar = ImageUtility::ResizableImage("titleview_progress.png", QMarginsF(2, 2, 2, 2),
                                                  frame);
            (*g.bar)->setUserInteractionEnabled(false);
        }
        (*g.bar)->setFrame(frame);
        addSubview(*g.bar);
    }
}

// The view is hidden, not removed, so its observers go on refreshing it and it is up to date when
// shown again.
void NetBoxShowListTitleView::clickTap() {
    setHidden(true);
    if (mDelegate != nullptr) {
        mDelegate->titleViewDidHidden();
    }
}
