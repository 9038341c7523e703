/*
 * Shows alerts and bottom sheets as plain views over a dimmed backdrop that covers their window or
 * parent. Showing builds the buttons from the stored titles and puts the object in a static list,
 * which keeps it alive without another owner until it closes. A tap tells the delegate, then the
 * onClicked handler, and then closes; closing takes the object off the list and sends the delegate
 * the dismissal. Since showing calls shared_from_this, these objects have to be held by a
 * shared_ptr.
 */
#include "ui/kit/Alert.h"

#include <algorithm>

#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"

namespace kit {

namespace {

std::vector<std::shared_ptr<AlertView>>& liveAlerts() {
    static std::vector<std::shared_ptr<AlertView>> alerts;
    return alerts;
}

std::vector<std::shared_ptr<ActionSheet>>& liveSheets() {
    static std::vector<std::shared_ptr<ActionSheet>> sheets;
    return sheets;
}

Button* choiceButton(View* parent, const QRectF& frame, const QString& title, bool bold,
                     const QColor& colour) {
    auto* button = new Button(frame);
    button->setTitle(title);
    button->setTitleColor(colour);
    button->setTitleFont(bold ? Fonts::bold(17) : Fonts::system(17));
    button->setBackgroundColor(Qt::white);
    parent->addSubview(button);
    return button;
}

QString titleAt(const std::vector<QString>& titles, int index) {
    return index >= 0 && index < int(titles.size()) ? titles[std::size_t(index)] : QString();
}

}  // namespace

// ---- Alert

AlertView::AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
                     const QString& cancelButtonTitle, const std::vector<QString>& others)
    : mTitle(title), mMessage(message), mDelegate(delegate) {
    // Cancel comes first and takes index 0, so with a cancel title and two others the callbacks
    // report 0, 1 or 2.
    if (!cancelButtonTitle.isEmpty()) {
        mCancelIndex = 0;
        mTitles.push_back(cancelButtonTitle);
    }
    mTitles.insert(mTitles.end(), others.begin(), others.end());
}

AlertView::~AlertView() {
    // After close the pointer is null and this does nothing.
    delete mView.data();
}

// Returns the index that the callbacks will report for this button. Only show() turns titles into
// buttons, so one added while the alert is up does not appear on it.
int AlertView::addButtonWithTitle(const QString& title) {
    mTitles.push_back(title);
    return int(mTitles.size()) - 1;
}

QString AlertView::buttonTitleAtIndex(int index) const {
    return titleAt(mTitles, index);
}

// Buttons exist from show to close; outside that time the list is empty and the answer is null.
Button* AlertView::buttonAtIndex(int index) const {
    return index >= 0 && index < int(mButtons.size()) ? mButtons[std::size_t(index)] : nullptr;
}

std::vector<std::shared_ptr<AlertView>> AlertView::showing() {
    return liveAlerts();
}

void AlertView::show() {
    Window* window = Window::main();
    if (!window || mView) {
        return;
    }
    QSizeF size = window->size();
    mView = new View(QRectF(QPointF(0, 0), size));
    mView->setBackgroundColor(QColor(0, 0, 0, 102));
    mView->setUserInteractionEnabled(true);  // nothing below takes a touch
    const double width = 270;
    const double rowHeight = 44;
    double y = 18;
    // The panel starts without a height, which is known only after the texts have been measured
    // and the buttons placed.
    auto* panel = new View(QRectF((size.width() - width) / 2, 0, width, 0));
    panel->setBackgroundColor(QColor(242, 242, 242));
    mView->addSubview(panel);
    for (const auto& [text, bold] : {std::pair{mTitle, true}, std::pair{mMessage, false}}) {
        if (text.isEmpty()) {
            continue;
        }
        auto* label = new Label(QRectF(16, y, width - 32, 0), text);
        label->setFont(bold ? Fonts::bold(17) : Fonts::system(13));
        label->setTextAlignment(TextAlignment::Center);
        label->setNumberOfLines(0);
        label->setLineBreakMode(LineBreak::WordWrap);
        QSizeF need = label->sizeThatFits(QSizeF(width - 32, 1000));
        label->setFrame(QRectF(16, y, width - 32, need.height()));
        panel->addSubview(label);
        y += need.height() + 6;
    }
    y += 12;
    // Two buttons share a row (cancel on the left); otherwise one a row.
    int count = numberOfButtons();
    for (int i = 0; i < count; ++i) {
        // With two buttons the first is 134.5 wide and the second starts at 135, which leaves the
        // panel's grey showing as a thin divider.
        QRectF frame = count == 2
                           ? QRectF(i * width / 2, y, width / 2 - (i == 0 ? 0.5 : 0), rowHeight)
                           : QRectF(0, y + i * (rowHeight + 0.5), width, rowHeight);
        auto* button = choiceButton(panel, frame, mTitles[std::size_t(i)], i == mCancelIndex,
                                    QColor(0, 122, 255));
        button->addTarget([this, i](Button&) { clicked(i); });
        mButtons.push_back(button);
    }
    // With a title 20 high and no message, y is 18 + 20 + 6 + 12 = 56: two buttons make a panel of
    // 56 + 44 = 100, three make one of 56 + 3 * 44.5 = 189.5.
    double height = y + (count == 2 ? rowHeight : count * (rowHeight + 0.5));
    panel->setFrame(
        QRectF((size.width() - width) / 2, (size.height() - height) / 2, width, height));
    window->addSubview(mView);
    liveAlerts().push_back(shared_from_this());
}

void AlertView::clicked(int index) {
    auto self = shared_from_this();  // the delegate may drop its own reference
    if (mDelegate) {
        mDelegate->alertViewClickedButtonAtIndex(*this, index);
    }
    if (onClicked) {
        onClicked(*this, index);
    }
    // If a callback has already dismissed the alert, this returns at once, so the dismissal is not
    // reported twice.
    close(index);
}

// Closes without reporting a click: the delegate hears only of the dismissal.
void AlertView::dismissWithClickedButtonIndex(int index) {
    close(index);
}

void AlertView::close(int index) {
    if (!mView) {
        return;
    }
    // Taking the alert off the list may drop the last other reference, and members are still used
    // after that.
    auto self = shared_from_this();
    // The tapped button is still in its touch: the view goes afterwards.
    mView->setHidden(true);
    mView->deleteLater();
    // Cleared before the delegate is told, so that it may call show() again from the dismissal
    // callback.
    mView = nullptr;
    mButtons.clear();
    std::erase(liveAlerts(), self);
    if (mDelegate) {
        mDelegate->alertViewDidDismissWithButtonIndex(*this, index);
    }
}

// ---- Action sheet

ActionSheet::ActionSheet(const QString& title, ActionSheetDelegate* delegate,
                         const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                         const std::vector<QString>& others)
    : mTitle(title), mDelegate(delegate) {
    // The order fixes the indexes: destructive first, cancel last. With both and two others,
    // destructive is 0, the others are 1 and 2, and cancel is 3.
    if (!destructiveButtonTitle.isEmpty()) {
        mDestructiveIndex = 0;
        mTitles.push_back(destructiveButtonTitle);
    }
    mTitles.insert(mTitles.end(), others.begin(), others.end());
    if (!cancelButtonTitle.isEmpty()) {
        mCancelIndex = int(mTitles.size());
        mTitles.push_back(cancelButtonTitle);
    }
}

ActionSheet::~ActionSheet() {
    delete mView.data();
}

QString ActionSheet::buttonTitleAtIndex(int index) const {
    return titleAt(mTitles, index);
}

Button* ActionSheet::buttonAtIndex(int index) const {
    return index >= 0 && index < int(mButtons.size()) ? mButtons[std::size_t(index)] : nullptr;
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::showing() {
    return liveSheets();
}

void ActionSheet::showInView(View* parent) {
    if (!parent || mView) {
        return;
    }
    QSizeF size = parent->frame().size();
    mView = new View(QRectF(QPointF(0, 0), size));
    mView->setBackgroundColor(QColor(0, 0, 0, 102));
    mView->setUserInteractionEnabled(true);
    const double rowHeight = 44;
    const double gap = 6;
    double titleHeight = mTitle.isEmpty() ? 0 : 30;
    int count = numberOfButtons();
    // With a title and three buttons, one of them cancel, this is 30 + 132 + 6 + 8 = 176. The last
    // row ends at 168, and 8 points stay free below.
    double height = titleHeight + count * rowHeight + (mCancelIndex >= 0 ? gap : 0) + 8;
    auto* panel = new View(QRectF(0, size.height() - height, size.width(), height));
    panel->setBackgroundColor(QColor(230, 230, 230));
    mView->addSubview(panel);
    if (!mTitle.isEmpty()) {
        auto* label = new Label(QRectF(10, 4, size.width() - 20, 24), mTitle);
        label->setFont(Fonts::system(13));
        label->setTextColor(QColor(120, 120, 120));
        label->setTextAlignment(TextAlignment::Center);
        panel->addSubview(label);
    }
    double y = titleHeight;
    for (int i = 0; i < count; ++i) {
        // The gap sets cancel apart from the choices above it.
        if (i == mCancelIndex) {
            y += gap;
        }
        QColor colour = i == mDestructiveIndex ? QColor(255, 59, 48) : QColor(0, 122, 255);
        auto* button = choiceButton(panel, QRectF(8, y, size.width() - 16, rowHeight - 0.5),
                                    mTitles[std::size_t(i)], i == mCancelIndex, colour);
        button->addTarget([this, i](Button&) { clicked(i); });
        mButtons.push_back(button);
        y += rowHeight;
    }
    parent->addSubview(mView);
    liveSheets().push_back(shared_from_this());
}

void ActionSheet::clicked(int index) {
    auto self = shared_from_this();
    if (mDelegate) {
        mDelegate->actionSheetClickedButtonAtIndex(*this, index);
    }
    if (onClicked) {
        onClicked(*this, index);
    }
    close(index);
}

void ActionSheet::dismissWithClickedButtonIndex(int index) {
    close(index);
}

void ActionSheet::close(int index) {
    if (!mView) {
        return;
    }
    auto self = shared_from_this();
    mView->deleteLater();
    mView->setHidden(true);
    // From here a second close returns early. The buttons are forgotten too, because they go with
    // the deferred deletion of the view.
    mView = nullptr;
    mButtons.clear();
    std::erase(liveSheets(), self);
    if (mDelegate) {
        mDelegate->actionSheetDidDismissWithButtonIndex(*this, index);
    }
}

}  // namespace kit
