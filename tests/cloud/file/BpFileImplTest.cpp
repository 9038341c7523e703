#include "cloud/file/BpFileImpl.h"

#include "cloud/CloudFixture.h"
#include "cloud/StandInControl.h"
#include "common/XMLParser.h"
#include "platform/NotificationCenter.h"

using namespace cloud_testing;

namespace {

// Takes the replies of all the commands used here, so one type serves each test. The code and the
// two counts start at values that no case expects; -1 is a real code here, hence -12345. A
// callback that never came therefore cannot pass for a result.
struct Heard : FileListener {
    int calls = 0;
    std::string op;
    int code = -12345;
    std::optional<std::string> path;
    int succeeded = -1, failed = -1;
    std::shared_ptr<BpFile> file;
    std::shared_ptr<BpFileList> list;
    std::any userData;

    // Every callback ends here. Counting the calls lets run() demand exactly one, and the name
    // shows which callback fired, so a move answered through the copy callback is noticed.
    void heard(const char* name, int c, const std::any& d) {
        ++calls;
        op = name;
        code = c;
        userData = d;
    }
    void deleteFileRet(const std::optional<std::string>& p, int c, const std::any& d,
                       std::uint32_t) override {
        path = p;
        heard("delete", c, d);
    }
    void deleteFilesWithPathsRet(int c, int s, int f, const std::any& d, std::uint32_t) override {
        succeeded = s;
        failed = f;
        heard("deleteMany", c, d);
    }
    void moveFileRet(const std::optional<std::string>& p, int c, const std::any& d,
                     std::uint32_t) override {
        path = p;
        heard("move", c, d);
    }
    void copyFileRet(const std::optional<std::string>& p, int c, const std::any& d,
                     std::uint32_t) override {
        path = p;
        heard("copy", c, d);
    }
    void makeDirRet(const std::optional<std::string>& p, int c, const std::any& d,
                    std::uint32_t) override {
        path = p;
        heard("mkdir", c, d);
    }
    void getFilePropertyRet(const std::shared_ptr<BpFile>& f, int c, const std::any& d,
                            std::uint32_t) override {
        file = f;
        heard("stat", c, d);
    }
    void getUserFileListRet(const std::shared_ptr<BpFileList>& l, int c, const std::any& d,
                            std::uint32_t) override {
        list = l;
        heard("list", c, d);
    }
};

// Wraps a parsed document as if a loader had fetched it. The error code stays as constructed, so
// the readers judge by the document alone.
BpDataLoaderResult replyOf(const std::string& xml) {
    BpDataLoaderResult result;
    result.mParseResult = XMLParser::dictionaryForXMLString(xml, nullptr);
    return result;
}

}  // namespace

// Gives each test its own folder at the service and the helpers to fill it, run a command and look
// at the outcome.
class BpFileImplTest : public CloudFixture {
protected:
    // The counter is static, so the roots run /t0, /t1 and so on within one process, and nodes
    // left by one test do not turn up in the listings of another.
    void SetUp() override {
        CloudFixture::SetUp();
        mRoot = "/t" + std::to_string(sNext++);
    }

    void put(const std::string& path, int type, std::uint64_t size = 0, int status = 0) {
        standInPost(standIn(), "/_drive/put",
                    {{"userid", kUserId},
                     {"path", path},
                     {"type", type},
                     {"size", size},
                     {"status", status}});
        // Moves the fixture's mark past the requests made so far, so that set-up traffic does not
        // count as new.
        mFirstRequest = standIn().requests().size();
    }

    // The user's nodes as the service holds them, keyed by full path. This shows what a command
    // really did, whatever its reply said.
    nlohmann::json tree() const {
        return standInCall(standIn(), std::string("/_drive/tree?userid=") + kUserId);
    }

    // Hands a fresh listener to the command and waits for its one callback. The command must be
    // accepted: a refused one calls nobody, and the wait could only time out. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so after a timeout
    // the caller still gets the listener, with its starting values.
    std::shared_ptr<Heard> run(const std::function<std::uint32_t(std::shared_ptr<Heard>)>& start) {
        auto heard = std::make_shared<Heard>();
        auto id = start(heard);
        EXPECT_NE(id, BpRefusedTaskId);
        EXPECT_TRUE(runUntil([&] { return heard->calls > 0; }));
        EXPECT_EQ(heard->calls, 1);
        return heard;
    }

    // The document of the last portal request.
    std::string lastDocument() const {
        // Searches from the back and skips requests that carry no document. With none at all the
        // result is empty, and a search for any real text in it fails.
        auto requests = newRequests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->contains("document")) {
                return (*it)["document"].get<std::string>();
            }
        }
        return {};
    }

    static inline int sNext = 0;
    std::string mRoot;
};

// Pages count from 1 and hold 16 entries, so page p starts at (p - 1) * 16: offsets 0, 16 and 32.
// The third page has the remaining 40 - 32 = 8.
TEST_F(BpFileImplTest, FortyEntriesPagedBySixteen) {
    put(mRoot + "/big", 2);
    for (int i = 0; i < 40; ++i) {
        // The padding to two digits keeps name order and number order the same; without it f10
        // would sort before f2.
        std::string name = (i < 10 ? "/f0" : "/f") + std::to_string(i) + ".jpg";
        put(mRoot + "/big" + name, 1, 1000 + i);
    }
    auto& box = BpFeedBox::instance();
    struct Case {
        int page;
        std::size_t count;
        const char* offset;
        const char* first;
    } cases[] = {{1, 16, "offset=\"0\" max=\"16\"", "f00.jpg"},
                 {2, 16, "offset=\"16\" max=\"16\"", "f16.jpg"},
                 {3, 8, "offset=\"32\" max=\"16\"", "f32.jpg"}};
    for (const auto& c : cases) {
        auto heard = run([&](auto h) {
            // The page number is passed a second time as user data, so the check on userData below
            // shows that each reply brings back its own.
            return box.getUserFileList(std::any(), mRoot + "/big", c.page, c.page, h);
        });
        EXPECT_EQ(heard->code, 0);
        ASSERT_TRUE(heard->list) << c.page;
        EXPECT_EQ(std::any_cast<int>(heard->userData), c.page);
        // The totals describe the whole folder and stay the same on each page, unlike the size of
        // mFileList.
        EXPECT_EQ(heard->list->mTotalNum, 40);
        EXPECT_EQ(heard->list->mPageNum, 3);
        ASSERT_EQ(heard->list->mFileList.size(), c.count) << c.page;
        EXPECT_EQ(heard->list->mFileList[0]->mFileName, c.first);
        // A listed entry's path is that of its folder with a closing slash, without the name. A
        // property reply gives the full path instead.
        EXPECT_EQ(heard->list->mFileList[0]->mPath, mRoot + "/big/");
        EXPECT_NE(lastDocument().find(c.offset), std::string::npos) << lastDocument();
    }
    auto doc = lastDocument();
    // Compared as one string, so the order of the attributes, the empty dcid and orderby and the
    // line ends are all part of what is held fixed.
    EXPECT_NE(doc.find("<Command type=\"list_req\">\n<Request userid=\"10086\" ownerid=\"10086\" "
                       "sessionid=\"cloud-session-1\" path=\"" +
                       mRoot +
                       "/big\" dcid=\"\" recursive=\"false\" offset=\"32\" max=\"16\" "
                       "orderby=\"\" desc=\"false\">\n</Request>\n</Command>\n</Pondrel>\r\n"),
              std::string::npos)
        << doc;

    // Listing from an offset has no page size: max goes out as -1 and everything from entry 30 on
    // comes back, 40 - 30 = 10 entries. The folder may be given with a closing slash.
    auto rest = run([&](auto h) {
        return box.getUserFileListFromOffset(std::any(), mRoot + "/big/", 30, 0, h);
    });
    ASSERT_TRUE(rest->list);
    EXPECT_EQ(rest->list->mFileList.size(), 10u);
    EXPECT_EQ(rest->list->mFileList[0]->mFileName, "f30.jpg");
    EXPECT_NE(lastDocument().find("offset=\"30\" max=\"-1\""), std::string::npos);
}

TEST_F(BpFileImplTest, ListingHidesDeletedFilesAndKeepsBigSizesWhole) {
    // 5368709120 is 5 * 2^30, more than 32 bits can hold. Cut to 32 bits it would read 1073741824,
    // so any narrowing on the way shows in the size checks.
    put(mRoot + "/a.txt", 1, 5368709120ull);
    put(mRoot + "/gone.txt", 1, 10, 3);
    put(mRoot + "/sub", 2);
    put(mRoot + "/sub/x", 1);
    auto heard = run(
        [&](auto h) { return BpFeedBox::instance().getUserFileList(std::any(), mRoot, 1, 0, h); });
    ASSERT_TRUE(heard->list);
    // Counts the entries as the service returned them, including the one put with status 3, while
    // mFileList leaves that one out: 3 against 2.
    EXPECT_EQ(heard->list->mCurReturnNum, 3);
    ASSERT_EQ(heard->list->mFileList.size(), 2u);
    // The folder comes first although the file was put before it.
    const auto& sub = *heard->list->mFileList[0];
    EXPECT_EQ(sub.mFileName, "sub");
    EXPECT_EQ(sub.mType, 2);
    EXPECT_EQ(sub.mNumFiles, 1);
    const auto& big = *heard->list->mFileList[1];
    EXPECT_EQ(big.mFileName, "a.txt");
    EXPECT_EQ(big.mFileSize, 5368709120ull);
    EXPECT_TRUE(big.mDownloadUrl);

    auto stat = run([&](auto h) {
        return BpFeedBox::instance().getFileProperty(std::any(), mRoot + "/a.txt", 0, h);
    });
    EXPECT_EQ(stat->code, 0);
    ASSERT_TRUE(stat->file);
    EXPECT_EQ(stat->file->mPath, mRoot + "/a.txt");
    EXPECT_EQ(stat->file->mFileSize, 5368709120ull);
    EXPECT_TRUE(stat->file->mNodeId);
    EXPECT_NE(lastDocument().find("<node path=\"" + mRoot + "/a.txt\" />\n</Request>"),
              std::string::npos);

    // A path that does not exist still gets its callback, with the code 404 and no file object.
    auto missing = run([&](auto h) {
        return BpFeedBox::instance().getFileProperty(std::any(), mRoot + "/none", 0, h);
    });
    EXPECT_EQ(missing->code, 404);
    EXPECT_FALSE(missing->file);
}

// The cases share one tree and depend on their order. Making the folder twice gives 0 and then 3;
// c.txt must be copied before a.txt is moved away and before c.txt is deleted; deleting the folder
// a second time gives 2. Adding or moving a case can change the codes of those after it.
TEST_F(BpFileImplTest, EachCommandPerAction) {
    auto& box = BpFeedBox::instance();
    put(mRoot + "/a.txt", 1, 3);
    put(mRoot + "/b.txt", 1, 4);
    put(mRoot + "/dir/inner.txt", 1, 5);
    // The path is the one the listener should hear, which for copy and move is the destination.
    // The wire text is matched literally, down to the two spaces before path_dest.
    struct Case {
        const char* what;
        std::function<std::uint32_t(std::shared_ptr<Heard>)> start;
        const char* op;
        int code;
        std::string path;
        std::string wire;
    } cases[] = {
        {"mkdir", [&](auto h) { return box.makeDir({}, mRoot + "/new", 1, h); }, "mkdir", 0,
         mRoot + "/new", "<action type=\"mkdir\" path=\"" + mRoot + "/new\" node_type=\"2\"/>\n"},
        {"mkdir again", [&](auto h) { return box.makeDir({}, mRoot + "/new", 1, h); }, "mkdir", 3,
         mRoot + "/new", ""},
        {"copy",
         [&](auto h) { return box.copyFile({}, mRoot + "/a.txt", mRoot + "/c.txt", false, 1, h); },
         "copy", 0, mRoot + "/c.txt",
         "<action type=\"cp\" path=\"" + mRoot + "/a.txt\"  path_dest=\"" + mRoot +
             "/c.txt\" overwrite=\"false\"/>\n"},
        {"move onto a file",
         [&](auto h) { return box.moveFile({}, mRoot + "/a.txt", mRoot + "/b.txt", false, 1, h); },
         "move", 3, mRoot + "/b.txt", "overwrite=\"false\""},
        {"move over it",
         [&](auto h) { return box.moveFile({}, mRoot + "/a.txt", mRoot + "/b.txt", true, 1, h); },
         "move", 0, mRoot + "/b.txt", "overwrite=\"true\""},
        {"delete a file", [&](auto h) { return box.deleteFile({}, mRoot + "/c.txt", 1, 1, h); },
         "delete", 0, mRoot + "/c.txt",
         "<action type=\"rm\" path=\"" + mRoot + "/c.txt\" node_type=\"1\"/>\n"},
        {"delete a folder", [&](auto h) { return box.deleteFile({}, mRoot + "/dir", 2, 1, h); },
         "delete", 0, mRoot + "/dir",
         "<action type=\"rm\" path=\"" + mRoot + "/dir\" recursive=\"true\" node_type=\"2\"/>\n"},
        {"delete what is gone", [&](auto h) { return box.deleteFile({}, mRoot + "/dir", 2, 1, h); },
         "delete", 2, mRoot + "/dir", ""},
    };
    for (const auto& c : cases) {
        auto heard = run(c.start);
        EXPECT_EQ(heard->op, c.op) << c.what;
        EXPECT_EQ(heard->code, c.code) << c.what;
        EXPECT_EQ(heard->path, c.path) << c.what;
        EXPECT_EQ(std::any_cast<int>(heard->userData), 1) << c.what;
        // An empty wire text is found in any document, so the cases that leave it empty check only
        // the reply.
        EXPECT_NE(lastDocument().find(c.wire), std::string::npos) << c.what << lastDocument();
    }
    auto nodes = tree();
    EXPECT_TRUE(nodes.contains(mRoot + "/new"));
    EXPECT_TRUE(nodes.contains(mRoot + "/b.txt"));
    // b.txt was put with 4 bytes and a.txt with 3, so a size of 3 shows that the move replaced the
    // file rather than leaving the old one.
    EXPECT_EQ(nodes[mRoot + "/b.txt"]["size"], 3);
    EXPECT_FALSE(nodes.contains(mRoot + "/a.txt"));
    EXPECT_FALSE(nodes.contains(mRoot + "/c.txt"));
    // Only the folder was named in the delete; the file inside went with it.
    EXPECT_FALSE(nodes.contains(mRoot + "/dir/inner.txt"));

    // Another node type sends a commit without any action; the observer
    // learns that nothing was done.
    auto none = run([&](auto h) { return box.deleteFile({}, mRoot + "/b.txt", 3, 1, h); });
    EXPECT_EQ(none->code, -1);
    EXPECT_FALSE(none->path);
    EXPECT_NE(lastDocument().find("sessionid=\"cloud-session-1\">\n</Request>\n"),
              std::string::npos);
    EXPECT_TRUE(tree().contains(mRoot + "/b.txt"));
}

// The code sums up the counts: 0 when nothing failed, 1 when some were deleted and some not, 2
// when none were.
TEST_F(BpFileImplTest, MultiDeleteCountsEachAction) {
    auto& box = BpFeedBox::instance();
    put(mRoot + "/1", 1);
    put(mRoot + "/2", 1);
    put(mRoot + "/d/3", 1);
    // The file /1 and the folder /d go, while /missing fails: 2 succeeded, 1 failed, code 1.
    auto some = run([&](auto h) {
        return box.deleteFilesWithPaths({mRoot + "/1", mRoot + "/missing", mRoot + "/d"}, {1, 1, 2},
                                        {}, 0, h);
    });
    EXPECT_EQ(some->code, 1);
    EXPECT_EQ(some->succeeded, 2);
    EXPECT_EQ(some->failed, 1);
    // /1 went in the call before and the other two never existed, so all three actions fail and
    // the code is 2.
    auto none = run([&](auto h) {
        return box.deleteFilesWithPaths({mRoot + "/1", mRoot + "/x", mRoot + "/y"}, {1, 7, 1}, {},
                                        0, h);
    });
    EXPECT_EQ(none->code, 2);
    EXPECT_EQ(none->succeeded, 0);
    EXPECT_EQ(none->failed, 3);
    // Any type but 2 takes the file form.
    EXPECT_NE(lastDocument().find("path=\"" + mRoot + "/x\" node_type=\"1\"/>"), std::string::npos);
    auto all = run([&](auto h) { return box.deleteFilesWithPaths({mRoot + "/2"}, {1}, {}, 0, h); });
    EXPECT_EQ(all->code, 0);
    EXPECT_EQ(all->succeeded, 1);

    auto heard = std::make_shared<Heard>();
    auto sent = newRequests().size();
    // Two paths with one type do not pair up. The call is refused before anything is sent, and the
    // returned id is the only sign of it, since the listener is not called.
    EXPECT_EQ(box.deleteFilesWithPaths({"/a", "/b"}, {1}, {}, 0, heard), BpRefusedTaskId);
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(newRequests().size(), sent);
    EXPECT_EQ(heard->calls, 0);

    // A failed exchange brings no actions to count, so both counts are 0 and only the code 2 tells
    // of the failure. Callers cannot take failed == 0 as success.
    standIn().fault({{"match", "/portal"}, {"status", 500}});
    auto failed = run([&](auto h) { return box.deleteFilesWithPaths({"/q"}, {1}, {}, 0, h); });
    EXPECT_EQ(failed->code, 2);
    EXPECT_EQ(failed->succeeded, 0);
    EXPECT_EQ(failed->failed, 0);
}

TEST_F(BpFileImplTest, AnOddNameRoundTrips) {
    auto& box = BpFeedBox::instance();
    // Holds the five characters that XML must escape, and letters outside ASCII. The document has
    // to carry them escaped, while the service, the reply and the listing must give the name back
    // unchanged.
    std::string name = "R&D <drafts> \"quoted\" 'single' 中文文件夹";
    ASSERT_EQ(run([&](auto h) { return box.makeDir({}, mRoot, 0, h); })->code, 0);
    auto made = run([&](auto h) { return box.makeDir({}, mRoot + "/" + name, 0, h); });
    EXPECT_EQ(made->code, 0);
    EXPECT_EQ(made->path, mRoot + "/" + name);
    EXPECT_NE(lastDocument().find("R&amp;D &lt;drafts&gt; &quot;quoted&quot; &apos;single&apos; "
                                  "中文文件夹"),
              std::string::npos)
        << lastDocument();
    EXPECT_TRUE(tree().contains(mRoot + "/" + name));

    auto listed = run([&](auto h) { return box.getUserFileList({}, mRoot, 1, 0, h); });
    ASSERT_TRUE(listed->list);
    ASSERT_EQ(listed->list->mFileList.size(), 1u);
    EXPECT_EQ(listed->list->mFileList[0]->mFileName, name);

    auto moved = run([&](auto h) {
        // The name now stands in both the source and the destination of one action, so both have
        // to be escaped for the move to find its node.
        return box.moveFile({}, mRoot + "/" + name, mRoot + "/" + name + " 2", false, 0, h);
    });
    EXPECT_EQ(moved->code, 0);
    EXPECT_EQ(moved->path, mRoot + "/" + name + " 2");
    auto stat =
        run([&](auto h) { return box.getFileProperty({}, mRoot + "/" + name + " 2", 0, h); });
    ASSERT_TRUE(stat->file);
    EXPECT_EQ(stat->file->mFileName, name + " 2");
}

TEST_F(BpFileImplTest, FailuresReachTheObserver) {
    auto& box = BpFeedBox::instance();
    int expired = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const platform::Notification&) { ++expired; });
    // The fault is set anew before each command that should meet it.
    standIn().fault({{"match", "/portal"}, {"expire", true}});
    auto made = run([&](auto h) { return box.makeDir({}, mRoot + "/x", 0, h); });
    EXPECT_EQ(made->code, 403);
    EXPECT_EQ(expired, 0);  // the action commands read the status themselves
    standIn().fault({{"match", "/portal"}, {"expire", true}});
    auto listed = run([&](auto h) { return box.getUserFileList({}, "/", 1, 0, h); });
    EXPECT_EQ(listed->code, 403);
    EXPECT_FALSE(listed->list);
    // Unlike the action commands, a listing posts the session notification, and does so once for
    // one expired reply.
    EXPECT_EQ(expired, 1);
    // The observer holds a reference to the local counter, so it must be removed before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(id);

    // The HTTP status of a failed exchange reaches the listener as the code, unchanged.
    standIn().fault({{"match", "/portal"}, {"status", 502}});
    EXPECT_EQ(run([&](auto h) { return box.copyFile({}, "/a", "/b", true, 0, h); })->code, 502);
}

TEST_F(BpFileImplTest, ACancelledCommandTellsNothing) {
    // The reply is held back for 0.4 s, so the cancel comes first. The 0.8 s wait below outlasts
    // the delay, and a callback let through would be seen.
    standIn().fault({{"match", "/portal"}, {"delay", 0.4}});
    auto heard = std::make_shared<Heard>();
    auto id = BpFeedBox::instance().makeDir({}, mRoot, 0, heard);
    ASSERT_NE(id, BpRefusedTaskId);
    BpFeedBox::instance().cancel(id);
    runUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(heard->calls, 0);
}

TEST(BpFileImplReplyTest, RepliesWithoutTheirPartsAreNeverSuccess) {
    // The command's status is read before its action: any status but 200 is the code itself. With
    // 200, a reply without an action gives -1, and otherwise the action's own status decides,
    // taken as 0 when the attribute is absent.
    struct Case {
        const char* xml;
        int code;
        std::optional<std::string> path;
    } cases[] = {
        {"<Other/>", -1, std::nullopt},
        {"<Pondrel/>", -1, std::nullopt},
        {R"(<Pondrel><Command type="commit_resp" status="200"/></Pondrel>)", -1, std::nullopt},
        {R"(<Pondrel><Command type="commit_resp" status="200"><Response/></Command></Pondrel>)", -1,
         std::nullopt},
        {R"(<Pondrel><Command type="commit_resp" status="500"/></Pondrel>)", 500, std::nullopt},
        {R"(<Pondrel><Command type="commit_resp" status="200"><Response><action path="/p" status="4"/></Response></Command></Pondrel>)",
         4, "/p"},
        {R"(<Pondrel><Command type="commit_resp" status="200"><Response><action path="/p"/></Response></Command></Pondrel>)",
         0, "/p"},
    };
    for (const auto& c : cases) {
        auto outcome = BpFileImpl::readActionReply(replyOf(c.xml));
        EXPECT_EQ(outcome.code, c.code) << c.xml;
        EXPECT_EQ(outcome.path, c.path) << c.xml;
    }
    BpDataLoaderResult failed;
    // A loader error comes through readActionReply as it is, but readDeleteReply has just three
    // codes and turns it into 2.
    failed.mErrCode = 99999;
    EXPECT_EQ(BpFileImpl::readActionReply(failed).code, 99999);

    // Without a command, or with a status other than 200, the code is 2 and nothing is counted. In
    // the last case the statuses 0, 0 and 9 count as two successes and one failure, giving 1. With
    // 200 and no actions nothing has failed, so the code is 0.
    struct DeleteCase {
        const char* xml;
        int code, succeeded, failed;
    } deletes[] = {
        {"<Pondrel/>", 2, 0, 0},
        {R"(<Pondrel><Command status="403"/></Pondrel>)", 2, 0, 0},
        {R"(<Pondrel><Command status="200"/></Pondrel>)", 0, 0, 0},
        {R"(<Pondrel><Command status="200"><Response><action status="0"/><action status="0"/><action status="9"/></Response></Command></Pondrel>)",
         1, 2, 1},
    };
    for (const auto& c : deletes) {
        auto outcome = BpFileImpl::readDeleteReply(replyOf(c.xml));
        EXPECT_EQ(outcome.code, c.code) << c.xml;
        EXPECT_EQ(outcome.succeeded, c.succeeded) << c.xml;
        EXPECT_EQ(outcome.failed, c.failed) << c.xml;
    }
    EXPECT_EQ(BpFileImpl::readDeleteReply(failed).code, 2);
}
