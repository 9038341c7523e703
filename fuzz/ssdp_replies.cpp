// Search replies as any datagram on the request port can bring them, taken
// and stored the way discovery keeps the peers they name: whatever arrives,
// the stored peers carry safe ids and UTF-8 texts, and their number stays
// within the setting's bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "peer/PeerIdRule.h"
#include "peer/ssdp/QzSsdpClient.h"
#include "peer/ssdp/SsdpRecords.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkText(const Text& text) {
    check(!text || platform::isUtf8(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QzSsdpClient* observer = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        return new QzSsdpClient();
    }();
    // The receiver reads at most a buffer's worth and ends it with a NUL;
    // a datagram may hold several replies' worth in pieces cut at NULs.
    char text[kSsdpPacketBufferSize + 1] = {};
    std::size_t taken = size < kSsdpPacketBufferSize ? size : kSsdpPacketBufferSize;
    if (taken > 0) {
        std::memcpy(text, data, taken);
    }
    for (std::size_t at = 0; at < taken; at += std::strlen(text + at) + 1) {
        observer->takeReply(text + at);
    }
    auto peers = observer->dictionary();
    check(peers.size() <= static_cast<std::size_t>(platform::settings()->discovery.maxPeers));
    for (const auto& [id, peer] : peers) {
        check(peer != nullptr && isSafePeerId(id) && peer->getPeerId() == id);
        checkText(peer->getDeviceName());
        checkText(peer->getIp());
        checkText(peer->getPort());
        checkText(peer->getOsVersion());
        checkText(peer->getUiVersion());
    }
    if (peers.size() > 64) {
        observer->setDictionary({});
    }
    return 0;
}
