#include "platform/FileUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

std::string bytesOf(const std::filesystem::path& path) {
    return platform::readFile(path).value_or("(none)");
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A copy takes its name whole or not at all; what had the name stays
// unless it is to be replaced, and the failing step says which side it
// was on. cmp checks the bytes.
TEST(FileUtilTest, ACopyTakesItsNameWholeOrLeavesNothing) {
    testing_support::TempDir dir;
    std::string big(300001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 % 256);
    }
    std::ofstream(dir / "source", std::ios::binary) << big;
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "out/folder");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool replace;
        int error;
        bool reading;
        std::string after;  // the bytes under the target's name afterwards
    };
    const Case cases[] = {
        {"a new name", "source", "out/new", false, 0, false, big},
        {"a name taken, not replaced", "source", "out/taken", false, EEXIST, false, "old"},
        {"a name taken, replaced", "source", "out/replaced", true, 0, false, big},
        {"no source", "none", "out/nothing", true, ENOENT, true, "(none)"},
        {"a folder as source", "out", "out/nothing", true, EISDIR, true, "(none)"},
        {"no folder to hold it", "source", "out/no/such", true, ENOENT, false, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "out/taken") << "old";
        std::ofstream(dir / "out/replaced") << "old";
        auto copied = platform::copyFileWhole(dir / c.from, dir / c.to, c.replace);
        EXPECT_EQ(copied.error, c.error);
        EXPECT_EQ(copied.reading, c.reading);
        EXPECT_EQ(bytesOf(dir / c.to).size(), c.after.size());
        EXPECT_TRUE(bytesOf(dir / c.to) == c.after);
        // Nothing beside the names the cases use.
        std::vector<std::string> names = namesIn(dir / "out");
        EXPECT_TRUE(names == std::vector<std::string>({"folder", "replaced", "taken"}) ||
                    names == std::vector<std::string>({"folder", "new", "replaced", "taken"}))
            << testing::PrintToString(names);
    }
    EXPECT_EQ(runCommand("cmp " + (dir / "source").string() + " " + (dir / "out/new").string() +
                         " && echo same"),
              "same\n");
}
