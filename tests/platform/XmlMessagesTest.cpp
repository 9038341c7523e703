#include "platform/XmlMessages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/XmlEventReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

struct Ignore : platform::XmlEventHandler {
    void startElement(std::string_view, const Attributes&) override {}
    void endElement(std::string_view) override {}
    void characters(std::string_view) override {}
};

// Documents whose faults libxml2 reports outside the parser's own error
// callback (its encoders print through the generic handler).
const std::vector<std::string> kHostile = {
    "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a>\x1b$B\xff\xfe</a>",
    "<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?><a>\x81\x20\xff</a>",
    "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a b=\"\xff\xff\xff\"/>",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>",
    "<a>\xff\xfe\xfd</a>",
    "<a><b></a>",
};

void parseAll() {
    for (const std::string& document : kHostile) {
        Ignore handler;
        platform::XmlError error;
        platform::XmlEventReader::parse(document, handler, 1 << 20, &error);
    }
}

// What the process writes to its standard error while `run` runs.
template <typename Run>
std::string stderrDuring(const std::filesystem::path& file, Run run) {
    std::fflush(stderr);
    int saved = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return platform::readFile(file).value_or("(unreadable)");
}

}  // namespace

TEST(XmlMessagesTest, HostileDocumentsWriteNothingToStandardErrorOnAnyThread) {
    testing_support::TempDir dir;
    testing_support::LogCapture log;
    std::string written = stderrDuring(dir.path() / "stderr", [] {
        parseAll();
        // A thread of its own: libxml2 keeps its handlers per thread.
        std::thread other(parseAll);
        other.join();
    });
    EXPECT_EQ(written, "");
    // The messages are not lost: they are in the log, one line each.
    EXPECT_GE(log.count("input conversion failed"), 2u);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}
