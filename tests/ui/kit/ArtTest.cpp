#include <gtest/gtest.h>

#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ui/UiTest.h"
#include "ui/kit/Art.h"

using kit::Art;

namespace {

// The SVG file the art list names for a picture, read apart from the kit.
QString artFile(const std::string& name) {
    std::ifstream list(Art::resources() / "art" / "names.txt");
    for (std::string line; std::getline(list, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            auto file = line.substr(line.find_first_not_of(' ', name.size()));
            return QString::fromStdString((Art::resources() / "art" / file).string());
        }
    }
    return {};
}

QImage blank() {
    QImage image(200, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            most = std::max({most, std::abs(qRed(ra[x]) - qRed(rb[x])),
                             std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                             std::abs(qBlue(ra[x]) - qBlue(rb[x])),
                             std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
        }
    }
    return most;
}

}  // namespace

using ArtTest = uitest::KitFixture;

// However often a picture is drawn, and through whichever transform, it
// gives the pixels its vectors give where they land on whole pixels; a
// turned painter draws the vectors themselves.
TEST_F(ArtTest, APictureDrawsTheSamePixelsAsItsVectorsAtEveryScale) {
    const std::string name = "delete_button_normal";
    QSvgRenderer vectors(artFile(name));
    ASSERT_TRUE(vectors.isValid());
    struct Case {
        const char* what;
        QTransform transform;
        QRectF rect;
        QRectF device;  // where the vectors land, on whole pixels
    };
    const Case cases[] = {
        {"as it is", QTransform(), {10, 20, 56, 42}, {10, 20, 56, 42}},
        {"twice as large", QTransform::fromScale(2, 2), {3, 5, 56, 42}, {6, 10, 112, 84}},
        {"moved and doubled", QTransform::fromScale(2, 2) * QTransform::fromTranslate(7, 1),
         {0, 0, 28, 21}, {7, 1, 56, 42}},
        {"half a pixel off", QTransform::fromScale(2, 2), {3.25, 5, 28, 21}, {7, 10, 56, 42}},
        {"turned", QTransform().rotate(30), {60, 0, 56, 42}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage want = blank();
        {
            QPainter painter(&want);
            if (c.device.isEmpty()) {
                painter.setTransform(c.transform);
                vectors.render(&painter, c.rect);
            } else {
                vectors.render(&painter, c.device);
            }
        }
        for (int round = 0; round < 2; ++round) {
            QImage got = blank();
            {
                QPainter painter(&got);
                painter.setTransform(c.transform);
                ASSERT_TRUE(Art::draw(painter, name + ".png", c.rect));
            }
            EXPECT_LE(largestDifference(got, want), 1) << "round " << round;
        }
    }
    // The raster for tiling is the picture at the scale asked.
    QImage tile = Art::image(name, 2);
    EXPECT_EQ(tile.size(), (Art::size(name) * 2).toSize());
    EXPECT_DOUBLE_EQ(tile.devicePixelRatio(), 2);
    QImage again = Art::image(name, 2);
    EXPECT_EQ(again, tile);
}
