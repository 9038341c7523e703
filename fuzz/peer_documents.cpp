// The peer command documents and host-info cookies on arbitrary bytes, as
// another device on the network may send them.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "peer/PeerFileName.h"
#include "peer/PeerIdRule.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/processor/TpProcessorParser.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/Paths.h"

namespace {

// Avatars land in a folder of the run's own, never in the user's.
void setUp() {
    static const bool done = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        platform::Paths::setRoot(folder);
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        static const std::string remove = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove, ec);
        });
        return true;
    }();
    (void)done;
}

void checkPeer(const std::shared_ptr<TpPeer>& peer) {
    if (!peer) {
        return;
    }
    Text id = peer->getPeerId();
    if (id && !isSafePeerId(*id)) {
        std::abort();
    }
    // An avatar is only ever named by a safe id, inside the avatar folder.
    Text icon = peer->getIconPath();
    if (icon && (!id || icon != TpFileManager().getAvatarPath(id))) {
        std::abort();
    }
}

void checkResult(const std::shared_ptr<TpProcessorParserResult>& result) {
    if (!result || result->mType < 0 || result->mType > 4) {
        std::abort();
    }
    checkPeer(result->peer());
    if (auto group = result->fileGroup()) {
        for (const auto& file : group->mFileList()) {
            Text path = file->mFilePath();
            if (!path || path->find('/') != std::string::npos) {
                std::abort();
            }
            Text safe = safeFileName(*path);
            if (safe && (safe->size() > kMaxFileNameBytes ||
                         safe->find_first_of("/\\") != std::string::npos || *safe == "." ||
                         *safe == "..")) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUp();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkResult(TpProcessorParser::parseRequestXml(bytes));
    checkResult(TpProcessorParser::parseReponseXml(bytes));
    auto peer = TpPeerInfo::createPeerFromCookies(std::string(bytes));
    if (peer && !peer->getPeerId()) {
        std::abort();
    }
    checkPeer(peer);
    return 0;
}
