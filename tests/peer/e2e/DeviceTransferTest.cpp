// Two device programs, each in a network namespace of its own, send files
// to each other over the namespaces' network: what arrives, what each side
// records in its history, what each says, and how each ends.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "peer/EngineHarness.h"
#include "peer/e2e/DeviceNetworkTest.h"
#include "peer/processor/TpProcessorParser.h"
#include "platform/TextUtil.h"
#include "support/NamespaceTcp.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

constexpr int kSender = 2;
constexpr int kReceiver = 3;
constexpr int kAsking = 4;
constexpr const char* kDeviceFinishUi = "ks_transfer_finish_update_ui";
constexpr const char* kDeviceFinish = "ks_app_file_transfer_finish";
constexpr const char* kDeviceOutTime = "ks_app_file_transfer_outtime";
constexpr const char* kDeviceReject = "ks_app_file_transfer_reject";

// Exit statuses of the device program.
constexpr int kDeviceDone = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 4;
constexpr int kTimedOut = 5;
constexpr int kNotFound = 6;
constexpr int kStopped = 7;

class DeviceTransferTest : public e2e::DeviceNetworkTest {
protected:
    static std::vector<std::string> sendArguments(const std::vector<std::string>& files) {
        std::vector<std::string> arguments = {"--send", "Receiver"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return arguments;
    }
    // Position of the first line of the kind with the second field, or -1.
    static int positionOf(const DeviceAgent& device, const std::string& kind,
                          const std::string& second) {
        const auto& lines = device.history();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].size() > 1 && lines[i][0] == kind && lines[i][1] == second) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Every line a device said, one to a line, for a failure's message.
    static std::string transcript(const DeviceAgent& device) {
        std::string text;
        for (const auto& line : device.history()) {
            for (std::size_t i = 0; i < line.size(); ++i) {
                text += (i == 0 ? "" : "\t") + line[i];
            }
            text += '\n';
        }
        return text;
    }
};

TEST_F(DeviceTransferTest, FilesArriveWholeWithThumbnailsHistoryAndOneFinishOnEachSide) {
    struct Source {
        std::string name;
        std::string path;
        std::string folder;  // where the receiver keeps it
        std::uint64_t size = 0;
    };
    std::vector<Source> sources = {
        {"photo.jpg", outboxJpeg("photo.jpg", 640, 480), "image"},
        {"notes.txt", outboxFile("notes.txt", "Notes for the receiver.\nSecond line.\n"), "txt"},
        {"random.bin", outboxFile("random.bin", randomBytes(10 << 20)), "other"},
        {"empty.dat", outboxFile("empty.dat", ""), "other"},
    };
    std::vector<std::string> paths;
    for (auto& source : sources) {
        source.size = std::filesystem::file_size(source.path);
        paths.push_back(source.path);
    }
    // The real time-outs and periods: nothing is shortened here.
    auto receiver = device(kReceiver, "Receiver", {"--accept"});
    auto sender = device(kSender, "Sender", sendArguments(paths));
    ASSERT_EQ(sender->waitExit(60s), kDeviceDone);
    auto received = receiver->waitForKind("result", "", 30s);
    ASSERT_TRUE(received);
    const std::string receiveId = (*received)[1];
    EXPECT_EQ((*received)[2], "receive");
    EXPECT_EQ((*received)[3], "done");
    // Leaving, the receiver makes the thumbnails still queued.
    receiver->closeInput();
    ASSERT_EQ(receiver->waitExit(), kDeviceDone);

    auto sent = sender->linesOf("result");
    ASSERT_EQ(sent.size(), 1u);
    const std::string sendId = sent[0][1];
    EXPECT_EQ(sent[0][2], "send");
    EXPECT_EQ(sent[0][3], "done");
    EXPECT_TRUE(sendId.starts_with(DeviceLan::peerId(kReceiver) + "_")) << sendId;
    EXPECT_TRUE(receiveId.starts_with(DeviceLan::peerId(kSender) + "_")) << receiveId;

    // file ID NAME STATUS ERROR SIZE PROGRESS LOCAL-PATH THUMBNAIL REASON
    auto receivedFiles = linesOf(*receiver, "file", receiveId);
    auto sentFiles = linesOf(*sender, "file", sendId);
    ASSERT_EQ(receivedFiles.size(), sources.size());
    ASSERT_EQ(sentFiles.size(), sources.size());
    auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& source = sources[i];
        const auto& line = receivedFiles[i];
        SCOPED_TRACE(source.name);
        ASSERT_EQ(line.size(), 10u);
        EXPECT_EQ(line[2], source.name);
        EXPECT_EQ(line[3], "1");
        EXPECT_EQ(line[4], "0");
        EXPECT_EQ(line[5], std::to_string(source.size));
        std::filesystem::path stored = line[7];
        EXPECT_EQ(stored, home / source.folder / source.name);
        EXPECT_EQ(sha256(stored), sha256(source.path));
        EXPECT_EQ(sentFiles[i][2], source.name);
        EXPECT_EQ(sentFiles[i][3], "1");
    }
    // Only the picture has a thumbnail, and it is named once it is there:
    // the other files name none.
    for (std::size_t i = 1; i < sources.size(); ++i) {
        EXPECT_EQ(receivedFiles[i][8], "") << sources[i].name;
        EXPECT_EQ(sentFiles[i][8], "") << sources[i].name;
    }
    // The picture has its thumbnail on both sides: a JPEG within 80 x 60.
    for (const auto& thumbnail : {receivedFiles[0][8], sentFiles[0][8]}) {
        ASSERT_TRUE(std::filesystem::exists(thumbnail)) << thumbnail;
        std::string head =
            testing_support::runCommand("djpeg -pnm '" + thumbnail + "' | head -c 16");
        EXPECT_TRUE(head.starts_with("P6\n80 60\n")) << head;
    }

    // The history of each side holds the peer, the task and its files.
    EXPECT_EQ(sql(*sender, "select mPeerId from deviceInfo;"), DeviceLan::peerId(kReceiver) + "\n");
    EXPECT_EQ(sql(*receiver, "select mPeerId from deviceInfo;"), DeviceLan::peerId(kSender) + "\n");
    EXPECT_EQ(sql(*sender, "select mTaskId, mPeerId, mType from taskInfo;"),
              sendId + "|" + DeviceLan::peerId(kReceiver) + "|1\n");
    EXPECT_EQ(sql(*receiver, "select mTaskId, mPeerId, mType from taskInfo;"),
              receiveId + "|" + DeviceLan::peerId(kSender) + "|2\n");
    std::string sentRows, receivedRows;
    for (const auto& source : sources) {
        std::string row =
            source.name + "|1|0|" + std::to_string(source.size) + "|" + std::to_string(source.size);
        sentRows += row + "|" + source.path + "\n";
        receivedRows += row + "|" + (home / source.folder / source.name).string() + "\n";
    }
    const std::string files =
        "select mName, mStatus, mErrCode, mSize, mProgress, mLocalPath from fileInfo where "
        "mTaskId = '%s' order by id;";
    auto query = [&](const std::string& id) {
        std::string text = files;
        return text.replace(text.find("%s"), 2, id);
    };
    EXPECT_EQ(sql(*sender, query(sendId)), sentRows);
    EXPECT_EQ(sql(*receiver, query(receiveId)), receivedRows);

    // Exactly one finish pair on each side, the interface's first.
    for (const auto* side : {sender.get(), receiver.get()}) {
        EXPECT_EQ(linesOf(*side, "notice", kDeviceFinishUi).size(), 1u);
        EXPECT_EQ(linesOf(*side, "notice", kDeviceFinish).size(), 1u);
        EXPECT_LT(positionOf(*side, "notice", kDeviceFinishUi),
                  positionOf(*side, "notice", kDeviceFinish));
        EXPECT_TRUE(linesOf(*side, "notice", kDeviceOutTime).empty());
        EXPECT_TRUE(linesOf(*side, "notice", kDeviceReject).empty());
    }
}

// A device whose server listens elsewhere than on 2146 announces, reports
// and sends in its host information the port it listens on (with several
// entries, the first), so that peers reach it there.
TEST_F(DeviceTransferTest, DevicesOnAnotherHttpPortAnnounceItAndSendToEachOther) {
    struct Case {
        std::string ports;
        std::string announced;
    } cases[] = {{"2888", "2888"}, {"2890,2891", "2890"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports);
        const nlohmann::json settings = {{"http", {{"ports", c.ports}}}};
        auto receiver = device(kReceiver, "Receiver", {"--accept", "--exit-after", "1"}, settings);
        // Its host information, asked for by a peer, names the port too.
        std::string body = TpProcessorParser::xmlStringFromDeviceRequest(nullptr);
        std::string reply = testing_support::NamespaceTcp::exchange(
            host(kAsking), DeviceLan::address(kReceiver), std::stoi(c.announced),
            "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + DeviceLan::address(kReceiver) +
                "\r\nCookie: " + engine_test::remoteCookieHeader(DeviceLan::peerId(kAsking)) +
                "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
        EXPECT_NE(reply.find("ks_port=\"" + c.announced + "\""), std::string::npos) << reply;
        auto sender =
            device(kSender, "Sender", sendArguments({outboxFile("a.txt", "first")}), settings);
        for (const auto* side : {receiver.get(), sender.get()}) {
            auto ready = side->linesOf("ready");
            ASSERT_EQ(ready.size(), 1u);
            EXPECT_EQ(ready[0].at(3), c.announced);
        }
        auto met = sender->waitForKind("met", DeviceLan::peerId(kReceiver), 20s);
        ASSERT_TRUE(met);
        EXPECT_EQ((*met)[3], c.announced);
        met = receiver->waitForKind("met", DeviceLan::peerId(kSender), 20s);
        ASSERT_TRUE(met);
        EXPECT_EQ((*met)[3], c.announced);
        EXPECT_EQ(sender->waitExit(30s), kDeviceDone);
        EXPECT_EQ(receiver->waitExit(30s), kDeviceDone);
    }
}

TEST_F(DeviceTransferTest, NamesWithSpacesAreSentFromQuotedWordsAndFromListedLines) {
    auto receiver = device(kReceiver, "Receiver", {"--accept"});
    auto sender = device(kSender, "Sender", {});
    auto received = [&](const std::string& say) {
        auto result = receiver->waitForKind("result", "", 30s);
        EXPECT_TRUE(result) << say;
        std::vector<std::string> names;
        if (result) {
            EXPECT_EQ((*result)[3], "done") << say;
            for (const auto& line : linesOf(*receiver, "file", (*result)[1])) {
                names.push_back(line.at(2));
            }
        }
        return names;
    };

    // Quoted: single quotes as they stand, double quotes with escapes.
    const std::string one = outboxFile("two words.txt", "one");
    const std::string two = outboxFile("say \"hi\" it's.txt", "two");
    std::string escaped;
    for (char c : two) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    ASSERT_TRUE(sender->command("send Receiver '" + one + "' \"" + escaped + "\""));
    EXPECT_EQ(received("quoted"),
              (std::vector<std::string>{"two words.txt", "say \"hi\" it's.txt"}));

    // Listed: the peer alone, then one name a line as it stands, then an
    // empty line.
    const std::string three = outboxFile("  three 'odd' \"names\"  .txt", "three");
    ASSERT_TRUE(sender->command("send Receiver"));
    ASSERT_TRUE(sender->send(three));
    ASSERT_TRUE(sender->send(one));
    ASSERT_TRUE(sender->send(""));
    EXPECT_EQ(received("listed"),
              (std::vector<std::string>{"  three 'odd' \"names\"  .txt", "two words.txt"}));

    // A quote left open sends nothing.
    ASSERT_TRUE(sender->command("send Receiver '" + one));
    auto error = sender->waitForKind("error", "", 10s);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)[1], "a quote is not closed");
}

// Every file of a send arrives whole under a name of its own, whatever its
// name holds: two of one name (the later one offered numbered), tab and line
// ends (carried in the offer as they are), a control character and bytes
// that are not UTF-8 (offered marked), a backslash, the longest name,
// Chinese, a leading dot. The receiver keeps each under its safe form; both
// sides say each name on a line of its own, end done, and keep a history
// row per file.
TEST_F(DeviceTransferTest, EveryNameArrivesWholeUnderANameOfItsOwn) {
    std::filesystem::create_directories(outbox / "a");
    std::filesystem::create_directories(outbox / "b");
    struct Source {
        std::string local;    // below the outbox
        std::string offered;  // the name the offer gives it, in both histories
        std::string stored;   // the receiver's file
        std::string folder;
    };
    const std::string longest = std::string(251, 'n') + ".bin";
    const Source sources[] = {
        {"a/y.bin", "y.bin", "y.bin", "other"},
        {"b/y.bin", "y (1).bin", "y (1).bin", "other"},
        {"t\tab.txt", "t\tab.txt", "t␉ab.txt", "txt"},
        {"n\nl.txt", "n\nl.txt", "n␊l.txt", "txt"},
        {"c\rr.txt", "c\rr.txt", "c␍r.txt", "txt"},
        {"c\x01" "d.txt", "c␁d.txt", "c␁d.txt", "txt"},
        {"c\\d.txt", "c\\d.txt", "c＼d.txt", "txt"},
        {longest, longest, longest, "other"},
        {"n\xff.bin", "n�.bin", "n�.bin", "other"},
        {"照片 一.txt", "照片 一.txt", "照片 一.txt", "txt"},
        {".hidden", ".hidden", ".hidden", "other"},
    };
    std::vector<std::string> paths;
    std::string rows;
    for (const auto& source : sources) {
        paths.push_back(outboxFile(source.local, "bytes of " + source.local));
        rows += source.offered + "|1\n";
    }
    auto receiver = device(kReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    auto sender = device(kSender, "Sender", sendArguments(paths));
    EXPECT_EQ(sender->waitExit(60s), kDeviceDone);
    EXPECT_EQ(receiver->waitExit(30s), kDeviceDone);

    // The sender says which files the offer names otherwise.
    std::vector<std::string> renamed;
    for (const auto& line : sender->linesOf("offered-as")) {
        renamed.push_back(line.at(2) + " as " + line.at(3));
    }
    EXPECT_EQ(renamed, (std::vector<std::string>{
                           platform::lineEscaped(paths[1]) + " as y (1).bin",
                           platform::lineEscaped(paths[5]) + " as c␁d.txt",
                           platform::lineEscaped(paths[8]) + " as n�.bin"}));
    // A byte that is not UTF-8 could start a terminal's control sequence:
    // it is printed as an escape.
    ASSERT_FALSE(renamed.empty());
    EXPECT_NE(renamed.back().find("/n\\xff.bin as "), std::string::npos) << renamed.back();
    auto sent = sender->linesOf("file");
    auto received = receiver->linesOf("file");
    ASSERT_EQ(sent.size(), std::size(sources));
    ASSERT_EQ(received.size(), std::size(sources));
    const auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(sources[i].stored);
        EXPECT_EQ(sent[i].at(2), platform::lineEscaped(sources[i].offered));
        EXPECT_EQ(received[i].at(2), platform::lineEscaped(sources[i].offered));
        EXPECT_EQ(received[i].at(3), "1");
        const auto stored = home / sources[i].folder / sources[i].stored;
        EXPECT_EQ(received[i].at(7), platform::lineEscaped(stored.string()));
        EXPECT_EQ(sha256(stored), sha256(paths[i]));
    }
    for (const auto* side : {sender.get(), receiver.get()}) {
        EXPECT_EQ(sql(*side, "select mName, mStatus from fileInfo order by id;"), rows);
    }
}

// Different names that one safe form makes one, sent one after another to
// one receiver: GBK names (offered with a mark for each byte that is not
// UTF-8), a byte that is not UTF-8, a backslash and its mark in either
// order, a control character and its picture. A name that had to be
// changed is not the same name: each file is kept under a name of its own,
// numbered, and the history tells them apart. A name that is the same
// replaces the older file, as before.
TEST_F(DeviceTransferTest, NamesThatBecomeOneAreKeptApartAcrossSends) {
    struct Source {
        int send;
        std::string local;   // below the send's folder of the outbox
        std::string name;    // the receiver's history row
        std::string stored;  // below the receiver's folder for texts
    };
    const Source sources[] = {
        {1, "\xb1\xa8\xb8\xe6.txt", "����.txt", "����.txt"},          // 报告
        {2, "\xbb\xe1\xd2\xe9.txt", "���� (1).txt", "���� (1).txt"},  // 会议
        {3, "\xbc\xf2\xc0\xfa.txt", "���� (2).txt", "���� (2).txt"},  // 简历
        {1, "bad\xff.txt", "bad�.txt", "bad�.txt"},
        {2, "bad\xfe.txt", "bad� (1).txt", "bad� (1).txt"},
        {1, "c＼d.txt", "c＼d.txt", "c＼d.txt"},
        {2, "c\\d.txt", "c＼d (1).txt", "c＼d (1).txt"},
        {1, "e\\f.txt", "e\\f.txt", "e＼f.txt"},
        {2, "e＼f.txt", "e＼f (1).txt", "e＼f (1).txt"},
        {1, "ctl\x01.txt", "ctl␁.txt", "ctl␁.txt"},
        {2, "ctl␁.txt", "ctl␁ (1).txt", "ctl␁ (1).txt"},
        {1, "same.txt", "same.txt", "same.txt"},
        {2, "same.txt", "same.txt", "same.txt"},
    };
    std::map<int, std::vector<std::string>> sends;
    for (const auto& source : sources) {
        const std::string folder = "s" + std::to_string(source.send);
        std::filesystem::create_directories(outbox / folder);
        sends[source.send].push_back(
            outboxFile(folder + "/" + source.local,
                       "bytes of send " + std::to_string(source.send) + " " + source.local));
    }
    auto receiver = device(kReceiver, "Receiver", {"--accept"});
    auto sender = device(kSender, "Sender", {});
    for (const auto& [number, paths] : sends) {
        SCOPED_TRACE("send " + std::to_string(number));
        // One file name a line as it stands, whatever it holds.
        ASSERT_TRUE(sender->command("send Receiver"));
        for (const auto& path : paths) {
            ASSERT_TRUE(sender->send(path));
        }
        ASSERT_TRUE(sender->send(""));
        auto sent = sender->waitForKind("result", "", 60s);
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)[3], "done");
        auto received = receiver->waitForKind("result", "", 30s);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)[3], "done");
    }
    receiver->closeInput();
    ASSERT_EQ(receiver->waitExit(), kDeviceDone);

    const auto texts = engineFolder(*receiver) / "Cache" / "Rerave" / "Home" / "txt";
    std::set<std::string> expected;
    std::string rows;  // in the order of the sends
    std::vector<std::string> said;
    std::vector<Source> sent(std::begin(sources), std::end(sources));
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Source& a, const Source& b) { return a.send < b.send; });
    for (const auto& source : sent) {
        SCOPED_TRACE(source.stored);
        expected.insert(source.stored);
        const std::string path =
            (outbox / ("s" + std::to_string(source.send)) / source.local).string();
        if (source.local != "same.txt" || source.send == 2) {
            EXPECT_EQ(sha256(texts / source.stored), sha256(path));
        }
        rows += source.name + "|" + (texts / source.stored).string() + "|1\n";
        said.push_back(platform::lineEscaped(source.name) + " " +
                       platform::lineEscaped((texts / source.stored).string()));
    }
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(texts)) {
        kept.insert(entry.path().filename().string());
    }
    EXPECT_EQ(kept, expected);
    // Each row names the file it is: in the history and on the output.
    EXPECT_EQ(sql(*receiver, "select mName, mLocalPath, mStatus from fileInfo order by id;"), rows);
    std::vector<std::string> lines;
    for (const auto& line : receiver->linesOf("file")) {
        lines.push_back(line.at(2) + " " + line.at(7));
    }
    std::sort(lines.begin(), lines.end());
    std::sort(said.begin(), said.end());
    EXPECT_EQ(lines, said);
}

// Two senders of one name, at once and then again: neither's file is
// replaced by the other's. Each later one is stored under the first free
// numbered name, and the receiver's lines and history name each file where
// it is; a sender's own new copy replaces its older one.
TEST_F(DeviceTransferTest, AReceivedFileNeverReplacesAnotherSendersFileOfItsName) {
    constexpr int kOther = kAsking;
    std::filesystem::create_directories(outbox / "alice");
    std::filesystem::create_directories(outbox / "bo");
    auto receiver = device(kReceiver, "Receiver", {"--accept"});
    // The stored path of each receive, by its sender, in the order they
    // ended, and the path that sender sent.
    std::vector<std::pair<std::string, std::string>> receives;
    std::map<std::string, std::string> sourceOf;  // receive id to sent path
    auto sendAtOnce = [&](const std::vector<std::pair<int, std::string>>& sends) {
        std::vector<std::unique_ptr<DeviceAgent>> senders;
        for (const auto& [octet, bytes] : sends) {
            const std::string folder = octet == kSender ? "alice" : "bo";
            const std::string path = outboxFile(folder + "/IMG_0001.jpg", bytes);
            senders.push_back(device(octet, folder, sendArguments({path})));
        }
        for (auto& sender : senders) {
            EXPECT_EQ(sender->waitExit(60s), kDeviceDone);
        }
        for (std::size_t i = 0; i < sends.size(); ++i) {
            auto result = receiver->waitForKind("result", "", 30s);
            ASSERT_TRUE(result);
            EXPECT_EQ((*result)[3], "done");
            auto files = linesOf(*receiver, "file", (*result)[1]);
            ASSERT_EQ(files.size(), 1u);
            const bool fromAlice = (*result)[1].starts_with(DeviceLan::peerId(kSender) + "_");
            receives.emplace_back(fromAlice ? "alice" : "bo", files[0][7]);
            // The line names the file by the name it is stored under.
            EXPECT_EQ(files[0][2], std::filesystem::path(files[0][7]).filename().string());
            sourceOf[(*result)[1]] = (outbox / (fromAlice ? "alice" : "bo") / "IMG_0001.jpg");
            EXPECT_EQ(sha256(files[0][7]), sha256(sourceOf[(*result)[1]]));
        }
    };
    sendAtOnce({{kSender, "alice's photo"}, {kOther, "bo's photo, a longer one"}});
    const auto images = engineFolder(*receiver) / "Cache" / "Rerave" / "Home" / "image";
    const std::string plain = (images / "IMG_0001.jpg").string();
    const std::string first = (images / "IMG_0001 (1).jpg").string();
    ASSERT_EQ(receives.size(), 2u);
    std::set<std::string> paths = {receives[0].second, receives[1].second};
    EXPECT_EQ(paths, (std::set<std::string>{plain, first}));
    // The one who holds the plain name sends a corrected copy, the other
    // its next photo, on another day.
    const std::string holder = receives[0].second == plain ? receives[0].first : receives[1].first;
    const int holderOctet = holder == "alice" ? kSender : kOther;
    const int otherOctet = holder == "alice" ? kOther : kSender;
    sendAtOnce({{holderOctet, "a corrected copy"}});
    sendAtOnce({{otherOctet, "the next photo"}});
    ASSERT_EQ(receives.size(), 4u);
    EXPECT_EQ(receives[2].second, plain);
    EXPECT_EQ(receives[3].second, (images / "IMG_0001 (2).jpg").string());
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(images)) {
        kept.insert(entry.path().filename().string());
    }
    EXPECT_EQ(kept,
              (std::set<std::string>{"IMG_0001.jpg", "IMG_0001 (1).jpg", "IMG_0001 (2).jpg"}));
    receiver->closeInput();
    ASSERT_EQ(receiver->waitExit(), kDeviceDone);
    // Each row names its own file: the paths as the lines said them.
    std::string rows;
    for (const auto& [sender, path] : receives) {
        rows += std::filesystem::path(path).filename().string() + "|" + path + "|1\n";
    }
    std::string stored =
        sql(*receiver, "select mName, mLocalPath, mStatus from fileInfo order by id;");
    std::vector<std::string> storedRows, expectedRows;
    std::stringstream storedLines(stored), expectedLines(rows);
    for (std::string line; std::getline(storedLines, line);) {
        storedRows.push_back(line);
    }
    for (std::string line; std::getline(expectedLines, line);) {
        expectedRows.push_back(line);
    }
    std::sort(storedRows.begin(), storedRows.end());
    std::sort(expectedRows.begin(), expectedRows.end());
    EXPECT_EQ(storedRows, expectedRows);
}

// A received file may have any name, the names of the receiver's own part
// files too: it stays at the receiver's next start, which removes only
// what a receiver killed in the middle left (here one of the form older
// runs left, which the history names as no received file).
TEST_F(DeviceTransferTest, AFileNamedLikeTheReceiversPartFilesStaysAfterItsNextStart) {
    const std::string names[] = {".kestrova-receiving-notes.txt",
                                 ".kestrova-receiving-0011223344556677"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        paths.push_back(outboxFile(name, "the bytes of " + name));
    }
    auto receiver = device(kReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    auto sender = device(kSender, "Sender", sendArguments(paths));
    EXPECT_EQ(sender->waitExit(60s), kDeviceDone);
    ASSERT_EQ(receiver->waitExit(30s), kDeviceDone);

    const auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    const std::filesystem::path stored[] = {home / "txt" / names[0], home / "other" / names[1]};
    const auto leftover = home / "other" / ".kestrova-receiving-8899aabbccddeeff";
    std::ofstream(leftover) << "half of a file";
    testing_support::CommandRun next = testing_support::runCommandApart(
        "ip netns exec " + host(kReceiver).name() + " " + DeviceAgent::devicePath() + " --home " +
            receiver->home().string() + " --control",
        outbox / "err");
    EXPECT_EQ(next.status, kDeviceDone) << next.out << next.err;

    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(sha256(stored[i]), sha256(paths[i]));
    }
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(sql(*receiver, "select mLocalPath, mStatus from fileInfo order by id;"),
              stored[0].string() + "|1\n" + stored[1].string() + "|1\n");
}

// A new nickname is announced as the business card's save announces it:
// at once, without waiting for an update or a goodbye. A name that would
// write lines of its own into the peers' output is refused.
TEST_F(DeviceTransferTest, ANewNicknameIsAnnouncedAtOnce) {
    auto watcher = device(kReceiver, "Watcher", {});
    auto renamed = device(kSender, "Sender", {});
    const std::string id = DeviceLan::peerId(kSender);
    auto named = [&](const std::string& name) {
        return [&, name](const DeviceAgent::Line& line) {
            return line.size() > 4 && (line[0] == "met" || line[0] == "updated") &&
                   line[1] == id && line[4] == name;
        };
    };
    ASSERT_TRUE(watcher->waitFor(named("Sender"), 20s));
    ASSERT_TRUE(renamed->command("nick Robert"));
    EXPECT_TRUE(watcher->waitFor(named("Robert"), 10s));

    ASSERT_TRUE(renamed->command("nick Eve\tx"));
    auto error = renamed->waitForKind("error", "");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->at(1), "cannot hold a control character (a tab)");
    // A refused name is never announced: an update and a later name that
    // is announced carry no trace of it before them.
    ASSERT_TRUE(renamed->command("update"));
    ASSERT_TRUE(renamed->command("nick Robin"));
    EXPECT_TRUE(watcher->waitFor(named("Robin"), 10s));
    for (const auto& line : watcher->history()) {
        EXPECT_FALSE(line.size() > 4 && line[4].find("Eve") != std::string::npos)
            << line[0] << " " << line[4];
    }
}

TEST_F(DeviceTransferTest, ARefusedOfferFailsTheSendAndLeavesNoTraceAtTheReceiver) {
    auto receiver = device(kReceiver, "Receiver", {"--refuse", "--exit-after", "1"});
    auto sender =
        device(kSender, "Sender",
               sendArguments({outboxFile("a.txt", "first"), outboxFile("b.txt", "second")}));
    EXPECT_EQ(sender->waitExit(30s), kRefused);
    EXPECT_EQ(receiver->waitExit(30s), kRefused);

    // The sender's task failed whole with error 1 (refused).
    auto result = sender->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    const std::string sendId = result[0][1];
    EXPECT_EQ(result[0][3], "refused");
    EXPECT_EQ(linesOf(*sender, "notice", kDeviceReject).size(), 1u);
    EXPECT_EQ(linesOf(*sender, "notice", kDeviceReject)[0][2], sendId);
    EXPECT_EQ(sql(*sender, "select mName, mStatus, mErrCode from fileInfo order by id;"),
              "a.txt|2|1\nb.txt|2|1\n");
    EXPECT_EQ(sql(*sender, "select mType from taskInfo;"), "1\n");

    // The receiver was offered both files, refused, and kept nothing.
    auto offer = receiver->linesOf("offer");
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0][1], DeviceLan::peerId(kSender));
    EXPECT_EQ(offer[0][2], "Sender");
    EXPECT_EQ(offer[0][3], "2");
    EXPECT_EQ(receiver->linesOf("answer").at(0).at(1), "refuse");
    auto notices = linesOf(*receiver, "notice", kDeviceReject);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0][2], "");  // no task exists
    EXPECT_EQ(sql(*receiver,
                  "select count(*) from deviceInfo; select count(*) from taskInfo; "
                  "select count(*) from fileInfo;"),
              "0\n0\n0\n");
    EXPECT_FALSE(std::filesystem::exists(engineFolder(*receiver) / "Cache" / "Rerave" / "Home"));
}

// The answer in any letter case; a line that is no answer is followed by
// the question again, and the offer still waits for one.
TEST_F(DeviceTransferTest, AnOfferIsAnsweredByTheLineTypedOnTheReceiver) {
    struct Case {
        const char* before;  // a line that is no answer, typed first
        const char* answer;
        const char* told;
        int exit;
    } cases[] = {{nullptr, "y", "accept", kDeviceDone},
                 {nullptr, "n", "refuse", kRefused},
                 {nullptr, "Yes", "accept", kDeviceDone},
                 {"maybe", "N", "refuse", kRefused}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto receiver = device(kReceiver, "Receiver", {"--ask", "--exit-after", "1"});
        auto sender = device(kSender, "Sender", sendArguments({outboxFile("a.txt", "first")}));
        ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
        if (c.before != nullptr) {
            ASSERT_TRUE(receiver->send(c.before));
            ASSERT_TRUE(receiver->waitForKind("unknown", c.before));
            ASSERT_TRUE(receiver->waitForKind("ask", ""));
        }
        ASSERT_TRUE(receiver->command(c.answer));
        EXPECT_EQ(receiver->linesOf("answer").at(0).at(1), c.told);
        EXPECT_EQ(sender->waitExit(20s), c.exit);
        EXPECT_EQ(receiver->waitExit(20s), c.exit);
    }
}

TEST_F(DeviceTransferTest, AnOfferNobodyAnswersTimesOutAtTheSenderAndIsRefusedAtTheReceiver) {
    auto receiver = device(kReceiver, "Receiver", {"--ask", "--exit-after", "1"},
                           {{"peer", {{"offerAnswerTimeoutMs", 2500}}}});
    auto sender = device(kSender, "Sender", sendArguments({outboxFile("a.txt", "first")}),
                         {{"peer", {{"offerTimeoutMs", 800}}}});
    // The receiver asks, with the file list, and nobody answers.
    ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
    auto files = receiver->linesOf("offer-file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0][1], "a.txt");
    EXPECT_EQ(files[0][2], "5");

    EXPECT_EQ(sender->waitExit(20s), kTimedOut);
    EXPECT_EQ(linesOf(*sender, "notice", kDeviceOutTime).size(), 1u);
    EXPECT_EQ(sql(*sender, "select mStatus, mErrCode from fileInfo;"), "2|2\n");
    // The sender gave up and closed the offer's connection: the question
    // is withdrawn, and nothing is recorded.
    EXPECT_TRUE(receiver->waitForKind("withdrawn", DeviceLan::peerId(kSender), 20s));
    EXPECT_EQ(sql(*receiver, "select count(*) from taskInfo; select count(*) from fileInfo;"),
              "0\n0\n");

    // A sender that waits longer: the receiver's own bound refuses the
    // offer in the end, and the sender hears the refusal.
    receiver.reset();
    sender.reset();
    receiver = device(kReceiver, "Receiver", {"--ask", "--exit-after", "1"},
                      {{"peer", {{"offerAnswerTimeoutMs", 800}}}});
    sender = device(kSender, "Sender", sendArguments({outboxFile("a.txt", "first")}),
                    {{"peer", {{"offerTimeoutMs", 20000}}}});
    ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
    EXPECT_EQ(receiver->waitExit(20s), kRefused);
    EXPECT_EQ(sender->waitExit(20s), kRefused);
    EXPECT_EQ(sql(*receiver, "select count(*) from taskInfo; select count(*) from fileInfo;"),
              "0\n0\n");
}

TEST_F(DeviceTransferTest, ALinkCutInTheMiddleOfAnUploadTimesOutBothSides) {
    const nlohmann::json quick = {
        {"peer", {{"taskTimeoutMs", 1000}, {"urlLoaderTimeoutMs", 20000}}},
        {"device", {{"progressPollMs", 50}}}};
    // At about Wi-Fi speed, so that the link goes in the middle of the file.
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 20mbit burst 32kb "
                           "latency 100ms"));
    auto big = outboxFile("big.bin", randomBytes(8 << 20));
    auto receiver = device(kReceiver, "Receiver", {"--accept", "--exit-after", "1"}, quick);
    auto sender = device(kSender, "Sender", sendArguments({big}), quick);
    ASSERT_TRUE(receiver->waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 3 && line[0] == "progress" && line[3] != "0";
        },
        20s));
    ASSERT_TRUE(lan->setLinkUp(kSender, false));

    EXPECT_EQ(sender->waitExit(20s), kTimedOut);
    EXPECT_EQ(receiver->waitExit(20s), kTimedOut);
    EXPECT_EQ(linesOf(*sender, "notice", kDeviceOutTime).size(), 1u);
    EXPECT_EQ(linesOf(*receiver, "notice", kDeviceOutTime).size(), 1u);
    EXPECT_EQ(sql(*sender, "select mStatus, mErrCode from fileInfo;"), "2|2\n");
    // The receiver's file failed: by its time-out, or (error 4) by the
    // cut upload that ended after it.
    std::string row = sql(*receiver, "select mStatus, mErrCode, mProgress < mSize from fileInfo;");
    EXPECT_TRUE(row == "2|2|1\n" || row == "2|4|1\n") << row;
    // Nothing of the part that came lies in the receiver's folders, under
    // the file's name or any other.
    const auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    if (std::filesystem::exists(home)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            EXPECT_FALSE(entry.is_regular_file() &&
                         entry.path().parent_path().filename() == "other")
                << entry.path();
        }
    }
}

// A device stopped in the middle of a transfer says that it was stopped,
// ends as such (7, whether it was asked for the transfer or not), and leaves
// no part of the file in its folders; its history holds the file failed. One
// killed leaves its part hidden, and its next run removes it and fails the
// file in its history.
TEST_F(DeviceTransferTest, ADeviceStoppedInTheMiddleOfATransferSaysSoAndLeavesNoPart) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 20mbit burst 32kb "
                           "latency 100ms"));
    auto big = outboxFile("big.bin", randomBytes(8 << 20));
    struct Case {
        bool receiverStops;
        int signal;
    } cases[] = {{true, SIGTERM}, {true, SIGINT}, {false, SIGTERM}, {true, SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receiverStops ? "receiver " : "sender ") +
                     ::strsignal(c.signal));
        ASSERT_TRUE(lan->setLinkUp(kSender, true));
        auto receiver = device(kReceiver, "Receiver", {"--accept"});
        auto sender = device(kSender, "Sender", sendArguments({big}));
        ASSERT_TRUE(receiver->waitFor(
            [](const DeviceAgent::Line& line) {
                return line.size() > 3 && line[0] == "progress" && line[3] != "0";
            },
            20s));
        // Held in the middle: nothing more comes until the stop.
        ASSERT_TRUE(lan->setLinkUp(kSender, false));
        DeviceAgent& stopped = c.receiverStops ? *receiver : *sender;
        ASSERT_EQ(::kill(stopped.pid(), c.signal), 0);
        const auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
        auto partsLeft = [&home] {
            int parts = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
                parts += entry.is_regular_file() ? 1 : 0;
            }
            return parts;
        };
        if (c.signal == SIGKILL) {
            stopped.waitExit(20s);
            EXPECT_EQ(partsLeft(), 1);  // hidden, never under the file's name
            EXPECT_FALSE(std::filesystem::exists(home / "other" / "big.bin"));
            // The next run on the same home: under control, the end of its
            // input ends it at once.
            testing_support::CommandRun next = testing_support::runCommandApart(
                "ip netns exec " + host(kReceiver).name() + " " + DeviceAgent::devicePath() +
                    " --home " + receiver->home().string() + " --control",
                outbox / "err");
            EXPECT_EQ(next.status, kDeviceDone) << next.out << next.err;
        } else {
            EXPECT_EQ(stopped.waitExit(20s), kStopped);
            auto result = stopped.linesOf("result");
            ASSERT_EQ(result.size(), 1u);
            EXPECT_EQ(result[0].at(2), c.receiverStops ? "receive" : "send");
            EXPECT_EQ(result[0].at(3), "interrupted");
            // As it stood when told: a receive the stop cut is failed by
            // then, a send still running (its row is written failed).
            EXPECT_EQ(stopped.linesOf("file").at(0).at(3), c.receiverStops ? "2" : "4");
        }
        if (c.receiverStops) {
            EXPECT_EQ(partsLeft(), 0);
        }
        EXPECT_EQ(sql(stopped, "select mStatus from fileInfo;"), "2\n");
    }
}

// A history that cannot be opened (a home so deep that its path passes what
// the database library takes, far below what the system takes; a Rerave.db
// that is no file) is said with why, and that transfers go unrecorded; the
// device receives all the same, and the part a receive killed in the middle
// left goes at the next start, history or none.
TEST_F(DeviceTransferTest, AHistoryThatCannotBeOpenedIsSaidAndAKilledReceivesPartStillGoes) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 20mbit burst 32kb "
                           "latency 100ms"));
    auto big = outboxFile("big.bin", randomBytes(8 << 20));
    testing_support::TempDir homes;
    // Folders of 100 bytes until the home is 460 bytes long: its history's
    // path passes 504 bytes.
    auto deep = homes / "deep";
    while (deep.string().size() < 460) {
        deep /= std::string(100, 'd');
    }
    const auto database = [](const std::filesystem::path& home) {
        return home / "home" / "Documents" / "Kestrova" / "Cache" / "Rerave" / "DB" / "Rerave.db";
    };
    const struct Case {
        const char* what;
        std::filesystem::path home;
        std::string why;
    } cases[] = {
        {"a home too deep", deep,
         "its path is " + std::to_string(database(deep).string().size()) +
             " bytes long, and the database library takes at most 504"},
        {"a folder in the history's place", homes / "taken",
         "unable to open database file (Is a directory)"},
    };
    std::filesystem::create_directories(database(homes / "taken"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(lan->setLinkUp(kSender, true));
        const auto folder =
            c.home / "home" / "Documents" / "Kestrova" / "Cache" / "Rerave" / "Home" / "other";
        auto parts = [&folder] {
            std::vector<std::string> names;
            std::error_code missing;
            for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
                names.push_back(entry.path().filename().string());
            }
            return names;
        };
        {
            auto receiver = device(kReceiver, "Receiver", {"--home", c.home.string(), "--accept"});
            ASSERT_TRUE(receiver->ok());
            auto warning = receiver->linesOf("warning");
            ASSERT_EQ(warning.size(), 1u);
            EXPECT_EQ(warning[0], (DeviceAgent::Line{"warning", "history database", c.why}));
            auto sender = device(kSender, "Sender", sendArguments({big}));
            ASSERT_TRUE(receiver->waitFor(
                [](const DeviceAgent::Line& line) {
                    return line.size() > 3 && line[0] == "progress" && line[3] != "0";
                },
                20s));
            // Held in the middle, and killed.
            ASSERT_TRUE(lan->setLinkUp(kSender, false));
            ASSERT_EQ(::kill(receiver->pid(), SIGKILL), 0);
            receiver->waitExit(20s);
            auto left = parts();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left[0].starts_with(".kestrova-receiving\x7f")) << left[0];
        }
        // The next start on that home, as people read it.
        DeviceAgent next(host(kReceiver), "Receiver", nlohmann::json::object(),
                         {"--home", c.home.string(), "--refuse"}, {}, {}, false);
        ASSERT_TRUE(next.ok());
        const std::string said = "warning: the history database cannot be opened (" + c.why +
                                 "): transfers are not recorded";
        EXPECT_TRUE(std::any_of(next.history().begin(), next.history().end(),
                                [&said](const DeviceAgent::Line& line) {
                                    return !line.empty() && line[0] == said;
                                }))
            << said;
        EXPECT_TRUE(parts().empty());
        EXPECT_TRUE(next.send("quit"));
        EXPECT_EQ(next.waitExit(), kDeviceDone);
    }
}

// A sender stopped as the last part of its upload waits to go, or is on
// its way: the receiver keeps the file only when the sender says it was
// sent. What is still in the sender's socket never reaches the receiver
// behind the stop; what has left it is answered before the sender ends.
TEST_F(DeviceTransferTest, ASenderStoppedAsItsLastBytesGoAgreesWithTheReceiver) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 8mbit burst 32kb latency 400ms"));
    constexpr std::uint64_t kSize = 2 << 20;
    auto file = outboxFile("two.bin", randomBytes(kSize));
    // How much has come when the stop is sent, in thousandths: at the first
    // two much is still in the sender's socket, at the last none.
    for (const std::uint64_t at : {750, 850, 990}) {
        SCOPED_TRACE(at);
        // The sender's reset may be lost in its full queue: the receiver
        // then ends the upload at its stall time.
        auto receiver = device(kReceiver, "Receiver", {"--accept"},
                               {{"device", {{"progressPollMs", 10}}},
                                {"peer", {{"taskTimeoutMs", 8000}}}});
        auto sender = device(kSender, "Sender", sendArguments({file}));
        ASSERT_TRUE(receiver->waitFor(
            [&](const DeviceAgent::Line& line) {
                return (line.size() > 3 && line[0] == "progress" &&
                        std::stoull(line[3]) >= kSize * at / 1000) ||
                       (!line.empty() && line[0] == "result");
            },
            30s));
        ASSERT_EQ(::kill(sender->pid(), SIGINT), 0);
        const auto status = sender->waitExit(20s);
        // Its result may have been the line the wait above ended on.
        if (receiver->linesOf("result").empty()) {
            ASSERT_TRUE(receiver->waitFor(
                [](const DeviceAgent::Line& line) { return !line.empty() && line[0] == "result"; },
                30s))
                << transcript(*receiver);
        }
        const bool arrived = receiver->linesOf("result").at(0).at(3) == "done";
        EXPECT_EQ(status, arrived ? kDeviceDone : kStopped)
            << "sender:\n" << transcript(*sender) << "receiver:\n" << transcript(*receiver);
        EXPECT_EQ(std::filesystem::exists(engineFolder(*receiver) / "Cache" / "Rerave" / "Home" /
                                          "other" / "two.bin"),
                  arrived);
        ::kill(receiver->pid(), SIGINT);
        receiver->waitExit(20s);
        EXPECT_EQ(sql(*receiver, "select mStatus from fileInfo;"), arrived ? "1\n" : "2\n");
        EXPECT_EQ(sql(*sender, "select mStatus from fileInfo;"), arrived ? "1\n" : "2\n");
    }
}

// A receiver stopped before its own look at the engine found the transfer
// (its look is made once a minute here) still says that it stopped it.
TEST_F(DeviceTransferTest, AReceiverStoppedBeforeItShowedTheTransferSaysItStopped) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 20mbit burst 32kb "
                           "latency 100ms"));
    auto big = outboxFile("big.bin", randomBytes(8 << 20));
    auto receiver = device(kReceiver, "Receiver", {"--accept"},
                           {{"device", {{"progressPollMs", 60000}}}});
    auto sender =
        device(kSender, "Sender", sendArguments({big}), {{"device", {{"progressPollMs", 50}}}});
    ASSERT_TRUE(sender->waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 3 && line[0] == "progress" && line[3] != "0";
        },
        20s));
    ASSERT_TRUE(lan->setLinkUp(kSender, false));
    ASSERT_EQ(::kill(receiver->pid(), SIGINT), 0);

    EXPECT_EQ(receiver->waitExit(20s), kStopped);
    auto result = receiver->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].at(3), "interrupted");
    EXPECT_EQ(sql(*receiver, "select mStatus from fileInfo;"), "2\n");
}

// An offer the person accepts just as the device is stopped is cut by the
// stop, though the engine had yet to make a transfer of it when the stop
// came: said stopped with 7, not as nothing under way. Where the stop came
// before the answer was read, the offer is refused and the run ends 0.
// Every other round stops the device only once the engine has taken the
// answer, so that the accepted case is met however the rounds race.
TEST_F(DeviceTransferTest, AnOfferAcceptedAsTheDeviceStopsIsSaidStopped) {
    auto file = outboxFile("one.bin", randomBytes(1 << 20));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool afterTheAnswer = round % 2 == 1;
        auto receiver = device(kReceiver, "Receiver", {"--ask"});
        auto sender = device(kSender, "Sender", sendArguments({file}));
        ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
        ASSERT_TRUE(receiver->send("y"));
        if (afterTheAnswer) {
            ASSERT_TRUE(receiver->waitForKind("answer", "accept", 20s));
        }
        ASSERT_EQ(::kill(receiver->pid(), SIGINT), 0);
        const auto status = receiver->waitExit(20s);
        bool accepted = false;
        for (const auto& line : receiver->linesOf("answer")) {
            accepted = accepted || (line.size() > 1 && line[1] == "accept");
        }
        if (!accepted) {
            EXPECT_FALSE(afterTheAnswer);
            EXPECT_EQ(status, 0);
            continue;
        }
        // What the report says of the file is what the folder, the history
        // and the status hold: cut, or arrived whole before the stop (on a
        // loaded machine the whole file may come before the stop is taken).
        auto result = receiver->linesOf("result");
        ASSERT_EQ(result.size(), 1u);
        const bool arrived = result[0].at(3) == "done";
        if (!arrived) {
            EXPECT_EQ(result[0].at(3), "interrupted");
        }
        EXPECT_EQ(status, arrived ? kDeviceDone : kStopped) << transcript(*receiver);
        EXPECT_EQ(std::filesystem::exists(engineFolder(*receiver) / "Cache" / "Rerave" / "Home" /
                                          "other" / "one.bin"),
                  arrived);
        EXPECT_EQ(sql(*receiver, "select mStatus from fileInfo;"), arrived ? "1\n" : "2\n");
        sender->waitExit(20s);
    }
}

// A stop as an upload's last bytes come: the file is told as it ended, cut
// or whole, and the folder, the history and the status say the same.
TEST_F(DeviceTransferTest, AStopAsAnUploadEndsIsToldAsItEnded) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 8mbit burst 32kb latency 100ms"));
    constexpr std::uint64_t kSize = 1 << 20;
    auto file = outboxFile("one.bin", randomBytes(kSize));
    // How much has come when the stop is sent, in thousandths: the last
    // few milliseconds of the upload are where it and the stop cross.
    const std::uint64_t at[] = {900, 950, 980, 990, 995, 998, 990, 995};
    for (int round = 0; round < static_cast<int>(std::size(at)); ++round) {
        SCOPED_TRACE(round);
        // Every other receiver was asked for the one transfer: arrived, it
        // is what was asked for, whether the stop came before it ended.
        std::vector<std::string> arguments = {"--accept"};
        if (round % 2 == 1) {
            arguments.insert(arguments.end(), {"--exit-after", "1"});
        }
        auto receiver = device(kReceiver, "Receiver", arguments,
                               {{"device", {{"progressPollMs", 10}}}});
        auto sender = device(kSender, "Sender", sendArguments({file}));
        ASSERT_TRUE(receiver->waitFor(
            [&](const DeviceAgent::Line& line) {
                // A result: it ended before its progress showed that much.
                return (line.size() > 3 && line[0] == "progress" &&
                        std::stoull(line[3]) >= kSize * at[round] / 1000) ||
                       (!line.empty() && line[0] == "result");
            },
            30s));
        ASSERT_EQ(::kill(receiver->pid(), SIGINT), 0);
        const auto status = receiver->waitExit(20s);
        auto result = receiver->linesOf("result");
        ASSERT_EQ(result.size(), 1u);
        const bool arrived = result[0].at(3) == "done";
        EXPECT_EQ(status, arrived ? 0 : kStopped) << transcript(*receiver);
        EXPECT_EQ(std::filesystem::exists(engineFolder(*receiver) / "Cache" / "Rerave" / "Home" /
                                          "other" / "one.bin"),
                  arrived);
        EXPECT_EQ(sql(*receiver, "select mStatus from fileInfo;"), arrived ? "1\n" : "2\n");
        EXPECT_EQ(sender->waitExit(20s), arrived ? 0 : 1)
            << "sender:\n" << transcript(*sender) << "receiver:\n" << transcript(*receiver);
    }
}

// The stop cuts an upload still arriving: what came of it goes, and the
// report that says it stopped agrees with the folder and the history
// (the upload would otherwise arrive whole behind it).
TEST_F(DeviceTransferTest, AnUploadStillArrivingIsCutAtTheStop) {
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc add dev eth0 root tbf rate 20mbit burst 32kb "
                           "latency 100ms"));
    constexpr std::uint64_t kSize = 8 << 20;
    auto big = outboxFile("big.bin", randomBytes(kSize));
    auto receiver = device(kReceiver, "Receiver", {"--accept"},
                           {{"device", {{"progressPollMs", 50}}}});
    auto sender = device(kSender, "Sender", sendArguments({big}));
    ASSERT_TRUE(receiver->waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 3 && line[0] == "progress" &&
                   std::stoull(line[3]) >= kSize / 2;
        },
        30s));
    // Half of it here; the link then slowed so that the rest would take
    // minutes: the stop lands while it still arrives, however long a loaded
    // machine takes to deliver it.
    ASSERT_TRUE(
        host(kSender).exec("tc qdisc change dev eth0 root tbf rate 100kbit burst 32kb "
                           "latency 100ms"));
    ASSERT_EQ(::kill(receiver->pid(), SIGINT), 0);

    EXPECT_EQ(receiver->waitExit(20s), kStopped);
    auto result = receiver->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].at(3), "interrupted");
    EXPECT_EQ(sql(*receiver, "select mStatus from fileInfo;"), "2\n");
    const auto home = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    EXPECT_EQ(sender->waitExit(30s), kFailed);
}

// A receiver that cannot keep a file says why, beside the file, and so does
// the sender, as far as it knows: a folder on a full disk, a folder it may
// not write in (a device not run by root), a folder that is a link (never
// followed), a home too small for the history.
TEST_F(DeviceTransferTest, AFileThatCannotBeKeptIsSaidWithItsReason) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    auto big = outboxFile("big.bin", randomBytes(300000));
    // The device's folder for the file on a disk of 64 KiB, mounted where
    // only the device sees it (ip netns exec gives it mounts of its own):
    // the words after the launcher are the device's, its home the third.
    const std::vector<std::string> onASmallDisk = {
        "sh", "-c",
        "folder=\"$3/home/Documents/Kestrova/Cache/Rerave/Home/other\" && mkdir -p \"$folder\" "
        "&& mount -t tmpfs -o size=64k tmpfs \"$folder\" && exec \"$@\"",
        "sh"};
    const std::vector<std::string> asAUser = {"setpriv",
                                              "--bounding-set=-dac_override,-dac_read_search"};
    enum class Place { Full, ReadOnly, Link };
    struct Case {
        Place place;
        std::string reason;  // beside the folder's path for a link
    } cases[] = {{Place::Full, "No space left on device"},
                 {Place::ReadOnly, "Permission denied"},
                 {Place::Link, " is a symbolic link, which is not followed"}};
    testing_support::TempDir elsewhere;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        auto receiver = std::make_unique<DeviceAgent>(
            host(kReceiver), "Receiver", nlohmann::json::object(),
            std::vector<std::string>{"--accept", "--exit-after", "1"}, std::vector<std::string>{},
            c.place == Place::ReadOnly ? asAUser
            : c.place == Place::Full   ? onASmallDisk
                                       : std::vector<std::string>{});
        ASSERT_TRUE(receiver->ok());
        const auto folder = engineFolder(*receiver) / "Cache" / "Rerave" / "Home" / "other";
        if (c.place == Place::ReadOnly) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
        } else if (c.place == Place::Link) {
            std::filesystem::create_directories(folder.parent_path());
            std::filesystem::create_directory_symlink(elsewhere.path(), folder);
        }
        auto sender = device(kSender, "Sender", sendArguments({big}));
        EXPECT_EQ(sender->waitExit(30s), 1);
        EXPECT_EQ(receiver->waitExit(30s), 1);
        EXPECT_EQ(receiver->linesOf("file").at(0).at(9),
                  c.place == Place::Link ? folder.string() + c.reason : c.reason);
        EXPECT_EQ(sender->linesOf("file").at(0).at(9),
                  "the receiver kept nothing (it answered 400)");
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }

    // A home too small for the history: the device runs, and says that
    // transfers are not recorded, and why.
    testing_support::TempDir small;
    testing_support::SmallDisk disk(small.path(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    testing_support::CommandRun run = testing_support::runCommandApart(
        "ip netns exec " + host(kReceiver).name() + " " + DeviceAgent::devicePath() + " --home " +
            small.path().string() + " --settings '{\"log\": {\"target\": \"none\"}}' --control",
        outbox / "err");
    EXPECT_EQ(run.status, kDeviceDone) << run.out << run.err;
    EXPECT_NE(run.out.find("warning\thistory database\tdatabase or disk is full\n"),
              std::string::npos)
        << run.out;
}

TEST_F(DeviceTransferTest, ASendToAPeerThatNeverAppearsEndsAsNotFound) {
    auto sender = device(kSender, "Sender", {"--send", "Nobody", outboxFile("a.txt", "x")},
                         {{"device", {{"findPeerTimeoutMs", 300}}}});
    EXPECT_EQ(sender->waitExit(20s), kNotFound);
    auto result = sender->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0][3], "not-found");
    EXPECT_EQ(sql(*sender, "select count(*) from taskInfo;"), "0\n");
}

// A send asked for by a line whose peer has not been met yet is outstanding
// as the command line's is: a stop ("quit", a signal, the end of input
// under control) ends the device with 7, never with 0 as if its files had
// arrived. One that ended without its peer is counted among the sends that
// did not end done.
TEST_F(DeviceTransferTest, AStopWhileASendLineLooksForItsPeerEndsAsAStop) {
    auto file = outboxFile("a.txt", "x");
    enum class Stop { Quit, Term, Int, EndOfInput };
    struct Case {
        const char* name;
        Stop stop;
        bool fromLine;  // a send line, or --send
    } cases[] = {{"send line, quit", Stop::Quit, true},
                 {"send line, SIGTERM", Stop::Term, true},
                 {"send line, SIGINT", Stop::Int, true},
                 {"send line, end of input", Stop::EndOfInput, true},
                 {"--send, quit", Stop::Quit, false},
                 {"--send, SIGTERM", Stop::Term, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sender = device(kSender, "Sender",
                             c.fromLine ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--send", "Nobody", file});
        if (c.fromLine) {
            ASSERT_TRUE(sender->command("send Nobody " + file));
        }
        ASSERT_TRUE(sender->waitForKind("waiting", "Nobody"));
        switch (c.stop) {
            case Stop::Quit:
                ASSERT_TRUE(sender->send("quit"));
                break;
            case Stop::Term:
                ASSERT_EQ(::kill(sender->pid(), SIGTERM), 0);
                break;
            case Stop::Int:
                ASSERT_EQ(::kill(sender->pid(), SIGINT), 0);
                break;
            case Stop::EndOfInput:
                sender->closeInput();
                break;
        }
        EXPECT_EQ(sender->waitExit(20s), kStopped);
        auto exit = sender->linesOf("exit");
        ASSERT_EQ(exit.size(), 1u);
        EXPECT_EQ(exit[0].at(2), "interrupted");
    }

    // Ended without its peer, then stopped with nothing outstanding: 0, and
    // the exit line says the send did not end done.
    DeviceAgent people(host(kSender), "Sender", {{"device", {{"findPeerTimeoutMs", 300}}}},
                       {"--no-discover"}, {}, {}, false);
    ASSERT_TRUE(people.ok());
    ASSERT_TRUE(people.send("send Nobody " + file));
    ASSERT_TRUE(people.waitFor(
        [](const Line& line) { return !line.empty() && line[0].starts_with("did not meet Nobody"); },
        20s));
    ASSERT_TRUE(people.send("quit"));
    EXPECT_EQ(people.waitExit(20s), kDeviceDone);
    auto said = people.waitFor(
        [](const Line& line) { return !line.empty() && line[0].starts_with("leaving with"); }, 1s);
    ASSERT_TRUE(said);
    EXPECT_NE(said->at(0).find("(1 send did not end done)"), std::string::npos) << said->at(0);
}

}  // namespace
