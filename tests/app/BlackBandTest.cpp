// The check every road picture and gallery page passes: the window's own
// black left bare along an edge is found, what is dark on purpose is not.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "gallery/BlackBand.h"

namespace {

TEST(BlackBand, FindsTheWindowLeftBareAlongAnEdgeButNotWhatIsDarkOnPurpose) {
    // A picture of the window at the screenshot scale: the black status
    // strip at the top, then grey page wherever these rectangles are not.
    struct Case {
        const char* what;
        std::vector<QRect> black;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"a whole page", {}, std::nullopt},
        {"a page popped partway, freed before its end",
         {{256, 40, 384, 1096}},
         "a black band over 60% of the width at the right edge"},
        {"a page partway in from the left",
         {{0, 40, 96, 1096}},
         "a black band over 15% of the width at the left edge"},
        {"a page short of the foot",
         {{0, 1000, 640, 136}},
         "a black band at the foot of the window"},
        {"a sliver at the side", {{630, 40, 10, 1096}}, std::nullopt},
        {"a viewer's black above a wide picture", {{0, 40, 640, 300}}, std::nullopt},
        {"a viewer's black beside a narrow picture",
         {{0, 40, 96, 1096}, {544, 40, 96, 1096}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        QImage picture(640, 1136, QImage::Format_RGB32);
        picture.fill(QColor(235, 235, 235));
        QPainter painter(&picture);
        painter.fillRect(0, 0, 640, 40, Qt::black);
        for (const auto& black : c.black) {
            painter.fillRect(black, Qt::black);
        }
        painter.end();
        EXPECT_EQ(gallery::blackBand(picture), c.found) << c.what;
    }
}

}  // namespace
