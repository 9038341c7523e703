/*
 * Lets the user write a short memo on a chosen paper and sends its text to the account's timeline.
 * A touch surface over the mark column turns finger positions into mark numbers, and setBackground
 * swaps the paper lying beneath everything else. Each edit is measured and cut back if it grows
 * too tall. Saving needs a signed-in user: otherwise the user is asked to sign in, and the login
 * notification runs the save again. The service's answer comes back later through commitRecordRet,
 * which refreshes the timeline.
 */
#include "ui/timeline/NotesViewController.h"

#include <QPlainTextEdit>
#include <QTextLayout>
#include <QTextOption>

#include <numbers>
#include <tuple>

#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/ServiceReason.h"
#include "ui/timeline/TimelineAdding.h"

using kit::ImageView;

namespace {

// y is the top of a mark's picture. The tops are 28 points apart while each picture is 43 high, so
// neighbours overlap by 15 points; markAt uses the same tops and has to change with them.
struct NotesMark {
    const char* image;
    double y;
    const char* paper;
};
constexpr NotesMark kNotesMarks[NotesViewController::kMarkCount] = {
    {"note_mark_green_normal", 18, "note_green_background"},
    {"note_mark_red_normal", 46, "note_red_background"},
    {"note_mark_yellow_normal", 74, "note_yellow_background"},
    {"note_mark_blue_normal", 102, "note_blue_background"},
    {"note_mark_text_normal", 130, "note_text_background"},
};
constexpr QRectF kNotesPaperFrame(63, 10, 247, 406);
constexpr QRectF kNotesTextFrame(63, 33, 247, 406);

}  // namespace

// ---- MarkImageView

MarkImageView::MarkImageView(const std::string& imageFileName, const QRectF& frame)
    : ImageView(frame, imageFileName + ".png") {
    setUserInteractionEnabled(true);
}

void MarkImageView::setSelected(bool selected) {
    mSelected = selected;
    setRotation(selected ? std::numbers::pi / 9 : 0);
}

// ---- TouchRespondView

TouchRespondView::TouchRespondView(const QRectF& frame) : View(frame) {
    setUserInteractionEnabled(true);
    setSwallowsTouches(true);
}

// In an overlap the point goes to the lower mark, whose picture was added later and lies on top: y
// = 50 is inside both mark 0 (18 to 61) and mark 1 (46 to 89) and gives 1. The last mark has
// nothing over it, so its range is the full 43 points, up to 173.
int TouchRespondView::markAt(const QPointF& p) {
    if (p.x() < 10 || p.x() > 53 || p.y() < 18) {
        return -1;
    }
    if (p.y() <= 46) {
        return 0;
    }
    if (p.y() <= 74) {
        return 1;
    }
    if (p.y() <= 102) {
        return 2;
    }
    if (p.y() <= 130) {
        return 3;
    }
    if (p.y() <= 173) {
        return 4;
    }
    return -1;
}

void TouchRespondView::touchesBegan(const QPointF& local) {
    if (notesView && notesView->resignTextView()) {
        return;  // the touch only closed the keyboard
    }
    // A plain tap chooses a mark by the same path as a drag.
    touchesMoved(local);
}

void TouchRespondView::touchesMoved(const QPointF& local) {
    int mark = markAt(local);
    if (notesView && mark >= 0) {
        notesView->setBackground(mark);
    }
}

// ---- NotesViewController

NotesViewController::NotesViewController() = default;

NotesViewController::~NotesViewController() {
    // The paper not shown is held by the editor alone.
    for (auto* paper : {_backgroundView, _backgroundTextView}) {
        if (paper && !paper->superview()) {
            delete paper;
        }
    }
    // The observer's callback holds a bare pointer to this screen, so it must not outlive it.
    if (_loginObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(_loginObserver);
    }
}

bool NotesViewController::shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation o) {
    return o == kit::InterfaceOrientation::Portrait;
}

void NotesViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QStringLiteral("添加便签"));
    std::tie(_backBtn, _saveBtn) = timeline_adding::addBackAndSave(
        *this, ".png", [this] { leaveNotesViewController(); }, [this] { saveNotes(); });

    // A tap anywhere around the note puts the keyboard away.
    auto* behind = new kit::View(contentLayerView->bounds());
    // Added before the marks and the text view, so those lie above it and get their own touches
    // first. The papers are inserted at index 0, below this transparent view, so a tap on the
    // paper also lands here.
    behind->setBackgroundColor(Qt::transparent);
    behind->addGestureRecognizer(
        std::make_shared<kit::TapGestureRecognizer>([this](auto&) { resignTextView(); }));
    contentLayerView->addSubview(behind);

    // The papers must exist before the marks are loaded, because loadMarkView ends up in
    // setBackground, which uses both without a null check.
    initBackgroundView();
    loadMarkView();

    _font = kit::Fonts::system(kFontSize);
    _textView = new kit::TextView(kNotesTextFrame);
    _textView->setFont(_font);
    _textView->editor()->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _textView->setBackgroundColor(Qt::transparent);
    // Text set by the code itself must not count as typing: the placeholder would otherwise enable
    // the save button, and a cut made in textViewDidChange would call it again.
    _textView->onChange = [this] {
        if (!_settingText) {
            textViewDidChange();
        }
    };
    _textView->onEditingBegan = [this] { textViewDidBeginEditing(); };
    _textView->onEditingEnded = [this] { textViewDidEndEditing(); };
    setText(QString::fromUtf8(kPlaceholder));
    contentLayerView->addSubview(_textView);
    // Sends the memo once a sign-in succeeds, so a save that stopped at the sign-in question needs
    // no second tap.
    _loginObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kLoginSucceedMessage, nullptr, [this](const platform::Notification&) { saveNotes(); },
        this);
    _alerting = false;
}

void NotesViewController::initBackgroundView() {
    _backgroundView = new ImageView(kNotesPaperFrame);
    _backgroundTextView = new ImageView(kNotesPaperFrame, "note_text_background.png");
}

void NotesViewController::loadMarkView() {
    std::array<MarkImageView*, kMarkCount> marks{};
    for (int i = 0; i < kMarkCount; ++i) {
        const auto& m = kNotesMarks[i];
        auto* mark = new MarkImageView(m.image, QRectF(10, m.y, 43, 43));
        mark->setTag(i);
        contentLayerView->addSubview(mark);
        marks[static_cast<std::size_t>(i)] = mark;
    }
    _markViewArray = marks;
    setBackground(kPlainMark);
    // Covers the whole column, 63 wide and down to 173 where the last mark ends, and is added
    // after the marks so that it lies over them.
    _markView = new TouchRespondView(QRectF(0, 0, 63, 173));
    _markView->setDelegate(this);
    contentLayerView->addSubview(_markView);
}

// The four coloured marks share one image view whose picture is changed, while the plain paper has
// a view of its own; at most one of the two is in the content view. Going from mark 4 to mark 2
// takes out the plain view, loads the yellow picture and inserts the shared view at the bottom. A
// number outside 0 to 4 changes nothing.
void NotesViewController::setBackground(int n) {
    if (n < 0 || n >= kMarkCount) {
        return;
    }
    for (int i = 0; i < kMarkCount; ++i) {
        if (auto* mark = _markViewArray[static_cast<std::size_t>(i)]) {
            mark->setSelected(i == n);
        }
    }
    kit::ImageView* leaving = n == kPlainMark ? _backgroundView : _backgroundTextView;
    kit::ImageView* shown = n == kPlainMark ? _backgroundTextView : _backgroundView;
    if (leaving->superview()) {
        leaving->removeFromSuperview();
    }
    if (n != kPlainMark) {
        shown->setImageName(std::string(kNotesMarks[n].paper) + ".png");
    }
    if (shown->superview()) {
        shown->removeFromSuperview();
    }
    contentLayerView->insertSubview(shown, 0);
}

// The result tells whether the keyboard was up, which lets touchesBegan spend that touch on
// closing it.
bool NotesViewController::resignTextView() {
    if (_textView && _textView->isEditing()) {
        _textView->resignFirstResponder();
        return true;
    }
    return false;
}

double NotesViewController::measureWidth() const {
    return kNotesTextFrame.width() + 20;
}

double NotesViewController::textHeight(const QString& text, const QFont& font, double width) {
    // Words wrap as the text view wraps them; a word longer than the line
    // breaks where the line ends.
    QString laid = text;
    // QTextLayout lays out a single paragraph and does not break at a newline character; a line
    // separator makes it start a new line there.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

bool NotesViewController::fits(const QString& text, const QFont& font, double width) {
    // A few lines hold far fewer characters than this; a longer text is not
    // laid out at all, so that a pasted book costs nothing.
    return text.size() <= kSurelyTooLong && textHeight(text, font, width) < kMaxTextHeight;
}

QString NotesViewController::fittingText(const QString& text, const QFont& font, double width) {
    if (fits(text, font, width)) {
        return text;
    }
    // The longest fitting beginning, found by halving rather than one
    // character at a time, so that a pasted book is cut at once. Only a
    // short beginning can fit: start from a length that surely does not.
    qsizetype low = 0;
    qsizetype high = std::min<qsizetype>(text.size(), kSurelyTooLong + 1);
    // The beginning of length low fits, or low is 0, and the one of length high does not; each
    // round halves the gap. With 10 characters of which 6 fit, mid is 5 (fits), 7 (too long), 6
    // (fits), and the loop ends with low 6 and high 7. It takes about twelve rounds at most.
    while (high - low > 1) {
        qsizetype mid = low + (high - low) / 2;
        if (fits(text.left(mid), font, width)) {
            low = mid;
        } else {
            high = mid;
        }
    }
    // Never leave half of a character that takes two code units.
    if (low > 0 && text.at(low - 1).isHighSurrogate()) {
        --low;
    }
    return text.left(low);
}

void NotesViewController::setText(const QString& text) {
    _settingText = true;
    _textView->setText(text);
    _settingText = false;
}

// The placeholder is real text in the view, so it is taken out when typing begins and put back
// when editing ends with nothing written.
void NotesViewController::textViewDidBeginEditing() {
    if (_textView->text() == QString::fromUtf8(kPlaceholder)) {
        setText(QString());
    }
}

void NotesViewController::textViewDidEndEditing() {
    if (_textView->text().isEmpty()) {
        setText(QString::fromUtf8(kPlaceholder));
    }
}

void NotesViewController::textViewDidChange() {
    QString text = _textView->text();
    if (!fits(text, _font, measureWidth())) {
        // One alert at a time: until it is answered, further overlong input is cut without a new
        // one.
        if (!_alerting) {
            resignTextView();
            auto alert = std::make_shared<KSAlertView>(QStringLiteral("提示"),
                                                       QStringLiteral("便签文本过长"), this,
                                                       QStringLiteral("确定"), QString());
            alert->show();
            _alerting = true;
        }
        // The cut uses the same font and width as the test above, so the result passes that test
        // the next time.
        text = fittingText(text, _font, measureWidth());
        setText(text);
    }
    _saveBtn->setEnabled(!text.isEmpty());
}

// Runs from the save button and from the login notification, so it checks both the sign-in and the
// text itself instead of relying on the button's state.
void NotesViewController::saveNotes() {
    resignTextView();
    if (!BPSystem::isLoged()) {
        timeline_adding::askToSignIn(QStringLiteral("请先登录再提交便签"), this, kLoginAlertTag);
        return;
    }
    QString text = _textView ? _textView->text() : QString();
    if (text.isEmpty() || text == QString::fromUtf8(kPlaceholder)) {
        // A sign-in while nothing is written has no memo to send.
        return;
    }
    std::string time = timeline_adding::nowText();
    platform::logf("current time--%s", time.c_str());
    std::string batchId = Util::getPeerId() + time;
    // The feed box takes the screen as a TimeLineListener and reports through commitRecordRet.
    // shared_from_this requires that a shared_ptr already owns the screen.
    auto self = std::dynamic_pointer_cast<TimeLineListener>(shared_from_this());
    BpFeedBox::instance().commitMemoRecord(text.toStdString(), batchId, std::any(), self);
    // Shown as soon as the memo is handed over, before the service has answered. With no delegate,
    // closing it does not touch _alerting.
    std::make_shared<KSAlertView>(QString(), QStringLiteral("便签已提交"), nullptr,
                                  QStringLiteral("确定"), QString())
        ->show();
}

void NotesViewController::commitRecordRet(const BatchRecordList&, int errCode, const std::any&,
                                          std::uint32_t) {
    platform::logf("commit ret code=%d", errCode);
    if (errCode == 0) {
        platform::NotificationCenter::defaultCenter().post(kTimelineRefreshNotification);
    } else if (serviceAnswerLost(errCode)) {
        // The memo may be on the service: the timeline shows what it holds.
        platform::NotificationCenter::defaultCenter().post(kTimelineRefreshNotification);
        std::make_shared<KSAlertView>(QString(),
                                      QStringLiteral("便签可能已保存\n") + serviceAnswerLostReason(),
                                      nullptr, QStringLiteral("确定"), QString())
            ->show();
    }
}

void NotesViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    // Both the too-long alert and the sign-in question report here, so the flag is cleared before
    // the tag tells them apart.
    _alerting = false;
    if (alert.tag() == kLoginAlertTag && index == KSAlertView::kConfirmIndex) {
        timeline_adding::openSignIn(*this);
    }
}

void NotesViewController::leaveNotesViewController() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
