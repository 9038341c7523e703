/*
 * Measures, cuts, wraps and draws text in which the control pictures show as small boxes holding
 * their letters. advance() is the measure the rest stands on: elided() and wrapped() try pieces of
 * text against it, and drawLine() moves along the line by the same steps, so a line that was
 * measured to fit is also drawn to fit. A box's proportions come from shapeFor() and depend only
 * on the text's font. Text is cut between graphemes or at line breaks, and text without marks
 * takes the plain font path.
 */
#include "ui/kit/ControlMarks.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/kit/Fonts.h"

namespace kit::ControlMarks {

namespace {

// Both ends are included: kLetters is sized from them, 0x21 + 1 = 34 entries, and letters()
// indexes it by the distance from the first. Raising the last one without adding letters would
// leave null entries at the end.
constexpr char16_t kFirstPicture = 0x2400;
constexpr char16_t kLastPicture = 0x2421;

// The letters of U+2400 to U+2421, as the pictures themselves show them.
constexpr std::array<const char*, kLastPicture - kFirstPicture + 1> kLetters = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF", "VT",
    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL"};

// A font set in points has no pixel size and reports -1; its point size then stands in, at least
// 1.
double pixelSize(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : std::max(1.0, font.pointSizeF());
}

// A mark's measures in a font of the text.
struct Shape {
    QFont font;      // of the letters
    double cap = 0;  // height of the letters
    double padH = 0;
    double padV = 0;
    double gap = 0;  // on each side of the box
};

// For text of 20 pixels the letters are 15 pixels, with padding of 3.3 at the sides and 2.7 above
// and below, and a gap of 1.6. For text of 10 pixels, 7.5 rounds to 8, the smallest size.
Shape shapeFor(const QFont& text) {
    const double size = pixelSize(text);
    Shape shape;
    // As tall as the text's small letters, at least 8 pixels: readable at
    // 1x on the rows of every page.
    shape.font = Fonts::bold(std::max(8.0, std::round(size * 0.75)));
    const QFontMetricsF metrics(shape.font);
    shape.cap = metrics.capHeight();
    const double markSize = shape.font.pixelSize();
    shape.padH = std::max(1.5, markSize * 0.22);
    shape.padV = std::max(1.0, markSize * 0.18);
    shape.gap = std::max(1.0, size * 0.08);
    return shape;
}

// The whole step along the line: letters, padding and the gap on both sides. drawLine() starts the
// box one gap in, so the two have to change together.
double markWidth(const Shape& shape, QChar picture) {
    return QFontMetricsF(shape.font).horizontalAdvance(letters(picture)) + 2 * shape.padH +
           2 * shape.gap;
}

// The places between graphemes, from 0 to the text's length.
std::vector<int> graphemeBounds(const QString& text) {
    std::vector<int> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder returns -1 past the end, which stops the loop. Empty text gives the single bound
    // 0, so callers can count on at least one.
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        bounds.push_back(static_cast<int>(at));
        if (at >= text.size()) {
            break;
        }
    }
    if (bounds.empty() || bounds.back() != text.size()) {
        bounds.push_back(static_cast<int>(text.size()));
    }
    return bounds;
}

// Only spaces and line feeds go; a tab at the end stays and counts in the width.
QString withoutTrailingBlanks(QString line) {
    while (line.endsWith(' ') || line.endsWith('\n')) {
        line.chop(1);
    }
    return line;
}

// One paragraph (no line feed) broken into lines of at most the width.
void wrapParagraph(const QFont& font, const QString& text, double width, bool byChar,
                   std::vector<QString>& lines) {
    if (text.isEmpty()) {
        // An empty paragraph still makes a line, which keeps blank lines in the text.
        lines.emplace_back();
        return;
    }
    std::vector<int> breaks;
    if (byChar) {
        breaks = graphemeBounds(text);
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
            breaks.push_back(static_cast<int>(at));
        }
        // The last break has to be the end of the text, or the tail after the last break would not
        // be tried as a whole.
        if (breaks.empty() || breaks.back() != text.size()) {
            breaks.push_back(static_cast<int>(text.size()));
        }
    }
    // start is where the current line begins, fit the furthest break known to fit on it, and i the
    // next break to try. With breaks at 3, 6 and 8 in "aa bb cc" and room for "aa bb", 3 and 6 fit
    // and 8 does not: "aa bb " becomes a line, start moves to 6, and 8 is tried again.
    int start = 0;
    int fit = -1;
    std::size_t i = 0;
    while (start < text.size()) {
        const int at = i < breaks.size() ? breaks[i] : static_cast<int>(text.size());
        // A word cut into pieces can carry start up to its own break, which is then used up.
        if (at <= start) {
            ++i;
            continue;
        }
        // Blanks at the end are left out of the measure, so a space at the break does not push its
        // word to the next line.
        if (advance(font, withoutTrailingBlanks(text.mid(start, at - start))) <= width) {
            fit = at;
            if (at >= text.size()) {
                lines.push_back(text.mid(start));
                return;
            }
            ++i;
            continue;
        }
        if (fit > start) {
            lines.push_back(text.mid(start, fit - start));
            start = fit;
            continue;
        }
        // One word wider than the line: cut between graphemes, at least one
        // on each line.
        const QString word = text.mid(start, at - start);
        const std::vector<int> bounds = graphemeBounds(word);
        // The first grapheme is taken even if it is too wide. Without that, start would not move
        // in a very narrow width and the loop would not end.
        int cut = bounds.size() > 1 ? bounds[1] : static_cast<int>(word.size());
        for (std::size_t b = 2; b < bounds.size(); ++b) {
            if (advance(font, word.left(bounds[b])) > width) {
                break;
            }
            cut = bounds[b];
        }
        lines.push_back(word.left(cut));
        start += cut;
        // The break is not passed yet, so the rest of the word is tried again and may share its
        // line with the words after it.
        fit = start;
    }
}

}  // namespace

// One UTF-16 unit is enough to tell, as the whole range lies below the surrogates.
bool isMark(QChar c) {
    return c.unicode() >= kFirstPicture && c.unicode() <= kLastPicture;
}

bool has(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isMark(c); });
}

QString letters(QChar picture) {
    if (!isMark(picture)) {
        return {};
    }
    return QString::fromLatin1(kLetters[picture.unicode() - kFirstPicture]);
}

double advance(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    if (!has(text)) {
        return metrics.horizontalAdvance(text);
    }
    const Shape shape = shapeFor(font);
    double width = 0;
    qsizetype run = 0;
    // Runs one step past the end so that the text after the last mark is added too. In "ab", a
    // mark and "c", the runs are 0 to 2 and 3 to 4, with the mark's width between them.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isMark(text[i])) {
            width += metrics.horizontalAdvance(text.mid(run, i - run));
            if (i < text.size()) {
                width += markWidth(shape, text[i]);
            }
            run = i + 1;
        }
    }
    return width;
}

QString elided(const QFont& font, const QString& text, Qt::TextElideMode mode, double width) {
    if (mode == Qt::ElideNone || advance(font, text) <= width) {
        return text;
    }
    const QString dots = QString(QChar(0x2026));
    const double room = width - QFontMetricsF(font).horizontalAdvance(dots);
    // Not even the dots fit, so nothing is shown; with room for exactly the dots, they stand
    // alone.
    if (room < 0) {
        return {};
    }
    const std::vector<int> bounds = graphemeBounds(text);
    // Grows the kept start one grapheme at a time and stops at the first that is too wide. The
    // bound 0 comes first, so the result is at least the dots.
    if (mode == Qt::ElideRight) {
        QString kept;
        for (int b : bounds) {
            if (advance(font, text.left(b)) > room) {
                break;
            }
            kept = text.left(b);
        }
        return kept + dots;
    }
    if (mode == Qt::ElideLeft) {
        // The bounds rise, so the first remainder that fits is also the longest.
        for (int b : bounds) {
            if (advance(font, text.mid(b)) <= room) {
                return dots + text.mid(b);
            }
        }
        return dots;
    }
    // The middle: graphemes taken from each end in turn while they fit.
    std::size_t head = 0;                  // bounds[head]: where the head ends
    std::size_t tail = bounds.size() - 1;  // bounds[tail]: where the tail starts
    bool fromHead = true;
    for (bool grew = true; grew && head < tail;) {
        grew = false;
        // Each round tries both ends, so a wide grapheme on one side does not stop the other, and
        // a round in which neither fits is the last. With "abcdef" and room for three equal
        // letters, a, f and b are taken, giving "ab", the dots and "f".
        for (int side = 0; side < 2 && head < tail; ++side, fromHead = !fromHead) {
            const std::size_t nextHead = fromHead ? head + 1 : head;
            const std::size_t nextTail = fromHead ? tail : tail - 1;
            if (nextHead > nextTail) {
                continue;
            }
            const double taken = advance(font, text.left(bounds[nextHead])) +
                                 advance(font, text.mid(bounds[nextTail]));
            if (taken <= room) {
                head = nextHead;
                tail = nextTail;
                grew = true;
            }
        }
    }
    if (bounds[head] >= bounds[tail]) {
        return text;
    }
    return text.left(bounds[head]) + dots + text.mid(bounds[tail]);
}

std::vector<QString> wrapped(const QFont& font, const QString& text, double width, int maxLines,
                             bool byChar) {
    std::vector<QString> lines;
    // Empty text still gives one empty line, since the split returns one empty paragraph.
    for (const QString& paragraph : text.split('\n')) {
        wrapParagraph(font, paragraph, width, byChar, lines);
    }
    // Zero or a negative maxLines means no limit.
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) {
        // The last shown line carries the rest, cut at its end.
        QString rest;
        for (std::size_t i = static_cast<std::size_t>(maxLines) - 1; i < lines.size(); ++i) {
            rest += lines[i];
        }
        lines.resize(static_cast<std::size_t>(maxLines));
        lines.back() = elided(font, rest, Qt::ElideRight, width);
    }
    // Trimmed only now: the joining above needs the blanks at the line ends to keep a paragraph's
    // words apart.
    for (auto& line : lines) {
        line = withoutTrailingBlanks(line);
    }
    return lines;
}

void drawLine(QPainter& painter, const QFont& font, const QString& line, const QPointF& baseline,
              const QColor& color) {
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    if (!has(line)) {
        painter.drawText(baseline, line);
        painter.restore();
        return;
    }
    const QFontMetricsF metrics(font);
    const Shape shape = shapeFor(font);
    const QFontMetricsF markMetrics(shape.font);
    painter.setRenderHint(QPainter::Antialiasing);
    double x = baseline.x();
    qsizetype run = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && !isMark(line[i])) {
            continue;
        }
        const QString text = line.mid(run, i - run);
        if (!text.isEmpty()) {
            // Set again for each run, because drawing a mark leaves its own smaller font in the
            // painter.
            painter.setFont(font);
            painter.setPen(color);
            painter.drawText(QPointF(x, baseline.y()), text);
            x += metrics.horizontalAdvance(text);
        }
        run = i + 1;
        if (i == line.size()) {
            break;
        }
        const QString mark = letters(line[i]);
        const double lettersWidth = markMetrics.horizontalAdvance(mark);
        // The mark's letters stand on the text's baseline; the box reaches from their height plus
        // the padding above it to the padding below.
        const QRectF box(x + shape.gap, baseline.y() - shape.cap - shape.padV,
                         lettersWidth + 2 * shape.padH, shape.cap + 2 * shape.padV);
        QColor fill = color;
        // Taken as a share of the text's own alpha, so marks fade with it: at 0.5 the fill gets
        // 0.07 and the edge 0.4.
        fill.setAlphaF(color.alphaF() * 0.14);
        QColor edge = color;
        edge.setAlphaF(color.alphaF() * 0.8);
        // A third of the height, held at 2.5 from a height of 7.5 up.
        const double radius = std::min(box.height() / 3, 2.5);
        painter.setBrush(fill);
        painter.setPen(QPen(edge, std::max(0.75, shape.font.pixelSize() / 11.0)));
        painter.drawRoundedRect(box, radius, radius);
        painter.setBrush(Qt::NoBrush);
        painter.setFont(shape.font);
        painter.setPen(color);
        painter.drawText(QPointF(box.left() + shape.padH, baseline.y()), mark);
        x += markWidth(shape, line[i]);
    }
    painter.restore();
}

}  // namespace kit::ControlMarks
