#pragma once

#include <QFont>
#include <QString>

#include <any>
#include <array>
#include <cstdint>
#include <string>

#include "cloud/timeline/TimeLineListener.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/Controls.h"
#include "ui/kit/TextView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

class NotesViewController;

// One mark of the memo editor's column: a picture that turns by 20 degrees
// about its centre while it is the chosen one.
class MarkImageView : public kit::ImageView {
public:
    MarkImageView(const std::string& imageFileName, const QRectF& frame);
    void setSelected(bool selected);
    bool isSelected() const { return mSelected; }

private:
    bool mSelected = false;
};

// The touch surface over the mark column: a finger moved along it chooses
// the mark under it.
class TouchRespondView : public kit::View {
public:
    explicit TouchRespondView(const QRectF& frame);
    void setDelegate(NotesViewController* notesView) { this->notesView = notesView; }
    void touchesBegan(const QPointF& local) override;
    void touchesMoved(const QPointF& local) override;
    // The mark of a point of the surface; -1 outside the column.
    static int markAt(const QPointF& local);

    NotesViewController* notesView = nullptr;
};

// The screen "添加便签": a short text memo on one of five papers, added to
// the account's timeline. The paper is only shown here, never sent; the
// text is kept below 100 points of height at the text view's font.
class NotesViewController : public TwoLayerViewController,
                            public TimeLineListener,
                            public KSAlertViewDelegate {
public:
    static constexpr int kLoginAlertTag = 555;
    static constexpr int kMarkCount = 5;
    static constexpr int kPlainMark = 4;
    static constexpr double kMaxTextHeight = 100;
    static constexpr double kFontSize = 17.2;
    static constexpr const char* kPlaceholder = "请输入便签内容";

    NotesViewController();
    ~NotesViewController() override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override;

    void initBackgroundView();
    void loadMarkView();
    void setBackground(int mark);
    bool resignTextView();
    void saveNotes();
    void leaveNotesViewController();
    void textViewDidBeginEditing();
    void textViewDidChange();
    void textViewDidEndEditing();
    void commitRecordRet(const BatchRecordList& records, int errCode, const std::any& userData,
                         std::uint32_t taskId) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // The rendered height of the text at the font, word-wrapped at the width.
    static double textHeight(const QString& text, const QFont& font, double width);
    // The longest beginning of the text whose height stays below the limit
    // (the text itself when it does).
    static QString fittingText(const QString& text, const QFont& font, double width);
    // Whether the text stays below the limit.
    static bool fits(const QString& text, const QFont& font, double width);
    static constexpr qsizetype kSurelyTooLong = 4096;

    kit::Button* saveButton() const { return _saveBtn; }
    kit::Button* backButton() const { return _backBtn; }
    kit::TextView* textView() const { return _textView; }
    kit::ImageView* backgroundView() const { return _backgroundView; }
    kit::ImageView* backgroundTextView() const { return _backgroundTextView; }
    TouchRespondView* markView() const { return _markView; }
    MarkImageView* mark(int index) const { return _markViewArray[static_cast<std::size_t>(index)]; }
    bool alerting() const { return _alerting; }
    // The width the text is measured at: the text view's plus 20 points.
    double measureWidth() const;

private:
    void setText(const QString& text);

    kit::Button* _saveBtn = nullptr;
    kit::Button* _backBtn = nullptr;
    kit::TextView* _textView = nullptr;
    kit::ImageView* _backgroundView = nullptr;
    kit::ImageView* _backgroundTextView = nullptr;
    bool _alerting = false;
    TouchRespondView* _markView = nullptr;
    std::array<MarkImageView*, kMarkCount> _markViewArray{};
    QFont _font;
    bool _settingText = false;
    platform::NotificationCenter::Id _loginObserver = 0;
};
