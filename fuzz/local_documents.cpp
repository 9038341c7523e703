// The program's own JSON files as a damaged or hostile disk may hold them:
// user defaults are loaded, written back and loaded again; the settings
// file is loaded and applied. Every setting must stay within its range
// whatever the file says, and a document too deep is never loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        auto made = std::filesystem::temp_directory_path() /
                    ("kestrova-fuzz-documents-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

void checkRanges(const platform::Settings& settings) {
    check(settings.discovery.port >= 1 && settings.discovery.port <= 65535);
    check(settings.discovery.requestPort >= 1 && settings.discovery.requestPort <= 65535);
    check(settings.http.maxThreads >= 1);
    check(settings.peer.taskTimeoutMs >= 0 && settings.discovery.maxPeers >= 0);
    check(settings.log.target == "stderr" || settings.log.target == "syslog" ||
          settings.log.target == "none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        ::setenv("KESTROVA_SETTINGS", (folder() / "settings.json").c_str(), 1);
        return true;
    }();
    (void)configured;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto preferences = folder() / "preferences.json";
    // What an unreadable document before this one was set aside as.
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        if (entry.path().filename().string().starts_with("preferences.unreadable")) {
            std::filesystem::remove(entry.path());
        }
    }
    check(platform::writeFileAtomically(preferences, text));
    {
        platform::UserDefaults defaults(preferences);
        check(defaults.setString("fuzz", "value"));
    }
    auto saved = platform::readFile(preferences);
    check(saved.has_value());
    check(platform::jsonNestingDepth(*saved, platform::kJsonFileMaxDepth + 1) <=
          platform::kJsonFileMaxDepth + 1);
    check(platform::UserDefaults(preferences).stringForKey("fuzz") == "value");

    check(platform::writeFileAtomically(folder() / "settings.json", text));
    platform::Settings::reset();
    checkRanges(*platform::settings());
    // Applied from code the same document changes nothing unless all of
    // it fits, and never leaves a value out of its range.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (platform::jsonNestingDepth(text, platform::kJsonFileMaxDepth) <=
        platform::kJsonFileMaxDepth) {
        (void)platform::Settings::apply(parsed);
        checkRanges(*platform::settings());
    }
    return 0;
}
