/*
 * Builds and reads the HTTP-like texts of the relay connection. For reading, TpShakePacketSplitter
 * cuts received bytes at each NUL, which gives the whole texts that the demux functions expect.
 * These go by the first line: error statuses are tested first, then the known request, reply or
 * GET line. The mux functions put a head before a document, or write a bare head for file traffic;
 * none of them appends the NUL that ends a packet on the wire. Only the splitter keeps state
 * between calls.
 */
#include "peer/wlan/TpShakePackets.h"

#include <cstdlib>

#include "peer/processor/TextNumbers.h"
#include "peer/ssdp/TransforTool.h"
#include "platform/TextUtil.h"

namespace {

constexpr std::string_view kRequestLine = "POST /kestrova_interface HTTP/1.1";

std::string_view firstLine(std::string_view packet) {
    // Without a line feed find gives npos and the whole packet counts as the line. A "\r" before
    // the feed stays in it.
    return packet.substr(0, packet.find('\n'));
}

bool firstLineHas(std::string_view packet, std::string_view key) {
    return firstLine(packet).find(key) != std::string_view::npos;
}

// Status packets are recognised before anything else.
int statusOf(std::string_view packet) {
    if (firstLineHas(packet, "400 Bad Request")) {
        return kShakeBadRequest;
    }
    if (firstLineHas(packet, "504 Gateway Timeout")) {
        return kShakeGatewayTimeout;
    }
    return kShakeNoPacket;
}

// Looks for the document line by line, so a declaration in the middle of a line does not count.
// All that follows it is taken, whatever Content-Length says.
void document(std::string_view packet, std::string* xml) {
    constexpr std::string_view kDeclaration = "<?xml version";
    std::size_t line = 0;
    while (line < packet.size()) {
        if (packet.substr(line, kDeclaration.size()) == kDeclaration) {
            if (xml != nullptr) {
                xml->assign(packet.substr(line));
            }
            return;
        }
        // Jumps to the start of the next line; a feed as the last byte makes line equal to the
        // size and ends the loop.
        std::size_t feed = packet.find('\n', line);
        if (feed == std::string_view::npos) {
            return;
        }
        line = feed + 1;
    }
}

// The text after key in the first line, up to the next end (or the line's
// end), cut to a 20-byte field.
std::string firstLineValue(std::string_view line, std::string_view key, std::string_view end) {
    // For key "session_id=" and end "&", the line "GET /f?dev_id=A&session_id=B&file_id=7
    // HTTP/1.1" gives "B". A missing key gives an empty text, the same as an empty value.
    std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    std::string_view rest = line.substr(at + key.size());
    rest = rest.substr(0, rest.find(end));
    // 19 bytes and the terminating NUL make up the 20.
    return std::string(platform::cutUtf8(rest, 19));
}

}  // namespace

int PacketTransforSTF::muxSTFPacket(std::string* packet, const std::string* xml, int type) {
    if (packet == nullptr || xml == nullptr) {
        return 1;
    }
    if (type == kShakeRequest) {
        return muxSTFReqPacket(packet, xml);
    }
    if (type == kShakeReply) {
        return muxSTFResqPacket(packet, xml);
    }
    return 1;
}

// Content-Length is the document's size in bytes. The whole text is built before it is assigned,
// so packet and xml may be the same string. Success is 0 here, while the file packet writers
// return a length and use 0 for failure.
int PacketTransforSTF::muxSTFReqPacket(std::string* packet, const std::string* xml) {
    if (packet == nullptr || xml == nullptr) {
        return 1;
    }
    *packet = std::string(kRequestLine) +
              "\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Connection: Keep-Alive\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: gzip\r\n"
              "Content-Encoding: gzip\r\n"
              "User-Agent: Mozilla/4.0\r\n"
              "Host: host\r\n"
              "Content-Length: " +
              std::to_string(xml->size()) + "\r\n\r\n" + *xml;
    return 0;
}

int PacketTransforSTF::muxSTFResqPacket(std::string* packet, const std::string* xml) {
    if (packet == nullptr || xml == nullptr) {
        return 1;
    }
    *packet =
        "HTTP/1.1 200 OK\r\n"
        "Date: date\r\n"
        "Server: xxx\r\n"
        "Accept: */*\r\n"
        "Content-Encoding: gzip\r\n"
        "Content-Length: " +
        std::to_string(xml->size()) +
        "\r\n"
        "Connection: Keep-Alive\r\n"
        "\r\n" +
        *xml;
    return 0;
}

// The kind comes from the first line alone: 21 or 22 does not tell that a document was found. A
// caller who reuses *xml must clear it first to notice that.
int PacketTransforSTF::demuxSTFPacket(std::string_view packet, std::string* xml) {
    if (int status = statusOf(packet); status != kShakeNoPacket) {
        return status;
    }
    if (firstLineHas(packet, kRequestLine)) {
        demuxSTFReqPacket(packet, xml);
        return kShakeRequest;
    }
    if (firstLineHas(packet, "HTTP/1.1 200 OK")) {
        demuxSTFResqPacket(packet, xml);
        return kShakeReply;
    }
    return kShakeNoPacket;
}

void PacketTransforSTF::demuxSTFReqPacket(std::string_view packet, std::string* xml) {
    document(packet, xml);
}

void PacketTransforSTF::demuxSTFResqPacket(std::string_view packet, std::string* xml) {
    document(packet, xml);
}

// An empty url still gives 17 bytes, so a result of 0 can only mean a missing packet.
int PacketTransforSTFP::muxSTFPGETPacket(std::string* packet, std::string_view url) {
    if (packet == nullptr) {
        return 0;
    }
    *packet = "GET " + std::string(url) + " HTTP/1.1\r\n\r\n";
    return static_cast<int>(packet->size());
}

int PacketTransforSTFP::muxSTFPDataPacket(std::string* packet, std::string_view devId,
                                          std::string_view sessionId, std::string_view fileId,
                                          std::string_view rangeHash) {
    if (packet == nullptr) {
        return 0;
    }
    *packet =
        "HTTP/1.1 200 OK\r\n"
        "Date: date\r\n"
        "Cookie: dev_id=" +
        std::string(devId) + ";session_id=" + std::string(sessionId) +
        ";file_id=" + std::string(fileId) + ";range_hash=" + std::string(rangeHash) +
        "\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Range: bytes 10-20/200\r\n"
        "Content-Length: 11\r\n"
        "\r\n";
    return static_cast<int>(packet->size());
}

int PacketTransforSTFP::demuxSTFPPacket(std::string_view packet, std::string* /*unused*/,
                                        std::unique_ptr<STFPPacketInfo>* info) {
    if (int status = statusOf(packet); status != kShakeNoPacket) {
        return status;
    }
    // The request is parsed even when info is missing. With any result other than 33, *info keeps
    // its earlier record.
    if (firstLineHas(packet, "GET")) {
        auto parsed = demuxSTFPPGETPacket(packet);
        if (info != nullptr) {
            *info = std::move(parsed);
        }
        return kShakeFileGet;
    }
    return kShakeNoPacket;
}

std::unique_ptr<STFPPacketInfo> PacketTransforSTFP::demuxSTFPPGETPacket(std::string_view packet) {
    auto info = std::make_unique<STFPPacketInfo>();
    std::string_view line = firstLine(packet);
    info->dev_id = firstLineValue(line, "dev_id=", "&");
    info->session_id = firstLineValue(line, "session_id=", "&");
    // Must be known before file_id is read, because it decides where that value ends.
    info->finish = line.find("finish=1") != std::string_view::npos ? 1 : 0;
    // With finish=1 the id runs up to " HTTP", as the last parameter of the line:
    // "&finish=1&file_id=7 HTTP/1.1" gives "7". Otherwise the next "&" ends it.
    info->file_id = firstLineValue(line, "file_id=", info->finish == 1 ? " HTTP" : "&");
    // "Range: B-E" at the start of a line.
    std::string text(packet);
    // The copy above supplies the terminating NUL that a string_view does not promise.
    int at = TransforTool::getValueByKey(text.c_str(), "Range: ");
    if (at >= 0) {
        std::string_view range(text.c_str() + at);
        range = range.substr(0, range.find('\n'));
        // "100-199" splits into 100 and 199. Without a Range line or a dash both ends stay -1.
        std::size_t dash = range.find('-');
        if (dash != std::string_view::npos) {
            info->range_begin = intValueOfText(range.substr(0, dash));
            info->range_end = intValueOfText(range.substr(dash + 1));
        }
    }
    return info;
}

// With "x" pending, the bytes "ab", NUL, "cd" queue the packet "xab" and leave "cd" pending. Two
// NULs in a row queue an empty packet.
bool TpShakePacketSplitter::append(std::string_view bytes) {
    if (mFailed) {
        return false;
    }
    while (!bytes.empty()) {
        std::size_t nul = bytes.find('\0');
        std::string_view piece = bytes.substr(0, nul);
        // Checked before the copy, so mCurrent never exceeds mMax; a packet of exactly mMax bytes
        // passes, as its NUL is not counted. Failure drops the unfinished packet, but those
        // already queued can still be fetched with next().
        if (mCurrent.size() + piece.size() > mMax) {
            mFailed = true;
            mCurrent.clear();
            return false;
        }
        mCurrent.append(piece);
        if (nul == std::string_view::npos) {
            break;
        }
        mReady.push_back(std::move(mCurrent));
        // A moved-from string has no promised content, so it is emptied before the next packet
        // starts.
        mCurrent.clear();
        bytes.remove_prefix(nul + 1);
    }
    return true;
}

// Packets leave in the order they arrived. An empty packet is returned as an empty string, which
// differs from nullopt for none.
std::optional<std::string> TpShakePacketSplitter::next() {
    if (mReady.empty()) {
        return std::nullopt;
    }
    std::string packet = std::move(mReady.front());
    mReady.pop_front();
    return packet;
}
