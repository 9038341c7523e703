#include <openssl/sha.h>

#include "cloud/Util.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/BpUploadTask.h"
#include "cloud/transfer/TransferFixture.h"
#include "platform/Log.h"
#include "support/LogCapture.h"

#include <algorithm>

using namespace cloud_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Writes the high half of each byte first, in lower case, to match the digest the service reports
// for the body it received.
std::string sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace

class BpUploadTest : public TransferFixture {
protected:
    // The uploads are stopped first, while the home directory and the service they use still
    // exist; the base class takes its part down afterwards.
    void TearDown() override {
        BpTaskManager::stopAllUploadTask();
        TransferFixture::TearDown();
    }

    // The stream is a temporary that closes within its statement, so the content is fully on disk
    // when the path is returned. A name used again overwrites the earlier file.
    fs::path file(const std::string& name, const std::string& content) const {
        fs::path path = mHome->root() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::uint32_t upload(const fs::path& path, const std::string& cloudPath,
                         const std::shared_ptr<TransferRecorder>& recorder) {
        return BpTaskManager::startUploadTaskByFile(path.string(), cloudPath, kUserId,
                                                    std::string("CID"), recorder);
    }
    // Any outcome ends the wait, a failure as well as a success, so callers still have to check
    // the code. False means that the time ran out.
    bool waitFor(const std::shared_ptr<TransferRecorder>& recorder) {
        return runUntil([&] { return !recorder->outcomes.empty(); });
    }
    // The decrypted documents of the portal commands of one type.
    std::vector<std::string> documents(const std::string& type) const {
        std::vector<std::string> out;
        for (auto& r : requestsTo("/portal")) {
            // Requests without a document count as empty text and are passed over.
            auto doc = r.value("document", std::string());
            if (doc.find("type=\"" + type + "\"") != std::string::npos) {
                out.push_back(doc);
            }
        }
        return out;
    }
    // Gives 0 for an id that is not listed, for example after its upload was stopped.
    std::uint32_t statusOf(std::uint32_t id) {
        auto info = BpTaskManager::getUploadTaskInfo(id);
        return info ? info->mStatus.load() : 0u;
    }
};

TEST_F(BpUploadTest, BodyIsPostedWithItsCookiesThenConfirmed) {
    std::string content = downloadPattern(300000);
    auto path = file("photo.jpg", content);
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(path, "/album/photo.jpg", recorder);
    // The status is read before the loop has turned: an upload that finds a free place is marked
    // running within the start call itself.
    EXPECT_EQ(statusOf(id), BpRunnerStatusRunning);
    ASSERT_TRUE(waitFor(recorder));
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].taskId, id);
    EXPECT_EQ(recorder->outcomes[0].code, 0);

    auto ups = uploads();
    ASSERT_EQ(ups.size(), 1u);
    const auto& up = ups[0];
    EXPECT_EQ(up["received"], 300000);
    EXPECT_EQ(up["sha256"], sha256Hex(content));
    EXPECT_EQ(up["content_length"], "300000");
    // With no script for this path the node is settled at the first query.
    EXPECT_EQ(up["queries"], 1);
    const auto& cookies = up["cookies"];
    EXPECT_EQ(cookies["sessionid"], kMemberSession);
    EXPECT_EQ(cookies["userid"], kUserId);
    EXPECT_EQ(cookies["peerid"], Util::getPeerId());
    // The service chose the transaction and node ids, so equal values show that the upload took
    // them over from the reply to its commit.
    EXPECT_EQ(cookies["transactionid"], up["transaction_id"]);
    EXPECT_EQ(cookies["nodeid"], up["nodeid"]);
    EXPECT_EQ(cookies["encrypttype"], "0");
    EXPECT_EQ(cookies["iscompress"], "0");
    EXPECT_EQ(cookies["filesize"], "300000");
    // The body goes out as a single chunk: the chunk size equals the file size and the sequence
    // number is 0.
    EXPECT_EQ(cookies["chunksize"], "300000");
    EXPECT_EQ(cookies["chunkseq"], "0");
    EXPECT_EQ(cookies["xdriveid"], "drive-9");

    auto body = requestsTo("/upload");
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0]["args"]["type"], "ipad");
    EXPECT_EQ(body[0]["headers"]["Connection"], "Keep-alive");
    EXPECT_EQ(body[0]["headers"]["Referer"], "http://cloud.example/");
    // The cookies go out in the order of the table, after the loader's own.
    EXPECT_EQ(body[0]["headers"]["Cookie"],
              "xdriveid=drive-9; sessionid=" + std::string(kMemberSession) +
                  "; userid=10086; peerid=" + Util::getPeerId() +
                  "; transactionid=" + up["transaction_id"].get<std::string>() +
                  "; nodeid=" + up["nodeid"].get<std::string>() +
                  "; encrypttype=0; iscompress=0; filesize=300000; chunksize=300000; chunkseq=0");

    auto commit = documents("commit_req");
    ASSERT_EQ(commit.size(), 1u);
    // The comparison is exact, so line breaks and attribute order count. The "CID" handed to the
    // upload is kept in its task info, while the cid attribute of this document is empty.
    EXPECT_EQ(commit[0],
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<Pondrel version=\"1.0\" device=\"iOS\">\n"
              "<Command type=\"commit_req\">\n"
              "<Request userid=\"10086\" sessionid=\"cloud-session-1\">\n"
              "<action type=\"add_file\" overwrite=\"true\" path=\"/album/photo.jpg\" gcid=\"\" "
              "cid=\"\" from=\"1\" size=\"300000\" last_modified=\"\" upload_type=\"2\"/>\n"
              "</Request>\n</Command>\n</Pondrel>\n");
    auto query = documents("query_req");
    ASSERT_EQ(query.size(), 1u);
    // Unlike the commit, the query is written without line breaks up to its closing CR LF, and it
    // carries the transaction id from the commit's reply.
    EXPECT_EQ(query[0],
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Pondrel version=\"1.0\" "
              "device=\"iOS\"><Command type=\"query_req\"><Request userid=\"10086\" "
              "sessionid=\"cloud-session-1\" transaction_id=\"" +
                  up["transaction_id"].get<std::string>() +
                  "\"><node path=\"/album/photo.jpg\"/></Request></Command>"
                  "</Pondrel>\r\n");

    // A finished upload stays listed with its end until it is stopped.
    auto info = BpTaskManager::getUploadTaskInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mStatus, BpRunnerStatusSucceeded);
    EXPECT_EQ(info->mProgress, 100);
    EXPECT_EQ(info->mAllCompletedSize, 300000u);
    EXPECT_EQ(info->mCid, "CID");
    auto done = BpTaskManager::getUploadTaskInfoListForState(BpRunnerStatusSucceeded);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->size(), 1u);
    // Stopping an upload that has already ended only takes it off the list. The recorder is not
    // told a second time.
    BpTaskManager::stopUploadTask(id);
    EXPECT_FALSE(BpTaskManager::getUploadTaskInfo(id));
    // When no upload is in the state asked for, the result is null and not an empty list, so
    // callers must test it before use.
    EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(BpRunnerStatusSucceeded));
    EXPECT_EQ(recorder->outcomes.size(), 1u);
}

TEST_F(BpUploadTest, ContentTheServiceHasNeedsNoBody) {
    script({{"path", "/known.bin"}, {"need_upload", false}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(file("known.bin", "abc"), "/known.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    EXPECT_EQ(statusOf(id), BpRunnerStatusSucceeded);
    EXPECT_TRUE(requestsTo("/upload").empty());
    // Even without a body one query is sent, so success still rests on the node's status and not
    // on the commit alone.
    EXPECT_EQ(documents("query_req").size(), 1u);
}

// Statuses 1 and 6 ask again after the interval; 4 is done.
TEST_F(BpUploadTest, UnsettledNodeIsAskedAgainUntilDone) {
    script({{"path", "/slow.bin"}, {"query_statuses", {1, 6, 4}}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(file("slow.bin", "abc"), "/slow.bin", recorder);
    // The wait also ends on an outcome, so that an upload that failed early shows up at once
    // instead of using up the whole time limit.
    ASSERT_TRUE(runUntil(
        [&] { return statusOf(id) == BpRunnerStatusVerifying || !recorder->outcomes.empty(); }));
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    auto up = uploads().at(0);
    EXPECT_EQ(up["queries"], 3);
    auto times = up["query_times"];
    // Three statuses mean three queries and so two gaps, each of which has to be at least 19 ms.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i].get<double>() - times[i - 1].get<double>(), 0.019);
    }
}

// A query the service fails on (a server error) changed nothing there: it
// is asked again after the interval, not at once. Once every query asked
// again has failed too, whether the service took the file in is not known,
// and the upload ends with the code that says so, not the service's status.
// No space or no traffic left is an answer: the upload ends with it.
TEST_F(BpUploadTest, AQueryTheServiceFailsOnIsAskedAgainAfterTheInterval) {
    constexpr int kIntervalMs = 150;
    // A longer interval makes the pause easy to tell from an immediate repeat. The setting lasts
    // as long as this object.
    testing_support::ScopedSettings paced(
        [](platform::Settings& s) { s.cloud.uploadQueryIntervalMs = kIntervalMs; });
    // The first query plus the number of times a failed one may be repeated.
    constexpr int kAllAsked = 1 + BpUploadTask::kMaxLateQueriesAskedAgain;
    struct Case {
        int status;
        int failing;  // queries in a row the service fails on
        std::int32_t code;
        int asked;
    };
    // Two failures need a third query, which succeeds. With kAllAsked - 1 failures the last
    // allowed query still gets its answer, and one failure more ends the upload. For 509 and 507 a
    // second fault is planned, but the first one is already final, hence one query.
    const Case cases[] = {
        {503, 2, 0, 3},
        {500, kAllAsked - 1, 0, kAllAsked},
        {503, kAllAsked, BpUploadTask::kQueriesFailedCode, kAllAsked},
        {509, 2, 509, 1},
        {507, 2, 507, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.failing) + " times");
        const std::string cloudPath = "/erring/" + std::to_string(n++);
        script({{"path", cloudPath}});
        // Only query commands are made to fail; the commit goes to the same address and has to
        // pass for the upload to get this far.
        standIn().fault({{"match", "/portal"},
                         {"command", "query_req"},
                         {"status", c.status},
                         {"times", c.failing}});
        auto recorder = std::make_shared<TransferRecorder>();
        auto id = upload(file("e.bin", downloadPattern(3000)), cloudPath, recorder);
        ASSERT_TRUE(waitFor(recorder));
        EXPECT_EQ(recorder->outcomes[0].code, c.code);
        EXPECT_EQ(statusOf(id), c.code == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
        std::vector<double> asked;
        for (const auto& r : requestsTo("/portal")) {
            const std::string doc = r.value("document", "");
            // Matching the cloud path as well keeps the queries of earlier rounds out of the
            // count.
            if (doc.find("type=\"query_req\"") != std::string::npos &&
                doc.find(cloudPath) != std::string::npos) {
                asked.push_back(r["time"].get<double>());
            }
        }
        ASSERT_EQ(asked.size(), std::size_t(c.asked));
        for (std::size_t i = 1; i < asked.size(); ++i) {
            // The bound is 150 / 1000 - 0.005 = 0.145 s, which leaves 5 ms for imprecise timing.
            EXPECT_GE(asked[i] - asked[i - 1], kIntervalMs / 1000.0 - 0.005) << i;
        }
        BpTaskManager::stopUploadTask(id);
        // A round that ended at its first failed query has one planned fault left over, which must
        // not strike the next round.
        standIn().control("clear", nlohmann::json::object());
    }
}

TEST_F(BpUploadTest, RefusalsEndTheUploadWithTheirCode) {
    struct Case {
        nlohmann::json plan;
        std::int32_t code;
    };
    // A node status that means failure, or one that is not known such as 9, ends the upload with
    // -1, also after an unsettled 1. An action status or an HTTP status is handed on unchanged,
    // whether it comes from the commit or from the body. In the last case the service answers
    // before it has read the body.
    const Case cases[] = {
        {{{"query_statuses", {3}}}, -1},
        {{{"query_statuses", {1, 5}}}, -1},
        {{{"query_statuses", {9}}}, -1},
        {{{"action_status", 7}}, 7},
        {{{"commit_status", 500}}, 500},
        {{{"body_status", 500}}, 500},
        {{{"body_status", 404}, {"body_early", true}}, 404},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan.dump());
        std::string cloudPath = "/refused/" + std::to_string(n++);
        auto plan = c.plan;
        plan["path"] = cloudPath;
        script(plan);
        auto recorder = std::make_shared<TransferRecorder>();
        auto id = upload(file("r.bin", downloadPattern(5000)), cloudPath, recorder);
        ASSERT_TRUE(waitFor(recorder));
        // Another 60 ms of the loop give a second outcome time to arrive; an upload must report
        // its end once.
        runUntil([] { return false; }, 60ms);
        ASSERT_EQ(recorder->outcomes.size(), 1u);
        EXPECT_EQ(recorder->outcomes[0].code, c.code);
        EXPECT_EQ(statusOf(id), BpRunnerStatusFailed);
        EXPECT_EQ(BpTaskManager::getUploadTaskInfo(id)->mErrCode, c.code);
    }
}

TEST_F(BpUploadTest, ExpiredSessionIsRefusedWith403) {
    signOut();
    auto user = std::make_shared<User>();
    user->mUserId = kUserId;
    user->mSessionId = kMemberSession;
    // The user is signed in again with a valid member session, and only the cloud session is
    // unknown. The 403 therefore comes from the cloud session and not from a missing user.
    BpFeedBox::instance().setUser(user);
    auto pondrel = std::make_shared<Pondrel>();
    pondrel->setMSessionID("unknown-cloud-session");
    BpFeedBox::instance().setPondrel(pondrel);
    auto recorder = std::make_shared<TransferRecorder>();
    upload(file("x.bin", "x"), "/x.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 403);
}

TEST_F(BpUploadTest, StopWhilePollingEndsTheQueries) {
    // A hundred unsettled answers keep the node from settling while the test runs.
    script({{"path", "/stop.bin"}, {"query_statuses", std::vector<int>(100, 1)}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(file("stop.bin", "abc"), "/stop.bin", recorder);
    auto queries = [&] {
        auto ups = uploads();
        return ups.empty() ? 0 : ups[0]["queries"].get<int>();
    };
    // Two queries seen by the service prove that the polling had begun to repeat before the stop.
    ASSERT_TRUE(runUntil([&] { return queries() >= 2; }));
    BpTaskManager::stopUploadTask(id);
    EXPECT_FALSE(BpTaskManager::getUploadTaskInfo(id));
    int asked = queries();
    runUntil([] { return false; }, 200ms);
    // At most the query that was already on its way.
    EXPECT_LE(queries(), asked + 1);
    // A stopped upload reports no outcome, neither success nor failure. Whoever stops it must not
    // wait for one.
    EXPECT_TRUE(recorder->outcomes.empty());
}

// The answer to the last allowed query is read before the upload is given
// up: a node that settles on it succeeds.
TEST_F(BpUploadTest, LastAllowedQueryIsRead) {
    // The test goes through the full number of queries twice, so the interval is cut to 1 ms.
    testing_support::ScopedSettings quick(
        [](platform::Settings& s) { s.cloud.uploadQueryIntervalMs = 1; });
    // All answers but the last are 6 and the last allowed one is 4, so giving up before reading
    // that answer would turn this success into a failure.
    std::vector<int> settlesLast(BpUploadTask::kMaxQueryCount - 1, 6);
    settlesLast.push_back(4);
    script({{"path", "/last.bin"}, {"need_upload", false}, {"query_statuses", settlesLast}});
    // The script holds five unsettled answers more than may be asked for, so it cannot run out and
    // let the node settle by itself.
    script({{"path", "/never.bin"},
            {"need_upload", false},
            {"query_statuses", std::vector<int>(BpUploadTask::kMaxQueryCount + 5, 1)}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto last = upload(file("last.bin", "a"), "/last.bin", recorder);
    auto never = upload(file("never.bin", "b"), "/never.bin", recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->outcomes.size() == 2; }, 120s));
    for (const auto& o : recorder->outcomes) {
        EXPECT_EQ(o.code, o.taskId == last ? 0 : -1);
    }
    for (auto& up : uploads()) {
        // Both uploads use the full allowance and no more: one succeeds on the last query, the
        // other gives up after it.
        EXPECT_EQ(up["queries"], BpUploadTask::kMaxQueryCount) << up["path"];
    }
    EXPECT_EQ(statusOf(last), BpRunnerStatusSucceeded);
    EXPECT_EQ(statusOf(never), BpRunnerStatusFailed);
}

// A sparse file of 5 GiB announces its whole size everywhere; the service
// answers before the body and the upload fails without reading it all.
TEST_F(BpUploadTest, HugeFileAnnouncesItsWholeSize) {
    // 5 GiB is 5368709120, more than 32 bits can hold. A size cut to 32 bits would appear below as
    // 1073741824.
    constexpr std::uint64_t kSize = 5ull << 30;
    fs::path path = mHome->root() / "huge.bin";
    { std::ofstream(path, std::ios::binary); }
    // Growing the file by its length alone writes no content, so the test needs neither the time
    // nor the space for 5 GiB.
    fs::resize_file(path, kSize);
    script({{"path", "/huge.bin"}, {"body_status", 413}, {"body_early", true}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(path, "/huge.bin", recorder);
    EXPECT_EQ(BpTaskManager::getUploadTaskInfo(id)->mFileSize, kSize);
    ASSERT_TRUE(waitFor(recorder));
    // Only a failure is required, not 413 itself, because the answer arrives while the body is
    // still being sent.
    EXPECT_NE(recorder->outcomes[0].code, 0);
    auto up = uploads().at(0);
    EXPECT_EQ(up["size"], kSize);
    EXPECT_EQ(up["action"]["size"], "5368709120");
    EXPECT_EQ(up["cookies"]["filesize"], "5368709120");
    EXPECT_EQ(up["cookies"]["chunksize"], "5368709120");
    EXPECT_EQ(up["content_length"], "5368709120");
    EXPECT_EQ(statusOf(id), BpRunnerStatusFailed);
}

TEST_F(BpUploadTest, PathIsEscapedInBothDocuments) {
    // The path holds an ampersand, quotes and angle brackets, each of which would break an XML
    // attribute if written as it is. The ampersand has to be escaped once only, not again inside
    // the other entities.
    std::string cloudPath = "/a & \"b\" <c>.txt";
    script({{"path", cloudPath}, {"need_upload", false}});
    auto recorder = std::make_shared<TransferRecorder>();
    upload(file("e.txt", "e"), cloudPath, recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    const std::string escaped = "path=\"/a &amp; &quot;b&quot; &lt;c&gt;.txt\"";
    ASSERT_EQ(documents("commit_req").size(), 1u);
    EXPECT_NE(documents("commit_req")[0].find(escaped), std::string::npos);
    ASSERT_EQ(documents("query_req").size(), 1u);
    EXPECT_NE(documents("query_req")[0].find(escaped), std::string::npos);
}

// Three uploads run at once; one that is being polled leaves its place.
TEST_F(BpUploadTest, ThreeRunAndPollingFreesAPlace) {
    auto recorder = std::make_shared<TransferRecorder>();
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
        std::string cloudPath = "/many/" + std::to_string(i);
        // Three unsettled answers keep each upload polling for a while, so that waiting uploads
        // can take the places this frees.
        script({{"path", cloudPath}, {"query_statuses", {1, 1, 1}}});
        ids.push_back(
            upload(file("m" + std::to_string(i), downloadPattern(1000 + i)), cloudPath, recorder));
    }
    for (int i = 0; i < 5; ++i) {
        // Read before the loop turns: the first three hold the places and the last two wait.
        EXPECT_EQ(statusOf(ids[i]), i < 3 ? BpRunnerStatusRunning : BpRunnerStatusWaiting) << i;
    }
    ASSERT_TRUE(runUntil([&] { return recorder->outcomes.size() == 5; }));
    for (const auto& o : recorder->outcomes) {
        EXPECT_EQ(o.code, 0);
    }
    EXPECT_EQ(BpTaskManager::getUploadTaskInfoListForState(BpRunnerStatusSucceeded)->size(), 5u);
    BpTaskManager::stopAllUploadTask();
    EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(0xFF));
}

TEST_F(BpUploadTest, EmptyFileKeepsProgressZero) {
    script({{"path", "/empty"}, {"query_statuses", {1, 4}}});
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = upload(file("empty", ""), "/empty", recorder);
    // The info is fetched before the upload ends and read afterwards, so it has to follow the
    // running task and not be a snapshot.
    auto info = BpTaskManager::getUploadTaskInfo(id);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    // Progress is a share of the file size, and with a size of zero nothing is counted. It stays 0
    // even on success, so completion has to be read from the status.
    EXPECT_EQ(info->mProgress, 0);
    // An empty file is still posted, with a declared length of 0.
    EXPECT_EQ(uploads().at(0)["content_length"], "0");
}

// A file that cannot be read is not announced as an empty one.
TEST_F(BpUploadTest, UnreadableFileFailsBeforeAnythingIsSent) {
    auto recorder = std::make_shared<TransferRecorder>();
    // This file is never created. The upload still gets an id and is listed, and the failure
    // arrives through the recorder like any other.
    auto id = upload(mHome->root() / "gone.bin", "/gone.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, BpUploadTask::kUnreadableFileCode);
    EXPECT_EQ(statusOf(id), BpRunnerStatusFailed);
    // Not even the commit may have gone out, or the service would know of a file that cannot
    // follow.
    EXPECT_TRUE(requestsTo("/portal").empty());
}

// A commit accepted without an action to read needs no body: the node is
// asked for at once.
TEST_F(BpUploadTest, AcceptedCommitWithoutActionGoesStraightToQueries) {
    script({{"path", "/bare.bin"}, {"bare_reply", true}});
    auto recorder = std::make_shared<TransferRecorder>();
    upload(file("bare.bin", "abc"), "/bare.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    EXPECT_TRUE(requestsTo("/upload").empty());
    EXPECT_EQ(documents("query_req").size(), 1u);
}

// The service hands out an upload address that ends in the transaction id:
// no log line shows the id in the clear, neither the commit reply nor the
// body request's failure line, however the upload ends; once it has ended
// the id is no log secret any more.
TEST_F(BpUploadTest, TheTransactionIdInTheUploadAddressStaysOutOfTheLog) {
    enum class End { Done, BodyDropped, Stopped };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {
        {"done", End::Done},
        {"the body's connection dropped", End::BodyDropped},
        {"stopped while polling", End::Stopped},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The service's record is emptied for each round, so that exactly one upload is found
        // below.
        standInCall("POST", "/_transfer/reset", "{}");
        const std::string cloudPath = "/secret/" + std::to_string(n++);
        // Only the stopped case gets a hundred unsettled answers. A count of 0 makes an empty
        // list, and the finished case still settles.
        script({{"path", cloudPath},
                {"query_statuses", std::vector<int>(c.end == End::Stopped ? 100 : 0, 1)}});
        if (c.end == End::BodyDropped) {
            standIn().fault({{"match", "/upload"}, {"drop", true}});
        }
        // The capture has to start before the upload, or the line with the commit's reply would be
        // missed.
        testing_support::LogCapture log;
        auto recorder = std::make_shared<TransferRecorder>();
        auto id = upload(file("s.bin", downloadPattern(5000)), cloudPath, recorder);
        if (c.end == End::Stopped) {
            ASSERT_TRUE(runUntil([&] {
                auto ups = uploads();
                // A first query shows that the commit was answered and the body step is over, so
                // the id has been through both before the stop.
                return !ups.empty() && ups[0]["queries"].get<int>() >= 1;
            }));
            BpTaskManager::stopUploadTask(id);
        } else {
            ASSERT_TRUE(waitFor(recorder));
            // The code has to be 0 exactly when the case is Done; for a dropped connection any
            // other code will do.
            EXPECT_EQ(recorder->outcomes[0].code == 0, c.end == End::Done)
                << recorder->outcomes[0].code;
        }
        auto ups = uploads();
        ASSERT_EQ(ups.size(), 1u);
        const std::string tid = ups[0]["transaction_id"];
        // The address as the log should show it, with the id in its masked form.
        const std::string address = "/upload/" + platform::maskSecret(tid);
        const auto lines = log.lines();
        auto anyLine = [&](std::initializer_list<std::string_view> texts) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return std::all_of(texts.begin(), texts.end(), [&](std::string_view text) {
                    return line.find(text) != std::string::npos;
                });
            });
        };
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(tid), std::string::npos) << line;
        }
        // Finding the masked address proves that the line was really logged. Without this, an
        // upload that logged nothing would pass the loop above.
        EXPECT_TRUE(anyLine({"cloud: reply", address}));
        if (c.end == End::BodyDropped) {
            EXPECT_TRUE(anyLine({"cloud: request to", address, "failed"}));
        } else {
            EXPECT_EQ(ups[0]["complete"], true);
        }
        // Redaction leaves the line as it is, which shows that the id was taken off the list of
        // secrets when the upload ended. The check stands before the stop below, so for the first
        // two cases the end alone must have done it.
        EXPECT_EQ(platform::redactLine("id " + tid), "id " + tid);
        BpTaskManager::stopUploadTask(id);
    }
}
