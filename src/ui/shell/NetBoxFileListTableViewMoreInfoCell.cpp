/*
 * Builds the row's views on demand and switches its state. Each of the three make calls goes
 * through build, which creates the label once, and then swaps the text. The spinner runs
 * separately: beginWait and endWait turn it on and off, and mWaiting makes a repeated call of
 * either one harmless.
 */
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"

#include "ui/kit/Fonts.h"

using namespace kit;

NetBoxFileListTableViewMoreInfoCell::NetBoxFileListTableViewMoreInfoCell(
    const std::string& reuseIdentifier)
    : TableViewCell(reuseIdentifier) {
    setBackgroundColor(Qt::transparent);
}

NetBoxFileListTableViewMoreInfoCell::~NetBoxFileListTableViewMoreInfoCell() {
    // The spinner is null if no wait ever began.
    if (mActivityIndicatorView != nullptr && mActivityIndicatorView->isAnimating()) {
        mActivityIndicatorView->stopAnimating();
    }
}

void NetBoxFileListTableViewMoreInfoCell::build(bool withLine) {
    // mLabel doubles as the mark that the row is built, so changing state repeatedly never adds
    // the subviews twice.
    if (mLabel == nullptr) {
        setSelectionStyle(SelectionStyle::None);
        if (withLine) {
            mLine = new View(QRectF(6, 308, 320, 1));
            mLine->setBackgroundColor(Qt::white);
            contentView()->addSubview(mLine);
        }
        mLabel = new Label(QRectF(0, 10, 320, 30));
        mLabel->setBackgroundColor(Qt::transparent);
        mLabel->setAlpha(0.5);
        mLabel->setFont(Fonts::system(14));
        mLabel->setTextAlignment(TextAlignment::Center);
        contentView()->addSubview(mLabel);
    }
}

void NetBoxFileListTableViewMoreInfoCell::makeNormalUI() {
    build(false);
    mLabel->setText(QString::fromUtf8(kNormalText));
}

void NetBoxFileListTableViewMoreInfoCell::makeNomoreUI() {
    build(true);
    mLabel->setText(QString::fromUtf8(kNomoreText));
}

void NetBoxFileListTableViewMoreInfoCell::makeBadKSUI() {
    build(true);
    mLabel->setText(QString::fromUtf8(kBadText));
}

void NetBoxFileListTableViewMoreInfoCell::beginWait() {
    if (mWaiting) {
        return;
    }
    mWaiting = true;
    // Made on the first wait and reused by later ones. Its centre at y 25 is the label's vertical
    // middle: 10 + 30 / 2.
    if (mActivityIndicatorView == nullptr) {
        mActivityIndicatorView = new ActivityIndicator(ActivityIndicator::Style::Gray);
        mActivityIndicatorView->setCenter(QPointF(80, 25));
        contentView()->addSubview(mActivityIndicatorView);
    }
    mActivityIndicatorView->setHidden(false);
    mActivityIndicatorView->startAnimating();
}

void NetBoxFileListTableViewMoreInfoCell::endWait() {
    if (!mWaiting) {
        return;
    }
    mWaiting = false;
    // Needs no null check: mWaiting turns true only in beginWait, which has made the spinner by
    // then.
    mActivityIndicatorView->stopAnimating();
}
