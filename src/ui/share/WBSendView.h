#pragma once

#include <QImage>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "services/weibo/WBEngine.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/TextView.h"
#include "ui/share/WBBounce.h"

class WBSendView;

class WBSendViewDelegate {
public:
    virtual ~WBSendViewDelegate() = default;
    virtual void sendViewWillAppear(WBSendView&) {}
    virtual void sendViewDidAppear(WBSendView&) {}
    virtual void sendViewWillDisappear(WBSendView&) {}
    virtual void sendViewDidDisappear(WBSendView&) {}
    virtual void sendViewDidFinishSending(WBSendView&) {}
    virtual void sendViewDidFailWithError(WBSendView&, const WBError&) {}
    virtual void sendViewNotAuthorized(WBSendView&) {}
    virtual void sendViewAuthorizeExpired(WBSendView&) {}
};

// The Sina Weibo compose panel over the window: a status of up to 140
// counted characters with an optional picture, sent through its own
// engine. It neither hides nor logs in by itself: the engine's answers go
// to its delegate. Its dim layer fills the window whatever its height; the
// panel's places are given in a 320 x 480 stage (480 x 320 in landscape)
// centred in it.
class WBSendView : public WBEngineDelegate, public std::enable_shared_from_this<WBSendView> {
public:
    static constexpr int kMaxLength = 140;
    // How far the portrait panel moves up while the keyboard shows.
    static constexpr double kKeyboardLift = 51;

    WBSendView(const std::string& appKey, const std::string& appSecret, const QString& text,
               const QImage& image);
    ~WBSendView() override;
    WBSendView(const WBSendView&) = delete;
    WBSendView& operator=(const WBSendView&) = delete;

    void show(bool animated);
    void hide(bool animated);
    bool isShowing() const;

    void onCloseButtonTouched();
    void onSendButtonTouched();
    void onClearTextButtonTouched();
    void onClearImageButtonTouched();
    void textViewDidChange();

    void engineRequestDidSucceedWithResult(WBEngine&, const WBRequestResult&) override;
    void engineRequestDidFailWithError(WBEngine&, const WBError&) override;
    void engineNotAuthorized(WBEngine&) override;
    void engineAuthorizeExpired(WBEngine&) override;

    // The counted length: each UTF-16 unit of a character from U+0800 up
    // counts 1, every other unit (surrogate halves too) a half; a half left
    // over counts as a whole.
    static int textLength(const QString& text);
    void calculateTextLength();
    // The thumbnail's size for a picture: the longer side bounded (a wide
    // picture 120 points wide, any other 80 points high).
    static QSizeF thumbnailSize(const QSizeF& picture);

    kit::InterfaceOrientation currentOrientation() const;
    void sizeToFitOrientation(kit::InterfaceOrientation orientation);
    bool shouldRotateToOrientation(kit::InterfaceOrientation orientation) const;
    void addObservers();
    void removeObservers();
    void deviceOrientationDidChange();
    void keyboardWillShow();
    void keyboardWillHide();
    void hideAndCleanUp();

    // The dim layer over the whole window.
    kit::View* view() const { return mView; }

    kit::View* stageView = nullptr;
    kit::View* panelView = nullptr;
    kit::ImageView* panelImageView = nullptr;
    kit::Label* titleLabel = nullptr;
    kit::Button* closeButton = nullptr;
    kit::Button* sendButton = nullptr;
    kit::TextView* contentTextView = nullptr;
    kit::Label* wordCountLabel = nullptr;
    kit::Button* clearTextButton = nullptr;
    kit::ImageView* contentImageView = nullptr;
    kit::Button* clearImageButton = nullptr;
    QString contentText;
    QImage contentImage;
    kit::InterfaceOrientation previousOrientation = kit::InterfaceOrientation::Portrait;
    bool isKeyboardShowing = false;
    std::shared_ptr<WBEngine> engine;
    WBSendViewDelegate* delegate = nullptr;

private:
    void placeThumbnail(const QPointF& center);
    void layoutForKeyboard();
    // Keeps the text's lines from under the count, the empty-text button
    // and the picture's remove button where they lie over the text view.
    void insetTextAboveTheCount();
    void appeared();
    // Connects the buttons and the text view to this panel, once.
    void wire();

    QPointer<kit::View> mView;
    platform::NotificationCenter::Id mOrientationObserver = 0;
    bool mObserving = false;
    bool mWired = false;
    std::shared_ptr<WBBounce> mBounce;
};
