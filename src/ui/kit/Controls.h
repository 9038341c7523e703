#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Runtime.h"
#include "ui/kit/View.h"

class QGraphicsProxyWidget;
class QLineEdit;

namespace kit {

// A picture by art name, or a raster (a photo, an avatar file), scaled to
// fill the bounds. Takes no touches unless asked.
class ImageView : public View {
public:
    explicit ImageView(const QRectF& frame = {}, const std::string& name = {});
    void setImageName(const std::string& name);
    const std::string& imageName() const { return mName; }
    void setImage(const QImage& image);
    const QImage& image() const { return mImage; }
    bool hasImage() const { return !mName.empty() || !mImage.isNull(); }
    void draw(QPainter& painter) override;

private:
    std::string mName;
    QImage mImage;
};

enum class TextAlignment { Left, Center, Right };
enum class LineBreak { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

class Label : public View {
public:
    explicit Label(const QRectF& frame = {}, const QString& text = {});
    void setText(const QString& text);
    const QString& text() const { return mText; }
    void setFont(const QFont& font);
    const QFont& font() const { return mFont; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return mColor; }
    void setTextAlignment(TextAlignment alignment);
    TextAlignment textAlignment() const { return mAlignment; }
    void setNumberOfLines(int lines);
    int numberOfLines() const { return mLines; }
    void setLineBreakMode(LineBreak mode);
    void setAdjustsFontSizeToFitWidth(bool on, double minimumSize = 8);
    // A copy of the text drawn behind it, offset (a white one a point down
    // makes dark text look pressed into a light bar). None while invalid.
    void setShadowColor(const QColor& color);
    QColor shadowColor() const { return mShadowColor; }
    void setShadowOffset(const QSizeF& offset);
    QSizeF shadowOffset() const { return mShadowOffset; }
    // Lines a fixed distance apart down from the label's top, each line's
    // baseline that far below the line's top, as handwriting stands on
    // ruled paper. A height of 0 (the default) spaces the lines by the
    // font and stands them in the middle of the label.
    void setLineHeight(double height, double baseline);
    double lineHeight() const { return mLineHeight; }
    // Where the baselines of the lines the label shows now stand, down
    // from its top.
    std::vector<double> baselines() const;
    // The size the text needs within the given size.
    QSizeF sizeThatFits(const QSizeF& size) const;
    void sizeToFit();
    // The font size drawn now (smaller than the font's when shrunk to fit).
    double drawnFontSize() const;
    void draw(QPainter& painter) override;

private:
    QString mText;
    QFont mFont;
    QColor mColor = Qt::black;
    TextAlignment mAlignment = TextAlignment::Left;
    int mLines = 1;
    LineBreak mBreak = LineBreak::TruncateTail;
    bool mShrink = false;
    double mMinimumSize = 8;
    QColor mShadowColor;
    QSizeF mShadowOffset{0, -1};
    double mLineHeight = 0;
    double mBaseline = 0;
    // The lines shown at the label's width, laid out again when what they
    // are made of changes.
    const std::vector<QString>& laidLines(const QFont& font, double width) const;
    // The lines last drawn and what they were made of: a row drawn on every
    // frame of a scroll elides and wraps its text once.
    struct Laid {
        QString text;
        QFont font;
        double width = -1;
        int lines = 0;
        LineBreak lineBreak = LineBreak::Clip;
        std::vector<QString> out;
    };
    mutable Laid mLaid;
};

enum class ControlState { Normal = 0, Highlighted = 1, Selected = 2, Disabled = 3 };

// Margins inside a rectangle, in points; negative ones reach outside.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};
QRectF insetRect(const QRectF& rect, const EdgeInsets& insets);

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

// A tappable control: title, image and background per state, and targets
// run on touch-up inside. The background fills the bounds; the image and
// then the title stand side by side as one group, placed in the bounds less
// the content insets by the content alignment (centred by default), each
// moved by its own insets. With an image alone, the image fills that area.
class Button : public View {
public:
    explicit Button(const QRectF& frame = {});
    void setTitle(const QString& title, ControlState state = ControlState::Normal);
    QString title(ControlState state = ControlState::Normal) const;
    QString currentTitle() const;
    void setTitleColor(const QColor& color, ControlState state = ControlState::Normal);
    void setImage(const std::string& name, ControlState state = ControlState::Normal);
    std::string image(ControlState state = ControlState::Normal) const;
    void setBackgroundImage(const std::string& name, ControlState state = ControlState::Normal);
    std::string backgroundImage(ControlState state = ControlState::Normal) const;
    std::string currentBackgroundImage() const;
    void setTitleFont(const QFont& font) {
        mFont = font;
        update();
    }
    const QFont& titleFont() const { return mFont; }
    void addTarget(std::function<void(Button&)> onTouchUpInside);
    bool isHighlighted() const { return mHighlighted; }
    bool isSelected() const { return mSelected; }
    void setSelected(bool on);
    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool on);
    ControlState state() const;
    // A soft white glow at the centre while a finger is on the button.
    void setShowsTouchWhenHighlighted(bool on) { mGlow = on; }
    bool showsTouchWhenHighlighted() const { return mGlow; }

    void setContentEdgeInsets(const EdgeInsets& insets);
    EdgeInsets contentEdgeInsets() const { return mContentInsets; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return mImageInsets; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    EdgeInsets titleEdgeInsets() const { return mTitleInsets; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment alignment);
    ContentHorizontalAlignment contentHorizontalAlignment() const { return mHAlign; }
    void setContentVerticalAlignment(ContentVerticalAlignment alignment);
    ContentVerticalAlignment contentVerticalAlignment() const { return mVAlign; }
    // Where the current state's image and title are drawn (empty when
    // there is none or no room is left for the title).
    QRectF imageRect() const;
    QRectF titleRect() const;
    // Runs the targets as a tap would.
    void sendActions();

    void draw(QPainter& painter) override;
    void touchesBegan(const QPointF& local) override;
    void touchesMoved(const QPointF& local) override;
    void touchesEnded(const QPointF& local) override;
    void touchesCancelled() override;

private:
    template <typename T>
    static T pick(const std::array<std::optional<T>, 4>& values, ControlState state);
    std::array<std::optional<QString>, 4> mTitles;
    std::array<std::optional<QColor>, 4> mTitleColors;
    std::array<std::optional<std::string>, 4> mImages;
    std::array<std::optional<std::string>, 4> mBackgrounds;
    QFont mFont;
    bool mHighlighted = false;
    bool mSelected = false;
    bool mEnabled = true;
    bool mGlow = false;
    EdgeInsets mContentInsets;
    EdgeInsets mImageInsets;
    EdgeInsets mTitleInsets;
    ContentHorizontalAlignment mHAlign = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment mVAlign = ContentVerticalAlignment::Center;
    std::vector<std::function<void(Button&)>> mTargets;
    struct Layout {
        QRectF image;
        QRectF title;
    };
    Layout layoutContent() const;
};

// A spinner that turns while animating.
class ActivityIndicator : public View {
public:
    enum class Style { Gray, White, WhiteLarge };
    explicit ActivityIndicator(Style style = Style::Gray);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return mAnimating; }
    Style style() const { return mStyle; }
    void draw(QPainter& painter) override;

private:
    Style mStyle;
    bool mAnimating = false;
    int mStep = 0;
    Timer mTimer;
};

class ProgressView : public View {
public:
    explicit ProgressView(const QRectF& frame = {});
    void setProgress(double progress);
    double progress() const { return mProgress; }
    void draw(QPainter& painter) override;

private:
    double mProgress = 0;
};

// When a field's extra view (its clear button) shows.
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

// Text entry: a native line edit embedded in the view tree. While it is not
// being edited it shows the start of its text.
class TextField : public View {
public:
    explicit TextField(const QRectF& frame = {});
    ~TextField() override;
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    void setSecureTextEntry(bool on);
    void setFont(const QFont& font);
    // The colour of the text typed or set (the placeholder keeps its own).
    void setTextColor(const QColor& color);
    QColor textColor() const;
    // When the button that empties the field shows; unset, the line edit's
    // own setting stands.
    void setClearButtonMode(TextFieldViewMode mode);
    bool becomeFirstResponder();
    void resignFirstResponder();
    bool isEditing() const;
    QLineEdit* lineEdit() const { return mEdit; }
    std::function<void()> onEditingBegan;
    std::function<void()> onEditingEnded;
    std::function<void()> onReturn;
    void layoutSubviews() override;

private:
    friend class FocusWatch;
    // Editing began or ended: the clear button follows its mode, and an
    // ended field shows the start of its text again.
    void editingChanged();
    QGraphicsProxyWidget* mProxy = nullptr;
    QLineEdit* mEdit = nullptr;
    // Between the field's told beginning and end of editing.
    bool mEditing = false;
    std::optional<TextFieldViewMode> mClearButtonMode;
};

}  // namespace kit
