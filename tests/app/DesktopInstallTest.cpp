#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileUtil.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The number of pictures a program draws on its art sheet, as it reports
// it ("kestrova: N pictures in FILE"); -1 when it did not.
int artSheetPictures(const std::string& program, const TempDir& dir) {
    int status = -1;
    std::string out = runCommand("env ASAN_OPTIONS=detect_leaks=0 '" + program +
                                     "' --art-sheet '" + (dir / "sheet.png").string() + "' 2>&1",
                                 &status);
    const std::string said = "kestrova: ";
    const auto at = out.find(said);
    int count = -1;
    if (status == 0 && at != std::string::npos) {
        std::istringstream(out.substr(at + said.size())) >> count;
    }
    return count;
}

std::string desktopEntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

}  // namespace

TEST(DesktopInstall, AnInstalledApplicationStartsFromItsMenuEntryWithItsOwnArt) {
    TempDir dir;
    // A space in the path: the entry quotes its command.
    const fs::path prefix = dir / "installed here";
    int status = -1;
    std::string out = runCommand("'" KESTROVA_CMAKE "' --install '" KESTROVA_BUILD_DIR
                                 "' --prefix '" + prefix.string() + "' 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;

    for (const char* program : {"kestrova", "kestrova-device", "kestrova-cloud"}) {
        EXPECT_EQ(::access((prefix / "bin" / program).c_str(), X_OK), 0) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/kestrova/sounds/Tock.wav"));

    // The entry lies where menus look, and the freedesktop checker has
    // nothing to say about it.
    const fs::path entryFile = prefix / "share/applications/kestrova.desktop";
    out = runCommand("desktop-file-validate '" + entryFile.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
    const std::string entry = platform::readFile(entryFile).value_or("");
    EXPECT_EQ(desktopEntryValue(entry, "Icon"), "kestrova");
    // The launcher hands a start its startup id (or activation token), with
    // which a start that finds the application running brings it forward.
    EXPECT_EQ(desktopEntryValue(entry, "StartupNotify"), "true");

    // The icon in the theme's sizes: transparent corners, an opaque middle.
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/kestrova.svg"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        QImage icon(QString::fromStdString(
            (prefix / "share/icons/hicolor" / folder / "apps/kestrova.png").string()));
        ASSERT_EQ(icon.size(), QSize(size, size)) << folder;
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << folder;
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255) << folder;
    }

    // The installed program reads the art installed beside it: a name
    // added there alone is counted.
    std::ofstream(prefix / "share/kestrova/art/names.txt", std::ios::app)
        << "installed_only icon_transfer.svg\n";
    const int built = artSheetPictures(KESTROVA_PROGRAM, dir);
    ASSERT_GT(built, 0);
    EXPECT_EQ(artSheetPictures((prefix / "bin/kestrova").string(), dir), built + 1);

    // Started as the menu starts it, in a namespace of the test's own,
    // it paints its window with every picture it asks for.
    const std::string command = desktopEntryValue(entry, "Exec");
    EXPECT_EQ(command, "\"" + (prefix / "bin/kestrova").string() + "\" --allow-host-network");
    if (!NetNamespace::available()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    out = runCommand("ip netns exec " + ns.name() +
                         " env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 " + command +
                         " --home '" + (dir / "home").string() + "' --screenshots '" +
                         (dir / "shots").string() + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("no art for"), std::string::npos) << out;
    EXPECT_FALSE(QImage(QString::fromStdString((dir / "shots/home.png").string())).isNull());
}
