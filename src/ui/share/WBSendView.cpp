#include "ui/share/WBSendView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Image.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/share/WBAuthorizeWebView.h"
#include "ui/share/WBFloatingPanel.h"
#include "ui/share/WBIsDeviceIPad.h"
#include "ui/shell/KSAlertView.h"

using kit::InterfaceOrientation;

namespace {

const QColor kWBSendViewCountColor = Qt::darkGray;
const QColor kWBSendViewOverColor = Qt::red;

// The thumbnail of the picture with its white frame of 5 points. The frame
// is filled as a ring, not stroked: a stroke's corners are bevelled and left
// the picture's corners showing outside it.
class WBSendViewThumbnail : public kit::ImageView {
public:
    using kit::ImageView::ImageView;
    void draw(QPainter& painter) override {
        kit::ImageView::draw(painter);
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRect(bounds());
        ring.addRect(bounds().adjusted(kFrame, kFrame, -kFrame, -kFrame));
        painter.fillPath(ring, Qt::white);
    }
    static constexpr double kFrame = 5;
};

std::shared_ptr<const platform::Image> wbSendViewPlatformImage(const QImage& picture) {
    if (picture.isNull()) {
        return nullptr;
    }
    QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    auto image = std::make_shared<platform::Image>(rgba.width(), rgba.height(), 4);
    for (int y = 0; y < rgba.height(); ++y) {
        std::copy_n(rgba.constScanLine(y), image->stride(), image->row(y));
    }
    return image;
}

}  // namespace

int WBSendView::textLength(const QString& text) {
    int halves = 0;
    for (QChar unit : text) {
        char16_t u = unit.unicode();
        bool threeBytes = u >= 0x800 && !(u >= 0xD800 && u <= 0xDFFF);
        halves += threeBytes ? 2 : 1;
    }
    return (halves + 1) / 2;
}

QSizeF WBSendView::thumbnailSize(const QSizeF& picture) {
    if (picture.width() <= 0 || picture.height() <= 0) {
        return {};
    }
    if (picture.width() > picture.height()) {
        return {120, 120 * picture.height() / picture.width()};
    }
    return {80 * picture.width() / picture.height(), 80};
}

WBSendView::WBSendView(const std::string& appKey, const std::string& appSecret, const QString& text,
                       const QImage& image)
    : contentText(text) {
    WBAuthorizeWebView::install();
    engine = std::make_shared<WBEngine>(appKey, appSecret);
    engine->delegate = this;

    mView = new kit::View(QRectF(0, 0, 320, 480));
    mView->setBackgroundColor(Qt::transparent);
    mView->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    stageView = new kit::View(QRectF(0, 0, 320, 480));
    mView->addSubview(stageView);
    panelView = new kit::View(QRectF(16, 63, 288, 335));
    stageView->addSubview(panelView);
    panelImageView = new kit::ImageView(QRectF(0, 0, 288, 335), "bg.png");
    panelView->addSubview(panelImageView);

    auto titleButton = [this](const QRectF& frame, const char* title) {
        auto* b = new kit::Button(frame);
        b->setTitle(QString::fromUtf8(title));
        b->setTitleColor(Qt::white);
        b->setTitleFont(kit::Fonts::bold(13));
        b->setBackgroundImage("btn.png");
        b->setShowsTouchWhenHighlighted(true);
        panelView->addSubview(b);
        return b;
    };
    closeButton = titleButton(QRectF(15, 13, 48, 30), "关闭");
    sendButton = titleButton(QRectF(225, 13, 48, 30), "发送");
    titleLabel = new kit::Label(QRectF(0, 0, 140, 30), QString::fromUtf8("新浪微博"));
    titleLabel->setCenter(QPointF(144, 27));
    titleLabel->setTextColor(Qt::black);
    titleLabel->setTextAlignment(kit::TextAlignment::Center);
    titleLabel->setFont(kit::Fonts::system(19));
    titleLabel->setShadowColor(Qt::white);
    titleLabel->setShadowOffset(QSizeF(0, 1));
    panelView->addSubview(titleLabel);

    contentTextView = new kit::TextView(QRectF(13, 60, 262, 150));
    contentTextView->setFont(kit::Fonts::system(16));
    contentTextView->setEditable(true);
    contentTextView->setText(text);
    panelView->addSubview(contentTextView);
    // Counted on every change from the start, shown or not: the text view
    // lives no longer than this panel's view, so it never outlives it.
    contentTextView->onChange = [this] { calculateTextLength(); };

    wordCountLabel = new kit::Label(QRectF(210, 190, 30, 30));
    wordCountLabel->setTextColor(kWBSendViewCountColor);
    wordCountLabel->setTextAlignment(kit::TextAlignment::Center);
    wordCountLabel->setFont(kit::Fonts::system(16));
    panelView->addSubview(wordCountLabel);
    clearTextButton = new kit::Button(QRectF(240, 191, 30, 30));
    clearTextButton->setImage("delete.png");
    clearTextButton->setShowsTouchWhenHighlighted(true);
    panelView->addSubview(clearTextButton);

    calculateTextLength();

    if (!image.isNull()) {
        contentImage = image;
        QSizeF size = thumbnailSize(QSizeF(image.size()));
        contentImageView = new WBSendViewThumbnail(QRectF(QPointF(0, 0), size));
        contentImageView->setImage(image);
        panelView->addSubview(contentImageView);
        clearImageButton = new kit::Button(QRectF(0, 0, 30, 30));
        clearImageButton->setImage("close.png");
        panelView->addSubview(clearImageButton);
        placeThumbnail(QPointF(144, 260));
    }
    insetTextAboveTheCount();
}

WBSendView::~WBSendView() {
    removeObservers();
    if (engine) {
        engine->delegate = nullptr;
    }
    if (mView) {
        mView->removeFromSuperview();
        delete mView.data();
    }
}

bool WBSendView::isShowing() const {
    return mView && mView->superview() != nullptr;
}

void WBSendView::placeThumbnail(const QPointF& center) {
    if (!contentImageView) {
        return;
    }
    contentImageView->setCenter(center);
    clearImageButton->setCenter(contentImageView->frame().topRight());
}

void WBSendView::calculateTextLength() {
    int count = textLength(contentTextView->text());
    wordCountLabel->setText(QString::asprintf("%i", kMaxLength - count));
    bool fits = count <= kMaxLength;
    wordCountLabel->setTextColor(fits ? kWBSendViewCountColor : kWBSendViewOverColor);
    sendButton->setEnabled(fits);
    sendButton->setTitleColor(fits ? QColor(Qt::white) : QColor(Qt::gray));
}

void WBSendView::textViewDidChange() {
    calculateTextLength();
}

void WBSendView::onCloseButtonTouched() {
    hide(true);
}

void WBSendView::onSendButtonTouched() {
    QString text = contentTextView->text();
    if (text.isEmpty()) {
        auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("新浪微博"),
                                                   QString::fromUtf8("请输入微博内容"), nullptr,
                                                   QString::fromUtf8("确定"), QString());
        alert->show();
        return;
    }
    engine->sendWeiBoWithText(text.toStdString(), wbSendViewPlatformImage(contentImage));
}

void WBSendView::onClearTextButtonTouched() {
    contentTextView->setText(QString());
    calculateTextLength();
}

void WBSendView::onClearImageButtonTouched() {
    if (contentImageView) {
        contentImageView->setHidden(true);
        clearImageButton->setHidden(true);
    }
    contentImage = QImage();
}

void WBSendView::engineRequestDidSucceedWithResult(WBEngine&, const WBRequestResult&) {
    if (delegate != nullptr) {
        delegate->sendViewDidFinishSending(*this);
    }
}

void WBSendView::engineRequestDidFailWithError(WBEngine&, const WBError& error) {
    if (delegate != nullptr) {
        delegate->sendViewDidFailWithError(*this, error);
    }
}

void WBSendView::engineNotAuthorized(WBEngine&) {
    if (delegate != nullptr) {
        delegate->sendViewNotAuthorized(*this);
    }
}

void WBSendView::engineAuthorizeExpired(WBEngine&) {
    if (delegate != nullptr) {
        delegate->sendViewAuthorizeExpired(*this);
    }
}

InterfaceOrientation WBSendView::currentOrientation() const {
    return WBFloatingPanel::windowOrientation();
}

bool WBSendView::shouldRotateToOrientation(InterfaceOrientation orientation) const {
    return WBFloatingPanel::shouldRotate(orientation, previousOrientation);
}

void WBSendView::sizeToFitOrientation(InterfaceOrientation orientation) {
    if (!mView) {
        return;
    }
    stageView->setRotation(0);
    if (kit::isLandscape(orientation)) {
        stageView->setFrame(QRectF(0, 0, 480, 320));
        panelView->setFrame(QRectF(16, 10, 448, 280));
        panelImageView->setFrame(QRectF(0, 0, 448, 280));
        panelImageView->setImageName("bg_land.png");
        sendButton->setFrame(QRectF(385, 13, 48, 30));
        titleLabel->setCenter(QPointF(224, 27));
    } else {
        stageView->setFrame(QRectF(0, 0, 320, 480));
        panelView->setFrame(QRectF(16, isKeyboardShowing ? 12 : 63, 288, 335));
        panelImageView->setFrame(QRectF(0, 0, 288, 335));
        panelImageView->setImageName("bg.png");
        sendButton->setFrame(QRectF(225, 13, 48, 30));
        titleLabel->setCenter(QPointF(144, 27));
    }
    previousOrientation = orientation;
    layoutForKeyboard();
    // The dim layer fills the window; the stage is centred in the
    // application frame, each half raised to a whole number.
    kit::Window* window = kit::Window::main();
    QSizeF frame = window ? window->size() : QSizeF(320, 480);
    mView->setFrame(QRectF(QPointF(0, 0), frame));
    stageView->setCenter(QPointF(std::ceil(frame.width() / 2), std::ceil(frame.height() / 2)));
    stageView->setRotation(WBAuthorizeWebView::rotationInWindow(orientation, frame));
}

// The places of the text, the count, the empty-text button and the
// thumbnail for the orientation laid out and the keyboard.
void WBSendView::layoutForKeyboard() {
    if (kit::isLandscape(previousOrientation)) {
        bool up = isKeyboardShowing;
        contentTextView->setFrame(QRectF(13, 50, 422, up ? 60 : 110));
        wordCountLabel->setFrame(QRectF(314, up ? 100 : 160, 30, 30));
        clearTextButton->setFrame(QRectF(344, up ? 101 : 161, 30, 30));
        placeThumbnail(QPointF(224, up ? 155 : 215));
    } else {
        contentTextView->setFrame(QRectF(13, 60, 262, 150));
        wordCountLabel->setFrame(QRectF(210, 190, 30, 30));
        clearTextButton->setFrame(QRectF(240, 191, 30, 30));
        placeThumbnail(QPointF(144, 260));
    }
    insetTextAboveTheCount();
}

void WBSendView::insetTextAboveTheCount() {
    const QRectF text = contentTextView->frame();
    double top = std::min(wordCountLabel->frame().top(), clearTextButton->frame().top());
    if (clearImageButton && !clearImageButton->isHidden()) {
        top = std::min(top, clearImageButton->frame().top());
    }
    contentTextView->setTextContainerInset({0, 0, std::max(0.0, text.bottom() - top), 0});
}

void WBSendView::show(bool animated) {
    kit::Window* window = kit::Window::main();
    if (!window || !mView) {
        return;
    }
    auto self = shared_from_this();
    std::weak_ptr<WBSendView> weak = self;
    if (!mWired) {
        mWired = true;
        wire();
    }
    WBFloatingPanel::putOn(*window, *this);
    if (delegate != nullptr) {
        delegate->sendViewWillAppear(*this);
    }
    if (animated) {
        mBounce = WBBounce::play(panelView, [weak] {
            if (auto me = weak.lock()) {
                me->appeared();
            }
        });
        kit::View::animate(WBBounce::kTotalDuration,
                           [this] { mView->setBackgroundColor(QColor(0, 0, 0, 153)); });
    } else {
        appeared();
    }
    addObservers();
}

void WBSendView::wire() {
    std::weak_ptr<WBSendView> weak = weak_from_this();
    closeButton->addTarget([weak](kit::Button&) {
        if (auto me = weak.lock()) {
            me->onCloseButtonTouched();
        }
    });
    sendButton->addTarget([weak](kit::Button&) {
        if (auto me = weak.lock()) {
            me->onSendButtonTouched();
        }
    });
    clearTextButton->addTarget([weak](kit::Button&) {
        if (auto me = weak.lock()) {
            me->onClearTextButtonTouched();
        }
    });
    if (clearImageButton) {
        clearImageButton->addTarget([weak](kit::Button&) {
            if (auto me = weak.lock()) {
                me->onClearImageButtonTouched();
            }
        });
    }
}

void WBSendView::appeared() {
    mView->setBackgroundColor(QColor(0, 0, 0, 153));
    if (delegate != nullptr) {
        delegate->sendViewDidAppear(*this);
    }
}

void WBSendView::hide(bool animated) {
    if (!mView) {
        return;
    }
    if (delegate != nullptr) {
        delegate->sendViewWillDisappear(*this);
    }
    WBFloatingPanel::hide(*this, animated);
}

void WBSendView::hideAndCleanUp() {
    auto self = weak_from_this().lock();
    // A panel taken down while it bounces in neither appears afterwards
    // nor keeps the bounce's alpha and scale for its next showing.
    if (mBounce) {
        std::exchange(mBounce, nullptr)->stop();
    }
    removeObservers();
    // The keyboard goes with the panel: shown again, it starts from its
    // keyboard-less places.
    if (mView && contentTextView) {
        contentTextView->resignFirstResponder();
    }
    isKeyboardShowing = false;
    if (mView) {
        mView->removeFromSuperview();
    }
    WBFloatingPanel::release(self);
    if (delegate != nullptr) {
        delegate->sendViewDidDisappear(*this);
    }
}

void WBSendView::addObservers() {
    if (mObserving) {
        return;
    }
    mObserving = true;
    mOrientationObserver = WBFloatingPanel::observeOrientation(*this);
    std::weak_ptr<WBSendView> weak = weak_from_this();
    // The keyboard comes up while the text is edited and goes when editing
    // ends.
    contentTextView->onEditingBegan = [weak] {
        if (auto self = weak.lock()) {
            self->keyboardWillShow();
        }
    };
    contentTextView->onEditingEnded = [weak] {
        if (auto self = weak.lock()) {
            self->keyboardWillHide();
        }
    };
}

void WBSendView::removeObservers() {
    if (!mObserving) {
        return;
    }
    mObserving = false;
    WBFloatingPanel::stopObserving(mOrientationObserver);
    // The subviews went with the view when its window took it down.
    if (mView && contentTextView) {
        contentTextView->onEditingBegan = nullptr;
        contentTextView->onEditingEnded = nullptr;
    }
}

void WBSendView::deviceOrientationDidChange() {
    // A panel whose window took its views down has nothing left to turn.
    if (!mView) {
        removeObservers();
        return;
    }
    WBFloatingPanel::followOrientation(*this);
}

void WBSendView::keyboardWillShow() {
    if (WBIsDeviceIPad()) {
        isKeyboardShowing = true;
        return;
    }
    if (isKeyboardShowing) {
        return;
    }
    isKeyboardShowing = true;
    kit::View::animate(0.3, [this] {
        if (kit::isLandscape(previousOrientation)) {
            layoutForKeyboard();
        } else {
            QRectF frame = panelView->frame();
            frame.moveTop(63 - kKeyboardLift);
            panelView->setFrame(frame);
        }
    });
}

void WBSendView::keyboardWillHide() {
    if (WBIsDeviceIPad()) {
        isKeyboardShowing = false;
        return;
    }
    isKeyboardShowing = false;
    kit::View::animate(0.3, [this] {
        if (kit::isLandscape(previousOrientation)) {
            layoutForKeyboard();
        } else {
            QRectF frame = panelView->frame();
            frame.moveTop(63);
            panelView->setFrame(frame);
        }
    });
}
