/*
 * Turns image names into SVG pictures and paints them, keeping what is costly to make. A name is
 * cut to a key, the key finds a file in the list read on first use, and the parsed file stays in
 * the library, next to the names that had none. Upright drawing then goes through a second store,
 * of rasters by pixel size, while turned, mirrored or very large pictures are painted from their
 * vectors. The two stores have a lock each, and the raster store's is free while a picture is
 * being rendered.
 */
#include "ui/kit/Art.h"

#include <unistd.h>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Log.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

std::string key(std::string name) {
    for (const char* ext : {".png", ".jpg", ".PNG"}) {
        std::string e(ext);
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
            name.resize(name.size() - e.size());
            break;
        }
    }
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "@2x") == 0) {
        name.resize(name.size() - 3);
    }
    return name;
}

struct Library {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::string, fs::path> files;
    std::map<std::string, std::shared_ptr<QSvgRenderer>> renderers;
    std::set<std::string> missing;
    // No list of pictures could be read: one line said so, naming the
    // folder, rather than one for every picture asked for.
    bool noArt = false;

    // Takes no lock itself: renderer() and names() hold the mutex when they call it. The flag is
    // set before the reading, so a list that cannot be opened is not tried again.
    void load() {
        if (loaded) {
            return;
        }
        loaded = true;
        fs::path folder = Art::resources() / "art";
        std::ifstream list(folder / "names.txt");
        if (!list) {
            noArt = true;
            platform::logf(
                "no art in %s: it holds no names.txt to read; every picture is a "
                "placeholder",
                folder.c_str());
            return;
        }
        for (std::string line; std::getline(list, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            auto space = line.find_first_of(" \t");
            if (space == std::string::npos) {
                continue;
            }
            auto file = line.substr(line.find_first_not_of(" \t", space));
            // A name listed twice keeps the later line's file.
            files[key(line.substr(0, space))] = folder / file;
        }
    }

    std::shared_ptr<QSvgRenderer> renderer(const std::string& name) {
        std::scoped_lock lock(mutex);
        load();
        auto k = key(name);
        if (auto found = renderers.find(k); found != renderers.end()) {
            return found->second;
        }
        std::shared_ptr<QSvgRenderer> made;
        if (auto file = files.find(k); file != files.end()) {
            made = std::make_shared<QSvgRenderer>(QString::fromStdString(file->second.string()));
            if (!made->isValid()) {
                made.reset();
            }
        }
        // The insert comes before the noArt test so that missing() still fills up when there is no
        // list; only the log line is held back.
        if (!made && missing.insert(k).second && !noArt) {
            platform::logf("no art for the image name %s", name.c_str());
        }
        // A failure is stored too, as a null pointer, so later calls for the name end at the first
        // lookup without opening the file again. forgetMissing() has to erase that entry to allow
        // a new try.
        renderers[k] = made;
        return made;
    }
};

Library& library() {
    static Library lib;
    return lib;
}

// Rasters of the pictures at the pixel sizes they were last drawn at. A
// screen draws the same few pictures on every frame, and rendering their
// vectors each time took most of a frame's paint; the least recently used
// go first once they hold more than kMaxBytes.
class Rasters {
public:
    static constexpr qsizetype kMaxBytes = 32 << 20;
    // Nothing larger is kept: a full-screen picture draws from its vectors.
    static constexpr qsizetype kMaxPixels = 1 << 20;

    QImage get(const std::string& key, QSvgRenderer& renderer, QSize pixels,
               double pixelRatio = 1) {
        // The ratio is part of the id because the image carries it: 40 by 20 pixels at ratio 2
        // measure 20 by 10 points, at ratio 1 the full 40 by 20.
        std::string id = key + '@' + std::to_string(pixels.width()) + 'x' +
                         std::to_string(pixels.height()) + '/' + std::to_string(pixelRatio);
        {
            std::scoped_lock lock(mMutex);
            if (auto found = mIndex.find(id); found != mIndex.end()) {
                // Moving the node to the front marks it as just used. A splice keeps list
                // iterators valid, so mIndex needs no change.
                mOrder.splice(mOrder.begin(), mOrder, found->second);
                return found->second->second;
            }
        }
        QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        {
            QPainter painter(&out);
            renderer.render(&painter, QRectF(QPointF(0, 0), pixels));
        }
        out.setDevicePixelRatio(pixelRatio);
        std::scoped_lock lock(mMutex);
        // Looked up again, since another thread may have stored the same id while the lock was
        // free; a second entry would be counted twice in mBytes.
        if (mIndex.find(id) == mIndex.end()) {
            mOrder.emplace_front(id, out);
            mIndex[id] = mOrder.begin();
            mBytes += out.sizeInBytes();
            // The newest entry stays whatever its size. At four bytes a pixel, the largest raster
            // that draw() and image() ask for takes 4 MiB, so eight of those fill the store.
            while (mBytes > kMaxBytes && mOrder.size() > 1) {
                mBytes -= mOrder.back().second.sizeInBytes();
                mIndex.erase(mOrder.back().first);
                mOrder.pop_back();
            }
        }
        return out;
    }

private:
    std::mutex mMutex;
    std::list<std::pair<std::string, QImage>> mOrder;  // the most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> mIndex;
    qsizetype mBytes = 0;
};

Rasters& rasters() {
    static Rasters cache;
    return cache;
}

// Empty when the link cannot be read, which makes resources() skip the searches that start from
// the program.
fs::path programFolder() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

}  // namespace

// A folder named by the environment is taken as it is, with no look inside. The searches accept a
// folder only if it holds art/names.txt, so an unrelated resources folder on the way up is passed
// over.
fs::path Art::resources() {
    if (const char* env = std::getenv("KESTROVA_RESOURCES"); env && *env) {
        return env;
    }
    std::error_code ec;
#ifdef KESTROVA_INSTALLED_RESOURCES
    if (fs::path program = programFolder(); !program.empty()) {
        fs::path installed = (program / KESTROVA_INSTALLED_RESOURCES).lexically_normal();
        if (fs::exists(installed / "art" / "names.txt", ec)) {
            return installed;
        }
    }
#endif
    for (fs::path dir = programFolder(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "resources" / "art" / "names.txt", ec)) {
            return dir / "resources";
        }
        // The root's parent is the root itself, so without this stop the walk would not end.
        if (dir == dir.root_path()) {
            break;
        }
    }
#ifdef KESTROVA_SOURCE_RESOURCES
    return KESTROVA_SOURCE_RESOURCES;
#else
    return "resources";
#endif
}

// Asking counts as a use: a name without a picture is added to missing() here as well.
bool Art::exists(const std::string& name) {
    return library().renderer(name) != nullptr;
}

void Art::drawPlaceholder(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setPen(QPen(QColor(230, 0, 160), 1));
    painter.setBrush(QColor(230, 0, 160, 60));
    painter.drawRect(rect);
    painter.drawLine(rect.topLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomLeft());
    painter.restore();
}

bool Art::draw(QPainter& painter, const std::string& name, const QRectF& rect) {
    // The SVG renderer takes an empty target for the whole paint device: a
    // bar piece of width 0 would flood everything below and right of it.
    if (rect.isEmpty()) {
        return library().renderer(name) != nullptr;
    }
    auto renderer = library().renderer(name);
    if (!renderer) {
        drawPlaceholder(painter, rect);
        return false;
    }
    // Moved and scaled only, the picture is a raster of its pixel size put
    // on whole pixels; turned or skewed, its vectors are drawn.
    const QTransform device = painter.deviceTransform();
    if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0) {
        const QRectF mapped = device.mapRect(rect);
        const QPoint origin(static_cast<int>(std::lround(mapped.left())),
                            static_cast<int>(std::lround(mapped.top())));
        // The edges are rounded, not the width, so that neighbours meet without a gap. A rectangle
        // from 10.3 to 30.3 at scale 2 maps to 20.6 and 60.6, giving pixels 21 to 61, 40 wide; a
        // neighbour starting at 60.6 starts at pixel 61 too.
        const QSize pixels(static_cast<int>(std::lround(mapped.right())) - origin.x(),
                           static_cast<int>(std::lround(mapped.bottom())) - origin.y());
        if (!pixels.isEmpty() &&
            qsizetype(pixels.width()) * pixels.height() <= Rasters::kMaxPixels) {
            const QImage raster = rasters().get(key(name), *renderer, pixels);
            painter.save();
            // The world transform that leaves the device one a move to origin.
            painter.setWorldTransform(QTransform::fromTranslate(origin.x(), origin.y()) *
                                      device.inverted() * painter.worldTransform());
            painter.drawImage(QPointF(0, 0), raster);
            painter.restore();
            return true;
        }
    }
    renderer->render(&painter, rect);
    return true;
}

QSizeF Art::size(const std::string& name) {
    auto renderer = library().renderer(name);
    return renderer ? QSizeF(renderer->defaultSize()) : QSizeF();
}

QImage Art::image(const std::string& name, double scale) {
    QSizeF s = size(name);
    if (s.isEmpty()) {
        // A missing picture still gets a tile for its placeholder, 16 by 16 pixels at scale 2.
        s = QSizeF(8, 8);
    }
    const QSize pixels = (s * scale).toSize();
    if (auto renderer = library().renderer(name);
        renderer && !pixels.isEmpty() &&
        qsizetype(pixels.width()) * pixels.height() <= Rasters::kMaxPixels) {
        return rasters().get(key(name), *renderer, pixels, scale);
    }
    QImage out((s * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        draw(painter, name, QRectF(QPointF(0, 0), s * scale));
    }
    // Set after the painting, which works in pixels; set earlier, the painter would scale by it a
    // second time.
    out.setDevicePixelRatio(scale);
    return out;
}

std::set<std::string> Art::missing() {
    std::scoped_lock lock(library().mutex);
    return library().missing;
}

void Art::forgetMissing() {
    auto& lib = library();
    std::scoped_lock lock(lib.mutex);
    // Only the failures go. Found pictures stay loaded, and the list is not read again.
    for (const auto& k : lib.missing) {
        lib.renderers.erase(k);
    }
    lib.missing.clear();
}

std::set<std::string> Art::names() {
    std::scoped_lock lock(library().mutex);
    library().load();
    std::set<std::string> out;
    for (const auto& [k, v] : library().files) {
        out.insert(k);
    }
    return out;
}

}  // namespace kit
