#include "ui/kit/TextView.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPlainTextEdit>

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

// The editor with its viewport's margins open to the view.
class InsetTextEdit : public QPlainTextEdit {
public:
    void setMargins(const QMargins& margins) { setViewportMargins(margins); }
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
