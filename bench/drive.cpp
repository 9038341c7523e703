// The cloud drive browser over a folder of BENCH_ENTRIES (100,000) entries
// that the stand-in cloud service lists 16 at a time:
//   pages    the browser walks into the folder and is scrolled to its end
//            again and again, so that the load-more row asks the next page;
//            after each of BENCH_PAGES (1,10,100,1000) pages it prints the
//            rows shown, the process's resident memory, the heap in use and
//            the peak, and the heap's growth per row since the first page;
//   frames   a scroll down the rows loaded, BENCH_FRAME_STEP (8) points a
//            frame (a brisk scroll at 60 frames a second), each frame laid out
//            and a screenful painted offscreen at twice the point size: the
//            median and 95th percentile of a frame, first while the rows'
//            thumbnails come from the service, then again over the rows whose
//            thumbnails are cached.
//
//   bench_drive
#include <QApplication>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/BpFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "support/CloudMember.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"
#include "ui/drive/NetBoxShowListViewController.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int envOr(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

std::vector<int> pageCounts() {
    const char* value = std::getenv("BENCH_PAGES");
    std::stringstream in(value ? value : "1,10,100,1000");
    std::vector<int> out;
    for (std::string item; std::getline(in, item, ',');) {
        if (int n = std::atoi(item.c_str()); n > 0) {
            out.push_back(n);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// kB of the process's status line ("VmRSS:", "VmHWM:").
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(std::string(key).size()));
        }
    }
    return -1;
}

double heapKb() {
    return static_cast<double>(mallinfo2().uordblks) / 1024;
}

bool serveUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    return platform::RunLoop::main().runUntil(
        [&] {
            kit::settle();
            return done();
        },
        bound);
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::Runtime runtime;
    platform::Clock::installReal();
    // A line for every thumbnail asked would drown the figures.
    platform::setLogSink([](std::string_view) {});
    const int entries = envOr("BENCH_ENTRIES", 100000);
    const int step = std::max(envOr("BENCH_FRAME_STEP", 8), 1);
    const auto counts = pageCounts();

    testing_support::TempHome home;
    testing_support::CloudStandIn standIn;
    platform::Settings::update([&](platform::Settings& s) { standIn.applyTo(s); });
    const std::string userId = "10099";
    testing_support::signInMember(userId, "member-session-drive", "cloud-session-drive", "drive-bench",
                                  &standIn);
    AppNetwork::reader() = [] { return 1; };
    {
        const std::string body =
            nlohmann::json{{"userid", userId}, {"path", "/big"}, {"count", entries}}.dump();
        testing_support::runCommand("curl -s --noproxy '*' -o /dev/null --data-binary '" + body +
                                    "' '" + standIn.base("/_drive/synthetic") + "'");
    }

    kit::Window window(320, 568);
    kit::Window::setMain(&window);
    auto page = std::make_shared<NetBoxShowListViewController>(nullptr);
    auto nav = std::make_shared<kit::NavigationController>(page);
    nav->setNavigationBarHidden(true);
    nav->view()->setFrame(QRectF(0, 20, 320, 548));
    window.addSubview(nav->view());
    kit::settle();
    auto idle = [&] { return page->mRequestId == 0 && page->isNothingLoading(); };
    if (!serveUntil(idle, std::chrono::seconds(30)) || page->mCurFileList->mFileList.empty()) {
        std::printf("the drive's root did not list\n");
        return 1;
    }
    auto* table = page->mTableView;
    page->cellCilck(page->mCurFileList->mFileList.front());
    if (!serveUntil(idle, std::chrono::seconds(30))) {
        std::printf("the folder did not list\n");
        return 1;
    }
    std::printf("folder of %d entries, pages of %d; %zu rows on a screen\n", entries,
                NetBoxShowListViewController::kPageSize, table->visibleCells().size());

    // Pages, the load-more row asking each one as it comes into view.
    const double heapFirst = heapKb();
    const long rssFirst = statusKb("VmRSS:");
    auto level = page->mCurFileList;
    auto t = Clock::now();
    int asked = level->mCurPageNumber;
    double heapBefore = heapFirst;
    std::size_t rowsBefore = level->mFileList.size();
    for (int target : counts) {
        while (level->mCurPageNumber < target && level->isRemain) {
            table->setContentOffset(table->maximumOffset());
            if (!serveUntil([&] { return level->mCurPageNumber > asked && idle(); },
                            std::chrono::seconds(30))) {
                std::printf("page %d did not come\n", asked + 1);
                return 1;
            }
            asked = level->mCurPageNumber;
        }
        const double heap = heapKb();
        const std::size_t rows = level->mFileList.size();
        // The heap's growth per row since the count before: what a row costs
        // once the caches of the first screens are full.
        std::printf(
            "pages %5d  rows %6zu  RSS %7ld kB (grown %6ld)  heap %8.0f kB (grown %7.0f; "
            "%5.2f kB a row since %zu rows)  peak %7ld kB  cells %zu  %.0f ms\n",
            level->mCurPageNumber, rows, statusKb("VmRSS:"), statusKb("VmRSS:") - rssFirst, heap,
            heap - heapFirst,
            rows > rowsBefore ? (heap - heapBefore) / static_cast<double>(rows - rowsBefore)
                              : 0.0,
            rowsBefore, statusKb("VmHWM:"), table->visibleCells().size(), ms(Clock::now() - t));
        std::fflush(stdout);
        heapBefore = heap;
        rowsBefore = rows;
    }

    // Frames: a screenful laid out and painted per step of the scroll.
    auto frames = [&](const char* what, double from, double to) {
        std::vector<double> times;
        std::vector<double> layouts;
        for (double y = from; y <= to; y += step) {
            auto s = Clock::now();
            table->setContentOffset(QPointF(0, y));
            auto laid = Clock::now();
            window.grab(2);
            times.push_back(ms(Clock::now() - s));
            layouts.push_back(ms(laid - s));
            // The replies and thumbnails of the frame come in between frames.
            platform::RunLoop::main().runUntil([] { return true; }, std::chrono::milliseconds(0));
            kit::settle();
        }
        std::printf(
            "frames %-28s %5zu frames of %d pt: median %.2f ms, p95 %.2f ms, longest %.2f ms "
            "(goal under 4 ms); layout median %.2f ms, p95 %.2f ms\n",
            what, times.size(), step, percentile(times, 0.5), percentile(times, 0.95),
            percentile(times, 1.0), percentile(layouts, 0.5), percentile(layouts, 0.95));
    };
    const double span = std::min(table->maximumOffset().y(), 200.0 * 66);
    table->setContentOffset(QPointF(0, 0));
    kit::settle();
    frames("(thumbnails from the service)", 0, span);
    serveUntil([] { return false; }, std::chrono::seconds(2));
    table->setContentOffset(QPointF(0, 0));
    kit::settle();
    frames("(thumbnails cached)", 0, span);
    {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            auto s = Clock::now();
            window.grab(2);
            times.push_back(ms(Clock::now() - s));
        }
        std::printf("paint alone of a still screenful: median %.2f ms, p95 %.2f ms\n",
                    percentile(times, 0.5), percentile(times, 0.95));
    }

    nav.reset();
    page.reset();
    kit::settle();
    testing_support::signOutMember();
    AppNetwork::reader() = nullptr;
    return 0;
}
