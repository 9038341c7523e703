// The engine receiving: the test plays the sending peer against the
// engine's HTTP server on 127.0.0.1, with curl, the engine's own URL loader
// or raw sockets, and a scripted monitor answers the offers.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "peer/EngineHarness.h"
#include "peer/PeerFileName.h"
#include "peer/PeerNotifications.h"
#include "peer/TpRerave.h"
#include "peer/db/FileInfoTable.h"
#include "peer/processor/TpProcessor.h"
#include "peer/processor/TpServerProcessor.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "platform/FileName.h"
#include "platform/TextUtil.h"
#include "support/FatDisk.h"
#include "support/SmallDisk.h"

using namespace std::chrono_literals;
using namespace engine_test;
using testing_support::ScriptedServerMonitor;
using Choice = ScriptedServerMonitor::Choice;

namespace {

constexpr const char* kReceiveFinishUi = kTransferFinishUpdateUiNotification;
constexpr const char* kReceiveFinish = kFileTransferFinishNotification;
constexpr const char* kReceiveOutTime = kFileTransferOutTimeNotification;
constexpr const char* kReceiveReject = kFileTransferRejectNotification;

class TransferReceiveTest : public EngineFixture {
protected:
    void answerWith(std::deque<ScriptedServerMonitor::Answer> script) {
        monitor = std::make_shared<ScriptedServerMonitor>(std::move(script));
        rerave->setReraveMonitor(monitor);
    }
    // The live receive task of the remote peer (a copy), or none.
    std::shared_ptr<TpTaskInfo> receiveTask() const {
        auto tasks = rerave->getTaskListForDevice(remotePeer(1));
        return tasks && !tasks->empty() ? tasks->front() : nullptr;
    }
    std::shared_ptr<TpFileInfo> fileNamed(const std::string& name) const {
        auto task = receiveTask();
        if (!task) {
            return nullptr;
        }
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            if (file->mName() == name) {
                return file;
            }
        }
        return nullptr;
    }
    std::string fileRows() const {
        return sql("select mName, mStatus, mErrCode, mProgress from fileInfo order by mName;");
    }
    // Sends the head and the body part on a raw connection, and waits until
    // the engine has taken the part.
    std::unique_ptr<RawTcpClient> startUpload(const std::string& name, std::uint64_t length,
                                              const std::string& part) {
        auto peer = std::make_unique<RawTcpClient>(wifi->port);
        EXPECT_TRUE(peer->connected());
        peer->send(uploadHead(name, length) + part);
        EXPECT_TRUE(runUntil([&] {
            auto file = fileNamed(name);
            return file && file->mStatus() == TpFileStatusRunning &&
                   file->mProgress() == part.size();
        }));
        return peer;
    }
};

class TransferReceiveTimeTest : public ManualClockEngineFixture {
protected:
    std::string fileRows() const {
        return sql("select mName, mStatus, mErrCode from fileInfo order by mName;");
    }
};

TEST_F(TransferReceiveTest, AcceptedOfferStoresEveryUploadWholeAndFinishesOnce) {
    const std::string small = bytes(5, 1);
    const std::string large = bytes(300000, 2);
    Reply answer = offer({{"note.txt", small.size()}, {"clip.bin", large.size()}});
    ASSERT_EQ(answer.error, 0);
    EXPECT_EQ(answer.status, 200);
    auto cookies = answer.cookies();
    ASSERT_EQ(cookies.count("transaction_id"), 1u);
    const std::string taskId = cookies["transaction_id"];
    EXPECT_TRUE(taskId.starts_with(std::string(kRemotePeerId) + "_")) << taskId;
    EXPECT_EQ(cookies["peer_id"], kLocalPeerId);

    auto task = receiveTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->mType(), TpTaskTypeReceive);
    EXPECT_EQ(task->mToken()->mInnerToken(), taskId);
    EXPECT_EQ(sql("select mPeerId from deviceInfo;"), std::string(kRemotePeerId) + "\n");
    EXPECT_EQ(sql("select mPeerId, mTaskId, mType from taskInfo;"),
              std::string(kRemotePeerId) + "|" + taskId + "|2\n");
    EXPECT_EQ(fileRows(), "clip.bin|8|0|0\nnote.txt|8|0|0\n");

    // One upload by curl, the other by the engine's own loader.
    std::string source = localFile("note.txt", small);
    EXPECT_EQ(testing_support::runCommand(
                  "curl -s -o /dev/null -w '%{http_code}' -H 'Cookie: " + remoteCookieHeader() +
                  "' --data-binary @" + source + " " + engineUrl("/note.txt")),
              "200");
    EXPECT_EQ(notes.count(kReceiveFinish), 0u);
    auto upload = PeerCall::post(engineUrl("/clip.bin"), large, remoteCookies());
    ASSERT_TRUE(upload->wait());
    EXPECT_EQ(upload->reply().status, 200);
    // Answered with the sender's own host information.
    EXPECT_EQ(upload->reply().cookies()["peer_id"], kRemotePeerId);

    EXPECT_EQ(readFile(receivedPath("note.txt")), small);
    EXPECT_EQ(readFile(receivedPath("clip.bin")), large);
    EXPECT_EQ(fileRows(), "clip.bin|1|0|300000\nnote.txt|1|0|5\n");
    EXPECT_EQ(sql("select mLocalPath from fileInfo where mName='note.txt';"),
              receivedPath("note.txt") + "\n");

    // The pair was posted before the 200, on the upload's worker, with one
    // copy of the finished task.
    auto entries = notes.entries();
    ASSERT_EQ(notes.names(), (std::vector<std::string>{kReceiveFinishUi, kReceiveFinish}));
    EXPECT_EQ(entries[0].task, entries[1].task);
    ASSERT_TRUE(entries[0].task);
    EXPECT_FALSE(entries[0].onMain);
    auto live = taskManager->getTaskByToken(entries[0].task->mToken());
    EXPECT_NE(live, entries[0].task);
    EXPECT_EQ(live->mToken(), entries[0].task->mToken());
    for (const auto& file : entries[0].task->mFileInfoList()->snapshot()) {
        EXPECT_EQ(file->mStatus(), TpFileStatusDone);
    }
    auto server = rerave->mProcessor()->mServer();
    EXPECT_TRUE(runUntil([&] { return server->requestCount() == 0; }));
}

TEST_F(TransferReceiveTest, TwoFilesOfOneNameInAnOfferAreEachTakenOnceAndTheTaskFinishes) {
    ASSERT_EQ(offer({{"twin.txt", 4}, {"twin.txt", 6}}).status, 200);
    // The sender goes through its list, last offered first, under one path.
    for (const std::string body : {"666666", "4444"}) {
        SCOPED_TRACE(body);
        auto upload = PeerCall::post(engineUrl("/twin.txt"), body, remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200);
    }
    EXPECT_EQ(notes.count(kReceiveFinish), 1u);
    auto task = receiveTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isFinishTask());
    std::vector<std::string> files;
    for (const auto& file : task->mFileInfoList()->snapshot()) {
        files.push_back(std::to_string(file->mStatus()) + "|" + std::to_string(file->mProgress()) +
                        "|" + std::to_string(file->mSize()));
    }
    EXPECT_EQ(files, (std::vector<std::string>{"1|6|6", "1|4|4"}));
    // Neither replaced the other: the later offered is kept, and listed,
    // under a numbered name.
    EXPECT_EQ(readFile(receivedPath("twin.txt")), "4444");
    EXPECT_EQ(readFile(receivedPath("twin (1).txt")), "666666");
    EXPECT_EQ(fileRows(), "twin (1).txt|1|0|6\ntwin.txt|1|0|4\n");
    // A third upload of the name finds no waiting file.
    auto extra = PeerCall::post(engineUrl("/twin.txt"), "4444", remoteCookies());
    extra->wait();
    EXPECT_NE(extra->reply().status, 200);
}

TEST_F(TransferReceiveTest, RefusedOfferAnswers400WithTheTransactionIdAndRecordsNothing) {
    answerWith({{Choice::Refuse, 0ms}});
    Reply answer = offer({{"a.txt", 3}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.cookies().count("transaction_id"), 1u);
    EXPECT_EQ(monitor->offerCount(), 1u);
    auto entries = notes.entries();
    ASSERT_EQ(notes.names(), std::vector<std::string>{kReceiveReject});
    EXPECT_FALSE(entries[0].hasObject);
    EXPECT_FALSE(entries[0].onMain);
    EXPECT_EQ(sql("select count(*) from taskInfo; select count(*) from fileInfo;"), "0\n0\n");
    EXPECT_FALSE(receiveTask());
    // An answer after the reply is not taken.
    EXPECT_FALSE(monitor->offers()[0].session->responseWithChooise(true));
}

// The engine waits for an answer in short slices: an answer given as one
// slice ends is taken like any other, never read as no answer at all.
TEST_F(TransferReceiveTest, AnAcceptGivenAtAnyMomentOfTheWaitIsTaken) {
    std::deque<ScriptedServerMonitor::Answer> script;
    for (int i = 0; i < 60; ++i) {
        script.push_back({Choice::Accept, std::chrono::milliseconds(48 + i % 5)});
    }
    answerWith(script);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(offer({{"a" + std::to_string(i) + ".txt", 3}}).status, 200) << "offer " << i;
    }
}

// An offered name is read as a path whose last component names the file:
// one with folders arrives under that component, inside its category
// folder, kept apart from a file of that name already there (others may
// end as the same). A name whose last component names no file is refused
// whole, without asking the monitor.
TEST_F(TransferReceiveTest, OffersOfNamesWithFoldersKeepTheirLastComponentAndNoFileIsRefused) {
    const std::vector<std::vector<std::pair<std::string, std::uint64_t>>> refused = {
        {{"..", 3}}, {{".", 3}}, {{"", 3}}, {{"/", 3}}, {{"a/..", 3}}, {{"x/.", 3}},
        {{"fine.txt", 3}, {"../..", 3}},
    };
    for (const auto& files : refused) {
        SCOPED_TRACE(files.back().first);
        Reply answer = offer(files);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.cookies().count("transaction_id"), 1u);
    }
    EXPECT_EQ(monitor->offerCount(), 0u);
    EXPECT_EQ(notes.count(kReceiveReject), refused.size());
    EXPECT_EQ(sql("select count(*) from taskInfo;"), "0\n");
    // A name of exactly 255 bytes is still a name.
    EXPECT_EQ(offer({{std::string(251, 'n') + ".txt", 3}}).status, 200);

    std::filesystem::create_directories(std::filesystem::path(receivedPath("x.txt")).parent_path());
    std::ofstream(receivedPath("x.txt")) << "mine";
    struct Offered {
        std::string name;
        std::string uploaded;  // the last component, as its sender uploads it
        std::string stored;
    };
    const Offered withFolders[] = {
        {"../x.txt", "x.txt", "x (1).txt"},
        {"a/b/../../x.txt", "x.txt", "x (2).txt"},
        {"/etc/passwd", "passwd", "passwd"},
        {"dir/", "dir", "dir"},
    };
    for (const auto& [name, uploaded, stored] : withFolders) {
        SCOPED_TRACE(name);
        ASSERT_EQ(offer({{name, 3}}).status, 200);
        auto upload = PeerCall::post(engineUrl(uploadPath(uploaded)), "abc", remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200);
        EXPECT_EQ(readFile(receivedPath(stored)), "abc");
    }
    EXPECT_EQ(readFile(receivedPath("x.txt")), "mine");
    EXPECT_EQ(sql("select mName from fileInfo where mStatus = 1 order by id;"),
              "x (1).txt\nx (2).txt\npasswd\ndir\n");
}

// What may not stand in a file name arrives under the name's safe form
// (its whole name, each such character a visible mark), with the other
// files of its offer; each upload comes to the name as offered.
TEST_F(TransferReceiveTest, NamesThatCannotStandAsTheyAreArriveUnderTheirSafeForm) {
    answerWith({{Choice::Accept, 0ms}});
    const std::string longName = std::string(300, 'n') + ".txt";
    const std::pair<std::string, std::string> names[] = {
        {"a\\b.txt", "a＼b.txt"},
        // Its upload comes to the path the server reads: the run folded.
        {"c\\\\d.txt", "c＼＼d.txt"},
        {"d.txt", "d.txt"},
        {"del\x7fname.txt", "del␡name.txt"},
        {"t\tab\r\n.txt", "t␉ab␍␊.txt"},
        {longName, std::string(251, 'n') + ".txt"},
    };
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& [offered, stored] : names) {
        files.emplace_back(offered, 3);
    }
    ASSERT_EQ(offer(files).status, 200);
    for (const auto& [offered, stored] : names) {
        SCOPED_TRACE(stored);
        auto upload = PeerCall::post(engineUrl(uploadPath(offered)), "abc", remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200);
        EXPECT_EQ(readFile(receivedPath(stored)), "abc");
    }
    EXPECT_EQ(notes.count(kReceiveFinish), 1u);
    for (const auto& [offered, stored] : names) {
        EXPECT_EQ(sql("select mStatus from fileInfo where mLocalPath='" + receivedPath(stored) +
                      "';"),
                  "1\n")
            << stored;
    }
}

TEST_F(TransferReceiveTest, NamesThatOnlyStartWithDotsArriveUnderTheirOwnName) {
    answerWith({{Choice::Accept, 0ms}});
    const std::string names[] = {"..notes.txt", "...", ".hidden"};
    ASSERT_EQ(offer({{names[0], 3}, {names[1], 3}, {names[2], 3}}).status, 200);
    for (const std::string& name : names) {
        auto upload = PeerCall::post(engineUrl(uploadPath(name)), "abc", remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200) << name;
        EXPECT_EQ(readFile(receivedPath(name)), "abc") << name;
    }
    EXPECT_EQ(fileRows(), "...|1|0|3\n..notes.txt|1|0|3\n.hidden|1|0|3\n");
}

TEST_F(TransferReceiveTest, WithoutAMonitorOffersAreRefusedAtOnce) {
    rerave->setReraveMonitor(nullptr);
    EXPECT_EQ(offer({{"a.txt", 3}}).status, 400);
    EXPECT_EQ(notes.count(kReceiveReject), 1u);
}

TEST_F(TransferReceiveTest, UploadsThatEndShortOrRunLongFailTheirFileWith400) {
    struct Case {
        std::string name;
        std::uint64_t offered;
        std::uint64_t announced;
        std::string body;
        std::string onDisk;
    };
    const std::string body = bytes(8);
    const Case cases[] = {
        {"short.bin", 10, 10, body.substr(0, 4), body.substr(0, 4)},
        {"long.bin", 5, 8, body, body.substr(0, 5)},
        {"empty.bin", 6, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(offer({{c.name, c.offered}}).status, 200);
        RawTcpClient peer(wifi->port);
        ASSERT_TRUE(peer.connected());
        peer.send(uploadHead(c.name, c.announced) + c.body);
        peer.shutdownWrite();
        EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
        // A file that did not arrive whole leaves nothing under its name.
        EXPECT_FALSE(std::filesystem::exists(receivedPath(c.name)));
        // Progress counts what was written, never the bytes beyond the size.
        EXPECT_EQ(
            sql("select mStatus, mErrCode, mProgress from fileInfo where mName='" + c.name + "';"),
            "2|4|" + std::to_string(c.onDisk.size()) + "\n");
    }
    // Each one-file task ended: one finish pair each.
    EXPECT_EQ(notes.count(kReceiveFinish), std::size(cases));
}

TEST_F(TransferReceiveTest, BodiesThatFollowTheirHeadLandWholeOrFailAsThoseThatCameWithIt) {
    // The body comes after its head was taken: the server writes it into
    // the file itself, and the history, the progress and the reply are
    // those of a body read piece by piece.
    struct Case {
        std::string name;
        std::uint64_t offered;
        std::uint64_t announced;
        std::size_t sent;  // then the peer stops sending
        std::string reply;
        std::string row;  // status, error, progress
    };
    const std::string body = bytes(700000, 5);
    const Case cases[] = {
        {"whole.bin", 700000, 700000, 700000, "HTTP/1.1 200 OK\r\n", "1|0|700000"},
        {"short.bin", 700000, 700000, 300000, "HTTP/1.1 400 Bad Request\r\n", "2|4|300000"},
        {"long.bin", 500000, 700000, 700000, "HTTP/1.1 400 Bad Request\r\n", "2|4|500000"},
    };
    ASSERT_EQ(offer({{cases[0].name, cases[0].offered},
                     {cases[1].name, cases[1].offered},
                     {cases[2].name, cases[2].offered}})
                  .status,
              200);
    sql("create table written(mName text, mStatus integer);"
        "create trigger noteStatus after update of mStatus on fileInfo begin "
        "insert into written values(new.mName, new.mStatus); end;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = startUpload(c.name, c.announced, "");
        std::thread rest([&] { peer->send(std::string_view(body).substr(0, c.sent)); });
        if (c.sent < c.announced) {
            rest.join();
            EXPECT_TRUE(runUntil([&] {
                auto file = fileNamed(c.name);
                return file && file->mProgress() == c.sent;
            }));
            peer->shutdownWrite();
        }
        EXPECT_TRUE(peer->readAll().starts_with(c.reply));
        if (rest.joinable()) {
            rest.join();
        }
        // A file done in a task that goes on has its row written a moment
        // later.
        auto row = [&] {
            return sql("select mStatus, mErrCode, mProgress from fileInfo where mName='" + c.name +
                       "';");
        };
        EXPECT_TRUE(runUntil([&] { return row() == c.row + "\n"; })) << row();
        // Running once while the body was awaited, then its end.
        EXPECT_EQ(sql("select group_concat(mStatus) from written where mName='" + c.name + "';"),
                  "4," + c.row.substr(0, 1) + "\n");
        if (c.reply.starts_with("HTTP/1.1 200")) {
            EXPECT_EQ(readFile(receivedPath(c.name)), body);
        } else {
            EXPECT_FALSE(std::filesystem::exists(receivedPath(c.name)));
        }
    }
}

TEST_F(TransferReceiveTest, AnUploadThatFillsTheDiskFailsAndLeavesNothing) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    const std::string body = bytes(700000, 6);
    ASSERT_EQ(offer({{"full.bin", body.size()}}).status, 200);
    auto folder = std::filesystem::path(receivedPath("full.bin")).parent_path();
    testing_support::SmallDisk disk(folder, 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    auto peer = startUpload("full.bin", body.size(), "");
    std::thread rest([&] { peer->send(body); });
    EXPECT_TRUE(peer->readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    rest.join();
    // What reached the disk is the progress; the file went with its hidden
    // name.
    auto row = sql("select mStatus, mErrCode, mProgress from fileInfo where mName='full.bin';");
    EXPECT_TRUE(row.starts_with("2|4|")) << row;
    EXPECT_LE(std::stoull(row.substr(4)), 64u * 1024);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(notes.count(kReceiveFinish), 1u);
    // The reason is kept for the user.
    auto failed = fileNamed("full.bin");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->mFailReason(), "No space left on device");
    // It failed on writing: the screens say so, the history keeps its 4.
    EXPECT_TRUE(failed->mWriteFailed());
}

TEST_F(TransferReceiveTest, UploadsThatMatchNoWaitingFileAreBrokenOff) {
    ASSERT_EQ(offer({{"ok.txt", 3}}).status, 200);
    struct Case {
        std::string what;
        std::string source;
        std::string request;
    };
    const Case cases[] = {
        {"a name that was not offered", "127.0.0.1", uploadHead("other.txt", 3) + "abc"},
        {"the offered name from another address", "127.0.0.2", uploadHead("ok.txt", 3) + "abc"},
        {"a sender with no tasks", "127.0.0.1", uploadHead("ok.txt", 3, "ffffffffffff") + "abc"},
        {"a sender without cookies", "127.0.0.1",
         "POST /ok.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        {"a command path with one more character", "127.0.0.1",
         "POST /qz_server_info?cmdx HTTP/1.1\r\nCookie: " + remoteCookieHeader() +
             "\r\nContent-Length: 3\r\n\r\nabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTcpClient peer(wifi->port, c.source);
        ASSERT_TRUE(peer.connected());
        peer.send(c.request);
        EXPECT_EQ(peer.readAll(), "");
    }
    EXPECT_EQ(fileNamed("ok.txt")->mStatus(), TpFileStatusWaiting);
    EXPECT_FALSE(std::filesystem::exists(receivedPath("other.txt")));
    auto server = rerave->mProcessor()->mServer();
    EXPECT_TRUE(runUntil([&] { return server->requestCount() == 0; }));
    EXPECT_TRUE(runUntil([&] { return wifi->front->liveRequestCount() == 0; }));
    // Nothing was spoiled for the real upload.
    auto upload = PeerCall::post(engineUrl("/ok.txt"), "abc", remoteCookies());
    ASSERT_TRUE(upload->wait());
    EXPECT_EQ(upload->reply().status, 200);
    EXPECT_EQ(readFile(receivedPath("ok.txt")), "abc");
}

TEST_F(TransferReceiveTest, AFileHasOneWriterAtATime) {
    const std::string body = bytes(20);
    ASSERT_EQ(offer({{"one.bin", body.size()}}).status, 200);
    auto first = startUpload("one.bin", body.size(), body.substr(0, 5));
    RawTcpClient second(wifi->port);
    second.send(uploadHead("one.bin", body.size()) + body);
    EXPECT_EQ(second.readAll(), "");
    first->send(body.substr(5));
    EXPECT_TRUE(first->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(readFile(receivedPath("one.bin")), body);
    // Done files take no further upload.
    RawTcpClient third(wifi->port);
    third.send(uploadHead("one.bin", body.size()) + body);
    EXPECT_EQ(third.readAll(), "");
}

TEST_F(TransferReceiveTest, TheHistorySaysRunningOnlyWhileMoreOfABodyIsAwaited) {
    const std::string whole = bytes(64, 3);
    const std::string split = bytes(100, 4);
    ASSERT_EQ(offer({{"whole.bin", whole.size()}, {"split.bin", split.size()}}).status, 200);
    // Every status written to a row, in order.
    sql("create table written(mName text, mStatus integer);"
        "create trigger noteStatus after update of mStatus on fileInfo begin "
        "insert into written values(new.mName, new.mStatus); end;");

    // A body that comes whole with its head: its row goes from waiting to
    // done in one write.
    RawTcpClient peer(wifi->port);
    peer.send(uploadHead("whole.bin", whole.size()) + whole);
    EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 200 OK\r\n"));

    // One whose rest is awaited says running meanwhile.
    auto upload = startUpload("split.bin", split.size(), split.substr(0, 10));
    EXPECT_TRUE(runUntil(
        [&] { return sql("select mStatus from fileInfo where mName='split.bin';") == "4\n"; }));
    upload->send(split.substr(10));
    EXPECT_TRUE(upload->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(readFile(receivedPath("split.bin")), split);
    EXPECT_EQ(
        sql("select mName, group_concat(mStatus) from written group by mName order by mName;"),
        "split.bin|4,1\nwhole.bin|1\n");
    EXPECT_EQ(fileRows(), "split.bin|1|0|100\nwhole.bin|1|0|64\n");
}

TEST_F(TransferReceiveTest, AReceivedFileIsNeverWrittenThroughALink) {
    ASSERT_EQ(offer({{"x.txt", 3}, {"y.bin", 3}}).status, 200);
    testing_support::TempDir outside;
    // The category folder of x.txt is a link, and y.bin's place a link to
    // a file outside.
    auto txtFolder = std::filesystem::path(receivedPath("x.txt")).parent_path();
    std::filesystem::create_directories(txtFolder.parent_path());
    std::filesystem::create_directory_symlink(outside.path(), txtFolder);
    auto victim = outside / "victim";
    { std::ofstream(victim) << "keep"; }
    std::filesystem::create_directories(std::filesystem::path(receivedPath("y.bin")).parent_path());
    std::filesystem::create_symlink(victim, receivedPath("y.bin"));

    for (const std::string name : {"x.txt", "y.bin"}) {
        SCOPED_TRACE(name);
        RawTcpClient peer(wifi->port);
        peer.send(uploadHead(name, 3) + "abc");
        EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(outside / "x.txt"));
    EXPECT_EQ(readFile(victim.string()), "keep");
    EXPECT_EQ(sql("select mName, mStatus, mErrCode from fileInfo order by mName;"),
              "x.txt|2|4\ny.bin|2|4\n");
}

// The received files' folder moved away in the middle of an upload, a
// link to another folder put in its place: the file would land where its
// path no longer leads, so it fails, said why, and leaves nothing in
// either folder.
TEST_F(TransferReceiveTest, AnUploadWhoseFolderWasMovedAwayFailsAndSaysWhy) {
    const std::string body = bytes(40);
    ASSERT_EQ(offer({{"moved.bin", body.size()}}).status, 200);
    auto upload = startUpload("moved.bin", body.size(), body.substr(0, 10));
    const auto folder = std::filesystem::path(receivedPath("moved.bin")).parent_path();
    const auto homeFolder = folder.parent_path();
    testing_support::TempDir elsewhere;
    std::filesystem::rename(homeFolder, homeFolder.string() + ".moved");
    std::filesystem::create_directory_symlink(elsewhere.path(), homeFolder);
    upload->send(body.substr(10));
    EXPECT_TRUE(upload->readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    auto file = fileNamed("moved.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(file->mFailReason(), folder.string() + " was moved away while the file arrived");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_TRUE(std::filesystem::is_empty(homeFolder.string() + ".moved/" +
                                          folder.filename().string()));
}

TEST_F(TransferReceiveTest, OffersFromOneAddressWaitingAtOnceAreCapped) {
    testing_support::ScopedSettings cap(
        [](platform::Settings& s) { s.peer.maxPendingOffersPerAddress = 1; });
    answerWith({{Choice::Never, 0ms}});
    auto waiting = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"a.txt", 1}}),
                                  remoteCookies());
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 1; }));
    Reply second = offer({{"b.txt", 1}});
    EXPECT_EQ(second.status, 400);
    EXPECT_FALSE(waiting->done());
    EXPECT_EQ(monitor->offerCount(), 1u);
    // Answering the first frees its place.
    EXPECT_TRUE(monitor->offers()[0].session->responseWithChooise(false));
    ASSERT_TRUE(waiting->wait());
    EXPECT_EQ(waiting->reply().status, 400);
    answerWith({{Choice::Accept, 0ms}});
    EXPECT_EQ(offer({{"c.txt", 1}}).status, 200);
}

// A sender may offer each send at once, without waiting for the answer to
// the one before: a person who sends again and again to one device before
// its person answers is asked about every offer, well past four; only a
// flood meets the cap, and is refused without being asked about.
TEST_F(TransferReceiveTest, OffersOneAfterAnotherFromOneSenderAreEachAskedAbout) {
    answerWith({{Choice::Never, 0ms}});
    // As many as a person may well send before the other answers, and on
    // up to the cap.
    constexpr std::size_t kSentByHand = 8;
    const std::size_t cap = std::max(
        kSentByHand,
        static_cast<std::size_t>(platform::settings()->peer.maxPendingOffersPerAddress));
    // Each on a connection of its own, as a sender's offers go.
    std::vector<std::unique_ptr<RawTcpClient>> waiting;
    for (std::size_t i = 0; i < cap; ++i) {
        SCOPED_TRACE(i);
        const std::string body = offerDocument({{"a" + std::to_string(i) + ".txt", 1}});
        waiting.push_back(std::make_unique<RawTcpClient>(wifi->port));
        ASSERT_TRUE(waiting.back()->connected());
        waiting.back()->send("POST /qz_server_info?cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                             remoteCookieHeader() + "\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == i + 1; }));
    }
    EXPECT_EQ(offer({{"flood.txt", 1}}).status, 400);
    EXPECT_EQ(monitor->offerCount(), cap);
    for (std::size_t i = 0; i < cap; ++i) {
        EXPECT_TRUE(monitor->offers()[i].session->responseWithChooise(false));
    }
    for (const auto& peer : waiting) {
        EXPECT_TRUE(peer->readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    }
}

// An offer whose connection closes while it waits (its sender stopped or
// was killed) is withdrawn from the monitor: an answer is no longer taken,
// nothing is recorded, and no refusal is told, for nobody refused it. One
// whose sender only stopped writing (a reset, a close) alike.
TEST_F(TransferReceiveTest, AnOfferWhoseConnectionClosesIsWithdrawnFromTheMonitor) {
    answerWith({{Choice::Never, 0ms}});
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::size_t index = monitor->offerCount();
        std::string body = offerDocument({{"gone.txt", 5}});
        {
            RawTcpClient peer(wifi->port);
            ASSERT_TRUE(peer.connected());
            peer.send("POST /qz_server_info?cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                      remoteCookieHeader() + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
            ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == index + 1; }));
            if (reset) {
                peer.reset();
            }
        }
        ASSERT_TRUE(runUntil([&] { return monitor->offers()[index].withdrawn; }));
        EXPECT_FALSE(monitor->offers()[index].session->responseWithChooise(true));
    }
    auto server = rerave->mProcessor()->mServer();
    EXPECT_TRUE(runUntil([&] { return server->pendingOfferCount() == 0; }));
    EXPECT_EQ(notes.count(kReceiveReject), 0u);
    EXPECT_EQ(sql("select count(*) from taskInfo; select count(*) from fileInfo;"), "0\n0\n");
}

TEST_F(TransferReceiveTest, StoppingTheServerOnTheMainThreadLetsWaitingWorkersGo) {
    answerWith({{Choice::Accept, 0ms}, {Choice::Never, 0ms}});
    ASSERT_EQ(offer({{"big.bin", 1000}}).status, 200);
    auto upload = startUpload("big.bin", 1000, bytes(10));
    auto waiting = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"b.txt", 1}}),
                                  remoteCookies());
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 2; }));
    auto server = rerave->mProcessor()->mServer();
    EXPECT_EQ(server->pendingOfferCount(), 1u);

    // The main loop does not run while the server stops: a worker that
    // needed it would hold the stop for ever.
    wifi->front->stopServer();

    EXPECT_EQ(server->pendingOfferCount(), 0u);
    // Refused on the wire before its connection closed, not left to find
    // its connection gone.
    ASSERT_TRUE(waiting->wait());
    EXPECT_EQ(waiting->reply().error, 0);
    EXPECT_EQ(waiting->reply().status, 400);
    EXPECT_EQ(sql("select mStatus, mErrCode from fileInfo where mName='big.bin';"), "2|4\n");
    EXPECT_FALSE(monitor->offers()[1].session->responseWithChooise(true));
}

// A stop refuses the offers still waiting for an answer, and the refusal
// reaches their senders before the server closes their connections, however
// slowly the worker that answers goes on.
TEST_F(TransferReceiveTest, AnOfferOpenAtTheStopIsRefusedOnTheWire) {
    answerWith({{Choice::Never, 0ms}});
    auto& center = platform::NotificationCenter::defaultCenter();
    auto slow = center.addObserver(kReceiveReject, nullptr, [](const platform::Notification&) {
        std::this_thread::sleep_for(300ms);
    });
    auto waiting = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"a.txt", 1}}),
                                  remoteCookies());
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 1; }));

    wifi->front->stopServer();
    center.removeObserver(slow);

    ASSERT_TRUE(waiting->wait());
    EXPECT_EQ(waiting->reply().error, 0);
    EXPECT_EQ(waiting->reply().status, 400);
}

// A task's token is its peer's id, the second and a number below 1000.
// Offers of one peer within one second (here the clock stands still) each
// keep a task of their own: eighty of them would share a token nearly
// always if it were drawn blindly.
TEST_F(TransferReceiveTimeTest, OffersOfOnePeerInOneSecondEachKeepATaskOfTheirOwn) {
    constexpr std::size_t kOffers = 80;
    std::set<std::string> tokens;
    for (std::size_t i = 0; i < kOffers; ++i) {
        Reply answer = offer({{"file" + std::to_string(i) + ".txt", 3}});
        ASSERT_EQ(answer.status, 200);
        tokens.insert(answer.cookies()["transaction_id"]);
    }
    EXPECT_EQ(tokens.size(), kOffers);
    EXPECT_EQ(sql("select count(distinct mTaskId) from taskInfo;"), std::to_string(kOffers) + "\n");
    EXPECT_EQ(sql("select count(*) from fileInfo where mStatus = 8;"),
              std::to_string(kOffers) + "\n");
}

TEST_F(TransferReceiveTimeTest, NoUploadWithinTheTimeOutFailsEveryFileOnce) {
    ASSERT_EQ(offer({{"a.txt", 3}, {"b.txt", 4}}).status, 200);
    advance(29s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kReceiveOutTime) > 0; }, 100ms));
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return notes.count(kReceiveOutTime) == 1; }));
    auto entry = notes.entries().at(0);
    EXPECT_TRUE(entry.onMain);
    ASSERT_TRUE(entry.task);
    for (const auto& file : entry.task->mFileInfoList()->snapshot()) {
        EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
        EXPECT_EQ(file->mErrCode(), TpFileErrTimeout);
    }
    EXPECT_EQ(fileRows(), "a.txt|2|2\nb.txt|2|2\n");
    advance(60s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kReceiveOutTime) > 1; }, 100ms));
}

TEST_F(TransferReceiveTimeTest, AnUploadThatStallsTimesOutTheWholeTask) {
    const std::string body = bytes(100);
    ASSERT_EQ(offer({{"a.bin", body.size()}, {"b.bin", 3}}).status, 200);
    RawTcpClient peer(wifi->port);
    peer.send(uploadHead("a.bin", body.size()) + body.substr(0, 10));
    ASSERT_TRUE(runUntil(
        [&] { return sql("select mStatus from fileInfo where mName='a.bin';") == "4\n"; }));
    // Each chunk re-arms the time-out.
    advance(20s);
    peer.send(body.substr(10, 10));
    ASSERT_TRUE(runUntil([&] {
        auto tasks = rerave->getTaskListForDevice(remotePeer(1));
        for (const auto& file : tasks->front()->mFileInfoList()->snapshot()) {
            if (file->mName() == "a.bin" && file->mProgress() == 20) {
                return true;
            }
        }
        return false;
    }));
    advance(20s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kReceiveOutTime) > 0; }, 100ms));
    advance(10s);
    ASSERT_TRUE(runUntil([&] { return notes.count(kReceiveOutTime) == 1; }));
    // The upload's worker answers it and ends it as broken off.
    EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    ASSERT_TRUE(runUntil([&] { return notes.count(kReceiveFinish) == 1; }));
    EXPECT_EQ(notes.names(),
              (std::vector<std::string>{kReceiveOutTime, kReceiveFinishUi, kReceiveFinish}));
    EXPECT_EQ(fileRows(), "a.bin|2|4\nb.bin|2|2\n");
}

TEST_F(TransferReceiveTimeTest,
       ASteadyUploadNeverTimesOutAndAStallFailsOneTimeOutAfterItsLastPiece) {
    const std::string body = bytes(100);
    ASSERT_EQ(offer({{"a.bin", body.size()}}).status, 200);
    auto progress = [&] {
        auto tasks = rerave->getTaskListForDevice(remotePeer(1));
        if (!tasks || tasks->empty()) {
            return std::uint64_t{0};
        }
        return tasks->front()->mFileInfoList()->snapshot().front()->mProgress();
    };
    RawTcpClient peer(wifi->port);
    peer.send(uploadHead("a.bin", body.size()));
    // A piece every 20 s, for more than five time-outs.
    for (std::size_t i = 0; i < 8; ++i) {
        peer.send(body.substr(i * 10, 10));
        ASSERT_TRUE(runUntil([&] { return progress() == (i + 1) * 10; }));
        advance(20s);
        ASSERT_FALSE(runUntil([&] { return notes.count(kReceiveOutTime) > 0; }, 50ms)) << i;
    }
    // The last piece came 20 s ago: the stall fails the task 30 s after it.
    advance(9s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kReceiveOutTime) > 0; }, 100ms));
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return notes.count(kReceiveOutTime) == 1; }));
    EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(fileRows(), "a.bin|2|4\n");
}

TEST_F(TransferReceiveTimeTest, AnotherPeersOfferIsAnsweredBeforeAHugeOffersTimeOutIsDone) {
    // Tens of slices of rows, so that the loop serves others between them.
    constexpr int kFiles = 20000;
    monitor = std::make_shared<ScriptedServerMonitor>(
        std::deque<ScriptedServerMonitor::Answer>{{Choice::Accept, 0ms}, {Choice::Never, 0ms}});
    rerave->setReraveMonitor(monitor);
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < kFiles; ++i) {
        files.emplace_back("f" + std::to_string(i) + ".bin", 1);
    }
    auto huge =
        PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument(files), remoteCookies());
    ASSERT_TRUE(huge->wait(120s));
    ASSERT_EQ(huge->reply().status, 200);
    // Another peer's offer waits for its answer...
    auto other = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"other.txt", 1}}),
                                remoteCookies("222222222222"));
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 2; }));
    // ...when nothing of the huge one has come for the whole time-out.
    advance(30s);
    EXPECT_TRUE(monitor->offers()[1].session->responseWithChooise(true));
    ASSERT_TRUE(other->wait());
    EXPECT_EQ(other->reply().status, 200);
    EXPECT_EQ(notes.count(kReceiveOutTime), 0u);
    // The huge offer's time-out ends in its own time, told once, with every
    // file failed in the history.
    ASSERT_TRUE(runUntil([&] { return notes.count(kReceiveOutTime) == 1; }, 120s));
    auto entry = notes.entries().at(0);
    ASSERT_TRUE(entry.task);
    EXPECT_EQ(entry.task->mFileInfoList()->count(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(sql("select count(*) from fileInfo where mStatus = 2 and mErrCode = 2;"),
              std::to_string(kFiles) + "\n");
    EXPECT_EQ(sql("select mStatus from fileInfo where mName = 'other.txt';"), "8\n");
}

TEST_F(TransferReceiveTimeTest, AnOfferNobodyAnswersIsRefusedAfterTheBound) {
    monitor = std::make_shared<ScriptedServerMonitor>(
        std::deque<ScriptedServerMonitor::Answer>{{Choice::Never, 0ms}});
    rerave->setReraveMonitor(monitor);
    auto waiting = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"a.txt", 1}}),
                                  remoteCookies());
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 1; }));
    advance(59s);
    EXPECT_FALSE(waiting->wait(200ms));
    advance(2s);
    ASSERT_TRUE(waiting->wait());
    EXPECT_EQ(waiting->reply().status, 400);
    EXPECT_EQ(rerave->mProcessor()->mServer()->pendingOfferCount(), 0u);
    EXPECT_EQ(notes.count(kReceiveReject), 1u);
    EXPECT_FALSE(monitor->offers()[0].session->responseWithChooise(true));
}

TEST_F(TransferReceiveTest, OffersOfTwoPeersWaitOnTwoWorkersAndAreAnsweredApart) {
    answerWith({{Choice::Never, 0ms}});
    auto first = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"a.txt", 1}}),
                                remoteCookies("111111111111"));
    auto second = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument({{"b.txt", 1}}),
                                 remoteCookies("222222222222"));
    ASSERT_TRUE(runUntil([&] { return monitor->offerCount() == 2; }));
    auto offers = monitor->offers();
    auto senderOf = [](const ScriptedServerMonitor::Offer& offer) {
        return textOrNull(offer.sender->getPeerId());
    };
    auto& forFirst = senderOf(offers[0]) == "111111111111" ? offers[0] : offers[1];
    auto& forSecond = senderOf(offers[0]) == "111111111111" ? offers[1] : offers[0];
    EXPECT_TRUE(forSecond.session->responseWithChooise(true));
    ASSERT_TRUE(second->wait());
    EXPECT_EQ(second->reply().status, 200);
    EXPECT_FALSE(first->done());
    EXPECT_TRUE(forFirst.session->responseWithChooise(false));
    ASSERT_TRUE(first->wait());
    EXPECT_EQ(first->reply().status, 400);
    EXPECT_EQ(sql("select mPeerId, mType from taskInfo;"), "222222222222|2\n");
}

// An offer that holds a tab or line end raw in a name's attribute is read
// with a blank in its place; its upload comes to the name as it is. An
// upload that matches no waiting file exactly is read as the attribute was:
// it is the file only when that names exactly one waiting file.
TEST_F(TransferReceiveTest, AnUploadIsReadAsTheOfferWasOnlyWhenThatNamesOneWaitingFile) {
    answerWith({{Choice::Accept, 0ms}});
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestrova version=\"1.0\">"
        "<Command type=\"send_file_req\"><Request file_num=\"3\" total_size=\"9\" type=\"0\">"
        "<file catolog=\"txt\" name=\"x\ty.txt\" size=\"3\" />"
        "<file catolog=\"txt\" name=\"a\tb.txt\" size=\"3\" />"
        "<file catolog=\"txt\" name=\"a\nb.txt\" size=\"3\" />"
        "</Request></Command></Kestrova>";
    auto call = PeerCall::post(engineUrl("/qz_server_info?cmd"), document, remoteCookies());
    ASSERT_TRUE(call->wait());
    ASSERT_EQ(call->reply().status, 200);
    for (const std::string path : {"a%09b.txt", "q%09.txt", "x%0Dy.txt%09"}) {
        SCOPED_TRACE(path);
        RawTcpClient peer(wifi->port);
        ASSERT_TRUE(peer.connected());
        peer.send(uploadHead(path, 3) + "abc");
        EXPECT_EQ(peer.readAll(), "");
    }
    RawTcpClient peer(wifi->port);
    ASSERT_TRUE(peer.connected());
    peer.send(uploadHead("x%09y.txt", 3) + "abc");
    EXPECT_TRUE(peer.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(readFile(receivedPath("x\u2409y.txt")), "abc");
    const std::string rows = "x\ty.txt|/x\ty.txt|1\na b.txt|/a b.txt|8\na b (1).txt|/a b.txt|8\n";
    const std::string query = "select mName, mUrl, mStatus from fileInfo order by id;";
    // A finished file's row is written a moment later.
    runUntil([&] { return sql(query) == rows; });
    EXPECT_EQ(sql(query), rows);
}

// A file of a name that another peer sent, or that a transfer still under
// way put there, stays: the new one is stored, listed and told under the
// first free numbered name. A peer's own earlier file of the name is
// replaced by its new copy, whatever lies between.
TEST_F(TransferReceiveTest, AReceivedFileReplacesOnlyItsOwnPeersFileOfTheName) {
    answerWith({{Choice::Accept, 0ms}});
    const std::string alice = "a1a1a1a1a1a1";
    const std::string bo = "b0b0b0b0b0b0";
    auto offerFrom = [&](const std::string& peer,
                         const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::pair<std::string, std::uint64_t>> sizes;
        for (const auto& [name, body] : files) {
            sizes.emplace_back(name, body.size());
        }
        auto call = PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument(sizes),
                                   remoteCookies(peer));
        ASSERT_TRUE(call->wait());
        ASSERT_EQ(call->reply().status, 200);
    };
    auto upload = [&](const std::string& peer, const std::string& name, const std::string& body) {
        auto call = PeerCall::post(engineUrl(uploadPath(name)), body, remoteCookies(peer));
        ASSERT_TRUE(call->wait());
        EXPECT_EQ(call->reply().status, 200) << peer << " " << name;
    };
    // Both at once: each transfer is still under way when the other's
    // photo arrives.
    offerFrom(alice, {{"IMG_0001.jpg", "alice's photo"}, {"a.txt", "a"}});
    offerFrom(bo, {{"IMG_0001.jpg", "bo's photo!"}, {"b.txt", "b"}});
    upload(alice, "IMG_0001.jpg", "alice's photo");
    upload(bo, "IMG_0001.jpg", "bo's photo!");
    upload(alice, "a.txt", "a");
    upload(bo, "b.txt", "b");
    // On another day: Bo's next photo of the name keeps away from both,
    // and Alice sends a corrected copy of hers.
    offerFrom(bo, {{"IMG_0001.jpg", "bo's next"}});
    upload(bo, "IMG_0001.jpg", "bo's next");
    offerFrom(alice, {{"IMG_0001.jpg", "alice's corrected photo"}});
    upload(alice, "IMG_0001.jpg", "alice's corrected photo");
    // One peer's two transfers at once: the second keeps away from the
    // first's file while that transfer is under way.
    offerFrom(alice, {{"report.txt", "first report"}, {"c.txt", "c"}});
    offerFrom(alice, {{"report.txt", "second"}});
    upload(alice, "report.txt", "first report");
    upload(alice, "report.txt", "second");
    upload(alice, "c.txt", "c");

    const std::pair<std::string, std::string> stored[] = {
        {"IMG_0001.jpg", "alice's corrected photo"},
        {"IMG_0001 (1).jpg", "bo's photo!"},
        {"IMG_0001 (2).jpg", "bo's next"},
        {"report.txt", "first report"},
        {"report (1).txt", "second"},
    };
    for (const auto& [name, body] : stored) {
        EXPECT_EQ(readFile(receivedPath(name)), body) << name;
    }
    const std::string query =
        "select t.mPeerId, f.mName, f.mLocalPath, f.mStatus from fileInfo f join taskInfo t "
        "on t.mTaskId = f.mTaskId where f.mName not like '_.txt' order by f.id;";
    const std::string rows = alice + "|IMG_0001.jpg|" + receivedPath("IMG_0001.jpg") + "|1\n" +
                             bo + "|IMG_0001 (1).jpg|" + receivedPath("IMG_0001 (1).jpg") + "|1\n" +
                             bo + "|IMG_0001 (2).jpg|" + receivedPath("IMG_0001 (2).jpg") + "|1\n" +
                             alice + "|IMG_0001.jpg|" + receivedPath("IMG_0001.jpg") + "|1\n" +
                             alice + "|report.txt|" + receivedPath("report.txt") + "|1\n" +
                             alice + "|report (1).txt|" + receivedPath("report (1).txt") + "|1\n";
    // A finished file's row may be written a moment later.
    runUntil([&] { return sql(query) == rows; });
    EXPECT_EQ(sql(query), rows);
    // What the finished transfers told names each file where it is.
    std::set<std::string> told;
    for (const auto& entry : notes.entries()) {
        if (entry.name != kReceiveFinish || !entry.task) {
            continue;
        }
        for (const auto& file : entry.task->mFileInfoList()->snapshot()) {
            told.insert(file->mName().value_or("") + " " + file->mLocalPath().value_or(""));
        }
    }
    for (const auto& [name, body] : stored) {
        EXPECT_EQ(told.count(name + " " + receivedPath(name)), 1u) << name;
    }

    // Of the history's rows, only the one whose file a later copy took the
    // place of, or whose file was deleted, has lost its file; removing that
    // row leaves the file at its path, the later copy's.
    std::filesystem::remove(receivedPath("IMG_0001 (2).jpg"));
    auto photos = FileInfoTable().selectItem({"mName like 'IMG%'", {}});
    ASSERT_TRUE(photos);
    std::vector<bool> gone;
    for (const auto& row : *photos) {
        gone.push_back(TpTaskManager::receivedFileGone(*row));
    }
    // Newest first: the corrected copy, Bo's next (deleted), Bo's first,
    // Alice's first.
    EXPECT_EQ(gone, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(taskManager->removeLocalFile(photos->back()));
    EXPECT_EQ(readFile(receivedPath("IMG_0001.jpg")), "alice's corrected photo");
    EXPECT_EQ(sql("select count(*) from fileInfo where mName = 'IMG_0001.jpg';"), "1\n");
}

// A sender that writes a tab in an offered name as it is offers two names
// that read alike: "a b.txt" and "a<TAB>b.txt" are both read "a b.txt".
// Each upload, in either order of the offer and of the uploads, is matched
// to its own file (by its length where the names cannot tell): the one that
// came to the name exactly keeps it, the other is kept under the name it
// came with.
TEST_F(TransferReceiveTest, NamesThatReadAlikeInOneOfferEachArriveWholeUnderTheirOwnName) {
    answerWith({{Choice::Accept, 0ms}});
    struct Case {
        std::string plain;  // the name with a blank; with a tab in its place too
        bool plainOfferedFirst;
        bool plainUploadedFirst;
    };
    const Case cases[] = {
        {"a b.txt", true, true},
        {"p q.txt", false, true},
        {"r s.txt", false, false},
        {"t u.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string tab = c.plain;
        tab[1] = '\t';
        const std::string plainBody = bytes(20, 1);
        const std::string tabBody = bytes(21, 2);
        const std::string plainEntry =
            "<file catolog=\"txt\" name=\"" + c.plain + "\" size=\"20\" />";
        const std::string tabEntry = "<file catolog=\"txt\" name=\"" + tab + "\" size=\"21\" />";
        const std::string document =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestrova version=\"1.0\">"
            "<Command type=\"send_file_req\"><Request file_num=\"2\" total_size=\"41\" "
            "type=\"0\">" +
            (c.plainOfferedFirst ? plainEntry + tabEntry : tabEntry + plainEntry) +
            "</Request></Command></Kestrova>";
        auto call = PeerCall::post(engineUrl("/qz_server_info?cmd"), document, remoteCookies());
        ASSERT_TRUE(call->wait());
        ASSERT_EQ(call->reply().status, 200);
        const std::pair<std::string, std::string> plainUpload(c.plain, plainBody);
        const std::pair<std::string, std::string> tabUpload(tab, tabBody);
        for (const auto& [name, body] : c.plainUploadedFirst
                                            ? std::vector{plainUpload, tabUpload}
                                            : std::vector{tabUpload, plainUpload}) {
            auto upload = PeerCall::post(engineUrl(uploadPath(name)), body, remoteCookies());
            ASSERT_TRUE(upload->wait());
            EXPECT_EQ(upload->reply().status, 200) << platform::lineEscaped(name);
        }
        std::string marked = c.plain;
        marked.replace(1, 1, "\u2409");
        EXPECT_EQ(readFile(receivedPath(c.plain)), plainBody);
        EXPECT_EQ(readFile(receivedPath(marked)), tabBody);
        EXPECT_FALSE(std::filesystem::exists(
            receivedPath(platform::numberedFileName(c.plain, 1))));
    }
}

TEST_F(TransferReceiveTest, NamesOutsideAsciiAndWithUrlMarksTravelWhole) {
    for (const std::string name : {"客厅 照片 (1).txt", "a #1? 100%.txt", "%41.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(offer({{name, 4}}).status, 200);
        // The path as the sending engine writes it.
        auto upload = PeerCall::post(engineUrl(uploadPath(name)), "data", remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200);
        EXPECT_EQ(readFile(receivedPath(name)), "data");
    }
}

// On a disk that takes two names for one file (letter case, accents on
// exFAT) no file of an offer replaces another: a later one is stored, and
// listed, under a numbered name.
TEST_F(TransferReceiveTest, NamesADiskTakesAsOneKeepEveryFileOfAnOffer) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT image needs root";
    }
    struct Sent {
        std::string name;
        std::string body;
        std::string stored;  // the name it is stored and listed under
    };
    const std::vector<Sent> sent = {
        {"Case.txt", "upper-C", "Case.txt"},
        {"case.txt", "lower-c", "case (1).txt"},
        {"\u00c9.txt", "E-acute-upper", "\u00c9.txt"},
        {"\u00e9.txt", "e-acute-lower", "\u00e9 (1).txt"},
    };
    std::vector<std::pair<std::string, std::uint64_t>> offered;
    for (const Sent& file : sent) {
        offered.emplace_back(file.name, file.body.size());
    }
    auto folder = std::filesystem::path(receivedPath("Case.txt")).parent_path();
    testing_support::FatDisk disk(folder, testing_support::FatDisk::Kind::Exfat);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    ASSERT_EQ(offer(offered).status, 200);
    for (const Sent& file : sent) {
        SCOPED_TRACE(file.name);
        auto upload = PeerCall::post(engineUrl(uploadPath(file.name)), file.body, remoteCookies());
        ASSERT_TRUE(upload->wait());
        EXPECT_EQ(upload->reply().status, 200);
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> stored;
    std::string rows;
    for (const Sent& file : sent) {
        SCOPED_TRACE(file.name);
        stored.insert(file.stored);
        EXPECT_EQ(readFile(receivedPath(file.stored)), file.body);
        EXPECT_EQ(sql("select mStatus, mLocalPath from fileInfo where mName='" + file.stored +
                      "';"),
                  "1|" + receivedPath(file.stored) + "\n");
    }
    EXPECT_EQ(names, stored);
    EXPECT_EQ(notes.count(kReceiveFinish), 1u);
}

}  // namespace
