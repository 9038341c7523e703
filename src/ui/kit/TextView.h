#pragma once

#include <QString>

#include <functional>

#include "ui/kit/Controls.h"
#include "ui/kit/View.h"

class QGraphicsProxyWidget;
class QPlainTextEdit;
class QFont;

namespace kit {

// Multi-line text entry: a native plain-text editor embedded in the view
// tree. Text is plain; editable unless turned off; it scrolls itself, as a
// phone's does, without a scroll bar of the desktop's.
class TextView : public View {
public:
    explicit TextView(const QRectF& frame = {});
    ~TextView() override;
    QString text() const;
    void setText(const QString& text);
    void setFont(const QFont& font);
    void setEditable(bool on);
    // Margins the text keeps from the view's edges: none of it is drawn
    // there, so what lies over the view in them stays clear of it.
    void setTextContainerInset(const EdgeInsets& insets);
    EdgeInsets textContainerInset() const { return mInset; }
    bool isEditable() const;
    bool becomeFirstResponder();
    void resignFirstResponder();
    bool isEditing() const;
    QPlainTextEdit* editor() const { return mEdit; }
    // Each change of the text, typed or set.
    std::function<void()> onChange;
    std::function<void()> onEditingBegan;
    std::function<void()> onEditingEnded;
    void layoutSubviews() override;

private:
    QGraphicsProxyWidget* mProxy = nullptr;
    QPlainTextEdit* mEdit = nullptr;
    EdgeInsets mInset;
};

}  // namespace kit
