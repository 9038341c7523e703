/*
 * Shows an incoming offer as a letter that drops in, and takes it through to one outcome:
 * accepted, declined, timed out or withdrawn. The first outcome sets isClosed, and the later ones
 * then do nothing. An answer goes to the session first and to the delegate second. Accepting
 * removes the prompt at once, while declining flies the letter off and removes the prompt when the
 * flight ends. All prompts share one flying flag and one waiting list, so a prompt declined during
 * another's flight is queued and leaves with it.
 */
#include "ui/shell/TransferAlertView.h"

#include "platform/Log.h"
#include "platform/Settings.h"

#include <QImage>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <numbers>
#include <utility>
#include <vector>

#include "peer/TpFileManager.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/KSAlertView.h"

namespace {

// The letter's resting place: show() animates to it and a drag that is let go too early returns to
// it.
const QRectF kLetterFrame(0, TransferAlertView::kLetterY, 293, 187);
bool gFlying = false;

// Prompts declined while another letter flew: one letter flies at a time,
// so theirs stay where they are, and they leave when that flight ends.
std::vector<QPointer<TransferAlertView>>& waitingForFlight() {
    // The pointers are guarded because a queued prompt may be deleted before the flight ends; its
    // entry then reads as null and is skipped.
    static std::vector<QPointer<TransferAlertView>> prompts;
    return prompts;
}

double degrees(double d) {
    return d * std::numbers::pi / 180;
}

// The letter passes its drags on to the prompt.
class LetterView : public kit::View {
public:
    LetterView(const QRectF& frame, TransferAlertView* prompt) : kit::View(frame), mPrompt(prompt) {
        setSwallowsTouches(true);
    }
    void touchesBegan(const QPointF& local) override { mPrompt->letterTouchBegan(toPrompt(local)); }
    void touchesMoved(const QPointF& local) override { mPrompt->letterTouchMoved(toPrompt(local)); }
    void touchesEnded(const QPointF& local) override { mPrompt->letterTouchEnded(toPrompt(local)); }

private:
    // The letter moves under the finger, so its own coordinates shift during a drag. The prompt's
    // stay put, which keeps the distance from the starting point true.
    QPointF toPrompt(const QPointF& local) const { return mapToItem(mPrompt, local); }
    TransferAlertView* mPrompt;
};

// Any other type, including the 0 used when there is no device, gets the iPhone picture, whereas
// kindFor() gives such a type no caption.
const char* pictureFor(int productType) {
    switch (productType) {
        case TpProductAndroid:
            return "transfer_to_android.png";
        case TpProductDesktop:
            return "transfer_to_pc.png";
        default:
            return "transfer_to_iphone.png";
    }
}

QString kindFor(int productType) {
    switch (productType) {
        case TpProductAndroid:
            return "Android";
        case TpProductIPhone:
            return "iPhone";
        case TpProductDesktop:
            return "PC";
        default:
            return {};
    }
}

}  // namespace

// Builds the whole prompt but starts nothing: the animation and the time-out begin in show(). The
// sender's name is read from mDevice, not from the moved-from parameter, which works because
// mDevice is declared, and so initialised, earlier. A missing device or name gives an empty name.
TransferAlertView::TransferAlertView(const std::vector<std::shared_ptr<TpShakeFile>>& files,
                                     std::shared_ptr<TpDevice> device,
                                     std::shared_ptr<ITpServerMonitorSession> session)
    : kit::View(QRectF(0, 0, 320, 460)),
      mDevice(std::move(device)),
      connection(std::move(session)),
      mSenderName(kit::shownName((mDevice ? mDevice->getDeviceName() : std::nullopt).value_or(""))),
      mFileCount(files.size()) {
    setBackgroundColor(QColor(0, 0, 0, int(0.3 * 255)));
    setSwallowsTouches(true);

    backgroundView = new kit::View(bounds());
    // The dimmed ground declines once the letter is still: while it flies
    // in, a tap there was aimed at what lay under it a moment ago (the
    // accept button of an earlier prompt), not at this offer.
    auto groundDeclines = [this](kit::GestureRecognizer&) {
        if (!kit::View::isAnimating(contentView)) {
            cancelBtnAction();
        }
    };
    backgroundView->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(groundDeclines));
    backgroundView->addGestureRecognizer(
        std::make_shared<kit::SwipeGestureRecognizer>(kit::SwipeDirection::Up, groundDeclines));
    addSubview(backgroundView);

    cancelBtn = new kit::Button(QRectF(149.25, 87.5, 21.5, 24.5));
    cancelBtn->setImage("letter_del.png");
    cancelBtn->setImage("letter_del.png", kit::ControlState::Highlighted);
    cancelBtn->addTarget([this](kit::Button&) { cancelBtnAction(); });
    addSubview(cancelBtn);

    contentView = new LetterView(kLetterFrame, this);
    addSubview(contentView);
    auto* letter = new kit::ImageView(QRectF(13.5, 0, 293, 187), "letter_animation.png");
    contentView->addSubview(letter);

    const QColor grey(76, 76, 76);
    questionLabel = new kit::Label(QRectF(42, 50, 80, 20), QStringLiteral("是否接收？"));
    questionLabel->setFont(kit::Fonts::bold(12));
    questionLabel->setTextColor(grey);
    contentView->addSubview(questionLabel);

    contentView->addSubview(new kit::ImageView(QRectF(252, 2, 53, 54), "photo_bg.png"));
    avatarView = new kit::ImageView(QRectF(260, 10, 37, 37));
    avatarView->setRotation(degrees(-6));
    const Text peerId = mDevice ? mDevice->getPeerId() : std::nullopt;
    if (peerId) {
        const Text avatar = TpFileManager::manager()->getAvatarPath(*peerId);
        QImage image;
        // Without a known path or a readable picture the avatar view stays empty inside its frame.
        if (avatar && image.load(QString::fromStdString(*avatar))) {
            avatarView->setImage(image);
        }
    }
    contentView->addSubview(avatarView);

    const int product = mDevice ? mDevice->getProductType() : 0;
    devicePicture = new kit::ImageView(QRectF(190, 20, 88, 47), pictureFor(product));
    contentView->addSubview(devicePicture);

    kindLabel = new kit::Label(QRectF(), kindFor(product));
    kindLabel->setFont(kit::Fonts::system(12));
    kindLabel->setTextColor(QColor(154, 153, 153));
    nameLabel = new kit::Label(QRectF(), mSenderName + QStringLiteral("的"));
    nameLabel->setFont(kit::Fonts::system(12));
    nameLabel->setTextColor(grey);
    nameLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    // Measured with ample width, so that k and n are the natural widths of the two texts on one
    // line.
    const double k = kindLabel->sizeThatFits(QSizeF(1e4, 25)).width();
    double n = nameLabel->sizeThatFits(QSizeF(1e4, 25)).width();
    // The name gives way and the kind keeps its full width. With k = 30 and n = 250, the limit is
    // 206, so n becomes 202: the name spans 42 to 244 and the kind 248 to 278.
    if (n > 236 - k) {
        n = 236 - k - 4;
    }
    nameLabel->setFrame(QRectF(42, 70, n, 25));
    kindLabel->setFrame(QRectF(42 + n + 4, 70, k, 25));
    contentView->addSubview(nameLabel);
    contentView->addSubview(kindLabel);

    countLabel =
        new kit::Label(QRectF(42, 90, 146, 25), QStringLiteral("的%1个文件").arg(files.size()));
    countLabel->setFont(kit::Fonts::system(12));
    countLabel->setTextColor(grey);
    contentView->addSubview(countLabel);

    okBtn = new kit::Button(QRectF(23, 129, 274, 43));
    okBtn->setImage("letter_agree.png");
    okBtn->setImage("letter_agree_h.png", kit::ControlState::Highlighted);
    okBtn->addTarget([this](kit::Button&) { okBtnAction(); });
    contentView->addSubview(okBtn);

    // The letter starts on its side; show() turns it upright as it comes in.
    contentView->setRotation(degrees(90));
}

TransferAlertView::~TransferAlertView() {
    kit::cancelDelayed(this);
    if (mFoldAnimManager) {
        // The animator holds a plain pointer back to this prompt, so it is cleared before the
        // prompt goes, in case something else still shares the animator.
        mFoldAnimManager->delegate = nullptr;
        if (mFoldAnimManager->isAnimating()) {
            // The flight went with this prompt: those waiting for its end
            // leave now (on the loop, not inside this teardown).
            gFlying = false;
            // No owner is passed, since this prompt will be gone when the call runs; the function
            // is static and needs none.
            kit::performAfter(std::chrono::milliseconds(0), [] { leaveAfterFlight(); });
        }
    }
}

bool TransferAlertView::isFlying() {
    return gFlying;
}

std::chrono::milliseconds TransferAlertView::timeout() {
    return std::chrono::milliseconds(platform::settings()->ui.incomingPromptTimeoutMs);
}

void TransferAlertView::show(kit::View* host) {
    // A 50-point square centred on (325, -25), just outside the top right corner of a 320-point
    // layout; the letter grows from there to its resting frame.
    contentView->setFrame(QRectF(325 - 25, -25 - 25, 50, 50));
    // The dimmed ground covers the whole host whatever its height (a fixed
    // 460 points left the foot of a tall window bright and live to taps)
    // and follows it when it is resized.
    setFrame(host->bounds());
    backgroundView->setFrame(bounds());
    setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    backgroundView->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    host->addSubview(this);
    kit::View::animate(kit::View::kDefaultDuration, [this] {
        contentView->setFrame(kLetterFrame);
        contentView->setRotation(0);
    });
    // Passing this as the owner lets cancelDelayed(this), in close() and the destructor, drop the
    // pending check.
    kit::performAfter(
        timeout(), [this] { timeoutCheck(); }, this);
}

void TransferAlertView::okBtnAction() {
    if (isClosed) {
        return;
    }
    // Set before the calls out, so that nothing they trigger, nor a second tap, can answer the
    // offer again.
    isClosed = true;
    if (connection) {
        connection->responseWithChooise(true);
    }
    if (delegate != nullptr) {
        delegate->transferAlertDidSelectButtonIndex(0, mDevice);
    }
    close();
}

// The one way to decline: the button, a tap or upward swipe on the ground, a long upward drag and
// the time-out all end here. The prompt stays in its host until a flight has ended, its own or the
// one it waits for.
void TransferAlertView::cancelBtnAction() {
    if (isClosed) {
        return;
    }
    isClosed = true;
    if (connection) {
        connection->responseWithChooise(false);
    }
    if (delegate != nullptr) {
        delegate->transferAlertDidSelectButtonIndex(1, mDevice);
    }
    cancelAnimation();
    cancelBtn->setHidden(true);
}

void TransferAlertView::cancelAnimation() {
    if (gFlying) {
        // An answered prompt never stays: it goes when the flying letter has.
        waitingForFlight().emplace_back(this);
        return;
    }
    // Raised before the flight starts, so that an end reported during the call below would still
    // be the last to write the flag.
    gFlying = true;
    if (!mFoldAnimManager) {
        mFoldAnimManager = std::make_shared<FoldAnimManager>();
        mFoldAnimManager->delegate = this;
    }
    mFoldAnimManager->flyView2TopRight(contentView);
}

void TransferAlertView::sendViewAnimDidStop(FoldAnimManager*) {
    sendViewAnimDidStop();
}

void TransferAlertView::sendViewAnimDidStop() {
    // Lowered first, so that a prompt declined from here on can fly its own letter.
    gFlying = false;
    close();
    leaveAfterFlight();
}

void TransferAlertView::leaveAfterFlight() {
    // The list is emptied before any prompt closes, so the loop walks its own copy and a prompt
    // queued meanwhile waits for the next flight.
    for (const auto& prompt : std::exchange(waitingForFlight(), {})) {
        if (prompt) {
            prompt->close();
        }
    }
}

void TransferAlertView::close() {
    kit::cancelDelayed(this);
    removeFromSuperview();
    // Deletion is put off to the event loop because close() runs inside callbacks of this prompt's
    // own button and animator, which still use it on the way back.
    deleteLater();
}

void TransferAlertView::withdraw() {
    // An answer already given stands: a withdrawal after it changes nothing and raises no alert.
    if (isClosed) {
        return;
    }
    isClosed = true;
    // The engine has logged the withdrawal.
    sayUnanswered(QStringLiteral("%1已离开，%2个文件未接收"));
    close();
}

void TransferAlertView::timeoutCheck() {
    if (!isClosed) {
        platform::logf("the offer of %zu %s from %s was not answered in time: refused",
                       mFileCount, mFileCount == 1 ? "file" : "files",
                       mSenderName.toUtf8().constData());
        // Refuses just as a tap on the button would, delegate and flight included. The object
        // outlives this call, as close() only schedules its deletion, so the alert can still read
        // its members.
        cancelBtnAction();
        sayUnanswered(QStringLiteral("未及时回答，已拒绝接收%1的%2个文件"));
    }
}

void TransferAlertView::sayUnanswered(const QString& words) const {
    // A long name loses characters from its middle (whole characters as
    // drawn), so that the alert's two lines hold the whole message.
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, mSenderName);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        bounds.push_back(at);
    }
    const std::size_t whole = bounds.size() - 1;
    const QString count = QString::number(mFileCount);
    QString what;
    // Tries the whole name first, then keeps one character fewer each round until the message
    // fits.
    for (std::size_t kept = whole;; --kept) {
        QString name = mSenderName;
        if (kept < whole) {
            // The front gets the odd character. Of ten characters with kept = 5, head is 3: the
            // first three, an ellipsis, then the text from bounds[8], which is the last two.
            const std::size_t head = (kept + 1) / 2;
            name = mSenderName.left(bounds[head]) + QChar(0x2026) +
                   mSenderName.mid(bounds[whole - (kept - head)]);
        }
        // Both values go in with one call, so a name that itself contains %2 is not filled in with
        // the count.
        what = words.arg(name, count);
        // The stop at two keeps one character at each end even if the message is still too long,
        // and it ends the loop before the unsigned counter could pass zero, as with an empty name.
        if (kept <= 2 || KSAlertView::messageLines(what, true) <= 2) {
            break;
        }
    }
    auto alert = std::make_shared<KSAlertView>(QStringLiteral("未接收文件"), what, nullptr,
                                               QStringLiteral("确定"), QString());
    alert->show();
}

void TransferAlertView::contentViewReturnBack() {
    kit::View::animate(kit::View::kDefaultDuration,
                       [this] { contentView->setFrame(kLetterFrame); });
}

void TransferAlertView::letterTouchBegan(const QPointF& point) {
    beginPoint = point;
    moveBegin = true;
}

void TransferAlertView::letterTouchMoved(const QPointF& point) {
    if (!moveBegin) {
        return;
    }
    const double dy = point.y() - beginPoint.y();
    QRectF frame = contentView->frame();
    // The letter follows the finger up and down only; sideways movement is ignored.
    frame.moveTop(kLetterY + dy);
    contentView->setFrame(frame);
    // The cross fades as the letter rises: at dy = -50 the letter's top is at 96.5 and the alpha
    // is 0.5. Beyond -100 the alpha keeps its last value.
    if (dy >= -100 && dy < 0) {
        cancelBtn->setAlpha(1 + dy / 100);
    }
}

void TransferAlertView::letterTouchEnded(const QPointF& point) {
    if (!moveBegin) {
        return;
    }
    moveBegin = false;
    const double dy = point.y() - beginPoint.y();
    // More than 100 points up declines; exactly 100, or any drag downwards, sends the letter back.
    if (dy < -100) {
        cancelBtnAction();
    } else {
        contentViewReturnBack();
    }
}
