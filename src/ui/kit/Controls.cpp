/*
 * Paints and drives the basic controls of a view tree: pictures, labels, buttons, a spinner, a
 * progress bar and a text field. The painted controls hold plain values, typically call update()
 * after a change, and leave draw() to derive sizes and positions from those values and the current
 * bounds. A label's drawing and its baseline query share one cache of laid-out lines, and a
 * button's drawing and its rectangle queries share one layout routine. Button touches set a
 * highlight flag that feeds the state used to choose artwork, and a touch ending inside runs the
 * targets. The text field instead wraps a native line edit, with an event filter turning its focus
 * events into paired begin and end callbacks.
 */
#include "ui/kit/Controls.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>
#include <QTextLayout>

#include <cmath>
#include <utility>

#include "ui/kit/Art.h"
#include "ui/kit/ControlMarks.h"
#include "ui/kit/Fonts.h"

namespace kit {

// The name goes through setImageName(), so one given here gets the same early existence check as
// one set later. Touches are switched off, as a picture is mostly decoration.
ImageView::ImageView(const QRectF& frame, const std::string& name) : View(frame) {
    setUserInteractionEnabled(false);
    setImageName(name);
}

// A name and a raster exclude each other: each setter drops the other's value, so the last call
// decides what is shown. An empty name therefore clears the view, even if a raster was set before.
void ImageView::setImageName(const std::string& name) {
    mName = name;
    mImage = QImage();
    if (!name.empty()) {
        Art::exists(name);  // logs a missing name at once
    }
    update();
}

// A null image is accepted and leaves the view with nothing to draw, since the name is dropped as
// well.
void ImageView::setImage(const QImage& image) {
    mImage = image;
    mName.clear();
    update();
}

void ImageView::draw(QPainter& painter) {
    QRectF r = boundingRect();
    if (!mImage.isNull()) {
        // Without this hint a scaled raster is sampled by nearest neighbour and looks jagged.
        // drawImage() stretches to the rectangle on both axes, so a picture whose proportions
        // differ from the frame's is distorted.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(r, mImage);
    } else if (!mName.empty()) {
        Art::draw(painter, mName, r);
    }
}

Label::Label(const QRectF& frame, const QString& text) : View(frame), mText(text) {
    setUserInteractionEnabled(false);
    mFont = Fonts::system(17);
}

void Label::setText(const QString& text) {
    mText = text;
    update();
}

void Label::setFont(const QFont& font) {
    mFont = font;
    update();
}

void Label::setTextColor(const QColor& color) {
    mColor = color;
    update();
}

void Label::setTextAlignment(TextAlignment alignment) {
    mAlignment = alignment;
    update();
}

void Label::setNumberOfLines(int lines) {
    mLines = lines;
    update();
}

void Label::setLineBreakMode(LineBreak mode) {
    mBreak = mode;
    update();
}

void Label::setAdjustsFontSizeToFitWidth(bool on, double minimumSize) {
    mShrink = on;
    mMinimumSize = minimumSize;
    update();
}

namespace {

// Lines of the text laid out to the width, at most maxLines (0: any).
std::vector<QString> wrap(const QString& text, const QFont& font, double width, int maxLines,
                          bool byChar) {
    // Text holding marks the kit draws itself can't be measured by the font alone, so it is
    // wrapped by the code that also draws those marks.
    if (ControlMarks::has(text)) {
        return ControlMarks::wrapped(font, text, width, maxLines, byChar);
    }
    std::vector<QString> lines;
    QTextOption option;
    option.setWrapMode(byChar ? QTextOption::WrapAnywhere
                              : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each paragraph on lines of its own: a layout of the whole text would
    // keep a line feed inside a line, which the painter then breaks there.
    for (const QString& paragraph : text.split('\n')) {
        const std::size_t before = lines.size();
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            // The width must be set before the line's start and length are read, as setting it is
            // what decides where this line breaks and where the next one starts.
            line.setLineWidth(width);
            lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (lines.size() == before) {
            lines.emplace_back();  // an empty paragraph keeps its line
        }
    }
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) {
        // The last shown line carries the rest, cut at its end.
        QString rest;
        for (size_t i = maxLines - 1; i < lines.size(); ++i) {
            rest += lines[i];
        }
        lines.resize(maxLines);
        lines.back() = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
    }
    // A line broken at a space keeps that space at its end. Left there, it would count in the
    // measured width and push centred or right-aligned text to the left.
    for (auto& l : lines) {
        while (l.endsWith(' ') || l.endsWith('\n')) {
            l.chop(1);
        }
    }
    return lines;
}

}  // namespace

// Tries whole steps down from the font's own size until the text fits the frame's width: a 17
// pixel font with a minimum of 8 is tried at 17, 16, 15 and so on, and 8 is returned if none of
// them fits. Only single-line labels shrink. The font must be sized in pixels, since pixelSize()
// gives -1 for one sized in points.
double Label::drawnFontSize() const {
    double size = mFont.pixelSize();
    if (!mShrink || mLines != 1) {
        return size;
    }
    QFont f = mFont;
    while (size > mMinimumSize) {
        f.setPixelSize(static_cast<int>(size));
        if (ControlMarks::advance(f, mText) <= frame().width()) {
            break;
        }
        size -= 1;
    }
    return std::max(size, mMinimumSize);
}

// A height of 0 or less switches back to the font's own spacing; the baseline is then kept but not
// used.
void Label::setLineHeight(double height, double baseline) {
    mLineHeight = std::max(0.0, height);
    mBaseline = baseline;
    update();
}

// Measures at the font's full size, without the shrinking of drawnFontSize(). A width of 0 or less
// means no limit, for which 1e6 stands in. The height counts at least one line, so an empty label
// keeps the height of a line. Rounding up, say from 41.2 to 42, keeps the text from being cut in a
// label sized to the result.
QSizeF Label::sizeThatFits(const QSizeF& size) const {
    QFontMetricsF fm(mFont);
    double width = size.width() > 0 ? size.width() : 1e6;
    auto lines = wrap(mText, mFont, width, mLines, mBreak == LineBreak::CharWrap);
    double w = 0;
    for (const auto& l : lines) {
        w = std::max(w, ControlMarks::advance(mFont, l));
    }
    const double each = mLineHeight > 0 ? mLineHeight : fm.height();
    double h = each * std::max<size_t>(1, lines.size());
    return {std::ceil(std::min(w, width)), std::ceil(h)};
}

// A single-line label passes 0, that is no limit, so it can grow to its whole text. With several
// lines the present width is the wrapping limit, and the label can only keep it or get narrower,
// apart from rounding up. The top left corner stays in place.
void Label::sizeToFit() {
    QSizeF s = sizeThatFits(QSizeF(mLines == 1 ? 0 : frame().width(), 0));
    setFrame(QRectF(frame().topLeft(), s));
}

// Returns a reference into the cache, valid until a call with a different font, width or setting
// lays the lines out again. Whatever affects the result must be part of this comparison, or a
// change to it would go on showing the old lines. The starting width of -1 matches no real width,
// so the first call lays out.
const std::vector<QString>& Label::laidLines(const QFont& f, double width) const {
    if (mLaid.width != width || mLaid.lines != mLines || mLaid.lineBreak != mBreak ||
        mLaid.text != mText || mLaid.font != f) {
        std::vector<QString> made;
        // One line is elided rather than wrapped, with line feeds turned into spaces so the
        // painter can't break it. The wrapping modes and Clip keep the whole text here, even when
        // it is wider than the label.
        if (mLines == 1) {
            Qt::TextElideMode elide = Qt::ElideRight;
            if (mBreak == LineBreak::TruncateMiddle) {
                elide = Qt::ElideMiddle;
            } else if (mBreak == LineBreak::TruncateHead) {
                elide = Qt::ElideLeft;
            } else if (mBreak == LineBreak::Clip || mBreak == LineBreak::WordWrap ||
                       mBreak == LineBreak::CharWrap) {
                elide = Qt::ElideNone;
            }
            QString one = mText;
            one.replace('\n', ' ');
            if (elide == Qt::ElideNone) {
                made.push_back(one);
            } else if (ControlMarks::has(one)) {
                made.push_back(ControlMarks::elided(f, one, elide, width));
            } else {
                made.push_back(QFontMetricsF(f).elidedText(one, elide, width));
            }
        } else {
            made = wrap(mText, f, width, mLines, mBreak == LineBreak::CharWrap);
        }
        // The values follow the order in which Laid declares its fields; reordering those means
        // reordering these.
        mLaid = {mText, f, width, mLines, mBreak, std::move(made)};
    }
    return mLaid.out;
}

// Uses the same font size, width and line cache as draw(), so the positions belong to the lines
// really shown. With a line height of 20 and a baseline of 15, three lines give 15, 35 and 55
// below the top. Empty text gives an empty list.
std::vector<double> Label::baselines() const {
    std::vector<double> out;
    if (mText.isEmpty()) {
        return out;
    }
    QFont f = mFont;
    f.setPixelSize(static_cast<int>(drawnFontSize()));
    const QFontMetricsF fm(f);
    const QRectF r = boundingRect();
    const auto& lines = laidLines(f, r.width());
    if (mLineHeight > 0) {
        for (size_t i = 0; i < lines.size(); ++i) {
            out.push_back(r.top() + mLineHeight * double(i) + mBaseline);
        }
        return out;
    }
    // The font's own spacing, the lines standing in the middle.
    const double lineHeight = fm.height();
    // Two lines of 20 in a label 60 high start at (60 - 40) / 2 = 10. When the lines are taller
    // than the label the start turns negative, and they overflow equally above and below.
    double y = r.top() + (r.height() - lineHeight * double(lines.size())) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        out.push_back(y + fm.ascent());
        y += lineHeight;
    }
    return out;
}

void Label::draw(QPainter& painter) {
    if (mText.isEmpty()) {
        return;
    }
    QRectF r = boundingRect();
    QFont f = mFont;
    f.setPixelSize(static_cast<int>(drawnFontSize()));
    painter.setFont(f);
    painter.setPen(mColor);
    const QFontMetricsF fm(f);
    // This reference stays valid across the baselines() call below because that call asks for the
    // same font and width, which finds the cache filled and leaves it alone. Changing how either
    // method derives them could leave the reference pointing at replaced lines.
    const std::vector<QString>& lines = laidLines(f, r.width());
    const bool shadow = mShadowColor.isValid() && mShadowColor.alpha() > 0;
    const QPointF shadowOffset(mShadowOffset.width(), mShadowOffset.height());
    if (mLineHeight > 0) {
        // Each line on its own baseline.
        const std::vector<double> baseline = baselines();
        for (size_t i = 0; i < lines.size() && i < baseline.size(); ++i) {
            const double advance = ControlMarks::advance(f, lines[i]);
            double x = r.left();
            if (mAlignment == TextAlignment::Center) {
                x += (r.width() - advance) / 2;
            } else if (mAlignment == TextAlignment::Right) {
                x += r.width() - advance;
            }
            const QPointF at(x, baseline[i]);
            // The shadow goes down first so that the text covers it where the two overlap.
            if (shadow) {
                ControlMarks::drawLine(painter, f, lines[i], at + shadowOffset, mShadowColor);
            }
            ControlMarks::drawLine(painter, f, lines[i], at, mColor);
        }
        return;
    }
    double lineHeight = fm.height();
    double total = lineHeight * lines.size();
    double y = r.top() + (r.height() - total) / 2;  // text stands in the middle
    int flags = mAlignment == TextAlignment::Center  ? Qt::AlignHCenter
                : mAlignment == TextAlignment::Right ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    for (const auto& line : lines) {
        const QRectF box(r.left(), y, r.width(), lineHeight);
        if (ControlMarks::has(line)) {
            // Marks drawn by the kit: the line placed as the font would.
            const double advance = ControlMarks::advance(f, line);
            double x = r.left();
            if (mAlignment == TextAlignment::Center) {
                x += (r.width() - advance) / 2;
            } else if (mAlignment == TextAlignment::Right) {
                x += r.width() - advance;
            }
            const QPointF at(x, y + fm.ascent());
            if (shadow) {
                ControlMarks::drawLine(painter, f, line, at + shadowOffset, mShadowColor);
            }
            ControlMarks::drawLine(painter, f, line, at, mColor);
            y += lineHeight;
            continue;
        }
        if (shadow) {
            painter.setPen(mShadowColor);
            painter.drawText(box.translated(shadowOffset), flags | Qt::AlignVCenter, line);
            // The pen must return to the text's colour before the text itself is drawn, or it
            // would come out in the shadow's.
            painter.setPen(mColor);
        }
        painter.drawText(box, flags | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

void Label::setShadowColor(const QColor& color) {
    mShadowColor = color;
    update();
}

void Label::setShadowOffset(const QSizeF& offset) {
    mShadowOffset = offset;
    update();
}

Button::Button(const QRectF& frame) : View(frame) {
    mFont = Fonts::system(15);
}

// A state without a value of its own falls back to the Normal one, and to a default-built value if
// that is unset too. A value set to empty still counts as set: an empty title for Selected shows
// no title, rather than the Normal one. The enum's numbers are the array's indices, so they must
// stay 0 to 3.
template <typename T>
T Button::pick(const std::array<std::optional<T>, 4>& values, ControlState state) {
    if (auto& v = values[static_cast<int>(state)]) {
        return *v;
    }
    return values[0].value_or(T{});
}

void Button::setTitle(const QString& title, ControlState state) {
    mTitles[static_cast<int>(state)] = title;
    update();
}

QString Button::title(ControlState state) const {
    return pick(mTitles, state);
}

QString Button::currentTitle() const {
    return pick(mTitles, state());
}

void Button::setTitleColor(const QColor& color, ControlState state) {
    mTitleColors[static_cast<int>(state)] = color;
    update();
}

// The existence check looks the name up now instead of at the first drawing, when this state may
// be long in coming.
void Button::setImage(const std::string& name, ControlState state) {
    mImages[static_cast<int>(state)] = name;
    if (!name.empty()) {
        Art::exists(name);
    }
    update();
}

std::string Button::image(ControlState state) const {
    return pick(mImages, state);
}

void Button::setBackgroundImage(const std::string& name, ControlState state) {
    mBackgrounds[static_cast<int>(state)] = name;
    if (!name.empty()) {
        Art::exists(name);
    }
    update();
}

std::string Button::backgroundImage(ControlState state) const {
    return pick(mBackgrounds, state);
}

std::string Button::currentBackgroundImage() const {
    return pick(mBackgrounds, state());
}

// Targets run in the order they were added. Each must hold a callable, as calling an empty
// std::function throws.
void Button::addTarget(std::function<void(Button&)> onTouchUpInside) {
    mTargets.push_back(std::move(onTouchUpInside));
}

void Button::setSelected(bool on) {
    mSelected = on;
    update();
}

void Button::setEnabled(bool on) {
    mEnabled = on;
    update();
}

// Disabled wins over highlighted, and highlighted over selected: a selected button shows its
// Highlighted look while pressed and its Selected look again on release.
ControlState Button::state() const {
    if (!mEnabled) {
        return ControlState::Disabled;
    }
    if (mHighlighted) {
        return ControlState::Highlighted;
    }
    return mSelected ? ControlState::Selected : ControlState::Normal;
}

// A target may delete this button or add further targets. Running over a copy keeps the loop
// valid, and targets added meanwhile wait for the next run; the QPointer turns null on deletion
// and stops the loop before the dead button is passed on. The enabled check is made in
// touchesEnded(), not here.
void Button::sendActions() {
    QPointer<View> self(this);
    auto targets = mTargets;
    for (auto& target : targets) {
        if (!self) {
            return;
        }
        target(*this);
    }
}

// A 100 by 40 rectangle at the origin with insets of top 5, left 10, bottom 5 and right 20 becomes
// 70 by 30 at (10, 5). Insets larger than the rectangle give a negative size, which callers have
// to allow for.
QRectF insetRect(const QRectF& rect, const EdgeInsets& insets) {
    return rect.adjusted(insets.left, insets.top, -insets.right, -insets.bottom);
}

void Button::setContentEdgeInsets(const EdgeInsets& insets) {
    mContentInsets = insets;
    update();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
    mImageInsets = insets;
    update();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
    mTitleInsets = insets;
    update();
}

void Button::setContentHorizontalAlignment(ContentHorizontalAlignment alignment) {
    mHAlign = alignment;
    update();
}

void Button::setContentVerticalAlignment(ContentVerticalAlignment alignment) {
    mVAlign = alignment;
    update();
}

// The one source of image and title positions, used by draw() and the rectangle queries. In a 200
// wide button with no insets, a 20 wide image and a 60 wide title make a group of 80: centred, it
// starts at 60, the image there and the title at 80. A left title inset of 10 makes the title's
// area 190 wide, so its group starts at 65 and the title at 85, while the image stays at 60.
Button::Layout Button::layoutContent() const {
    Layout out;
    const QRectF content = insetRect(boundingRect(), mContentInsets);
    const QRectF imageArea = insetRect(content, mImageInsets);
    const QRectF titleArea = insetRect(content, mTitleInsets);
    const std::string img = pick(mImages, state());
    const QString title = currentTitle();
    if (!img.empty() && title.isEmpty()) {
        // Our art for a bare image button is drawn at the button's size.
        out.image = imageArea;
        return out;
    }
    // No image or no title takes no room (an empty QSizeF is -1 wide).
    QSizeF imageSize(0, 0);
    if (!img.empty()) {
        imageSize = Art::size(img);
        // Art that reports no size gets a square as high as the content area.
        if (imageSize.isEmpty()) {
            imageSize = QSizeF(content.height(), content.height());
        }
        // Never larger than the room the button leaves it.
        imageSize = imageSize.boundedTo(imageArea.size().expandedTo(QSizeF(0, 0)));
    }
    QSizeF titleSize(0, 0);
    if (!title.isEmpty()) {
        QFontMetricsF fm(mFont);
        // The image takes its width first and the title gets what remains; a title wider than that
        // is elided in draw().
        double room = std::max(0.0, titleArea.width() - imageSize.width());
        titleSize = QSizeF(std::min(std::ceil(fm.horizontalAdvance(title)), room),
                           std::min(std::ceil(fm.height()), std::max(0.0, titleArea.height())));
        if (mHAlign == ContentHorizontalAlignment::Fill) {
            titleSize.setWidth(room);
        }
        if (titleSize.width() <= 0) {
            titleSize = QSizeF(0, 0);
        }
    }
    const double total = imageSize.width() + titleSize.width();
    // The group's left edge as placed in an area: each element is placed
    // as if the group stood in its own area, so its insets move it alone.
    auto groupLeft = [&](const QRectF& area) {
        switch (mHAlign) {
            case ContentHorizontalAlignment::Left:
            case ContentHorizontalAlignment::Fill:
                return area.left();
            case ContentHorizontalAlignment::Right:
                return area.right() - total;
            case ContentHorizontalAlignment::Center:
                break;
        }
        return area.left() + (area.width() - total) / 2;
    };
    // Fill changes the height through the reference, so callers must take the result before they
    // build a rectangle from the height.
    auto top = [&](const QRectF& area, double& height) {
        switch (mVAlign) {
            case ContentVerticalAlignment::Top:
                return area.top();
            case ContentVerticalAlignment::Bottom:
                return area.bottom() - height;
            case ContentVerticalAlignment::Fill:
                height = std::max(0.0, area.height());
                return area.top();
            case ContentVerticalAlignment::Center:
                break;
        }
        return area.top() + (area.height() - height) / 2;
    };
    if (!imageSize.isEmpty()) {
        double h = imageSize.height();
        double y = top(imageArea, h);
        out.image = QRectF(groupLeft(imageArea), y, imageSize.width(), h);
    }
    if (!titleSize.isEmpty()) {
        double h = titleSize.height();
        double y = top(titleArea, h);
        double x = mHAlign == ContentHorizontalAlignment::Right
                       ? titleArea.right() - titleSize.width()
                       : groupLeft(titleArea) + imageSize.width();
        out.title = QRectF(x, y, titleSize.width(), h);
    }
    return out;
}

QRectF Button::imageRect() const {
    return layoutContent().image;
}

QRectF Button::titleRect() const {
    return layoutContent().title;
}

void Button::draw(QPainter& painter) {
    QRectF r = boundingRect();
    std::string bg = currentBackgroundImage();
    if (!bg.empty()) {
        Art::draw(painter, bg, r);
    }
    // Layout and artwork are both taken for the current state, so an image of another size for
    // Highlighted also moves the title while pressed.
    const Layout layout = layoutContent();
    std::string img = pick(mImages, state());
    if (!img.empty() && !layout.image.isEmpty()) {
        Art::draw(painter, img, layout.image);
    }
    QString title = currentTitle();
    if (!title.isEmpty() && !layout.title.isEmpty()) {
        painter.setFont(mFont);
        // No colour for this state or for Normal yields an invalid QColor, which stands for white
        // here.
        painter.setPen(pick(mTitleColors, state()).isValid() ? pick(mTitleColors, state())
                                                             : QColor(Qt::white));
        // The half pixel of slack keeps a title that just fits from being elided through rounding.
        QString shown = QFontMetricsF(mFont).elidedText(title, Qt::ElideMiddle,
                                                        layout.title.width() + 0.5);
        painter.drawText(layout.title, Qt::AlignCenter, shown);
    }
    if (mGlow && mHighlighted) {
        // The glow has a fixed size whatever the button's: nearly opaque white at the centre,
        // fainter at 10 from it and gone at 20, so its edge doesn't show.
        constexpr double kGlowRadius = 20;
        QRadialGradient glow(r.center(), kGlowRadius);
        glow.setColorAt(0, QColor(255, 255, 255, 230));
        glow.setColorAt(0.5, QColor(255, 255, 255, 110));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(r.center(), kGlowRadius, kGlowRadius);
        painter.setBrush(Qt::NoBrush);
    }
}

void Button::touchesBegan(const QPointF&) {
    if (mEnabled) {
        mHighlighted = true;
        update();
    }
}

// The highlight follows the finger both ways: on a button spanning 0 to 100, a touch at 160 keeps
// it, one at 180 drops it, and moving back restores it. The margin must match the one in
// touchesEnded(), or a highlighted button might not fire on release.
void Button::touchesMoved(const QPointF& local) {
    // A touch may wander a little outside and still count as inside.
    bool inside = boundingRect().adjusted(-70, -70, 70, 70).contains(local);
    if (mEnabled && inside != mHighlighted) {
        mHighlighted = inside;
        update();
    }
}

void Button::touchesEnded(const QPointF& local) {
    bool inside = boundingRect().adjusted(-70, -70, 70, 70).contains(local);
    // The highlight is cleared before the targets run, so they see the resting state. Running them
    // comes last because a target may delete the button, after which no member may be touched.
    // Checking mEnabled again keeps a button disabled during the touch from firing.
    mHighlighted = false;
    update();
    if (mEnabled && inside) {
        sendActions();
    }
}

void Button::touchesCancelled() {
    mHighlighted = false;
    update();
}

// Starts hidden and still; starting and stopping the animation also shows and hides the view.
ActivityIndicator::ActivityIndicator(Style style)
    : View(
          QRectF(0, 0, style == Style::WhiteLarge ? 37 : 20, style == Style::WhiteLarge ? 37 : 20)),
      mStyle(style) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

// A second call while animating does nothing, so the timer isn't started over. Twelve steps of 83
// milliseconds make about one turn a second.
void ActivityIndicator::startAnimating() {
    if (mAnimating) {
        return;
    }
    mAnimating = true;
    setHidden(false);
    mTimer.start(std::chrono::milliseconds(83), true, [this] {
        mStep = (mStep + 1) % 12;
        update();
    });
}

// The step is kept, so the next start goes on from the same position.
void ActivityIndicator::stopAnimating() {
    mAnimating = false;
    mTimer.invalidate();
    setHidden(true);
}

void ActivityIndicator::draw(QPainter& painter) {
    QRectF r = boundingRect();
    QColor base = mStyle == Style::Gray ? QColor(110, 110, 110) : QColor(Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(r.center());
    double radius = r.width() / 2;
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // Opacity climbs from 0.25 at spoke mStep to 1 at the spoke just before it: at step 3,
        // spoke 3 is faintest and spoke 2 brightest. As the step grows the bright spoke moves
        // clockwise. Adding 12 keeps the remainder from going negative when i is less than mStep.
        c.setAlphaF(0.25 + 0.75 * ((i + 12 - mStep) % 12) / 11.0);
        painter.setPen(QPen(c, std::max(2.0, radius / 4), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        // Twelve turns of 30 degrees make the full circle, so the spoke count, the step's wrap and
        // this angle have to change together.
        painter.rotate(30);
    }
}

ProgressView::ProgressView(const QRectF& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

// Values outside 0 to 1 are clamped, which keeps the filled part within the track: at 0.25 a 200
// wide bar fills 50.
void ProgressView::setProgress(double progress) {
    mProgress = std::clamp(progress, 0.0, 1.0);
    update();
}

void ProgressView::draw(QPainter& painter) {
    QRectF r = boundingRect();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.setBrush(QColor(0, 122, 255));
    painter.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * mProgress, r.height()),
                            r.height() / 2, r.height() / 2);
}

// Sits on the field's line edit as an event filter and is its child, so it goes when the line edit
// does.
class FocusWatch : public QObject {
public:
    FocusWatch(QObject* parent, TextField* field) : QObject(parent), mField(field) {}
    // Qt may move a proxied widget's focus without telling it (the scene's
    // focus item changes, the window is activated again), and later send
    // it a focus-out for a focus it never announced. The field tells its
    // editing in pairs, from the events it was sent.
    bool eventFilter(QObject*, QEvent* event) override {
        // The flag changes before the callbacks run, so isEditing() already gives the new answer
        // inside them, and a callback that calls resignFirstResponder() can't end the same editing
        // twice.
        if (event->type() == QEvent::FocusIn && !mField->mEditing) {
            mField->mEditing = true;
            mField->editingChanged();
            if (mField->onEditingBegan) {
                mField->onEditingBegan();
            }
        } else if (event->type() == QEvent::FocusOut && mField->mEditing) {
            mField->mEditing = false;
            mField->editingChanged();
            if (mField->onEditingEnded) {
                mField->onEditingEnded();
            }
        }
        // Returning false lets the event go on to the line edit, which needs it to show its cursor
        // and take keys.
        return false;
    }

private:
    TextField* mField;
};

// The line edit is made without a parent because the proxy takes it over in setWidget(), and the
// proxy is a child of this field. layoutSubviews() uses the proxy, so it can only come after that.
TextField::TextField(const QRectF& frame) : View(frame) {
    mEdit = new QLineEdit;
    mEdit->setFrame(false);
    mEdit->setAttribute(Qt::WA_TranslucentBackground);
    mEdit->setStyleSheet("background: transparent;");
    mEdit->setFont(Fonts::system(14));
    mEdit->installEventFilter(new FocusWatch(mEdit, this));
    QObject::connect(mEdit, &QLineEdit::returnPressed, [this] {
        // Looked up at each press of return, so the callback can be set or replaced after
        // construction.
        if (onReturn) {
            onReturn();
        }
    });
    mProxy = new QGraphicsProxyWidget(this);
    mProxy->setWidget(mEdit);
    layoutSubviews();
}

TextField::~TextField() = default;

QString TextField::text() const {
    return mEdit->text();
}

// QLineEdit puts the cursor at the end of new text, which scrolls a long one to its tail. Outside
// editing the cursor goes back to 0 to show the start; during editing it is left at the end for
// further typing.
void TextField::setText(const QString& text) {
    mEdit->setText(text);
    if (!mEditing) {
        mEdit->setCursorPosition(0);
    }
}

void TextField::setPlaceholder(const QString& text) {
    mEdit->setPlaceholderText(text);
}

// Only the display changes; text() still returns what was really typed.
void TextField::setSecureTextEntry(bool on) {
    mEdit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setFont(const QFont& font) {
    mEdit->setFont(font);
}

void TextField::setTextColor(const QColor& color) {
    QPalette palette = mEdit->palette();
    // The placeholder keeps the grey it had, whatever the text's colour.
    palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::Text, color);
    mEdit->setPalette(palette);
}

QColor TextField::textColor() const {
    return mEdit->palette().color(QPalette::Text);
}

// Applies the mode at once through editingChanged(), rather than at the next change of focus.
void TextField::setClearButtonMode(TextFieldViewMode mode) {
    mClearButtonMode = mode;
    editingChanged();
}

// Runs after mEditing has changed, as both the button and the cursor depend on it. With
// WhileEditing the button appears at the beginning and goes at the end; Never fails all three
// tests and hides it.
void TextField::editingChanged() {
    if (mClearButtonMode) {
        bool shown = *mClearButtonMode == TextFieldViewMode::Always ||
                     (*mClearButtonMode == TextFieldViewMode::WhileEditing && mEditing) ||
                     (*mClearButtonMode == TextFieldViewMode::UnlessEditing && !mEditing);
        mEdit->setClearButtonEnabled(shown);
    }
    if (!mEditing) {
        mEdit->setCursorPosition(0);
    }
}

// Needs a scene, since focus inside one belongs to its items: the proxy becomes the focus item,
// then the line edit takes the focus within it. True means the focus was asked for; editing itself
// begins when the filter sees the focus-in event.
bool TextField::becomeFirstResponder() {
    if (!scene()) {
        return false;
    }
    scene()->setFocusItem(mProxy);
    mEdit->setFocus();
    return true;
}

void TextField::resignFirstResponder() {
    mEdit->clearFocus();
    // Clears the scene's focus only while this field holds it, so another item's focus isn't lost.
    if (scene() && scene()->focusItem() == mProxy) {
        scene()->clearFocus();
    }
    // A focus that Qt took away without a focus-out still ends here.
    if (std::exchange(mEditing, false)) {
        editingChanged();
        if (onEditingEnded) {
            onEditingEnded();
        }
    }
}

bool TextField::isEditing() const {
    return mEditing;
}

// The proxy is placed in the field's own coordinates, hence the origin at 0, 0. A field with empty
// bounds gives it a 1 by 1 rectangle instead of an empty one.
void TextField::layoutSubviews() {
    mProxy->setGeometry(boundingRect().isEmpty() ? QRectF(0, 0, 1, 1)
                                                 : QRectF(QPointF(0, 0), frame().size()));
}

}  // namespace kit
