#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>

#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Controls.h"

// A dashed separator along the top edge (horizontal) or the left edge
// (vertical), with a stroke as thick as the view.
class DottedLine : public kit::View {
public:
    explicit DottedLine(const QRectF& frame = {}, int direction = 0);
    int direction = 0;
    int mRealLineLong = 8;
    int mDottedLineLong = 6;
    QColor mRealLineColor = QColor(0, 0, 0, 36);
    // The dashes along a line of the given length, as (start, end).
    static std::vector<std::pair<double, double>> segments(double length, int dash, int gap);
    void draw(QPainter& painter) override;
};

// A picture stretched by its middle, keeping its edges (cap insets).
class ResizableImageView : public kit::ImageView {
public:
    ResizableImageView(const QRectF& frame, const std::string& name, const QMarginsF& caps);
    const QMarginsF& capInsets() const { return mCaps; }
    void draw(QPainter& painter) override;

private:
    QMarginsF mCaps;
};

class ImageUtility {
public:
    static ResizableImageView* ResizableImage(const std::string& name, const QMarginsF& caps,
                                              const QRectF& frame = {});
    static QImage scaleImage(const QImage& image, double factor);
    static void AddFrameLineWithSuperView(kit::View* view, const QRectF& rect);
};

// The eight orientations a camera records.
enum class ImageOrientation {
    Up,
    Down,
    Left,
    Right,
    UpMirrored,
    DownMirrored,
    LeftMirrored,
    RightMirrored
};

// Pixels redrawn so that they stand upright; the same image when they do.
QImage fixOrientation(const QImage& image, ImageOrientation orientation);
