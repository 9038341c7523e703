#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolder = "kestrova";

std::mutex gMutex;
fs::path gRoot;

fs::path envPath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? fs::path(value) : fs::path();
}

fs::path userHome() {
    fs::path home = envPath("HOME");
    return home.empty() ? fs::path("/root") : home;
}

fs::path xdg(const char* variable, const char* fallbackBelowHome) {
    fs::path base = envPath(variable);
    return (base.empty() ? userHome() / fallbackBelowHome : base) / kAppFolder;
}

const fs::path& ensure(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

fs::path root() {
    std::scoped_lock lock(gMutex);
    return gRoot;
}

}  // namespace

fs::path Paths::home() {
    fs::path r = root();
    return ensure(r.empty() ? xdg("XDG_DATA_HOME", ".local/share") : r / "home");
}

fs::path Paths::documents() {
    return ensure(home() / "Documents");
}

fs::path Paths::config() {
    return ensure(configLocation());
}

fs::path Paths::configLocation() {
    fs::path r = root();
    return r.empty() ? xdg("XDG_CONFIG_HOME", ".config") : r / "config";
}

fs::path Paths::injectedRoot() {
    return root();
}

fs::path Paths::temporary() {
    fs::path r = root();
    if (!r.empty()) {
        return ensure(r / "tmp");
    }
    fs::path runtime = envPath("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        return ensure(runtime / kAppFolder);
    }
    fs::path tmp = envPath("TMPDIR");
    if (tmp.empty()) {
        tmp = "/tmp";
    }
    return ensure(tmp / (std::string(kAppFolder) + "-" + std::to_string(::getuid())));
}

void Paths::setRoot(const fs::path& newRoot) {
    std::scoped_lock lock(gMutex);
    gRoot = fs::absolute(newRoot);
}

void Paths::clearRoot() {
    std::scoped_lock lock(gMutex);
    gRoot.clear();
}

}  // namespace platform
