/*
 * Checks how replies to the cloud's file commands become records: a folder listing, one file's
 * properties, the answer to adding a file and the state of an upload. Each test writes a reply as
 * XML, parses it to JSON and hands that to a reader, which gives null when the command's type,
 * status or element is not its own. Listed nodes can also go to Entries during parsing, and the
 * listing reader then gets both the reply and those entries.
 */
#include <gtest/gtest.h>

#include "cloud/BpFile.h"
#include "common/XMLParser.h"

namespace {

// A text that does not parse is marked as a failure but does not stop the test: the caller goes on
// with a null JSON value.
nlohmann::json xml(std::string_view text) {
    auto parsed = XMLParser::dictionaryForXMLString(text, nullptr);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

// The reply with its listed nodes taken into entries as it is parsed.
nlohmann::json xmlTaking(std::string_view text, BpFileList::Entries* entries) {
    XMLParser parser(nullptr);
    // The parser hands over each element found at kNodePath instead of leaving it in the tree. The
    // lambda holds only a pointer, so the entries must outlive the parse.
    parser.setElementSink(BpFileList::Entries::kNodePath,
                          [entries](nlohmann::json&& node) { entries->add(node); });
    auto parsed = parser.objectWithData(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

// Wraps a Response in a command of type list_resp with status 200, the pair a listing needs to be
// accepted at all.
std::string listReply(const std::string& response) {
    return R"(<Pondrel version="1.0"><Command type="list_resp" status="200">)" + response +
           "</Command></Pondrel>";
}

}  // namespace

// The same whether the nodes are read from the reply's tree or taken one by
// one while it is parsed (as a listing is, so that a large folder is never
// held as a tree).
TEST(FileRecordsTest, ListingKeepsNodesInOrderAndHidesDeletedFiles) {
    const std::string text = listReply(
        R"(<Response total_nodes="40" num_nodes="3">)"
        R"(<node type="2" name="Photos" revision="4" size="0" dcid="d7" num_files="12" num_dirs="1" has_props="true" share_url="s1" gcid="ignored" path="/x" nodeid="n"/>)"
        R"(<node type="1" name="gone.jpg" status="3" size="9"/>)"
        R"(<node type="1" name="big.iso" revision="2" size="5368709120" gcid="G" cid="C" section="sec" thumbnail_url="http://t/" url="http://d/" has_props="TRUE" status="0" dcid="ignored"/>)"
        R"(</Response>)");
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken while parsed" : "read from the tree");
        BpFileList::Entries entries;
        auto reply = taken ? xmlTaking(text, &entries) : xml(text);
        if (taken) {
            EXPECT_FALSE(reply["Pondrel"]["Command"]["Response"].contains("node"));
        }
        // The entries are passed only when the sink filled them; with null the reader takes the
        // nodes from the reply's own tree.
        auto list =
            BpFileList::createBpFileListFromDictionary(&reply, "/docs", taken ? &entries : nullptr);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->mTotalNum, 40);
        EXPECT_EQ(list->mCurReturnNum, 3);  // the server's count includes the hidden node
        EXPECT_EQ(list->mUnsettledNum, 1);
        // Pages hold 16 nodes and a part page counts: 40 is 16 + 16 + 8, so 3.
        EXPECT_EQ(list->mPageNum, 3);
        // Three nodes came and gone.jpg, a file with status 3, is dropped. The ASSERT stops the
        // test before the lines below index a shorter list.
        ASSERT_EQ(list->mFileList.size(), 2u);

        const auto& folder = *list->mFileList[0];
        // The path is the listed folder with a slash at its end, not the node's own path
        // attribute, which says /x here.
        EXPECT_EQ(folder.mPath, "/docs/");
        EXPECT_EQ(folder.mFileName, "Photos");
        EXPECT_EQ(folder.mType, 2);
        EXPECT_EQ(folder.mRevision, 4);
        EXPECT_EQ(folder.mDcid, "d7");
        EXPECT_EQ(folder.mNumFiles, 12);
        EXPECT_EQ(folder.mNumDirs, 1);
        EXPECT_TRUE(folder.mHasProps);
        EXPECT_EQ(folder.mShareUrl, "s1");
        EXPECT_FALSE(folder.mGcid);    // files only
        EXPECT_FALSE(folder.mNodeId);  // not read from a listing

        const auto& file = *list->mFileList[1];
        EXPECT_EQ(file.mPath, "/docs/");
        // The size does not fit 32 bits: cut to them, 5368709120 would become 1073741824.
        EXPECT_EQ(file.mFileSize, 5368709120ull);  // 5 GiB arrives whole
        EXPECT_EQ(file.mGcid, "G");
        EXPECT_EQ(file.mCid, "C");
        EXPECT_EQ(file.mSection, "sec");
        EXPECT_EQ(file.mThumbUrl, "http://t/");
        EXPECT_EQ(file.mDownloadUrl, "http://d/");
        EXPECT_FALSE(file.mHasProps);  // only the exact "true"
        EXPECT_FALSE(file.mDcid);
        EXPECT_FALSE(file.mLastModify);
    }
}

// Nodes taken from a reply that is no listing of status 200 make no list.
TEST(FileRecordsTest, NodesTakenFromAnotherReplyMakeNoListing) {
    for (
        const char* text :
        {R"(<Pondrel><Command type="list_resp" status="500"><Response><node type="1" name="a"/></Response></Command></Pondrel>)",
         R"(<Pondrel><Command type="stat_resp" status="200"><Response><node type="1" name="a"/></Response></Command></Pondrel>)"}) {
        BpFileList::Entries entries;
        auto reply = xmlTaking(text, &entries);
        // The sink goes by the element's path alone, so the node is collected whatever the
        // command's type or status; it is the list reader that checks them.
        EXPECT_EQ(entries.files.size(), 1u) << text;
        EXPECT_EQ(BpFileList::createBpFileListFromDictionary(&reply, "/", &entries), nullptr)
            << text;
    }
}

// A size below 0 is none a file can have: 0, never the huge number its bits
// would make.
TEST(FileRecordsTest, ANegativeSizeIsHeldAsZero) {
    // Held in 64 unsigned bits, -5 would be 18446744073709551611. The second text is the lowest
    // signed 64-bit number, whose negation does not fit that type, so flipping the sign would be
    // no way out.
    for (const char* size : {"-5", "-9223372036854775808"}) {
        auto reply = xml(listReply(std::string(R"(<Response total_nodes="1" num_nodes="1">)") +
                                   R"(<node type="1" name="odd.bin" status="0" size=")" + size +
                                   R"("/></Response>)"));
        auto list = BpFileList::createBpFileListFromDictionary(&reply, "/");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->mFileList.size(), 1u);
        EXPECT_EQ(list->mFileList[0]->mFileSize, 0u) << size;
    }
}

TEST(FileRecordsTest, ListingPageCountsAndPaths) {
    // Pages are the total divided by 16 and rounded up, but at least 1: 16 gives 1, 17 gives 2, 33
    // gives 3, and an empty folder still has 1.
    struct Case {
        int total;
        int pages;
    } cases[] = {{0, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}};
    for (const auto& c : cases) {
        // No nodes come with these replies, so the page count can only come from total_nodes.
        auto reply = xml(listReply(R"(<Response total_nodes=")" + std::to_string(c.total) +
                                   R"(" num_nodes="0"/>)"));
        auto list = BpFileList::createBpFileListFromDictionary(&reply, "/");
        ASSERT_TRUE(list) << c.total;
        EXPECT_EQ(list->mPageNum, c.pages) << c.total;
        EXPECT_TRUE(list->mFileList.empty());
    }

    // A single node is a list of one; the listed folder "/" stays "/".
    auto one = xml(listReply(
        R"(<Response total_nodes="1" num_nodes="1"><node type="1" name="a"/></Response>)"));
    auto list = BpFileList::createBpFileListFromDictionary(&one, "/");
    ASSERT_EQ(list->mFileList.size(), 1u);
    EXPECT_EQ(list->mFileList[0]->mPath, "/");

    // Only a deleted file: nothing kept, the server's count stays.
    auto hidden = xml(listReply(
        R"(<Response total_nodes="1" num_nodes="1"><node type="1" name="a" status="3"/></Response>)"));
    list = BpFileList::createBpFileListFromDictionary(&hidden, "/a/b/");
    EXPECT_TRUE(list->mFileList.empty());
    EXPECT_EQ(list->mCurReturnNum, 1);

    // A folder whose status is 3 is still listed.
    auto folder = xml(listReply(
        R"(<Response total_nodes="1" num_nodes="1"><node type="2" name="f" status="3"/></Response>)"));
    // Status 3 hides a node of type 1 but not this one of type 2, which adds nothing to the
    // unsettled count either.
    list = BpFileList::createBpFileListFromDictionary(&folder, "/");
    EXPECT_EQ(list->mFileList.size(), 1u);
    EXPECT_EQ(list->mUnsettledNum, 0);
}

// Every reply goes to all four readers, so a row shows both which reader takes it and that the
// others refuse it. The stat and query replies both hold a node, so only the command's type keeps
// their readers apart.
TEST(FileRecordsTest, EachReaderWantsItsOwnKindWithStatus200AndItsElement) {
    struct Case {
        const char* text;
        bool file, list, proxy, query;
    } cases[] = {
        {R"(<Pondrel><Command type="stat_resp" status="200"><Response><node path="/a" name="n" type="1"/></Response></Command></Pondrel>)",
         true, false, false, false},
        {R"(<Pondrel><Command type="list_resp" status="200"><Response/></Command></Pondrel>)",
         false, true, false, false},
        {R"(<Pondrel><Command type="commit_resp" status="200"><Response><action status="0"/></Response></Command></Pondrel>)",
         false, false, true, false},
        {R"(<Pondrel><Command type="query_resp" status="200"><Response><node status="1"/></Response></Command></Pondrel>)",
         false, false, false, true},
        // Refused, missing element, missing command.
        {R"(<Pondrel><Command type="stat_resp" status="404"><Response><node/></Response></Command></Pondrel>)",
         false, false, false, false},
        {R"(<Pondrel><Command type="list_resp" status="200"/></Pondrel>)", false, false, false,
         false},
        {R"(<Pondrel><Command type="stat_resp" status="200"><Response/></Command></Pondrel>)",
         false, false, false, false},
        {R"(<Pondrel><Command type="commit_resp" status="200"><Response/></Command></Pondrel>)",
         false, false, false, false},
        {R"(<Pondrel/>)", false, false, false, false},
        {R"(<Command type="list_resp" status="200"><Response/></Command>)", false, false, false,
         false},
    };
    for (const auto& c : cases) {
        auto reply = xml(c.text);
        EXPECT_EQ(BpFile::createBpFileFromDictionary(&reply) != nullptr, c.file) << c.text;
        EXPECT_EQ(BpFileList::createBpFileListFromDictionary(&reply, "/") != nullptr, c.list)
            << c.text;
        EXPECT_EQ(BpFileProxy::createFileProxyFromDictionary(&reply) != nullptr, c.proxy) << c.text;
        EXPECT_EQ(BpFileQuery::createBpFileQueryFromDictionary(&reply) != nullptr, c.query)
            << c.text;
    }
    EXPECT_EQ(BpFile::createBpFileFromDictionary(nullptr), nullptr);
    EXPECT_EQ(BpFileList::createBpFileListFromDictionary(nullptr, "/"), nullptr);
}

// Here the path is the node's own attribute and the node id is read, where a listing takes the
// path from its folder and leaves the id unset.
TEST(FileRecordsTest, PropertiesReadPathAndNodeId) {
    auto reply = xml(
        R"(<Pondrel><Command type="stat_resp" status="200"><Response><node path="/a/b.txt" nodeid="n9" name="b.txt" type="1" size="12" gcid="g" revision="x"/></Response></Command></Pondrel>)");
    auto file = BpFile::createBpFileFromDictionary(&reply);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mPath, "/a/b.txt");
    EXPECT_EQ(file->mNodeId, "n9");
    EXPECT_EQ(file->mFileSize, 12u);
    EXPECT_EQ(file->mRevision, 0);  // not a number
    EXPECT_FALSE(file->mShareUrl);

    auto bare = xml(
        R"(<Pondrel><Command type="stat_resp" status="200"><Response><node/></Response></Command></Pondrel>)");
    file = BpFile::createBpFileFromDictionary(&bare);
    // An empty node still makes a record: missing texts stay unset while a missing type is 0, so
    // only the texts show that nothing was sent.
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->mPath);
    EXPECT_FALSE(file->mFileName);
    EXPECT_EQ(file->mType, 0);
}

TEST(FileRecordsTest, AddFileAnswerAndUploadQuery) {
    struct Case {
        const char* needUpload;
        bool expected;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"false", false}, {"", false}};
    // need_upload counts in capitals too, unlike has_props in a listing, where TRUE is not
    // accepted. An empty text means no upload.
    for (const auto& c : cases) {
        auto reply = xml(
            std::string(
                R"(<Pondrel><Command type="commit_resp" status="200"><Response><action status="0" path="/p/f.jpg" need_upload=")") +
            c.needUpload +
            R"(" transaction_id="t1" url="http://u/" nodeid="n1"/></Response></Command></Pondrel>)");
        auto proxy = BpFileProxy::createFileProxyFromDictionary(&reply);
        ASSERT_TRUE(proxy) << c.needUpload;
        EXPECT_EQ(proxy->mIsNeedUpload, c.expected) << c.needUpload;
        EXPECT_EQ(proxy->mStatus, 0);
        EXPECT_EQ(proxy->mPath, "/p/f.jpg");
        EXPECT_EQ(proxy->mTransactionId, "t1");
        EXPECT_EQ(proxy->mUploadUrl, "http://u/");
        EXPECT_EQ(proxy->mNodeId, "n1");
    }

    auto query = xml(
        R"(<Pondrel><Command type="query_resp" status="200"><Response><node path="/q" status="2" progress="50" speed="7" gcid="g" cid="c" section="s" revision="3" url="http://x/"/></Response></Command></Pondrel>)");
    auto record = BpFileQuery::createBpFileQueryFromDictionary(&query);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mPath, "/q");
    EXPECT_EQ(record->mStatus, 2);
    EXPECT_EQ(record->mProgress, 50);
    EXPECT_EQ(record->mSpeed, 7);
    EXPECT_EQ(record->mGcid, "g");
    EXPECT_EQ(record->mCid, "c");
    EXPECT_EQ(record->mSection, "s");
    EXPECT_EQ(record->mRevision, 3);
    EXPECT_EQ(record->mUrl, "http://x/");

    // A status that is no whole number is never the one that says the file
    // is in (the action's 0, the node's 4): it is -1, no status to act on.
    for (const char* status : {"abc", "", "0abc", " 0", "+0", "4abc", " 4", "4.0"}) {
        // A reader that took the digits it could and stopped would see 0 in 0abc and 4 in 4abc or
        // 4.0, and one that skipped blanks or a plus would see 0 in +0. Either would report a file
        // as in when the service never said so.
        SCOPED_TRACE(status);
        auto added = xml(
            std::string(R"(<Pondrel><Command type="commit_resp" status="200"><Response><action status=")") +
            status + R"(" path="/p" need_upload="false"/></Response></Command></Pondrel>)");
        auto proxy = BpFileProxy::createFileProxyFromDictionary(&added);
        // The command around it has status 200, so the record is made all the same; only its own
        // status tells the caller that nothing can be concluded.
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->mStatus, -1);
        auto asked = xml(
            std::string(R"(<Pondrel><Command type="query_resp" status="200"><Response><node path="/q" status=")") +
            status + R"("/></Response></Command></Pondrel>)");
        auto node = BpFileQuery::createBpFileQueryFromDictionary(&asked);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->mStatus, -1);
    }
}
