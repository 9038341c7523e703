// The keychain file and the outbox files as a damaged or hostile disk may
// hold them. The first byte picks the file: even, the keychain, whose items
// are looked up, added, changed and removed (a file it cannot read is moved
// aside, never written over); odd, an outbox file, whose records are read,
// copied and written out again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/Paths.h"
#include "platform/Services.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const fs::path& root() {
    static const fs::path path = [] {
        auto made = fs::temp_directory_path() / ("kestrova-fuzz-stored-" + std::to_string(::getpid()));
        fs::create_directories(made);
        platform::Paths::setRoot(made);
        return made;
    }();
    return path;
}

void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    check(out != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
}

void keychain(const std::uint8_t* data, std::size_t size) {
    fs::path file = root() / "keychain" / "items.json";
    fs::remove(file.string() + ".broken");
    put(file, data, size);
    platform::FileKeychain keys(file);
    std::string secret;
    int found = keys.find("kestrova", "member", &secret);
    check(found == platform::Keychain::kSuccess || found == platform::Keychain::kItemNotFound ||
          found == platform::Keychain::kIoError);
    (void)keys.find("", "", nullptr);
    int added = keys.add("fuzz", "account", std::string("se\0cret", 7));
    if (added == platform::Keychain::kSuccess ||
        added == platform::Keychain::kDuplicateItem) {
        check(keys.update("fuzz", "account", "changed") == platform::Keychain::kSuccess);
        std::string back;
        check(keys.find("fuzz", "account", &back) == platform::Keychain::kSuccess &&
              back == "changed");
        check(keys.remove("fuzz", "account") == platform::Keychain::kSuccess);
    }
}

void outbox(const std::uint8_t* data, std::size_t size) {
    put(platform::Outbox::folder() / "messages.jsonl", data, size);
    auto records = platform::Outbox::read("messages.jsonl");
    for (const auto& record : records) {
        auto copy = record;
        check(copy == record);
        (void)record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    check(platform::Outbox::append("purchases.jsonl", records.empty() ? nlohmann::json::object()
                                                                      : records.front()));
    fs::remove(platform::Outbox::folder() / "purchases.jsonl");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        (void)root();
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        keychain(data + 1, size - 1);
    } else {
        outbox(data + 1, size - 1);
    }
    return 0;
}
