// A photo library of 2,000 pictures in 20 folders: how long a plain walk
// of the folder tree takes, beside the album reader's listing, the time to
// the first painted rows of the album list (every visible tile with its
// thumbnail) and a scroll through the whole list. The longest the main
// thread was busy at one time while waiting is printed with each, since
// reading and thumbnails run on worker threads.
//
//   bench_photos [PICTURES_DIR]   (default: a fresh folder, filled first)
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/Paths.h"
#include "platform/PhotoLibrary.h"
#include "ui/album/AlbumThumbnails.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Used by fill and its printout alone: 20 x 100 gives the 2,000 pictures, while a folder named on
// the command line keeps its own count.
constexpr int kFolders = 20;
constexpr int kPerFolder = 100;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Each picture is a grey diagonal gradient, shifted by its number and folder so that neighbours
// differ: the first pixel is 7 in picture 1 of folder 0, and 31 in picture 0 of folder 1.
void fill(const fs::path& root) {
    for (int f = 0; f < kFolders; ++f) {
        const auto folder = root / ("Album " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kPerFolder; ++i) {
            platform::Image image(1024, 768, 3);
            for (int y = 0; y < image.height(); ++y) {
                auto* row = image.row(y);
                for (int x = 0; x < image.width() * 3; ++x) {
                    // x counts bytes, three to a pixel, so x / 3 gives the three channels of one
                    // pixel the same value; the remainder keeps the sum within a byte.
                    row[x] = static_cast<std::uint8_t>((x / 3 + y + i * 7 + f * 31) % 256);
                }
            }
            std::ofstream(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"), std::ios::binary)
                << *image.encodeJpeg(85);
        }
    }
}

// Serves the main loop until done, noting the longest single pass.
struct Waiter {
    // Grows over the object's whole life and is not reset by until, so each phase below takes a
    // Waiter of its own.
    double longestMs = 0;
    // Runs a pass of the main loop before each look at done, so even a condition that already
    // holds gets one pass. Returns false once the limit has run out.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            // The span covers settle alone: the check and the sleep are no main loop work. Passes
            // of 3, 12 and 5 ms leave 12.
            auto start = Clock::now();
            kit::settle();
            longestMs = std::max(longestMs, ms(Clock::now() - start));
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

struct ListScreen : ResourceShowBaseController {
    ListScreen() { mMode = 1; }
};

// Holds when no visible tile is still waiting for its picture. A tile without file info has
// nothing to load, and one showing its placeholder counts as settled, or the wait would run to its
// limit.
bool visibleRowsReady(ListScreen& screen) {
    auto cells = screen.mTableView->visibleCells();
    // Without this a list that has no rows yet would pass the loop below untested and end the wait
    // at once.
    if (cells.empty()) {
        return false;
    }
    for (auto* view : cells) {
        auto* cell = dynamic_cast<LocalBackupCell*>(view);
        for (int k = 0; k < 4; ++k) {
            auto* tile = cell->tile(k);
            if (tile->fileInfo() && tile->mImageView->image().isNull() &&
                !tile->isPlaceholderShown()) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which is when Qt picks its platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::Runtime runtime;
    platform::Clock::installReal();

    // The process id keeps two runs at the same time out of each other's folders.
    const fs::path work =
        fs::temp_directory_path() / ("kestrova-bench-photos-" + std::to_string(::getpid()));
    fs::path root = argc > 1 ? fs::path(argv[1]) : work / "Pictures";
    platform::Paths::setRoot(work / "home");
    if (argc <= 1) {
        auto t = Clock::now();
        fill(root);
        std::printf("made %d pictures of 1024 x 768 in %d folders: %.0f ms\n",
                    kFolders * kPerFolder, kFolders, ms(Clock::now() - t));
    }

    // A plain walk: every file's name and size.
    {
        // The baseline for the listing: it visits each entry and asks each file's size, but opens
        // no picture.
        auto t = Clock::now();
        std::size_t files = 0;
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) {
                ++files;
                bytes += e.file_size();
            }
        }
        std::printf("directory walk: %zu files, %.1f MB: %.1f ms\n", files, bytes / 1e6,
                    ms(Clock::now() - t));
    }

    auto library = std::make_shared<platform::FolderPhotoLibrary>(root);
    platform::PhotoLibrary::setShared(library);
    // The window's size decides how many rows are visible, and so how many thumbnails the first
    // figure waits for.
    kit::Window window(320, 568);
    kit::Window::setMain(&window);

    auto screen = std::make_shared<ListScreen>();
    window.addSubview(screen->view());
    // Stands between the album reader and the screen: it counts each report and passes it on, so
    // the wait below also ends on a report with no groups.
    struct Feed : LocalAlbumDelegate {
        ListScreen* screen;
        int reports = 0;
        void arrayOfAllFile(const ImageGroupList& groups) override {
            ++reports;
            screen->arrayOfAllFile(groups);
        }
    };
    auto feed = std::make_shared<Feed>();
    feed->screen = screen.get();

    Waiter listing;
    // Also the start of the first rows' figure, which therefore includes the listing: 80 ms here
    // and 200 ms there means 120 ms from listing to paint.
    auto t0 = Clock::now();
    LocalAlbumManager::instance()->getDataWithObserver(feed);
    listing.until([&] { return feed->reports > 0; }, std::chrono::seconds(60));
    auto tList = Clock::now();
    std::printf("album reader's listing (%d groups): %.1f ms, main thread busy at most %.1f ms\n",
                static_cast<int>(LocalAlbumManager::instance()->groups().size()), ms(tList - t0),
                listing.longestMs);

    Waiter first;
    first.until([&] { return visibleRowsReady(*screen); }, std::chrono::seconds(60));
    // Painted before the clock is read, so the figure covers the drawing as well as the
    // thumbnails' arrival.
    window.grab(2);
    auto tFirst = Clock::now();
    std::printf(
        "first painted rows (%zu rows, thumbnails in): %.1f ms after the start, "
        "main thread busy at most %.1f ms\n",
        screen->mTableView->visibleCells().size(), ms(tFirst - t0), first.longestMs);

    // A scroll through every section, a screenful at a time, painting each.
    Waiter scroll;
    double longestStep = 0;
    auto tScroll = Clock::now();
    const double end = screen->mTableView->maximumOffset().y();
    int steps = 0;
    // Steps of 400 are less than the window's height of 568, so no row is jumped over. A maximum
    // offset of 1000 gives stops at 0, 400 and 800, three steps; an offset of 0 gives none.
    for (double y = 0; y < end; y += 400, ++steps) {
        auto s = Clock::now();
        screen->mTableView->setContentOffset(QPointF(0, y));
        window.grab(1);
        longestStep = std::max(longestStep, ms(Clock::now() - s));
        // The condition is always true, so this is exactly one pass of the main loop: what is
        // ready gets served, but the scroll does not wait for thumbnails.
        scroll.until([] { return true; }, std::chrono::seconds(1));
    }
    const auto tScrollEnd = Clock::now();
    std::printf("scroll through %d screens: %.1f ms, longest step (layout and paint) %.1f ms\n",
                steps, ms(tScrollEnd - tScroll), longestStep);
    Waiter settle;
    settle.until([&] { return visibleRowsReady(*screen); }, std::chrono::seconds(120));
    std::printf(
        "last screen's thumbnails in %.1f ms after the scroll ended, main thread busy at "
        "most %.1f ms\n",
        ms(Clock::now() - tScrollEnd), settle.longestMs);

    // Taken down in order: the screen is let go, the thumbnail work runs out while the library is
    // still set, then the manager and library go. The last settle serves what is still queued
    // before the folders are removed.
    screen.reset();
    AlbumThumbnails::shared().waitIdle();
    LocalAlbumManager::resetInstance();
    platform::PhotoLibrary::setShared(nullptr);
    kit::settle();
    if (argc <= 1) {
        // Only what this run made is removed: with a folder given, that is just the home below
        // work, never the pictures.
        fs::remove_all(work);
    } else {
        fs::remove_all(work / "home");
    }
    return 0;
}
