/*
 * Checks the discovery texts in both directions: a host record is turned into five kinds of
 * packet, and packets are read back into a kind, a code, an address and a record. The
 * byte-for-byte test fixes what goes out; the later ones feed those same texts, and hand-made ones
 * with missing, overlong or misplaced values, to the static parser. A writer needs its record from
 * setCook before muxPacket can give the expected texts. The last test checks the search and length
 * helpers by themselves, against offsets counted by hand.
 */
#include "peer/ssdp/PacketTransfor.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/ks_base64.h"
#include "peer/ssdp/TransforTool.h"

namespace {

// The record starts zeroed and each test gets its own copy, so one test may change a field, such
// as wifi_type, without touching the others.
_COOKIE hostRecord() {
    _COOKIE c{};
    setField(c.server_type, "kes_trova");
    setField(c.ks_ip, "192.168.1.20");
    setField(c.ks_port, "2146");
    setField(c.ks_auth, "1");
    setField(c.peer_id, "001a2b3c4d5e");
    // Already base64, as the record holds it: the writer puts it into the text unchanged, and only
    // the parser turns it back into "Ann".
    setField(c.device_name, "QW5u");  // "Ann"
    setField(c.os_version, "6.1.0");
    setField(c.sw_version, "1.0");
    setField(c.product_id, "99");  // never written: the texts say 25
    c.wifi_type = 0;
    return c;
}

const std::string kLocation = "LOCATION: http://192.168.1.20:2146/qz_server_info\r\n";
// The spacing is part of what is compared: a space follows each semicolon except the one before
// product_id.
const std::string kServerDesc =
    "SERVER-DESC: server_type=kes_trova; ip=192.168.1.20; ks_port=2146; ks_auth=1; "
    "peer_id=001a2b3c4d5e; device_name=QW5u; os_version=6.1.0; sw_version=1.0;product_id=25;\r\n";

// Returns the text up to its first zero byte. A failed write is reported with EXPECT, since ASSERT
// cannot be used in a function that returns a value; the caller then compares whatever the buffer
// holds.
std::string written(const PacketTransfor& writer, int type) {
    char buffer[kSsdpPacketBufferSize] = {};
    EXPECT_EQ(writer.muxPacket(buffer, type), 0);
    return buffer;
}

// The result starts zeroed, so a field the text does not give reads as empty and not as leftover
// memory.
SsdpPacketInfo parsed(const std::string& text) {
    SsdpPacketInfo info{};
    EXPECT_EQ(PacketTransfor::demuxPacket(text.c_str(), &info), 0);
    return info;
}

std::string desc(const std::string& fields) {
    return "SERVER-DESC: " + fields + "\r\n";
}

}  // namespace

TEST(PacketTransforTest, EveryTextByteForByte) {
    PacketTransfor writer;
    _COOKIE record = hostRecord();
    ASSERT_EQ(writer.setCook(&record), 0);
    struct Case {
        int type;
        std::string text;
    };
    // Type 3, the search, is the one text without a SERVER-DESC line. Type 4, the reply, has no
    // NTS line and ends in two blank lines where the others end in one.
    const Case cases[] = {
        {1, "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n" +
                kLocation + "NTS: alive\r\nST: qzwx_share:1\r\n" + kServerDesc + "\r\n"},
        {2, "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\n" + kLocation +
                "NTS: byebye\r\nST: qzwx_share:1\r\n" + kServerDesc + "\r\n"},
        {3,
         "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
         "ST: qzwx_share:1\r\n" +
             kLocation + "\r\n"},
        {4, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=180\r\n" + kLocation + kServerDesc +
                "ST: qzwx_share:1\r\n\r\n\r\n"},
        {5, "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\n" + kLocation +
                "NTS: state_update\r\nST: qzwx_share:1\r\n" + kServerDesc + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(writer, c.type), c.text) << "type " << c.type;
    }
    // The named writers must give the same bytes as types 1 and 4. The buffer is not cleared
    // between the two calls and the second text is the shorter, so the last comparison also needs
    // that writer to end its own text.
    char buffer[kSsdpPacketBufferSize] = {};
    writer.muxSSDPOnlinePacket(buffer);
    EXPECT_EQ(std::string(buffer), cases[0].text);
    writer.muxSSDPResponsePacket(buffer);
    EXPECT_EQ(std::string(buffer), cases[3].text);
}

TEST(PacketTransforTest, UnknownTypesAndMissingBuffersWriteNothing) {
    PacketTransfor writer;
    _COOKIE record = hostRecord();
    writer.setCook(&record);
    // 0 and 6 stand just outside the valid range of 1 to 5.
    for (int type : {0, 6, -1}) {
        char buffer[kSsdpPacketBufferSize] = {};
        EXPECT_EQ(writer.muxPacket(buffer, type), 1);
        // Compares the whole buffer by length, not just up to the first zero byte, so a stray
        // write further in would show as well.
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    }
    EXPECT_EQ(writer.muxPacket(nullptr, 1), 1);
    EXPECT_EQ(writer.muxSSDPOfflinePacket(nullptr), 1);
    EXPECT_EQ(writer.setCook(nullptr), 1);
    EXPECT_EQ(PacketTransfor::demuxPacket("NTS: alive\r\n", nullptr), 1);
}

TEST(PacketTransforTest, RecordsKeepTheirLayoutAndCopiesLeaveOutTheProductId) {
    PacketTransfor writer;
    const _COOKIE zero{};
    EXPECT_EQ(std::memcmp(&writer.cookie(), &zero, sizeof(_COOKIE)), 0);
    _COOKIE record = hostRecord();
    record.wifi_type = 1;
    writer.setCook(&record);
    EXPECT_EQ(fieldText(writer.cookie().peer_id), "001a2b3c4d5e");
    // The source record holds "99" here; setCook copies the other fields checked but leaves this
    // one empty.
    EXPECT_EQ(fieldText(writer.cookie().product_id), "");
    EXPECT_EQ(writer.cookie().wifi_type, 1);

    writer.upDataDevName("Qm9i");
    EXPECT_EQ(fieldText(writer.cookie().device_name), "Qm9i");
    // 100 characters go in and 59 stay, the most the field gives back.
    writer.upDataDevName(std::string(100, 'x').c_str());
    EXPECT_EQ(fieldText(writer.cookie().device_name), std::string(59, 'x'));

    _REVCOOKIE reply{};
    setField(reply.ks_ip, "10.0.0.9");
    setField(reply.ks_port, "2012");
    writer.setRevCookie(reply);
    EXPECT_EQ(fieldText(writer.revcookie().ks_ip), "10.0.0.9");
    EXPECT_EQ(fieldText(writer.revcookie().ks_port), "2012");

    // The host record travels by its raw bytes: the int sits at 168.
    unsigned char bytes[sizeof(_COOKIE)];
    std::memcpy(bytes, &record, sizeof bytes);
    // The low byte comes first, so the value 1 shows at 168 and the next three bytes are 0. This
    // holds on a little-endian machine.
    EXPECT_EQ(bytes[168], 1);
    EXPECT_EQ(bytes[169] | bytes[170] | bytes[171], 0);
}

TEST(PacketTransforTest, KindsOfTheTextsThisSystemWrites) {
    PacketTransfor writer;
    _COOKIE record = hostRecord();
    writer.setCook(&record);
    struct Case {
        int type;
        std::int32_t kind;
        std::int32_t code;
        bool hasHost;
    };
    // The type written and the code read are separate numbers: type 5 reads back as code 4, and
    // type 4, having no NTS line, as a reply with code 0.
    const Case cases[] = {
        {1, SsdpKindAlive, 1, true}, {2, SsdpKindByebye, 2, true}, {3, SsdpKindDiscover, 3, false},
        {4, SsdpKindReply, 0, true}, {5, SsdpKindUpdate, 4, true},
    };
    for (const Case& c : cases) {
        SsdpPacketInfo info = parsed(written(writer, c.type));
        EXPECT_EQ(info.kind, c.kind) << c.type;
        EXPECT_EQ(info.code, c.code) << c.type;
        EXPECT_EQ(fieldText(info.location.ks_ip), "192.168.1.20") << c.type;
        EXPECT_EQ(fieldText(info.location.ks_port), "2146") << c.type;
        // A search says nothing about its sender but the LOCATION, so its record must stay zero to
        // the last byte.
        if (c.hasHost) {
            const _COOKIE& h = info.cookie;
            EXPECT_EQ(fieldText(h.server_type), "kes_trova");
            EXPECT_EQ(fieldText(h.ks_ip), "192.168.1.20");
            EXPECT_EQ(fieldText(h.ks_port), "2146");
            EXPECT_EQ(fieldText(h.ks_auth), "1");
            EXPECT_EQ(fieldText(h.peer_id), "001a2b3c4d5e");
            EXPECT_EQ(fieldText(h.device_name), "Ann");
            EXPECT_EQ(fieldText(h.os_version), "6.1.0");
            EXPECT_EQ(fieldText(h.sw_version), "1.0");
            // Comes from the text, not from the record, which held "99".
            EXPECT_EQ(fieldText(h.product_id), "25");
            EXPECT_EQ(h.wifi_type, 0);
        } else {
            const _COOKIE zero{};
            EXPECT_EQ(std::memcmp(&info.cookie, &zero, sizeof(_COOKIE)), 0) << c.type;
        }
    }
}

TEST(PacketTransforTest, ParsingQuirksPeersRelyOn) {
    // A value that begins with none of the words reads as alive.
    EXPECT_EQ(parsed("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n").kind, SsdpKindAlive);
    // The code tells this fallback from a real "alive", which gives 1.
    EXPECT_EQ(parsed("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n").code, 0);
    // Only the word's own length counts.
    EXPECT_EQ(parsed("NTS: byebyeXYZ\r\n").kind, SsdpKindByebye);
    // A key counts only at the start of a line.
    EXPECT_EQ(parsed("X-NTS: byebye\r\n").kind, SsdpKindReply);

    // A missing key leaves its field empty, the others are read.
    SsdpPacketInfo info = parsed(desc("peer_id=abc; ks_port=2146; sw_version=2;product_id=24;"));
    EXPECT_EQ(fieldText(info.cookie.os_version), "");
    EXPECT_EQ(fieldText(info.cookie.peer_id), "abc");
    EXPECT_EQ(fieldText(info.cookie.sw_version), "2");
    EXPECT_EQ(fieldText(info.cookie.product_id), "24");

    // The first occurrence of a key wins, also inside another value.
    info = parsed(desc("server_type=ship=7; ip=10.0.0.2;"));
    // "ip=" is first found inside "ship=7", so the value is "7" and the real address after it is
    // not reached.
    EXPECT_EQ(fieldText(info.cookie.ks_ip), "7");

    // A LOCATION without a colon: no IP, the port read from the start.
    info = parsed("LOCATION: http://2146/qz_server_info\r\n");
    EXPECT_EQ(fieldText(info.location.ks_ip), "");
    EXPECT_EQ(fieldText(info.location.ks_port), "2146");
}

TEST(PacketTransforTest, DeviceNamesTravelAsBase64OfUtf8) {
    // The names cover plain ASCII, multi-byte characters, an empty value, and "a+/b", whose base64
    // ends in "==": the value has to run to the semicolon and not stop at an equals sign.
    const std::string names[] = {"Ann", "Zoë 李雷的手机", "", "a+/b"};
    for (const std::string& name : names) {
        std::string text = desc("peer_id=p1; device_name=" + ks_base64_encode(name) + ";");
        EXPECT_EQ(fieldText(parsed(text).cookie.device_name), name);
    }
}

// A datagram can hold anything: no value may spill out of its field, and no
// search may run past the end of its line.
TEST(PacketTransforTest, ValuesStayInsideTheirFieldsAndLines) {
    const std::string longId(25, 'a');
    // Each value here is longer than its field, and the keys stand in another order than the
    // writer's, so every field is found by its key and not by its place.
    SsdpPacketInfo info =
        parsed(desc("peer_id=" + longId +
                    "; ip=1234567890.1234567; ks_port=123456789;"
                    " os_version=" +
                    std::string(40, 'o') + "; server_type=" + std::string(30, 's') +
                    "; ks_auth=12345; sw_version=" + std::string(12, 'v') +
                    ";product_id=" + std::string(12, '9') + ";"));
    // Identity values that do not fit are left out, never read shortened.
    EXPECT_EQ(fieldText(info.cookie.peer_id), "");
    EXPECT_EQ(fieldText(info.cookie.ks_ip), "");
    EXPECT_EQ(fieldText(info.cookie.ks_port), "");
    // Free texts are cut to their width.
    EXPECT_EQ(fieldText(info.cookie.os_version), std::string(19, 'o'));
    EXPECT_EQ(fieldText(info.cookie.server_type), std::string(19, 's'));
    // "12345" keeps its first three characters.
    EXPECT_EQ(fieldText(info.cookie.ks_auth), "123");
    EXPECT_EQ(fieldText(info.cookie.sw_version), std::string(9, 'v'));
    EXPECT_EQ(fieldText(info.cookie.product_id), std::string(9, '9'));

    // A 19-character id still fits.
    info = parsed(desc("peer_id=" + std::string(19, 'b') + ";"));
    // The limit seen from inside: 19 characters are kept, where the 25 above left the field empty.
    EXPECT_EQ(fieldText(info.cookie.peer_id), std::string(19, 'b'));

    // A long name is cut to 59 bytes without splitting a character.
    std::string name;
    for (int i = 0; i < 30; ++i)
        name += "李";  // 90 bytes
    info = parsed(desc("device_name=" + ks_base64_encode(name) + ";"));
    // 59 bytes hold 19 characters of three bytes, 57 in all, and two bytes of the next, which are
    // dropped. The base64 is 120 characters long, so the limit applies to the decoded name, not to
    // the encoded one.
    EXPECT_EQ(fieldText(info.cookie.device_name), name.substr(0, 57));

    // The LOCATION's address and port end at their line.
    info = parsed("LOCATION: http://10.0.0.1\r\nHOST: x:y/z\r\n");
    // The only colon and slash after the address are on the HOST line, where they must not count.
    EXPECT_EQ(fieldText(info.location.ks_ip), "");
    EXPECT_EQ(fieldText(info.location.ks_port), "");
    info = parsed("LOCATION: http://10.0.0.1:80\r\nX: /\r\n");
    // The colon is on the line, so the address is read; the slash that would end the port is on
    // the next line, so the port stays empty.
    EXPECT_EQ(fieldText(info.location.ks_ip), "10.0.0.1");
    EXPECT_EQ(fieldText(info.location.ks_port), "");
    info = parsed("LOCATION: http://" + std::string(20, '1') + ":1/\r\n");
    EXPECT_EQ(fieldText(info.location.ks_ip), "");

    // A value's ";" and "=" must stand on the SERVER-DESC line.
    info = parsed("SERVER-DESC: peer_id=abc\r\nST: x;\r\n");
    // The semicolon after "x" belongs to the ST line and cannot end this value.
    EXPECT_EQ(fieldText(info.cookie.peer_id), "");
    info = parsed("SERVER-DESC: peer_id\r\n=abc;\r\n");
    EXPECT_EQ(fieldText(info.cookie.peer_id), "");
    info = parsed("SERVER-DESC: ks_auth=1;\r\nNTS: alive\r\npeer_id=zz;\r\n");
    EXPECT_EQ(fieldText(info.cookie.peer_id), "");
    // Lines may come in any order: NTS is still found after SERVER-DESC.
    EXPECT_EQ(info.kind, SsdpKindAlive);
}

TEST(TransforToolTest, Searches) {
    // The calls run while the table is built; the loop only compares, and "what" names the row
    // that fails.
    struct Case {
        const char* what;
        int got;
        int expected;
    };
    const char* text = "NOTIFY * HTTP/1.1\r\nNTS: alive\r\nX-NTS: no\r\n";
    // Key searches return the offset just past the key: the first line takes 19 characters and
    // "NTS: " five, giving 24. The "next" search returns where the key itself begins, so "bc" in
    // "abcabc" is at 1. A failed search gives -1, but a missing content length gives 0, the same
    // as a length of zero. In the last row, 10 + 0 + 4 = 14 has two digits, and adding them gives
    // 16.
    const Case cases[] = {
        {"key at a line start", TransforTool::getValueByKey(text, "NTS: "), 24},
        {"key at the text start", TransforTool::getValueByKey(text, "NOTIFY"), 6},
        {"key only inside a line", TransforTool::getValueByKey(text, "-NTS"), -1},
        {"empty key", TransforTool::getValueByKey(text, ""), -1},
        {"missing text", TransforTool::getValueByKey(nullptr, "NTS"), -1},
        {"missing key", TransforTool::getValueByKey(text, nullptr), -1},
        {"head: key within the first line", TransforTool::getHeadValueByKey(text, "HTTP/"), 14},
        {"head: key on a later line", TransforTool::getHeadValueByKey(text, "alive"), -1},
        {"head: empty key", TransforTool::getHeadValueByKey(text, ""), -1},
        {"next: first occurrence", TransforTool::getNextOffsetByKey("abcabc", "bc", 0), 1},
        {"next: from an offset", TransforTool::getNextOffsetByKey("abcabc", "bc", 2), 4},
        {"next: none after the offset", TransforTool::getNextOffsetByKey("abcabc", "bc", 5), -1},
        {"next: offset at the end", TransforTool::getNextOffsetByKey("abcabc", "bc", 6), -1},
        {"next: offset past the end", TransforTool::getNextOffsetByKey("abcabc", "bc", 99), -1},
        {"next: negative offset", TransforTool::getNextOffsetByKey("abcabc", "bc", -1), -1},
        {"content length",
         TransforTool::findContentLength("POST / HTTP/1.1\r\nContent-Length: 1234\r\n\r\n"), 1234},
        {"no content length", TransforTool::findContentLength("POST / HTTP/1.1\r\n\r\n"), 0},
        {"digits of 0", TransforTool::medianOfInteger(0), 1},
        {"digits of -9", TransforTool::medianOfInteger(-9), 1},
        {"digits of 10", TransforTool::medianOfInteger(10), 2},
        {"digits of -100", TransforTool::medianOfInteger(-100), 3},
        {"digits of the lowest int", TransforTool::medianOfInteger(INT32_MIN), 10},
        // 90 + 5 + 4 = 99, two digits: 101 has three, so one more.
        {"length that gains a digit", TransforTool::calcContentLength(90, "12345"), 102},
        {"length that keeps its digits", TransforTool::calcContentLength(10, ""), 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}
