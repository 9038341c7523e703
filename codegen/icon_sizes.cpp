// Draws the application's icon, an SVG, as square PNG files of the given
// pixel sizes, each into SIZExSIZE/apps/NAME.png below the output folder
// (the layout of an icon theme's size folders).
//
// Usage: icon_sizes ICON.svg OUTPUT_FOLDER NAME SIZE...
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: icon_sizes ICON.svg OUTPUT_FOLDER NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::filesystem::path folder = argv[2];
    const std::string name = argv[3];
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "icon_sizes: not a size: %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        const std::string sizeName = std::to_string(size) + "x" + std::to_string(size);
        const auto file = folder / sizeName / "apps" / (name + ".png");
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (!image.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "icon_sizes: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
