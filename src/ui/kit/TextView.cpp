#include "ui/kit/TextView.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/Fonts.h"

namespace kit {

namespace {

class EditWatch : public QObject {
public:
    EditWatch(QObject* parent, TextView* view) : QObject(parent), mView(view) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && mView->onEditingBegan) {
            mView->onEditingBegan();
        } else if (event->type() == QEvent::FocusOut && mView->onEditingEnded) {
            mView->onEditingEnded();
        }
        return false;
    }

private:
    TextView* mView;
};

// The editor with its viewport's margins open to the view. It shows whole
// lines only: the viewport ends at the foot of the last line that fits in
// full, so that no line is cut through (a cut line of Chinese text reads as
// a row of dots). Lines of different scripts differ in height, so the foot
// is found from the laid-out lines each time the text, the scroll or the
// size changes.
class InsetTextEdit : public QPlainTextEdit {
public:
    InsetTextEdit() {
        connect(this, &QPlainTextEdit::updateRequest, this, [this] { fitWholeLines(); });
    }
    void setMargins(const QMargins& margins) {
        mMargins = margins;
        mCut = 0;
        setViewportMargins(margins);
        fitWholeLines();
    }
    // The height taken off the foot of the viewport now.
    int cut() const { return mCut; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fitWholeLines();
    }

private:
    void fitWholeLines() {
        if (mFitting) {
            return;
        }
        mFitting = true;
        // The room the margins leave, before any cut.
        const double room = height() - mMargins.top() - mMargins.bottom();
        double whole = 0;   // the foot of the last line that fits
        bool over = false;  // a line reaches past the room
        const QPointF offset = contentOffset();
        for (QTextBlock block = firstVisibleBlock(); block.isValid() && !over;
             block = block.next()) {
            const QRectF box = blockBoundingGeometry(block).translated(offset);
            if (box.top() >= room) {
                break;
            }
            const QTextLayout* layout = block.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const double top = box.top() + line.y();
                const double foot = top + line.height();
                if (foot <= room) {
                    whole = std::max(whole, foot);
                } else {
                    over = top < room;
                    break;
                }
            }
        }
        const int cut = over && whole > 0 ? static_cast<int>(std::floor(room - whole)) : 0;
        if (cut != mCut) {
            mCut = cut;
            setViewportMargins(mMargins.left(), mMargins.top(), mMargins.right(),
                               mMargins.bottom() + cut);
        }
        mFitting = false;
    }

    QMargins mMargins;
    int mCut = 0;
    bool mFitting = false;
};

}  // namespace

TextView::TextView(const QRectF& frame) : View(frame) {
    mEdit = new InsetTextEdit;
    mEdit->setFrameShape(QFrame::NoFrame);
    mEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mEdit->setAttribute(Qt::WA_TranslucentBackground);
    mEdit->setStyleSheet("background: transparent;");
    mEdit->setFont(Fonts::system(14));
    mEdit->installEventFilter(new EditWatch(mEdit, this));
    QObject::connect(mEdit, &QPlainTextEdit::textChanged, [this] {
        if (onChange) {
            onChange();
        }
    });
    mProxy = new QGraphicsProxyWidget(this);
    mProxy->setWidget(mEdit);
    layoutSubviews();
}

TextView::~TextView() = default;

QString TextView::text() const {
    return mEdit->toPlainText();
}

void TextView::setText(const QString& text) {
    mEdit->setPlainText(text);
}

void TextView::setFont(const QFont& font) {
    mEdit->setFont(font);
}

void TextView::setTextContainerInset(const EdgeInsets& insets) {
    mInset = insets;
    static_cast<InsetTextEdit*>(mEdit)->setMargins(
        QMargins(static_cast<int>(insets.left), static_cast<int>(insets.top),
                 static_cast<int>(insets.right), static_cast<int>(insets.bottom)));
}

void TextView::setEditable(bool on) {
    mEdit->setReadOnly(!on);
}

bool TextView::isEditable() const {
    return !mEdit->isReadOnly();
}

bool TextView::becomeFirstResponder() {
    if (!scene()) {
        return false;
    }
    scene()->setFocusItem(mProxy);
    mEdit->setFocus();
    return true;
}

void TextView::resignFirstResponder() {
    mEdit->clearFocus();
    if (scene() && scene()->focusItem() == mProxy) {
        scene()->clearFocus();
    }
}

bool TextView::isEditing() const {
    return mEdit->hasFocus();
}

void TextView::layoutSubviews() {
    mProxy->setGeometry(boundingRect().isEmpty() ? QRectF(0, 0, 1, 1)
                                                 : QRectF(QPointF(0, 0), frame().size()));
}

}  // namespace kit
