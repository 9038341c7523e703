// The command-line cloud client's listings (ls, timeline) and the names it
// shows and gives the drive's folders (mkdir, mv, cp, rm), against the
// stand-in on this machine's loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

class CloudCliListingTest : public cloud_testing::SignedInCloudCli {};

// ls lists the whole folder in one listing, however many pages it would
// fill, so that a folder changing meanwhile is not listed as a mix of two;
// a page is listed when asked for. The stand-in answers only the listing
// requests the client writes ("max" -1 from an offset, or 16 from a page's
// first entry).
TEST_F(CloudCliListingTest, LsListsTheWholeFolderAndAPageOnlyWhenAsked) {
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/synthetic",
                               {{"userid", "9001"}, {"path", "/many"}, {"count", 40}});
    auto listings = [&] {
        std::vector<std::string> lines;
        for (const auto& r : mStandIn.requests()) {
            const std::string document = r.value("document", "");
            if (document.find("list_req") != std::string::npos) {
                auto at = document.find("offset=");
                lines.push_back(document.substr(at, document.find(" orderby") - at));
            }
        }
        return lines;
    };
    struct Case {
        std::string command;
        std::size_t lines;
        std::string first;  // the first entry listed
        std::string wire;   // the listing's paging on the wire
    };
    const Case cases[] = {
        {"ls /many", 41, "file\t1\t照片000001.jpg", "offset=\"0\" max=\"-1\""},
        {"ls /many 1", 17, "file\t1\t照片000001.jpg", "offset=\"0\" max=\"16\""},
        {"ls /many 3", 9, "file\t253409\t歌曲000033.mp3", "offset=\"32\" max=\"16\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = listings().size();
        std::istringstream said(client(c.command, &status));
        EXPECT_EQ(status, 0) << errors();
        std::vector<std::string> lines;
        for (std::string line; std::getline(said, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[0], "entries\t40\tpages\t3");
        EXPECT_EQ(lines[1], c.first);
        auto wire = listings();
        ASSERT_EQ(wire.size(), before + 1);
        EXPECT_EQ(wire.back(), c.wire);
    }
}

// The header counts the folder's entries as the service does, uploads that
// have not finished (status 3) among them, which no listing shows: standard
// error says how many of the listed ones were left out, so that a page that
// seems short, or empty, is not taken for a fault.
TEST_F(CloudCliListingTest, LsSaysHowManyUnfinishedUploadsItDidNotShow) {
    int status = -1;
    auto put = [&](const std::string& name, int state) {
        cloud_testing::standInPost(mStandIn, "/_drive/put",
                                   {{"userid", "9001"}, {"path", "/pg/" + name}, {"type", 1},
                                    {"status", state}, {"content", name}});
    };
    put("a.bin", 3);
    for (int i = 1; i <= 16; ++i) {
        put("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", 0);
    }
    put("z.bin", 3);
    struct Case {
        std::string command;
        std::string header;
        std::size_t shown;  // entries listed under the header
        std::string last;   // the last line on standard output
        std::string said;   // standard error
    };
    const Case cases[] = {
        {"ls /pg", "entries\t18\tpages\t2", 16, "file\t7\tf16.txt",
         "kestrova-cloud: ls: 2 unfinished uploads not shown\n"},
        {"ls /pg 1", "entries\t18\tpages\t2", 15, "file\t7\tf15.txt",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
        {"ls /pg 2", "entries\t18\tpages\t2", 1, "file\t7\tf16.txt",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
        {"ls /pg/f01.txt", "entries\t1\tpages\t1", 1, "file\t7\tf01.txt", ""},
        {"ls /pg/a.bin", "entries\t1\tpages\t1", 0, "entries\t1\tpages\t1",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::istringstream said(client(c.command, &status));
        EXPECT_EQ(status, 0) << errors();
        std::vector<std::string> lines;
        for (std::string line; std::getline(said, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), c.shown + 1);
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(errors(), c.said);
    }
    put("z.bin", 0);
    put("a.bin", 0);
    client("ls /pg 2", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors(), "");
}

// A file's listing is its look-up: when the service fails at that, ls says
// the failure, never that the file is not there.
TEST_F(CloudCliListingTest, LsOfAFileTheServiceCannotLookUpSaysWhy) {
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/x.txt"}, {"type", 1},
                                {"status", 0}, {"content", "x"}});
    mStandIn.fault({{"match", "/portal"}, {"command", "stat_req"}, {"command_status", 500}});
    client("ls /x.txt", &status);
    EXPECT_EQ(status, 1) << errors();
    EXPECT_EQ(errors(), "kestrova-cloud: ls: /x.txt: the service failed (code 500)\n");
}

// What the service says of a timeline entry stays in its own field of one
// line, whatever it holds.
TEST_F(CloudCliListingTest, ATimelineLineHoldsWhatTheServiceSaysInItsOwnFields) {
    int status = -1;
    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_batch_req"},
         {"response",
          "<Response num_batch=\"1\">\n<batch class=\"memo\" batch_id=\"b1&#10;batches&#9;99\" "
          "batch_time=\"0\" memo_size=\"2\" memo_content=\"m&#13;\u009b2K\"/>\n</Response>\n"}});
    EXPECT_EQ(client("timeline", &status),
              "batches\t1\n1970-01-01T00:00:00Z\tmemo\tb1\\nbatches\\t99\tm\\r\\xc2\\x9b2K\n");
    EXPECT_EQ(status, 0) << errors();
}

// A number the service sends is shown only as the number it is: a time past
// what the clock holds is shown as the nearest it holds, a count is shown
// whole, and a count or a time that is no number, or one the client does not
// hold, is an answer it cannot use (4), never shown as a value.
TEST_F(CloudCliListingTest, ATimelineShowsOnlyTheNumbersTheServiceSent) {
    int status = -1;
    struct Case {
        std::string numBatch, batchTime;
        int status;
        std::string said;  // standard output; its first line when status is 0
    };
    const std::string latest = "2262-04-11T23:47:16Z";
    const std::string earliest = "1677-09-21T00:12:44Z";
    const std::vector<Case> cases = {
        {"1", "9223372037", 0, latest},
        {"1", "99999999999", 0, latest},
        {"1", "9223372036854775808", 0, latest},
        {"1", "-9223372036854775808", 0, earliest},
        {"1", "1797541000", 0, "2026-12-17T20:56:40Z"},
        {"2147483598", "1797541000", 0, "batches\t2147483598"},
        {"2147483647", "1797541000", 0, "batches\t2147483647"},
        {"2147483648", "1797541000", 4, ""},
        {"4294967297", "1797541000", 4, ""},
        {"-5", "1797541000", 4, ""},
        {"-2147483648", "1797541000", 4, ""},
        {"lots", "1797541000", 4, ""},
        {"7lots", "1797541000", 4, ""},
        {"", "1797541000", 4, ""},
        {"1", "abc", 4, ""},
        {"1", "", 4, ""},
        {"1", "12x", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("num_batch=\"" + c.numBatch + "\" batch_time=\"" + c.batchTime + "\"");
        cloud_testing::standInPost(
            mStandIn, "/_relay/canned",
            {{"type", "list_batch_req"},
             {"response", "<Response num_batch=\"" + c.numBatch +
                              "\"><batch class=\"memo\" batch_id=\"b1\" batch_time=\"" +
                              c.batchTime + "\" memo_size=\"2\" memo_content=\"hi\"/></Response>"}});
        const std::string said = client("timeline", &status);
        EXPECT_EQ(status, c.status) << said << errors();
        EXPECT_EQ(errors().find("runtime error"), std::string::npos) << errors();
        if (c.status == 0) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
            EXPECT_NE(errors().find("no usable answer from the service"), std::string::npos)
                << errors();
        }
    }
}

// A name holding a control character that XML allows nowhere (ESC, \x01),
// as the service writes it back, raw or as a character reference, costs
// only itself: the listing, the timeline and the devices succeed and show it
// escaped beside the rest. Such a name cannot be named back (no cloud
// document carries it): rm refuses it before anything is sent. A reply
// broken otherwise is still unreadable.
TEST_F(CloudCliListingTest, ANameHoldingAControlXmlAllowsNowhereCostsOnlyItself) {
    int status = -1;
    for (const char* path : {"/a\x1b[31mred.txt", "/\x01one.txt", "/plain\xef\x9c\x9b.txt"}) {
        cloud_testing::standInPost(mStandIn, "/_drive/put",
                                   {{"userid", "9001"}, {"path", path}, {"type", 1}, {"size", 3}});
    }
    const std::string listing = client("ls /", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(listing.rfind("entries\t3\tpages\t1\n", 0), 0u) << listing;
    // A private-use character the name holds itself comes back as it was.
    for (const char* line : {"file\t3\ta\\x1b[31mred.txt\n", "file\t3\t\\x01one.txt\n",
                             "file\t3\tplain\xef\x9c\x9b.txt\n"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    const std::string named = shellQuoted("/a\x1b[31mred.txt");
    for (const std::string& command :
         {"rm " + named, "get " + named + " " + shellQuoted((mDir / "red.txt").string()),
          "mv " + named + " /moved.txt", "ls " + named}) {
        SCOPED_TRACE(command);
        client(command, &status);
        EXPECT_EQ(status, 2) << errors();
    }

    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_batch_req"},
         {"response",
          "<Response num_batch=\"1\">\n<batch class=\"memo\" batch_id=\"b&#x1b;1\" "
          "batch_time=\"0\" memo_size=\"2\" memo_content=\"m&#27;[2J&#1;&#xF7FF;\"/>\n"
          "</Response>\n"}});
    EXPECT_EQ(client("timeline", &status),
              "batches\t1\n1970-01-01T00:00:00Z\tmemo\tb\\x1b1\tm\\x1b[2J\\x01\xef\x9f\xbf\n");
    EXPECT_EQ(status, 0) << errors();

    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_login_dev_req"},
         {"response",
          "<Response>\n<dev userid=\"9001\" peerid=\"0a0b0c0d0e0f\" device=\"1\" "
          "computer_name=\"desk\x1b]0;top\" login_time=\"0\"/>\n</Response>\n"}});
    const std::string devices = client("devices", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(devices.find("desk\\x1b]0;top"), std::string::npos) << devices;

    // Broken apart from the character: an element not closed, a control in
    // a name, a NUL.
    for (const std::string& response :
         {std::string("<Response num_batch=\"1\">\n<batch class=\"memo\" memo_content=\"m\x1b\">\n"),
          std::string("<Response num_batch=\"0\"><ba\x1btch/></Response>\n"),
          std::string("<Response num_batch=\"0\" x=\"&#0;\"></Response>\n")}) {
        SCOPED_TRACE(response);
        cloud_testing::standInPost(mStandIn, "/_relay/canned",
                                   {{"type", "list_batch_req"}, {"response", response}});
        client("timeline", &status);
        EXPECT_EQ(status, 4) << errors();
        EXPECT_NE(errors().find("could not be read"), std::string::npos) << errors();
    }
}

// A name that no cloud document can carry (a C0 control other than tab
// and line ends, U+FFFE or U+FFFF, bytes that are no UTF-8) is refused
// before anything is sent, with the status of a command line not
// understood; one the documents carry goes.
TEST_F(CloudCliListingTest, ANameNoCloudDocumentCanCarryIsRefusedBeforeItIsSent) {
    int status = -1;
    std::filesystem::create_directories(mDir / "local");
    std::ofstream(mDir / "local" / "ctl\x01name.txt") << "x";
    struct Case {
        std::string command;
        std::string line;
    };
    const std::string name = "the name ";
    const std::string cannot = " cannot go to the service: it holds ";
    const std::string carry = ", which a cloud document cannot carry\n";
    const Case cases[] = {
        {"mkdir $'/ctl\\x01name'", "mkdir: " + name + "/ctl\\x01name" + cannot + "\\x01" + carry},
        {"mkdir $'/bad\\xffname'", "mkdir: " + name + "/bad\\xffname" + cannot + "\\xff" + carry},
        {"mkdir $'/nul\\x1f'", "mkdir: " + name + "/nul\\x1f" + cannot + "\\x1f" + carry},
        {"mkdir $'/no\\xef\\xbf\\xbe'", "mkdir: " + name + "/no\xef\xbf\xbe" + cannot + "U+FFFE" + carry},
        {"ls $'/\\x02'", "ls: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"rm $'/\\x02'", "rm: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"mv /a $'/\\x02'", "mv: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"get $'/\\x02' x", "get: " + name + "/\\x02" + cannot + "\\x02" + carry},
        // The memo's text is no name.
        {"memo $'a\\x07b'", "memo: the memo a\\x07b" + cannot + "\\x07" + carry},
        {"put " + shellQuoted((mDir / "local" / "ctl\x01name.txt").string()) + " /",
         "put: " + name + "ctl\\x01name.txt" + cannot + "\\x01" + carry},
    };
    const std::size_t before = mStandIn.requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        runCommand("bash -c " + shellQuoted(program(" " + c.command) + " 2>" +
                                            shellQuoted((mDir / "err").string())),
                   &status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(errors(), "kestrova-cloud: " + c.line);
    }
    EXPECT_EQ(mStandIn.requests().size(), before) << "nothing was sent";
    // Tab, line ends and the controls of the second range go as they are.
    client("mkdir $'/ok\\t\\xc2\\x85'", &status);
    runCommand("bash -c " + shellQuoted(program(" mkdir $'/ok\\t\\xc2\\x85'") + " 2>" +
                                        shellQuoted((mDir / "err").string())),
               &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(client("ls /", &status), "entries\t1\tpages\t1\ndir\t0\tok\\t\\xc2\\x85\n");
}

// Names of every kind a person gives files go up, are listed on one line,
// come back under their own name and are moved, copied and removed.
TEST_F(CloudCliListingTest, NamesOfEveryKindGoUpAndComeBack) {
    int status = -1;
    std::filesystem::create_directories(mDir / "up");
    std::filesystem::create_directories(mDir / "down");
    const std::string longName = std::string(251, 'L') + ".txt";
    const std::pair<std::string, std::string> names[] = {
        {"t\tab.txt", "t\\tab.txt"},       {"n\nl.txt", "n\\nl.txt"},
        {"c\rr.txt", "c\\rr.txt"},         {"back\\slash.txt", "back\\\\slash.txt"},
        {"中文名.txt", "中文名.txt"},      {".hidden.txt", ".hidden.txt"},
        {longName, longName},
    };
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(shown);
        const std::string bytes = "the bytes of " + name;
        std::ofstream(mDir / "up" / name, std::ios::binary) << bytes;
        EXPECT_EQ(client("put " + shellQuoted((mDir / "up" / name).string()) + " /n", &status),
                  "/n/" + shown + "\n");
        ASSERT_EQ(status, 0) << errors();
        EXPECT_EQ(client("ls " + shellQuoted("/n/" + name), &status),
                  "entries\t1\tpages\t1\nfile\t" + std::to_string(bytes.size()) + "\t" + shown +
                      "\n");
        client("get " + shellQuoted("/n/" + name) + " " + shellQuoted((mDir / "down" / name).string()),
               &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(platform::readFile(mDir / "down" / name), bytes);
        client("mv " + shellQuoted("/n/" + name) + " " + shellQuoted("/n/x" + name),
               &status);
        EXPECT_EQ(status, 0) << errors();
        client("cp " + shellQuoted("/n/x" + name) + " " + shellQuoted("/n/" + name),
               &status);
        EXPECT_EQ(status, 0) << errors();
        client("rm " + shellQuoted("/n/x" + name), &status);
        EXPECT_EQ(status, 0) << errors();
        client("rm " + shellQuoted("/n/" + name), &status);
        EXPECT_EQ(status, 0) << errors();
    }
    EXPECT_EQ(runCommand("find " + shellQuoted((mDir / "home/home/Documents/Kestrova/Cache").string()) +
                         " -name '.kestrova-cloud-*'"),
              "");
}

}  // namespace
