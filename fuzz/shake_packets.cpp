// The pairing relay's byte stream, as a hostile relay may send it: split into
// NUL-framed packets, each read as a command packet, a file request and a
// command document, and acted on by a pairing action with a queue.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "peer/TpPeer.h"
#include "peer/wlan/ShakeSocket.h"
#include "peer/wlan/TpSTFPAction.h"
#include "peer/wlan/TpShakeDocuments.h"
#include "peer/wlan/TpShakePackets.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

// Feeds the input to a packet splitter piece by piece and drains every finished packet before the
// next piece goes in. Each packet passes through the parsers, whose results are checked against
// length bounds, and then to the action. The splitter is new for each input, but the action and
// its queue are static and carry their state from one input to the next. A broken bound aborts the
// process.
constexpr std::size_t kMaxPacket = 2048;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkRecord(const TpShakeRecord& record) {
    std::visit(
        [](const auto& info) {
            using Info = std::decay_t<decltype(info)>;
            // The empty alternative has no fields, so this must be a compile-time branch: the
            // checks inside would not compile for it. The same holds for the nested branches,
            // which read fields particular to one record type.
            if constexpr (!std::is_same_v<Info, std::monostate>) {
                check(info.seq.size() < 20);
                if constexpr (std::is_same_v<Info, MAResqInfo>) {
                    check(info.message.size() < 40 && info.dev_id.size() < 40);
                    for (const auto& device : info.devices) {
                        check(device && device->getdev_id().size() < 40);
                    }
                }
                if constexpr (std::is_same_v<Info, RSSReqInfo>) {
                    check(info.session_id.size() < 30 && info.upload_url.size() < 512);
                }
                if constexpr (std::is_same_v<Info, RSRReqInfo>) {
                    check(info.session_id.size() < 20);
                }
            }
        },
        record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        return true;
    }();
    (void)quiet;
    static const auto queue = std::make_shared<NSQueue>();
    // Initialised after the queue, which the lambda uses without a capture because it is static;
    // swapping the two declarations would break this.
    static const auto action = [] {
        auto peer = std::make_shared<TpPeer>();
        peer->setMPeerId("fuzz");
        auto made = TpSTFPAction::create(peer);
        made->setPacketQueue(queue);
        return made;
    }();

    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the sizes of the reads the stream arrives in.
    std::size_t step = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 97;
    TpShakePacketSplitter splitter(kMaxPacket);
    for (std::size_t at = 0; at < bytes.size() && !splitter.failed(); at += step) {
        splitter.append(bytes.substr(at, step));
        // Checked before draining, when the splitter holds the most.
        check(splitter.pending() <= kMaxPacket);
        while (auto packet = splitter.next()) {
            check(packet->size() <= kMaxPacket && packet->find('\0') == std::string::npos);
            std::string xml;
            int kind = PacketTransforSTF::demuxSTFPacket(*packet, &xml);
            TpShakeRecord record;
            // Text extracted by the packet reader is parsed if there is any, otherwise the raw
            // packet. Command 0 must go together with the empty record, and any other command with
            // a filled one.
            int command = TpXMLParser::ParseXml(xml.empty() ? *packet : xml, &record);
            check(command >= 0 && command <= 6 && (command == 0) == (record.index() == 0));
            checkRecord(record);
            std::unique_ptr<STFPPacketInfo> info;
            // The request is examined only for this kind; for other results it may be null.
            if (PacketTransforSTFP::demuxSTFPPacket(*packet, nullptr, &info) == kShakeFileGet) {
                check(info && info->dev_id.size() < 20 && info->session_id.size() < 20 &&
                      info->file_id.size() < 20);
            }
            action->ActionParsePacket(*packet);
            (void)kind;
            (void)shakeLoggable(*packet);
        }
    }
    // The queue outlives this call, so items the action left in it would otherwise pile up across
    // inputs.
    queue->clear();
    return 0;
}
