/*
 * Runs the application against a throwaway Xvfb server and checks that the screenshots it saves
 * hold a painted picture. The helper starts the server in the background and waits for its display
 * number, which the test hands to the program through DISPLAY; the program must exit with zero
 * before its PNG files are read.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace testing_support;

namespace {

// An X server inside a namespace of the test's own; removed at the end.
class Display {
public:
    // The shell sends descriptor 3 to a file for the number and stores the background process id
    // for the destructor. The wait ends after about 10 seconds (200 times 50 ms) and leaves the
    // number empty on failure.
    Display(const NetNamespace& ns, const TempDir& dir) : mDir(dir) {
        runCommand("ip netns exec " + ns.name() + " sh -c 'Xvfb -displayfd 3 -nolisten tcp " +
                   "-screen 0 400x640x24 3>" + (dir / "display").string() +
                   " >/dev/null 2>&1 & echo $! >" + (dir / "xvfb.pid").string() + "'");
        // Xvfb writes its display number once it listens.
        for (int i = 0; i < 200 && number().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Display() {
        std::ifstream pid(mDir / "xvfb.pid");
        std::string p;
        if (pid >> p && !p.empty()) {
            runCommand("kill " + p + " 2>/dev/null");
        }
    }
    std::string number() const {
        std::ifstream in(mDir / "display");
        std::string n;
        in >> n;
        return n;
    }

private:
    const TempDir& mDir;
};

TEST(WindowOnDisplay, ApplicationPaintsItsWindowOnARealXServer) {
    if (!NetNamespace::available()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    TempDir dir;
    // Declared after the namespace and the directory, so it is destroyed first, while the pid file
    // still exists.
    Display display(ns, dir);
    ASSERT_FALSE(display.number().empty()) << "Xvfb did not start";
    int status = -1;
    std::string out = runCommand(
        "ip netns exec " + ns.name() + " env DISPLAY=:" + display.number() +
            " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
            (dir / "home").string() + " --screenshots " + (dir / "shots").string() + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* name : {"home.png", "menu.png", "screen.png"}) {
        QImage image(QString::fromStdString((dir / "shots" / name).string()));
        ASSERT_FALSE(image.isNull()) << name;
        // Painted: many colours, not one flat fill.
        QSet<QRgb> colours;
        // Every third pixel each way is enough: 640x1136 gives 214 by 379 samples.
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20) << name;
    }
    QImage home(QString::fromStdString((dir / "shots" / "home.png").string()));
    EXPECT_EQ(home.size(), QSize(640, 1136));
}

}  // namespace
