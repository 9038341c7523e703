/*
 * Shows a form for an opinion with optional mail and QQ entries, checks it and sends it to
 * BpFeedBox. viewDidLoad fills the title and content layers, whose callbacks lead back into this
 * controller. A tap on send closes the keyboard, asks refusalFor for a reason not to send, and
 * either shows that reason or commits the three texts. The send button then stays disabled until
 * commitFeedbackRet brings the answer, which clears the form on success and keeps the entries on
 * failure.
 */
#include "ui/settings/FeedbackViewController.h"

#include <QLineEdit>

#include "cloud/box/BpFeedBox.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/settings/SettingsLook.h"
#include "ui/shell/KSAlertView.h"

namespace {

QColor feedbackHintGrey() {
    return QColor(60, 60, 60, 77);  // grey 60 at alpha 0.3
}

// True for an empty text. Only ASCII digits count, so full-width ones are refused.
bool feedbackAllDigits(const QString& text) {
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

bool feedbackMailAcceptable(const QString& mail) {
    return mail.contains(".com") && mail.contains("@");
}

// A one-button alert that needs no answer.
void feedbackAlert(const char* title, const char* message) {
    auto alert = std::make_shared<KSAlertView>(QString::fromUtf8(title), QString::fromUtf8(message),
                                               nullptr, QString::fromUtf8("确定"), QString());
    alert->show();
}

}  // namespace

void FeedbackViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    configTitleLayer();
    configContentLayer();
}

void FeedbackViewController::configTitleLayer() {
    setTitleLayerTitle(QString::fromUtf8("意见反馈"));
    settings_look::styleTitle(*this);
    // Centres an item 37 high in the title layer: a layer 47 high puts its top at 5.
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { onBackBtnClick(); });
    sendBtn =
        settings_look::addSaveButton(*this, QRectF(267, 3, 38, 38), [this] { onSendBtnClick(); });
}

void FeedbackViewController::configContentLayer() {
    mScrollView = new kit::ScrollView(QRectF(0, 0, 320, 416));
    mScrollView->setContentSize(QSizeF(320, 416));
    contentLayerView->addSubview(mScrollView);
    // A clear area under the form: a tap on it closes the keyboard.
    mBackGround = new kit::View(QRectF(0, 0, 320, 416));
    // Added before the form's other views so that it lies beneath them and leaves them their own
    // taps.
    mBackGround->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { CloseKeyboard(); }));
    mScrollView->addSubview(mBackGround);
    auto* backdrop = new kit::ImageView(QRectF(8, 8, 303, 224), "setting_feedback_field");
    // The picture covers much of the clear area; taking no input, it lets taps through to the
    // recogniser below.
    backdrop->setUserInteractionEnabled(false);
    mScrollView->addSubview(backdrop);
    auto* hint = new kit::Label(QRectF(15, 18, 150, 20), QString::fromUtf8("请输入您的意见或建议"));
    hint->setFont(kit::Fonts::system(14));
    hint->setTextColor(feedbackHintGrey());
    mScrollView->addSubview(hint);
    mTextView = new kit::TextView(QRectF(15, 35, 290, 80));
    mTextView->setFont(kit::Fonts::bold(16));
    mTextView->setTag(0);
    mTextView->onEditingBegan = [this] { textViewShouldBeginEditing(); };
    mScrollView->addSubview(mTextView);

    // Builds one entry row at the given height and adds it to the scroll view. The callbacks hold
    // plain pointers to the controller and the field, so neither may be gone when they run.
    auto field = [this](double y, const char* placeholder, const char* caption) {
        auto* f = new KSTextField(QRectF(0, y, 290, 30), "");
        f->setPlaceholder(QString::fromUtf8(placeholder));
        f->setFont(kit::Fonts::system(14));
        f->setTextColor(feedbackHintGrey());
        f->setClearButtonMode(kit::TextFieldViewMode::WhileEditing);
        auto* left = new kit::Label(QRectF(), QString::fromUtf8(caption));
        left->setFont(kit::Fonts::system(14));
        left->setTextColor(feedbackHintGrey());
        // The caption's width is measured from its text, while its height is fixed at the row's
        // 30.
        left->setFrame(QRectF(0, 0, left->sizeThatFits(QSizeF(320, 30)).width(), 30));
        f->setLeftView(left);
        f->onEditingBegan = [this] { textFieldShouldBeginEditing(); };
        f->onReturn = [this, f] { textFieldShouldReturn(*f); };
        mScrollView->addSubview(f);
        return f;
    };
    // The text view ends at 35 + 80 = 115, where the first row begins. That row ends at 145,
    // leaving a gap of 5 before the second.
    mMailField = field(115, "请输入您的电子邮箱", "电子邮箱（可选）");
    mQQField = field(150, "请输入您的QQ号码", "你的QQ号（可选）");
}

void FeedbackViewController::textViewShouldBeginEditing() {
    mScrollView->setContentOffset(QPointF(0, 0), true);
}

void FeedbackViewController::textFieldShouldBeginEditing() {
    mScrollView->setContentOffset(QPointF(0, 0), true);
}

// Return only ends editing in this field; it does not send the form.
void FeedbackViewController::textFieldShouldReturn(kit::TextField& field) {
    field.resignFirstResponder();
}

void FeedbackViewController::CloseKeyboard() {
    // With nothing being edited, a tap on the background leaves the scroll position alone.
    if (!mTextView->isEditing() && !mQQField->isEditing() && !mMailField->isEditing()) {
        return;
    }
    mScrollView->setContentOffset(QPointF(0, 0), true);
    mTextView->resignFirstResponder();
    mQQField->resignFirstResponder();
    mMailField->resignFirstResponder();
}

// True when the entry holds digits only, or nothing at all.
bool FeedbackViewController::isQQTextIllegal() const {
    return feedbackAllDigits(mQQField->text());
}

// True when the entry looks like a mail address. An empty one gives false here, although
// refusalFor lets it pass.
bool FeedbackViewController::isMailTextIllegal() const {
    return feedbackMailAcceptable(mMailField->text());
}

// Returns the text of the first rule broken, or an empty string when the form may be sent. The
// opinion is checked before the QQ number, and that before the mail address.
QString FeedbackViewController::refusalFor(const QString& text, const QString& qq,
                                           const QString& mail) {
    // Only blanks and tabs are trimmed: a line feed counts as an entry.
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    // For a blank and a tab, start reaches 2 and meets end, so the text is refused; a lone line
    // feed leaves 0 and 1 and passes. The trimming serves this test only, and the text is sent as
    // typed.
    if (start == end) {
        return QString::fromUtf8("输入项不能为空");
    }
    // The digit check applies from six characters on: "12345a" is refused, "123456" passes.
    if (qq.size() >= 6 && !feedbackAllDigits(qq)) {
        return QString::fromUtf8("请输入正确的QQ号码");
    }
    if (!mail.isEmpty() && !feedbackMailAcceptable(mail)) {
        return QString::fromUtf8("请输入正确的email地址");
    }
    return {};
}

void FeedbackViewController::onSendBtnClick() {
    CloseKeyboard();
    QString refusal = refusalFor(mTextView->text(), mQQField->text(), mMailField->text());
    if (!refusal.isEmpty()) {
        feedbackAlert("发送提示", refusal.toUtf8().constData());
        return;
    }
    // The request holds the page until its answer, which shows its alert
    // even after the page has gone.
    auto self = std::dynamic_pointer_cast<FeedbackViewController>(shared_from_this());
    // The listener pointer shares ownership with self while pointing at its listener part, so
    // holding it keeps the whole controller alive.
    BpFeedBox::instance().commitFeedback(mTextView->text().toStdString(),
                                         mQQField->text().toStdString(),
                                         mMailField->text().toStdString(), {},
                                         std::shared_ptr<UserFeedbackListener>(self, self.get()));
    // Keeps the same form from being sent twice while an answer is pending.
    sendBtn->setEnabled(false);
}

// Result 0 means success. The alert comes first because it needs none of the page's views;
// everything after the isViewLoaded check does.
void FeedbackViewController::commitFeedbackRet(int result, const std::any&, std::uint32_t) {
    if (result == 0) {
        feedbackAlert("提交反馈", "提交成功，谢谢分享");
    } else {
        feedbackAlert("提交反馈", "提交失败，再试一次");
    }
    // The page may have left the screen, and its view gone with it.
    if (!isViewLoaded()) {
        return;
    }
    // After a failure the entries stay, so the person can try again without retyping.
    if (result == 0) {
        clearTextField();
    }
    sendBtn->setEnabled(true);
}

void FeedbackViewController::clearTextField() {
    mTextView->setText(QString());
    mQQField->setText(QString());
    mMailField->setText(QString());
}

void FeedbackViewController::onBackBtnClick() {
    // Without a navigation controller there is nothing to return to, and the tap has no effect.
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
