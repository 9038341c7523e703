#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Packets on the relay connection: HTTP-like texts, each sent followed by
// one NUL byte.

// Packet kinds and status numbers that the readers return.
enum TpShakePacketKind : int {
    kShakeNoPacket = 0,
    kShakeRequest = 21,
    kShakeReply = 22,
    kShakeFileGet = 33,
    kShakeBadRequest = 400,
    kShakeGatewayTimeout = 504,
};

// Command packets: a head and the document, unchanged.
class PacketTransforSTF {
public:
    PacketTransforSTF() = delete;

    // 1 without writing when packet or xml is missing or the kind is neither
    // 21 nor 22; else the packet is written and 0 returned.
    static int muxSTFPacket(std::string* packet, const std::string* xml, int type);
    static int muxSTFReqPacket(std::string* packet, const std::string* xml);
    static int muxSTFResqPacket(std::string* packet, const std::string* xml);

    // 400, 504, 21, 22 or 0 by the first line. For 21 and 22 the document
    // (from a line starting "<?xml version" to the end) goes to *xml; without
    // such a line *xml is left as it was.
    static int demuxSTFPacket(std::string_view packet, std::string* xml);
    static void demuxSTFReqPacket(std::string_view packet, std::string* xml);
    static void demuxSTFResqPacket(std::string_view packet, std::string* xml);
};

// A received file request. Ids are cut to 19 bytes; a range end of -1
// means none.
struct STFPPacketInfo {
    std::string dev_id;
    std::string session_id;
    std::string file_id;
    int finish = 0;
    int range_begin = -1;
    int range_end = -1;
};

// File packets: requests for file data and the head of a data reply.
class PacketTransforSTFP {
public:
    PacketTransforSTFP() = delete;

    // "GET <url> HTTP/1.1" and a blank line; the packet's length.
    static int muxSTFPGETPacket(std::string* packet, std::string_view url);
    // The data reply head; its length.
    static int muxSTFPDataPacket(std::string* packet, std::string_view devId,
                                 std::string_view sessionId, std::string_view fileId,
                                 std::string_view rangeHash);
    static int muxSTFPPacket(std::string* /*packet*/, const std::string* /*xml*/, int /*type*/) {
        return 0;
    }
    // 400, 504, 33 (with a new record in *info) or 0.
    static int demuxSTFPPacket(std::string_view packet, std::string* unused,
                               std::unique_ptr<STFPPacketInfo>* info);
    static std::unique_ptr<STFPPacketInfo> demuxSTFPPGETPacket(std::string_view packet);
};

// Splits a byte stream into NUL-terminated packets without holding more
// than a bound: a packet longer than the bound is an error.
class TpShakePacketSplitter {
public:
    explicit TpShakePacketSplitter(std::size_t maxPacket) : mMax(maxPacket) {}

    // Appends received bytes; false when the unfinished packet has grown
    // past the bound (the splitter then stays failed).
    bool append(std::string_view bytes);
    // The oldest complete packet, without its NUL.
    std::optional<std::string> next();
    bool failed() const { return mFailed; }
    // Bytes of a packet still waiting for its NUL.
    std::size_t pending() const { return mCurrent.size(); }

private:
    std::size_t mMax;
    std::string mCurrent;
    std::deque<std::string> mReady;
    bool mFailed = false;
};
