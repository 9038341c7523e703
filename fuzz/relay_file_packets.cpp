// The pairing relay's file requests as a hostile relay may send them: each
// NUL-framed packet is read as a request for a range of a listed file and
// answered with a data packet. A reply never holds more of the file than
// the file has, and a reversed or empty range sends nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "peer/wlan/NSQueue.h"
#include "peer/wlan/TpSTFPTransferAction.h"
#include "peer/wlan/TpShakeCells.h"
#include "peer/wlan/TpShakePackets.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

// Larger than one read of the sender, so that ranges cross its pieces.
constexpr std::size_t kFileSize = 70000;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string listedFile() {
    auto folder = std::filesystem::temp_directory_path() /
                  ("kestrova-fuzz-relay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto path = folder / "sent.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    check(out != nullptr);
    for (std::size_t i = 0; i < kFileSize; ++i) {
        std::fputc(static_cast<int>(i * 7 % 251), out);
    }
    std::fclose(out);
    return path.string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto queue = std::make_shared<NSQueue>();
    static const auto action = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        auto made = std::make_shared<TpSTFPTransferAction>();
        made->setPacketQueue(queue);
        for (const char* id : {"c", "f1", "0123456789abcdefghi"}) {
            auto file = std::make_shared<TpFileCell>();
            file->file_id = id;
            file->file_name = "sent.bin";
            file->file_path = listedFile();
            file->file_size = static_cast<long long>(kFileSize);
            made->SendFilesArray()->addFile(file);
        }
        check(made->openFile("c"));
        return made;
    }();

    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\0');
        std::string_view packet = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);

        if (auto info = PacketTransforSTFP::demuxSTFPPGETPacket(packet)) {
            check(info->dev_id.size() < 20 && info->session_id.size() < 20 &&
                  info->file_id.size() < 20);
        }
        action->ActionParsePacket(packet);
        while (auto item = queue->dequeue()) {
            if (item->isData != 0) {
                // The head is short; the rest is at most the whole file.
                check(item->Data.size() <= kFileSize + 512);
            } else {
                check(item->Message.has_value());
            }
        }
        action->sendGETPacket(packet);
        queue->clear();
    }
    return 0;
}
