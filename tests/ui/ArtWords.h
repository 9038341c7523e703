#pragma once

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <fstream>
#include <string>

#include "ui/kit/Art.h"

// What the tests of pictures that carry words share: the words a picture
// says, and whether all it draws stays inside its own bounds.
namespace ui_testing {

// The SVG file the art list names for a picture ("" when it names none).
inline QString artFile(const std::string& name) {
    std::ifstream list(kit::Art::resources() / "art" / "names.txt");
    for (std::string line; std::getline(list, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            auto file = line.substr(line.find_first_not_of(' ', name.size()));
            return QString::fromStdString((kit::Art::resources() / "art" / file).string());
        }
    }
    return {};
}

// The lines of text the picture draws, in the file's order.
inline QStringList artWords(const std::string& name) {
    QFile file(artFile(name));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("text")) {
            lines.push_back(xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
        }
    }
    return lines;
}

// Whether everything the picture draws, its words too, lies within its
// own size: drawn with a margin of its height all round, nothing shows in
// the margin.
inline bool artStaysInside(const std::string& name) {
    QSvgRenderer renderer(artFile(name));
    if (!renderer.isValid()) {
        return false;
    }
    const QRectF box = renderer.viewBoxF();
    const double margin = box.height();
    const double scale = 4;
    renderer.setViewBox(box.adjusted(-margin, -margin, margin, margin));
    QImage image(((box.size() + QSizeF(2 * margin, 2 * margin)) * scale).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    const QRect inside = QRectF((QPointF(margin, margin)) * scale, box.size() * scale)
                             .toAlignedRect()
                             .adjusted(-1, -1, 1, 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!inside.contains(x, y) && qAlpha(image.pixel(x, y)) > 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace ui_testing
