/*
 * Checks how a transfer action turns byte ranges and GET requests into queued packets, without any
 * network. The action reads a 20-byte file from a temporary directory and puts its answers in a
 * queue shared with the fixture, from which the tests take them. A file has to be in the send
 * array and opened by its id before data can be sent.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "peer/wlan/TpSTFPTransferAction.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;

class ShakeTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() / "movie.bin";
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before a test opens the file.
        std::ofstream(path, std::ios::binary) << content;
        auto file = std::make_shared<TpFileCell>();
        file->file_id = "f1";
        file->file_path = path.string();
        action.SendFilesArray()->addFile(file);
        action.setPacketQueue(queue);
    }

    // The queued data reply: its head and its bytes.
    std::optional<std::pair<std::string, std::string>> reply() {
        // Removes the item, so every call sees the answer to the latest request. An empty queue
        // and an item that isn't data both give nullopt, which is how refused ranges are
        // recognised.
        auto item = queue->dequeue();
        if (!item || item->isData != 1) {
            return std::nullopt;
        }
        std::string all(item->Data.begin(), item->Data.end());
        auto end = all.find("\r\n\r\n");
        // The four added bytes keep the blank line with the head, leaving the file's bytes alone
        // in the second part.
        return std::make_pair(all.substr(0, end + 4), all.substr(end + 4));
    }

    const std::string content = "0123456789abcdefghij";  // 20 bytes
    TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<NSQueue> queue = std::make_shared<NSQueue>();
    TpSTFPTransferAction action;
};

TEST_F(ShakeTransferTest, RangesIncludeBothEndsAndStopAtTheFile) {
    EXPECT_FALSE(action.sendFileData("d", "s", "f1", -1, -1));  // nothing open
    ASSERT_TRUE(action.openFile("f1"));
    EXPECT_EQ(action.FileStreamState(), 1);
    // Both ends are inclusive: 5 to 9 gives 9 - 5 + 1 = 5 bytes. -1, -1 means the whole file, and
    // 15 to 100 is cut at offset 19. A begin of 20 lies past the last byte and 9 to 5 runs
    // backwards, so neither queues anything.
    struct Case {
        int begin;
        int end;
        const char* bytes;  // none: not answered
    } cases[] = {
        {-1, -1, "0123456789abcdefghij"},
        {5, 9, "56789"},
        {0, 0, "0"},
        {15, 100, "fghij"},
        {19, 19, "j"},
        {20, 25, nullptr},
        {9, 5, nullptr},
    };
    for (const auto& c : cases) {
        bool sent = action.sendFileData("d", "s", "f1", c.begin, c.end);
        EXPECT_EQ(sent, c.bytes != nullptr) << c.begin << "-" << c.end;
        auto queued = reply();
        EXPECT_EQ(queued.has_value(), c.bytes != nullptr) << c.begin << "-" << c.end;
        if (c.bytes && queued) {
            EXPECT_EQ(queued->second, c.bytes);
            EXPECT_NE(
                queued->first.find("Cookie: dev_id=d;session_id=s;file_id=f1;range_hash=\r\n"),
                std::string::npos);
        }
    }
    EXPECT_TRUE(action.closeFile());
    EXPECT_EQ(action.FileStreamState(), 0);
    EXPECT_FALSE(action.openFile("unknown"));
}

TEST_F(ShakeTransferTest, FileRequestsAreAnsweredFromTheOpenFile) {
    ASSERT_TRUE(action.openFile("f1"));
    // The ids come from the query, where the bare "x" without a value must do no harm, and the
    // range 2-4 selects three bytes.
    EXPECT_TRUE(action.ActionParsePacket(
        "GET /f?dev_id=a&session_id=b&file_id=f1&x HTTP/1.1\r\nRange: 2-4\r\n\r\n"));
    auto queued = reply();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->second, "234");
    EXPECT_FALSE(action.ActionParsePacket("HTTP/1.1 400 Bad Request\r\n\r\n"));
    EXPECT_FALSE(action.ActionParsePacket("nothing"));
    EXPECT_FALSE(action.ActionParsePacket("HTTP/1.1 200 OK\r\n\r\n"));

    EXPECT_FALSE(action.sendGETPacket(""));
    EXPECT_TRUE(action.sendGETPacket("/f?dev_id=a"));
    // Requests are queued as text in Message, not as data, so reply() can't be used. Getting the
    // GET first also shows that the three rejected packets queued nothing.
    auto get = queue->dequeue();
    ASSERT_TRUE(get && get->Message);
    EXPECT_EQ(*get->Message, "GET /f?dev_id=a HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(action.enqueuePacket("x", "", 3));

    TpSTFPTransferAction unqueued;
    EXPECT_FALSE(unqueued.sendGETPacket("/f"));
}

}  // namespace
