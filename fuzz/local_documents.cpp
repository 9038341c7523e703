// The program's own JSON files as a damaged or hostile disk may hold them:
// user defaults and the settings file are loaded, then written back and
// loaded again. Every setting must stay within its range whatever the file
// says, and a document too deep is never loaded.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        ::setenv("KESTROVA_SETTINGS", (folder() / "settings.json").c_str(), 1);
        return true;
    }();
    (void)configured;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto preferences = folder() / "preferences.json";
    std::filesystem::remove(folder() / "preferences.json.bad");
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
    auto settings = platform::settings();
    check(settings->discovery.port >= 1 && settings->discovery.port <= 65535);
    check(settings->discovery.requestPort >= 1 && settings->discovery.requestPort <= 65535);
    check(settings->http.maxThreads >= 1);
    check(settings->peer.taskTimeoutMs >= 0 && settings->discovery.maxPeers >= 0);
    // Written back as a file, the settings read the same.
    nlohmann::json written = *settings;
    check(platform::writeFileAtomically(folder() / "settings.json", written.dump()));
    platform::Settings::reset();
    check(nlohmann::json(*platform::settings()) == written);
    return 0;
}
