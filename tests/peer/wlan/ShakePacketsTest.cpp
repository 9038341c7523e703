/*
 * Checks the layer between the socket and the documents: the HTTP-like heads put before a
 * document, the reading of packets and file requests, the cutting of a byte stream at its NUL
 * bytes, and the masking of private values in text meant for the log. Heads are compared byte by
 * byte, so a changed or reordered header line fails here. The mux and demux functions are static
 * and are checked by their return value and the strings they fill.
 */
#include <gtest/gtest.h>

#include "peer/wlan/ShakeSocket.h"
#include "peer/wlan/TpShakePackets.h"

namespace {

TEST(PacketTransforSTF, RequestAndReplyCarryTheDocumentUnchanged) {
    // The length reappears as Content-Length: 123 in both heads, which are otherwise fixed text.
    std::string xml(123, 'x');
    std::string packet;
    ASSERT_EQ(PacketTransforSTF::muxSTFPacket(&packet, &xml, kShakeRequest), 0);
    EXPECT_EQ(packet,
              "POST /kestrova_interface HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
              "Connection: Keep-Alive\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n"
              "Content-Encoding: gzip\r\nUser-Agent: Mozilla/4.0\r\nHost: host\r\n"
              "Content-Length: 123\r\n\r\n" +
                  xml);
    // The string still holds the request; the reply must replace it, not follow it.
    ASSERT_EQ(PacketTransforSTF::muxSTFPacket(&packet, &xml, kShakeReply), 0);
    EXPECT_EQ(packet,
              "HTTP/1.1 200 OK\r\nDate: date\r\nServer: xxx\r\nAccept: */*\r\n"
              "Content-Encoding: gzip\r\nContent-Length: 123\r\nConnection: Keep-Alive\r\n\r\n" +
                  xml);

    std::string untouched = "before";
    // A kind that is neither request nor reply gives 1, as does a null pointer, and the output
    // keeps its old content.
    EXPECT_EQ(PacketTransforSTF::muxSTFPacket(&untouched, &xml, 23), 1);
    EXPECT_EQ(PacketTransforSTF::muxSTFPacket(nullptr, &xml, kShakeRequest), 1);
    EXPECT_EQ(PacketTransforSTF::muxSTFPacket(&untouched, nullptr, kShakeRequest), 1);
    EXPECT_EQ(untouched, "before");
}

TEST(PacketTransforSTF, ReadsTheKindFromTheFirstLineAndTheDocumentFromItsDeclaration) {
    const std::string doc = "<?xml version=\"1.0\"?>\n<Kestrova/>\n";
    struct Case {
        std::string packet;
        int kind;
        std::string xml;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n\r\n" + doc, kShakeBadRequest, "kept"},
        {"HTTP/1.1 504 Gateway Timeout\r\n\r\n" + doc, kShakeGatewayTimeout, "kept"},
        {"POST /kestrova_interface HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + doc, kShakeRequest,
         doc},
        {"HTTP/1.1 200 OK\r\n\r\n" + doc, kShakeReply, doc},
        {"HTTP/1.1 200 OK\r\n\r\nno document", kShakeReply, "kept"},
        // The declaration must begin a line.
        {"HTTP/1.1 200 OK\r\n\r\n  <?xml version=\"1.0\"?><a/>", kShakeReply, "kept"},
        {"GET / HTTP/1.1\r\n\r\n" + doc, kShakeNoPacket, "kept"},
        {"", kShakeNoPacket, "kept"},
        // Only the first line names the kind.
        {"hello\nHTTP/1.1 200 OK\n" + doc, kShakeNoPacket, "kept"},
    };
    for (const auto& c : cases) {
        // The marker shows whether demuxSTFPacket wrote to the string. A reply without a document
        // still returns its kind and leaves the string alone, so the kind does not prove that a
        // document was found.
        std::string xml = "kept";
        EXPECT_EQ(PacketTransforSTF::demuxSTFPacket(c.packet, &xml), c.kind) << c.packet;
        EXPECT_EQ(xml, c.xml) << c.packet;
    }
}

TEST(PacketTransforSTFP, ReadsFileRequests) {
    // In want, a range of -1 to -1 means that the request had no Range line. The finish parameter
    // may stand between the others, and an unknown one such as x is ignored.
    struct Case {
        std::string packet;
        STFPPacketInfo want;
    } cases[] = {
        {"GET /f?dev_id=a&session_id=b&file_id=c&x HTTP/1.1\r\nRange: 5-9\r\n\r\n",
         {"a", "b", "c", 0, 5, 9}},
        {"GET /f?dev_id=a&session_id=b&finish=1&file_id=c HTTP/1.1\r\n\r\n",
         {"a", "b", "c", 1, -1, -1}},
        {"GET /f HTTP/1.1\r\n\r\n", {"", "", "", 0, -1, -1}},
        // Ids are cut to their 19-byte fields.
        {"GET /f?dev_id=" + std::string(40, 'd') + "&session_id=s&file_id=f&\r\n\r\n",
         {std::string(19, 'd'), "s", "f", 0, -1, -1}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<STFPPacketInfo> info;
        ASSERT_EQ(PacketTransforSTFP::demuxSTFPPacket(c.packet, nullptr, &info), kShakeFileGet);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dev_id, c.want.dev_id) << c.packet;
        EXPECT_EQ(info->session_id, c.want.session_id) << c.packet;
        EXPECT_EQ(info->file_id, c.want.file_id) << c.packet;
        EXPECT_EQ(info->finish, c.want.finish) << c.packet;
        EXPECT_EQ(info->range_begin, c.want.range_begin) << c.packet;
        EXPECT_EQ(info->range_end, c.want.range_end) << c.packet;
    }
    std::unique_ptr<STFPPacketInfo> info;
    // The word GET later in the line does not make this a file request. The status line wins, and
    // no info is created.
    EXPECT_EQ(PacketTransforSTFP::demuxSTFPPacket("HTTP/1.1 400 Bad Request GET", nullptr, &info),
              kShakeBadRequest);
    EXPECT_FALSE(info);
}

TEST(PacketTransforSTFP, WritesRequestsAndDataHeads) {
    std::string packet;
    // The result is the packet's length: 4 for "GET ", 4 for the path, 9 for " HTTP/1.1" and 4 for
    // the two line ends.
    EXPECT_EQ(PacketTransforSTFP::muxSTFPGETPacket(&packet, "/f?x"), 21);
    EXPECT_EQ(packet, "GET /f?x HTTP/1.1\r\n\r\n");
    // The four arguments all go into the Cookie line. The range and the content length are not
    // passed in; they belong to the fixed text, where 10-20 counts both ends and so gives 11
    // bytes.
    int length = PacketTransforSTFP::muxSTFPDataPacket(&packet, "d", "s", "f", "h");
    EXPECT_EQ(length, static_cast<int>(packet.size()));
    EXPECT_EQ(packet,
              "HTTP/1.1 200 OK\r\nDate: date\r\nCookie: dev_id=d;session_id=s;file_id=f;"
              "range_hash=h\r\nContent-Type: application/octet-stream\r\n"
              "Range: bytes 10-20/200\r\nContent-Length: 11\r\n\r\n");
}

TEST(TpShakePacketSplitter, GivesTheSamePacketsWhereverTheStreamIsCut) {
    // The empty packet and the one with line ends show that nothing but a NUL ends a packet.
    const std::vector<std::string> packets = {"first packet", "", "x", "third\r\n\r\n<doc/>"};
    std::string stream;
    for (const auto& packet : packets) {
        stream += packet;
        stream.push_back('\0');
    }
    // Every single cut, and the stream one byte at a time.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        TpShakePacketSplitter splitter(64);
        ASSERT_TRUE(splitter.append(std::string_view(stream).substr(0, cut)));
        // With a cut at the very end this piece is empty, which append must accept.
        ASSERT_TRUE(splitter.append(std::string_view(stream).substr(cut)));
        std::vector<std::string> got;
        // The loop ends when there is no packet, not when one is empty: an optional holding ""
        // still counts as true.
        while (auto packet = splitter.next()) {
            got.push_back(*packet);
        }
        EXPECT_EQ(got, packets) << "cut at " << cut;
        EXPECT_EQ(splitter.pending(), 0u);
    }
    TpShakePacketSplitter bytewise(64);
    std::vector<std::string> got;
    for (char byte : stream) {
        // The view points at the loop variable, which changes with the next byte, so the splitter
        // has to keep its own copy.
        ASSERT_TRUE(bytewise.append(std::string_view(&byte, 1)));
        while (auto packet = bytewise.next()) {
            got.push_back(*packet);
        }
    }
    EXPECT_EQ(got, packets);
}

TEST(TpShakePacketSplitter, RefusesAPacketLongerThanTheBound) {
    TpShakePacketSplitter exact(8);
    // The bound counts the packet without its NUL, so eight letters and the NUL still fit.
    EXPECT_TRUE(exact.append(std::string(8, 'a') + '\0'));
    EXPECT_EQ(exact.next(), std::string(8, 'a'));

    // Over the bound within one piece, and across pieces.
    TpShakePacketSplitter whole(8);
    // The complete packet "ok" in front does not help: one oversized packet makes the whole call
    // fail. The explicit length 3 keeps the NUL inside the string.
    EXPECT_FALSE(whole.append(std::string("ok\0", 3) + std::string(9, 'a') + '\0'));
    EXPECT_TRUE(whole.failed());

    TpShakePacketSplitter flood(8);
    EXPECT_TRUE(flood.append("aaaa"));
    EXPECT_TRUE(flood.append("aaaa"));
    // The ninth byte is refused without waiting for a NUL, so a peer that never sends one cannot
    // make the buffer grow.
    EXPECT_FALSE(flood.append("a"));
    // Failure is final. Even the NUL that would end the packet is refused, and the bytes held so
    // far are dropped.
    EXPECT_FALSE(flood.append(std::string_view("\0", 1)));
    EXPECT_EQ(flood.pending(), 0u);
}

TEST(ShakeLoggable, MasksCoordinatesAndSessionIdsWhereverTheyRecur) {
    // The session id also occurs inside the upload URL, where no attribute name marks it, and a
    // second one stands in a Cookie line without quotes.
    std::string text =
        "<Request dev_name=\"Ann\" longitude=\"116.3971252441\" latitude=\"-39.9\" "
        "accuracy=\"0.0\" peer_id=\"p\"/> <Request session_id=\"SESSION-12345\" "
        "upload_url=\"http://relay/up/SESSION-12345/x\"/> Cookie: dev_id=d;session_id=C00KIE9";
    std::string out = shakeLoggable(text);
    // Parts of the coordinates are enough to fail, so leaving the leading digits readable would
    // not pass.
    for (const char* hidden : {"116.39", "-39.9", "SESSION-12345", "C00KIE9"}) {
        EXPECT_EQ(out.find(hidden), std::string::npos) << hidden << " in " << out;
    }
    // The rest of the text must survive, so that the log stays useful.
    EXPECT_NE(out.find("dev_name=\"Ann\""), std::string::npos) << out;
    EXPECT_NE(out.find("http://relay/up/"), std::string::npos) << out;
}

}  // namespace
