/*
 * Shows the state of a paged list's last row as a line of text with a spinner beside it. The text
 * methods and the wait methods work on the same two views, and both final states also end the
 * wait.
 */
#include "ui/timeline/TimeLineMoreInfoCell.h"

#include "ui/kit/Fonts.h"

TimeLineMoreInfoCell::TimeLineMoreInfoCell(const std::string& reuseIdentifier)
    : kit::TableViewCell(reuseIdentifier) {
    setSelectionStyle(kit::SelectionStyle::None);
    mLabel = new kit::Label(QRectF(0, 0, 320, 50));
    mLabel->setTextAlignment(kit::TextAlignment::Center);
    mLabel->setFont(kit::Fonts::system(14));
    mLabel->setTextColor(QColor(76, 76, 76));
    contentView()->addSubview(mLabel);
    mIndicator = new kit::ActivityIndicator();
    mIndicator->setFrame(QRectF(70, 15, 20, 20));
    mIndicator->setHidden(true);
    contentView()->addSubview(mIndicator);
}

// Leaves the spinner alone; beginWait starts it separately.
void TimeLineMoreInfoCell::makeNormalUI() {
    mLabel->setText(QString::fromUtf8("正在加载中..."));
}

void TimeLineMoreInfoCell::makeNomoreUI() {
    mLabel->setText(QString::fromUtf8("没有更多可加载了"));
    endWait();
}

void TimeLineMoreInfoCell::makeBadKSUI() {
    mLabel->setText(QString::fromUtf8("加载失败，请稍后再试"));
    endWait();
}

void TimeLineMoreInfoCell::beginWait() {
    mWaiting = true;
    mIndicator->setHidden(false);
    mIndicator->startAnimating();
}

// Harmless without a beginWait before it, as the final states may call it at rest.
void TimeLineMoreInfoCell::endWait() {
    mWaiting = false;
    mIndicator->stopAnimating();
    mIndicator->setHidden(true);
}
