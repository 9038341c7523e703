// 10,000 received files of mixed kinds in the engine's folders: how long
// each inbox tab takes to read and sort its list (on its reading thread),
// the sort of the 10,000 names alone beside a plain std::sort of the same
// names by ICU's Chinese collation, and a scroll of the picture grid from
// top to bottom with the number of cells alive and the process's peak
// memory before and after.
//
//   bench_inbox
#include <QApplication>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "ui/inbox/LocalFileNameOrder.h"
#include "ui/inbox/LocalFileTableViewController.h"
#include "ui/inbox/LocalPictureViewController.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 10000;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The process's peak resident size in kB (VmHWM).
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

const char* const kSyllables[] = {"照片",   "会议", "文档", "视频",    "音乐",
                                  "旅行",   "报告", "家庭", "Holiday", "notes",
                                  "Report", "IMG_", "scan", "中国",    "北京"};

// Names of mixed kinds: pictures, videos, songs, documents and others.
void fill() {
    const char* const kinds[][2] = {{"2", "jpg"}, {"2", "png"},  {"1", "mp4"}, {"0", "mp3"},
                                    {"3", "pdf"}, {"3", "docx"}, {"4", "zip"}, {"2", "gif"}};
    auto files = TpFileManager::manager();
    for (int i = 0; i < kFiles; ++i) {
        const auto& kind = kinds[i % std::size(kinds)];
        const int category = kind[0][0] - '0';
        const auto folder = *files->getReraveHomePathForType(category);
        fs::create_directories(folder);
        const std::string name = std::string(kSyllables[(i * 7) % std::size(kSyllables)]) +
                                 kSyllables[(i * 3) % std::size(kSyllables)] + std::to_string(i) +
                                 "." + kind[1];
        std::ofstream(folder + name, std::ios::binary) << "x";
    }
}

bool waitLoaded(LocalFileBaseViewController& list) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        kit::settle();
        if (!list.threadRunning) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::Runtime runtime;
    platform::Clock::installReal();
    const fs::path work =
        fs::temp_directory_path() / ("kestrova-bench-inbox-" + std::to_string(::getpid()));
    platform::Paths::setRoot(work / "home");
    // The engine's facade opens the peer server: on loopback only, on a
    // port of its own, so that nothing of the machine's network hears it.
    platform::Settings::update([](platform::Settings& s) { s.http.ports = "127.0.0.1:0"; });
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::defaultSMPDb()->createDatabase();
    {
        auto t = Clock::now();
        fill();
        std::printf("made %d received files: %.0f ms\n", kFiles, ms(Clock::now() - t));
    }
    auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    kit::Window window(320, 568);
    kit::Window::setMain(&window);
    const QRectF frame(0, 73, 320, 475);

    // Each table tab: the whole read (folders, history, sort) on its thread.
    for (int type : {0, 1, 3}) {
        auto list = std::make_shared<LocalFileTableViewController>(frame, type, rerave);
        window.rootView()->addSubview(list->view());
        auto t = Clock::now();
        list->getFileList();
        waitLoaded(*list);
        std::printf("tab %d: %zu files read and sorted: %.1f ms\n", type,
                    list->localFileItemArray.size(), ms(Clock::now() - t));
    }

    // The sort alone, on the all tab's names.
    auto all = LocalFileTableViewController::readFiles(0, std::nullopt, rerave).paths;
    {
        auto names = all;
        std::reverse(names.begin(), names.end());
        auto t = Clock::now();
        LocalFileNameOrder::sortPaths(names);
        std::printf("sort of %zu names by their initials: %.1f ms\n", names.size(),
                    ms(Clock::now() - t));
    }
    {
        // The names alone, taken out before the clock starts.
        std::vector<std::string> names;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            names.push_back(fs::path(*it).filename().string());
        }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale("zh", "CN"), status));
        auto t = Clock::now();
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compareUTF8(a, b, s) == UCOL_LESS;
        });
        std::printf("reference: std::sort of the same names by ICU's zh collation: %.1f ms\n",
                    ms(Clock::now() - t));
    }

    // The picture grid from top to bottom.
    auto grid = std::make_shared<LocalPictureViewController>(frame, rerave);
    window.rootView()->addSubview(grid->view());
    grid->getFileList();
    waitLoaded(*grid);
    const long before = peakRssKb();
    std::size_t most = 0;
    auto t = Clock::now();
    const double end = grid->_scrollView->maximumOffset().y();
    for (double y = 0; y <= end; y += 200) {
        grid->_scrollView->setContentOffset(QPointF(0, y));
        kit::settle();
        most = std::max(most, grid->_visibleArray.size() + grid->_reuseArray.size());
    }
    std::printf(
        "grid of %zu pictures scrolled top to bottom: %.0f ms; at most %zu cells; "
        "peak RSS %ld kB before, %ld kB after\n",
        grid->localFileItemArray.size(), ms(Clock::now() - t), most, before, peakRssKb());
    grid.reset();
    kit::settle();
    SMPDbUtil::releaseDefault();
    fs::remove_all(work);
    return 0;
}
