/*
 * Feeds hand-built server replies to the factories that turn them into timeline records, and
 * checks what each factory keeps, drops or refuses. Replies go through the real XML parser first,
 * so the tests cover the path from text to dictionary to record. A factory answers in one of two
 * ways, with a result that may be empty or with no result, and much of the checking is about which
 * of these a given reply earns. The last test follows a side effect of parsing: file addresses in
 * a reply become trusted for cookies, in state that outlives the call.
 */
#include "cloud/timeline/TimeLineRecords.h"

#include <gtest/gtest.h>

#include "cloud/loader/BpProtocolAdapter.h"
#include "common/XMLParser.h"

namespace {

// Wraps a response body in the envelope the factories expect, with the type and status as
// attributes of Command. The response goes in as raw XML, so callers escape it themselves. The
// result is returned by value, and each caller keeps it in a named variable because the factories
// take a pointer.
nlohmann::json reply(const std::string& type, int status, const std::string& response) {
    std::string text = "<Pondrel version=\"1.0\"><Command type=\"" + type + "\" status=\"" +
                       std::to_string(status) + "\">" + response + "</Command></Pondrel>";
    auto parsed = XMLParser::dictionaryForXMLString(text, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so malformed XML marks the test
    // failed here and a null dictionary goes on to the caller.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

}  // namespace

TEST(TimeLineRecordsTest, CommitResults) {
    // A commit the server refused still gives a list, but an empty one: the action in the body is
    // not read when the status is 500.
    auto failed = reply("commit_batch_resp", 500, "<Response><action type=\"rm\"/></Response>");
    auto list = BatchRecord::createBatchRecordFromDictionary(&failed);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());

    // Success without any Response element still counts as a result, whereas a Response that holds
    // no action gives none.
    auto noResponse = reply("commit_batch_resp", 200, "");
    ASSERT_TRUE(BatchRecord::createBatchRecordFromDictionary(&noResponse));
    auto noAction = reply("commit_batch_resp", 200, "<Response/>");
    EXPECT_FALSE(BatchRecord::createBatchRecordFromDictionary(&noAction));
    // The body alone would do for a commit; the command type is what makes the factory refuse it.
    auto otherType = reply("list_batch_resp", 200, "<Response><action type=\"rm\"/></Response>");
    EXPECT_FALSE(BatchRecord::createBatchRecordFromDictionary(&otherType));
    EXPECT_FALSE(BatchRecord::createBatchRecordFromDictionary(nullptr));

    // The three actions carry much the same attributes, so the differences checked below come from
    // the action type: "add_file" fills every field checked here, "rm" leaves out the class, and
    // "add" keeps neither the id nor the status although the reply has both.
    auto three = reply("commit_batch_resp", 200,
                       "<Response>"
                       "<action type=\"add_file\" class=\"netdisk\" batch_id=\"b1\" "
                       "batch_time=\"1700000000\" status=\"0\"/>"
                       "<action type=\"rm\" batch_id=\"b2\" class=\"memo\" status=\"1\"/>"
                       "<action type=\"add\" batch_id=\"b3\" class=\"memo\" status=\"0\"/>"
                       "</Response>");
    list = BatchRecord::createBatchRecordFromDictionary(&three);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    const auto& added = *(*list)[0];
    EXPECT_EQ(added.mOperationType, "add_file");
    EXPECT_EQ(added.mBatchType, "netdisk");
    EXPECT_EQ(added.mBatchId, "b1");
    EXPECT_EQ(added.mBatchTime, 1700000000);
    EXPECT_EQ(added.mStatus, "0");
    const auto& removed = *(*list)[1];
    EXPECT_EQ(removed.mBatchId, "b2");
    EXPECT_EQ(removed.mStatus, "1");
    EXPECT_FALSE(removed.mBatchType);  // "rm" reads no class
    const auto& other = *(*list)[2];
    EXPECT_EQ(other.mOperationType, "add");
    EXPECT_FALSE(other.mBatchId);
    EXPECT_FALSE(other.mStatus);
}

TEST(TimeLineRecordsTest, TimelinePage) {
    // Seven batches go in and five come out. "Memo" is dropped because class names are compared
    // with their case, and "photo" because its class is not among those read. The rest keep their
    // order, so the indexes below are positions after the dropping.
    auto page =
        reply("list_batch_resp", 200,
              "<Response num_batch=\"9\">"
              "<batch class=\"memo\" batch_id=\"m\" batch_time=\"4102444800\" memo_size=\"3\" "
              "memo_content=\"a&amp;b\"/>"
              "<batch class=\"Memo\" batch_id=\"skipped\"/>"
              "<batch class=\"photo\" batch_id=\"skipped too\"/>"
              "<batch class=\"webfavo\" batch_id=\"w\" title=\"T\" url=\"http://x\" path=\"/p\" "
              "image=\"i\" thumbnail_url=\"t\"/>"
              "<batch class=\"audio\" batch_id=\"a\" path=\"/r.caf\" url=\"u\" share_url=\"s\" "
              "size=\"12\"/>"
              "<batch class=\"netdisk\" batch_id=\"n\" num_file=\"2\" netdisk_num_file=\"1\" "
              "subclass=\"image\" is_mix_subclass=\"TRUE\">"
              "<file action_type=\"add_file\" path=\"/a.JPG\" gcid=\"G1\" has_thumbnail=\"TRUE\" "
              "has_props=\"true\" size=\"5\" section=\"2\" url=\"http://d\"/>"
              "<file action_type=\"rm\" path=\"/gone.txt\" gcid=\"G2\" size=\"7\"/>"
              "<file action_type=\"move\" path=\"/moved\"/>"
              "</batch>"
              "<batch class=\"netdisk\" batch_id=\"empty\"/>"
              "</Response>");
    auto timeline = TimeLine::createTimeLineFromDictionary(&page);
    ASSERT_TRUE(timeline);
    // The count is the reply's own num_batch, not the number of records built; here it says 9
    // while the array holds 5.
    EXPECT_EQ(timeline->mBatchNum, 9);
    ASSERT_EQ(timeline->mBatchArray.size(), 5u);

    // The array holds base pointers, so the cast is the check that the class attribute chose the
    // right record type.
    auto memo = std::dynamic_pointer_cast<MemoBatchRecord>(timeline->mBatchArray[0]);
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->mBatchType, "memo");
    // This time is above 2147483647, the most a signed 32-bit integer holds, so a narrower field
    // would fail here.
    EXPECT_EQ(memo->mBatchTime, 4102444800);
    EXPECT_EQ(memo->mContent, "a&b");
    EXPECT_EQ(memo->mMemoSize, "3");
    EXPECT_FALSE(memo->mOperationType);

    auto favourite = std::dynamic_pointer_cast<WebfavoBatchRecord>(timeline->mBatchArray[1]);
    ASSERT_TRUE(favourite);
    // The field is filled from thumbnail_url; the image attribute beside it holds "i", so a mix-up
    // of the two would show.
    EXPECT_EQ(favourite->mThumbUrl, "t");
    EXPECT_EQ(favourite->mBatchTime, 0);  // no batch_time

    auto audio = std::dynamic_pointer_cast<AudioBatchRecord>(timeline->mBatchArray[2]);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mShareUrl, "s");
    EXPECT_EQ(audio->mSize, "12");

    auto netdisk = std::dynamic_pointer_cast<NetdiskBatchRecord>(timeline->mBatchArray[3]);
    ASSERT_TRUE(netdisk);
    EXPECT_FALSE(netdisk->mIsMixSubClass);  // only "true" sets a flag
    EXPECT_EQ(netdisk->mNumFile, "2");
    ASSERT_EQ(netdisk->mFileRecordArray.size(), 3u);
    const auto& added = *netdisk->mFileRecordArray[0];
    EXPECT_EQ(added.mPath, "/a.JPG");
    EXPECT_EQ(added.mGCID, "G1");
    // The reply says "TRUE" for the thumbnail and "true" for the props, so the two flags of one
    // file come out different.
    EXPECT_FALSE(added.mHasThumbnail);
    EXPECT_TRUE(added.mHasProps);
    EXPECT_EQ(added.mSection, "2");
    EXPECT_EQ(added.mURL, "http://d");
    // For a removed file the path is kept, while the gcid and size are left unset even though the
    // reply gives them.
    const auto& removed = *netdisk->mFileRecordArray[1];
    EXPECT_EQ(removed.mPath, "/gone.txt");
    EXPECT_FALSE(removed.mGCID);
    EXPECT_FALSE(removed.mSize);
    // An action type that is not read still takes its place in the array, as a record without a
    // path, so the array keeps one entry for each file element.
    EXPECT_FALSE(netdisk->mFileRecordArray[2]->mPath);

    // A netdisk batch without files is kept as a record with an empty array, not skipped like an
    // unknown class.
    auto empty = std::dynamic_pointer_cast<NetdiskBatchRecord>(timeline->mBatchArray[4]);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->mFileRecordArray.empty());

    // Three ways to get no timeline: a failing status, a missing Response, and the reply type that
    // belongs to BatchDetail. The failing status differs from a commit, where it gives an empty
    // list.
    for (const auto& bad : {reply("list_batch_resp", 500, "<Response num_batch=\"1\"/>"),
                            reply("list_batch_resp", 200, ""),
                            reply("stat_netdisk_batch_resp", 200, "<Response/>")}) {
        EXPECT_FALSE(TimeLine::createTimeLineFromDictionary(&bad)) << bad.dump();
    }
    // A Response without batches is a valid empty page, so callers can tell "nothing there" from
    // "the request failed".
    auto none = reply("list_batch_resp", 200, "<Response num_batch=\"0\"/>");
    auto blank = TimeLine::createTimeLineFromDictionary(&none);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->mBatchArray.empty());
}

TEST(TimeLineRecordsTest, BatchFilesAndImageSizes) {
    auto detail = reply("stat_netdisk_batch_resp", 200,
                        "<Response batch_id=\"b\" num_file=\"120\">"
                        "<file action_type=\"add_file\" path=\"/1.png\"/></Response>");
    auto files = BatchDetail::createBatchDetailFromDictionary(&detail);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->mBatchId, "b");
    // As with the timeline, the number is taken from the attribute: 120 is reported while this
    // reply carries one file.
    EXPECT_EQ(files->mNumFile, 120);
    ASSERT_EQ(files->mFileArray.size(), 1u);
    EXPECT_EQ(files->mFileArray[0]->mPath, "/1.png");
    auto wrong = reply("list_batch_resp", 200, "<Response batch_id=\"b\"/>");
    EXPECT_FALSE(BatchDetail::createBatchDetailFromDictionary(&wrong));

    auto sizes = reply("image_info_resp", 200,
                       "<Response><node gcid=\"g1\" width=\"640\" height=\"480\"/>"
                       "<node gcid=\"g2\" height=\"10\"/></Response>");
    auto list = ImageSizeInfo::createArrayFromDictionary(&sizes);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->mWidth, 640);
    EXPECT_EQ((*list)[0]->mHeight, 480);
    // A missing width reads as 0 and the node is still kept, so a consumer must be ready for a
    // zero before it divides by a size.
    EXPECT_EQ((*list)[1]->mWidth, 0);
    // No nodes gives an empty list, unlike a commit reply without actions, and a failing status
    // gives no list, unlike a failed commit.
    auto noNode = reply("image_info_resp", 200, "<Response/>");
    ASSERT_TRUE(ImageSizeInfo::createArrayFromDictionary(&noNode));
    EXPECT_TRUE(ImageSizeInfo::createArrayFromDictionary(&noNode)->empty());
    auto failed = reply("image_info_resp", 403, "<Response/>");
    EXPECT_FALSE(ImageSizeInfo::createArrayFromDictionary(&failed));
}

// The file addresses a batch's files carry are the portal's own: they get
// the session cookies until the trust is forgotten.
TEST(TimeLineRecordsTest, BatchFileAddressesAreTrustedWithTheSession) {
    const std::string url = "http://files.example:8080/download/abc";
    const std::string thumb = "http://thumbs.example/t/abc";
    // The trust is shared by the whole process, so this first check also shows that no earlier
    // test left the address trusted.
    EXPECT_FALSE(BpProtocolAdapter::mayCarryCookies(url));
    auto detail = reply("stat_netdisk_batch_resp", 200,
                        "<Response batch_id=\"b\" num_file=\"1\"><file action_type=\"add_file\" "
                        "path=\"/1.png\" url=\"" + url + "\" thumbnail_url=\"" + thumb +
                            "\"/></Response>");
    // The returned record is not used: building it is what makes the addresses in the reply
    // trusted, the thumbnail's as well as the file's.
    ASSERT_TRUE(BatchDetail::createBatchDetailFromDictionary(&detail));
    EXPECT_TRUE(BpProtocolAdapter::mayCarryCookies(url));
    EXPECT_TRUE(BpProtocolAdapter::mayCarryCookies(thumb));
    // Trust goes by host and port together, so the same host on 8081 instead of 8080 gets no
    // cookies.
    EXPECT_FALSE(BpProtocolAdapter::mayCarryCookies("http://files.example:8081/download/abc"));
    // Besides being tested, this clears the shared state for the tests that follow.
    BpProtocolAdapter::forgetTrustedOrigins();
    EXPECT_FALSE(BpProtocolAdapter::mayCarryCookies(url));
}
