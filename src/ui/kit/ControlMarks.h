#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <vector>

class QPainter;

namespace kit {

// The marks that names with control characters show (kit::shownName puts
// a control picture, U+2400 to U+2421, in each one's place). A font draws a
// control picture as two or three letters a few pixels tall, which cannot
// be told apart at 1x; the kit draws each as a mark of its own instead: the
// picture's letters ("HT" for a tab, "LF" for a line feed, "CR" for a
// carriage return, "SOH" for U+0001...) in bold, as tall as the text's
// small letters, in a box of the text's colour, standing on the text's
// baseline. Texts without control pictures are measured and drawn by the
// font as ever.
namespace ControlMarks {

// Whether the character is a control picture the kit draws as a mark.
bool isMark(QChar c);
// Whether the text holds one.
bool has(const QString& text);
// The letters of the mark of a control picture ("HT" for U+2409).
QString letters(QChar picture);
// The width the text takes in the font, each mark as drawn.
double advance(const QFont& font, const QString& text);
// The text cut to the width with "…" at its end, in its middle or at its
// head (as QFontMetricsF::elidedText), the marks counted as drawn and never
// cut in two.
QString elided(const QFont& font, const QString& text, Qt::TextElideMode mode, double width);
// The text broken into lines of at most the width (at word boundaries
// where it can, else anywhere; anywhere when byChar), at most maxLines
// (0: any), the last shown line then cut at its end.
std::vector<QString> wrapped(const QFont& font, const QString& text, double width, int maxLines,
                             bool byChar);
// Draws the line in the colour, its left end at x and its baseline at y.
void drawLine(QPainter& painter, const QFont& font, const QString& line, const QPointF& baseline,
              const QColor& color);

}  // namespace ControlMarks

}  // namespace kit
