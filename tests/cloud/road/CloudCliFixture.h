#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliStandIn.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace cloud_testing {

// Runs of the command-line client against the stand-in on this machine's
// loopback: the account carol, the settings that point the client at the
// service, and a home in a folder of the test's own.
class CloudCli : public ::testing::Test {
protected:
    void SetUp() override { setUpClient(mStandIn, mDir / "settings.json"); }

    static std::string shellQuoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    }

    // How often the part stands in the text.
    static std::size_t timesIn(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    // The commands of the type the stand-in met from its request number on.
    static std::size_t commandsMet(const testing_support::CloudStandIn& standIn,
                                   const std::string& type, std::size_t from) {
        std::size_t n = 0;
        const auto requests = standIn.requests();
        for (std::size_t r = from; r < requests.size(); ++r) {
            n += requests[r].value("document", "").find("<Command type=\"" + type + "\"") !=
                 std::string::npos;
        }
        return n;
    }

    // Runs the client with the lines on standard input, under `wrapper` when
    // given (a command that runs the one after it); its output.
    std::string client(const std::string& command, int* status, const std::string& input = "",
                       const std::string& wrapper = "") {
        std::string line = wrapper + std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                           shellQuoted((mDir / "home").string()) + " --settings " +
                           shellQuoted((mDir / "settings.json").string()) + " " + command;
        line = (input.empty() ? std::string("true") : "printf %s " + shellQuoted(input)) + " | " +
               line + " 2>" + shellQuoted((mDir / "err").string());
        return testing_support::runCommand(line, status);
    }
    std::string program(const std::string& extra = "") {
        return std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
               shellQuoted((mDir / "home").string()) + " --settings " +
               shellQuoted((mDir / "settings.json").string()) + extra;
    }
    std::string errors() {
        std::ifstream in(mDir / "err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Signs carol in with her password.
    void signIn() {
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
    }

    testing_support::CloudStandIn mStandIn;
    testing_support::TempDir mDir;
};

// The same with carol signed in first, as most commands need.
class SignedInCloudCli : public CloudCli {
protected:
    void SetUp() override {
        CloudCli::SetUp();
        signIn();
    }
};

}  // namespace cloud_testing
