#pragma once

#include <QImage>
#include <QSizeF>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

class QPainter;
class QSvgRenderer;

namespace kit {

// The application's pictures: every image name the screens use maps, in
// resources/art/names.txt, to an SVG file of the project's own. A name with
// no picture draws a visible placeholder and is logged once; a resources
// folder without the list is logged once, by its name, and every picture
// is a placeholder.
class Art {
public:
    // The resources folder: $KESTROVA_RESOURCES, else the installed data
    // folder (share/kestrova beside the program's bin folder), else
    // resources/ beside the program or above it, else the source tree's.
    static std::filesystem::path resources();
    // A name as the screens give it ("layer_bg.png", "head_default").
    static bool exists(const std::string& name);
    // Draws the picture scaled into the rectangle; false and the
    // placeholder when there is none.
    static bool draw(QPainter& painter, const std::string& name, const QRectF& rect);
    // The picture's natural size in points (empty when missing).
    static QSizeF size(const std::string& name);
    // A raster of the picture at the given scale, for tiling.
    static QImage image(const std::string& name, double scale = 2);
    // Every name asked for that has no picture.
    static std::set<std::string> missing();
    // Forgets them: each is looked for, listed and logged again when next
    // asked for.
    static void forgetMissing();
    // Every name the list knows.
    static std::set<std::string> names();
    static void drawPlaceholder(QPainter& painter, const QRectF& rect);
};

}  // namespace kit
