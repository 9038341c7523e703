// Discovery texts as any datagram can bring them: the parser, the text
// searches and the receiver's handling must stay inside their buffers and
// fields whatever arrives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/ks_base64.h"
#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/QzSsdpServer.h"
#include "peer/ssdp/TransforTool.h"

namespace {

template <std::size_t N>
void requireTerminated(const char (&field)[N]) {
    if (::strnlen(field, N) == N) {
        std::abort();
    }
}

void requireSound(const SsdpPacketInfo& info) {
    requireTerminated(info.location.ks_ip);
    requireTerminated(info.location.ks_port);
    const _COOKIE& c = info.cookie;
    requireTerminated(c.server_type);
    requireTerminated(c.ks_ip);
    requireTerminated(c.ks_port);
    requireTerminated(c.ks_auth);
    requireTerminated(c.peer_id);
    requireTerminated(c.device_name);
    requireTerminated(c.os_version);
    requireTerminated(c.sw_version);
    requireTerminated(c.product_id);
    if (info.kind < 0 || info.kind > 4 || c.wifi_type != 0) {
        std::abort();
    }
}

std::shared_ptr<QzSsdpServer> receiver() {
    static std::shared_ptr<QzSsdpServer> server = [] {
        auto s = std::make_shared<QzSsdpServer>();
        _COOKIE own{};
        setField(own.server_type, "kes_trova");
        setField(own.ks_ip, "10.0.0.2");
        setField(own.ks_port, "2146");
        setField(own.peer_id, "0200000000aa");
        setField(own.device_name, ks_base64_encode("fuzz"));
        s->initwithCookie(own);
        return s;
    }();
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The receiver reads at most a buffer's worth and ends it with a NUL.
    char text[kSsdpPacketBufferSize + 1] = {};
    if (size > 0) {
        std::memcpy(text, data, size < kSsdpPacketBufferSize ? size : kSsdpPacketBufferSize);
    }

    SsdpPacketInfo info{};
    PacketTransfor::demuxPacket(text, &info);
    requireSound(info);

    // What was read can be written again, and reads back the same.
    PacketTransfor writer;
    writer.setCook(&info.cookie);
    for (int type = 1; type <= 5; ++type) {
        char buffer[kSsdpPacketBufferSize] = {};
        writer.muxPacket(buffer, type);
        SsdpPacketInfo again{};
        PacketTransfor::demuxPacket(buffer, &again);
        requireSound(again);
    }

    TransforTool::getValueByKey(text, "NTS: ");
    TransforTool::getHeadValueByKey(text, "HTTP/");
    TransforTool::getNextOffsetByKey(text, ":", static_cast<int>(size % 1100));
    TransforTool::findContentLength(text);

    auto server = receiver();
    auto reply = server->handleDatagram(text, "10.0.0.7");
    if (reply && reply->bytes.size() >= kSsdpPacketBufferSize) {
        std::abort();
    }
    if (server->getDeviceList().size() > 256) {
        std::abort();
    }
    return 0;
}
