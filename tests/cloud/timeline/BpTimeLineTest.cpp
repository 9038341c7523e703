#include "cloud/timeline/BpTimeLineImpl.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/relay/RelayFixture.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "common/XMLParser.h"
#include "platform/NotificationCenter.h"

using namespace cloud_testing;

namespace {

// The last answer of each kind.
struct TimeLineHeard : TimeLineListener {
    int answers = 0;
    // Starts at a value no test expects, so an answer that never came cannot pass for a code of 0.
    int code = -99;
    std::uint32_t taskId = 0;
    BatchRecordList records;
    std::shared_ptr<TimeLine> timeline;
    std::shared_ptr<BatchDetail> detail;
    ImageSizeList sizes;

    void heard(int c, std::uint32_t t) {
        ++answers;
        code = c;
        taskId = t;
    }
    void commitRecordRet(const BatchRecordList& r, int c, const std::any&,
                         std::uint32_t t) override {
        // The data is stored before the count goes up, as the count is what the waiting side looks
        // at.
        records = r;
        heard(c, t);
    }
    void deleteRecordRet(const BatchRecordList& r, int c, const std::any&,
                         std::uint32_t t) override {
        records = r;
        heard(c, t);
    }
    void getRecordListRet(const std::shared_ptr<TimeLine>& l, int c, const std::any&,
                          std::uint32_t t) override {
        timeline = l;
        heard(c, t);
    }
    void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& d, int c, const std::any&,
                               std::uint32_t t) override {
        detail = d;
        heard(c, t);
    }
    void getImageInfoRet(const ImageSizeList& s, int c, const std::any&, std::uint32_t t) override {
        sizes = s;
        heard(c, t);
    }
};

nlohmann::json xml(std::string_view text) {
    auto parsed = XMLParser::dictionaryForXMLString(text, nullptr);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. A
    // text that does not parse yields a null value.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

std::shared_ptr<FileRecord> file(const char* path, const char* gcid, const char* section = "1") {
    auto record = std::make_shared<FileRecord>();
    record->mPath = path;
    record->mGCID = gcid;
    record->mSection = section;
    return record;
}

}  // namespace

class BpTimeLineTest : public RelayFixture {
protected:
    // Sends one request with a fresh listener and waits for its answer, which must come exactly
    // once and carry the id the call returned. The checks here do not stop the test, so the
    // listener comes back even after a timeout, and its pointers must be tested before use.
    std::shared_ptr<TimeLineHeard> run(
        const std::function<std::uint32_t(std::shared_ptr<TimeLineHeard>)>& start) {
        auto heard = std::make_shared<TimeLineHeard>();
        std::uint32_t id = start(heard);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(runUntil([&] { return heard->answers > 0; }));
        EXPECT_EQ(heard->answers, 1);
        EXPECT_EQ(heard->taskId, id);
        return heard;
    }
};

TEST_F(BpTimeLineTest, DocumentsAsTheyGoOut) {
    useDevice(kPeerA);
    // memo_size counts the UTF-8 bytes of the unescaped text: é takes two, so the eight characters
    // give 9, whatever the escaping adds.
    EXPECT_EQ(BpTimeLineImpl::memoDocument("héllo<&>", "B1"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<Pondrel version=\"1.0\" device=\"iOS\">\n"
              "<Command type=\"commit_batch_req\">\n"
              "<Request userid=\"10086\" sessionid=\"cloud-session-1\" peerid=\"02aabbccdd01\" >\n"
              "<action type=\"add\" batch_id=\"B1\" class=\"memo\" memo_size=\"9\" "
              "memo_content=\"héllo&lt;&amp;&gt;\" />\n"
              "</Request>\n</Command>\n</Pondrel>\r\n");
    // A length of 5000000000 does not fit in 32 bits, so a narrower type on the way would show
    // here.
    EXPECT_NE(BpTimeLineImpl::audioDocument("/rec/a&b.caf", 5000000000ull, "B2")
                  .find("path=\"/rec/a&amp;b.caf\" record_length=\"5000000000\" />"),
              std::string::npos);
    EXPECT_NE(BpTimeLineImpl::addFileDocument("/x&y.txt", "B3")
                  .find("<action type=\"add\" batch_id=\"B3\" class=\"netdisk\" "
                        "action_type=\"add_file\" path=\"/x&amp;y.txt\" />"),
              std::string::npos);
    // With no ids the Request element is still written, only without actions.
    auto none = BpTimeLineImpl::deleteDocument({});
    EXPECT_EQ(none.find("<action"), std::string::npos);
    EXPECT_TRUE(xml(none)["Pondrel"]["Command"].contains("Request"));
    auto two = xml(BpTimeLineImpl::deleteDocument({"a", "b"}));
    ASSERT_TRUE(two["Pondrel"]["Command"]["Request"]["action"].is_array());
    EXPECT_EQ(two["Pondrel"]["Command"]["Request"]["action"][1]["batch_id"], "b");

    struct Page {
        int page;
        const char* offset;
    };
    // Pages count from 1 and hold 50 entries, so the offset is (page - 1) * 50: page 1 gives 0 and
    // page 3 gives 100.
    for (const Page& p : std::vector<Page>{{1, "0"}, {3, "100"}}) {
        auto list = xml(BpTimeLineImpl::recordListDocument(p.page));
        const auto& request = list["Pondrel"]["Command"]["Request"];
        EXPECT_EQ(request["offset"], p.offset);
        EXPECT_EQ(request["max"], "50");
        EXPECT_EQ(request["desc"], "true");
        EXPECT_EQ(request["class"], "");
        EXPECT_EQ(request["netdisk_num_file"], "1");
        auto detail = xml(BpTimeLineImpl::batchDetailDocument("b&1", p.page));
        EXPECT_EQ(detail["Pondrel"]["Command"]["Request"]["offset"], p.offset);
        EXPECT_EQ(detail["Pondrel"]["Command"]["Request"]["batch_id"], "b&1");
    }
    // Pages below 1 are refused through the returned id, so no listener is needed.
    EXPECT_EQ(BpFeedBox::instance().getRecordList(0, {}, nullptr), BpRefusedTaskId);
    EXPECT_EQ(BpFeedBox::instance().getBatchDetailList("b", -1, {}, nullptr), BpRefusedTaskId);

    // Two of the six records become nodes. The others drop out for a two-character gcid, a suffix
    // that is no image's, a dot that belongs to the directory rather than the file name, and a
    // null pointer. The suffix keeps its case, as JPG shows.
    auto images = BpTimeLineImpl::imageInfoDocument(
        {file("/a/photo.JPG", "G-1", "3"), file("/a/short.jpg", "GG"), file("/a/notes.txt", "G-2"),
         file("/a.jpg/noext", "G-3"), file("/b/c.tiff", "G-4"), nullptr});
    EXPECT_NE(images.find("peerid=\"02aabbccdd01\"  >\n"), std::string::npos);
    auto nodes = xml(images)["Pondrel"]["Command"]["Request"]["node"];
    ASSERT_TRUE(nodes.is_array());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]["gcid"], "G-1");
    EXPECT_EQ(nodes[0]["name_suffix"], "JPG");
    EXPECT_EQ(nodes[0]["section"], "3");
    EXPECT_EQ(nodes[1]["name_suffix"], "tiff");
    // The suffix is an image's here, so the short gcid alone keeps the record out.
    auto nothing = BpTimeLineImpl::imageInfoDocument({file("/s.png", "ab")});
    EXPECT_EQ(nothing.find("<node"), std::string::npos);
}

TEST_F(BpTimeLineTest, MemosAndFilesMakeTheTimelineNewestFirst) {
    auto& box = BpFeedBox::instance();
    // A memo goes to a path of its own; the file commits below go to the timeline path.
    auto memo = run([&](auto l) { return box.commitMemoRecord("buy <milk> & eggs", "M1", 1, l); });
    EXPECT_EQ(memo->code, 0);
    ASSERT_TRUE(memo->records);
    ASSERT_EQ(memo->records->size(), 1u);
    EXPECT_EQ((*memo->records)[0]->mBatchId, "M1");
    EXPECT_EQ((*memo->records)[0]->mBatchType, "memo");
    EXPECT_EQ(newRequests().back()["path"], "/portal/wireless_interface_memo");

    // Both files name batch N1, so they form one batch: the four commits of this test make three
    // batches.
    for (const char* path : {"/up/a.jpg", "/up/b&c.txt"}) {
        auto added = run([&](auto l) { return box.commitAddFileRecord(path, "N1", {}, l); });
        EXPECT_EQ(added->code, 0);
        EXPECT_EQ(newRequests().back()["path"], "/portal/wireless_interface_timeline");
    }
    auto audio = run([&](auto l) { return box.commitAutoRecord("/rec/1.caf", 3, "A1", {}, l); });
    EXPECT_EQ(audio->code, 0);

    auto page = run([&](auto l) { return box.getRecordList(1, {}, l); });
    EXPECT_EQ(page->code, 0);
    ASSERT_TRUE(page->timeline);
    EXPECT_EQ(page->timeline->mBatchNum, 3);
    ASSERT_EQ(page->timeline->mBatchArray.size(), 3u);
    // The audio batch was committed last and so comes first; the memo, committed first, is at the
    // end.
    EXPECT_EQ(page->timeline->mBatchArray[0]->mBatchId, "A1");
    // The cast succeeds only if the reader made the record class that fits the batch's type.
    auto netdisk = std::dynamic_pointer_cast<NetdiskBatchRecord>(page->timeline->mBatchArray[1]);
    ASSERT_TRUE(netdisk);
    // The batch counts both its files although the page carries just one of them; the detail
    // request below lists both.
    EXPECT_EQ(netdisk->mNumFile, "2");
    ASSERT_EQ(netdisk->mFileRecordArray.size(), 1u);  // one file per batch on a page
    auto note = std::dynamic_pointer_cast<MemoBatchRecord>(page->timeline->mBatchArray[2]);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->mContent, "buy <milk> & eggs");
    // The size of the text before escaping: 17 bytes, not the longer form with entities.
    EXPECT_EQ(note->mMemoSize, "17");

    // All three batches fit on the first page. A page past the end is still a success, with a
    // timeline that is there but empty.
    auto second = run([&](auto l) { return box.getRecordList(2, {}, l); });
    ASSERT_TRUE(second->timeline);
    EXPECT_TRUE(second->timeline->mBatchArray.empty());

    auto files = run([&](auto l) { return box.getBatchDetailList("N1", 1, {}, l); });
    EXPECT_EQ(files->code, 0);
    ASSERT_TRUE(files->detail);
    EXPECT_EQ(files->detail->mNumFile, 2);
    ASSERT_EQ(files->detail->mFileArray.size(), 2u);
    // Files too come newest first, which is why the picture committed first is taken from index 1
    // below.
    EXPECT_EQ(files->detail->mFileArray[0]->mPath, "/up/b&c.txt");

    // Sizes of the batch's images: only the picture is asked for.
    const auto& picture = files->detail->mFileArray[1];
    // The braces make an object with one key, the picture's gcid, whose value is the array of
    // width and height.
    post("/_relay/image_size", nlohmann::json{{*picture->mGCID, {800, 600}}}.dump());
    auto sizes = run([&](auto l) { return box.getImageInfo(files->detail->mFileArray, {}, l); });
    EXPECT_EQ(sizes->code, 0);
    ASSERT_TRUE(sizes->sizes);
    ASSERT_EQ(sizes->sizes->size(), 1u);
    EXPECT_EQ((*sizes->sizes)[0]->mWidth, 800);
    EXPECT_EQ(newRequests().back()["path"], "/portal/wireless_interface_resource_info");

    // The call as a whole answers 0 even though one id is unknown. Each record tells its own
    // outcome: "0" for the removed memo, "1" for the id that was never there.
    auto removed = run([&](auto l) { return box.deleteRecord({"M1", "nope"}, {}, l); });
    EXPECT_EQ(removed->code, 0);
    ASSERT_TRUE(removed->records);
    ASSERT_EQ(removed->records->size(), 2u);
    EXPECT_EQ((*removed->records)[0]->mOperationType, "rm");
    EXPECT_EQ((*removed->records)[0]->mStatus, "0");
    EXPECT_EQ((*removed->records)[1]->mStatus, "1");
    page = run([&](auto l) { return box.getRecordList(1, {}, l); });
    EXPECT_EQ(page->timeline->mBatchNum, 2);
}

TEST_F(BpTimeLineTest, FailuresGiveNoRecord) {
    auto& box = BpFeedBox::instance();
    int expired = 0;
    // The observer writes to a local by reference, so it must be removed before the test ends.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const auto&) { ++expired; });
    standIn().fault({{"match", "/portal"}, {"expire", true}});
    auto page = run([&](auto l) { return box.getRecordList(1, {}, l); });
    // An expired session gives the caller its 403 and also posts the notification, once.
    EXPECT_EQ(page->code, 403);
    EXPECT_FALSE(page->timeline);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(expired, 1);

    standIn().fault({{"match", "/portal"}, {"status", 500}});
    auto memo = run([&](auto l) { return box.commitMemoRecord("x", "M", {}, l); });
    // The HTTP status itself becomes the code, and no record list is made.
    EXPECT_EQ(memo->code, 500);
    EXPECT_FALSE(memo->records);

    canned("stat_netdisk_batch_req", 404, "");
    auto detail = run([&](auto l) { return box.getBatchDetailList("none", 1, {}, l); });
    EXPECT_EQ(detail->code, 404);
    EXPECT_FALSE(detail->detail);

    // A status-200 reply the reader finds nothing in: 0 and nothing.
    canned("commit_batch_req", 200, "<Response/>");
    auto bare = run([&](auto l) { return box.commitAddFileRecord("/p", "N", {}, l); });
    // Code 0 does not promise records, so a caller has to test the pointer as well.
    EXPECT_EQ(bare->code, 0);
    EXPECT_FALSE(bare->records);
}

// The service can take a commit and refuse its one action: the action's
// status is the answer, so that a memo it never stored is not said done.
TEST_F(BpTimeLineTest, ACommitWhoseActionIsRefusedIsNoSuccess) {
    auto& box = BpFeedBox::instance();
    // The action's status decides the code. A missing one counts as done, a small number such as 7
    // is passed on, and text that is no number gives -1. A refusal of 403 comes out as 1, so it
    // does not look like the 403 of an expired session.
    const struct {
        const char* action;
        int code;
    } cases[] = {
        {"<action type=\"add\" batch_id=\"M\" class=\"memo\" status=\"0\" />", 0},
        {"<action type=\"add\" batch_id=\"M\" class=\"memo\" />", 0},
        {"<action type=\"add\" batch_id=\"M\" class=\"memo\" status=\"1\" />", 1},
        {"<action type=\"add\" batch_id=\"M\" class=\"memo\" status=\"abc\" />", -1},
        {"<action type=\"add_file\" batch_id=\"N\" class=\"netdisk\" status=\"7\" />", 7},
        {"<action type=\"add\" batch_id=\"M\" class=\"memo\" status=\"403\" />", 1},
    };
    for (const auto& c : cases) {
        canned("commit_batch_req", 200, std::string("<Response>") + c.action + "</Response>");
        // Every row goes through the memo call, even the netdisk one, as only the status in the
        // reply is under test.
        auto memo = run([&](auto l) { return box.commitMemoRecord("x", "M", {}, l); });
        EXPECT_EQ(memo->code, c.code) << c.action;
    }
}
