#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Log.h"
#include "platform/TextUtil.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolder = "kestrova";

std::mutex gMutex;
fs::path gRoot;
// The temporary folder once chosen (without a root), under gTemporaryMutex.
std::mutex gTemporaryMutex;
fs::path gTemporary;

fs::path envPath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? fs::path(value) : fs::path();
}

// The home the password database gives this user: empty, with why, when it
// gives none that can be used.
fs::path passwordHome(std::string* why) {
    const uid_t uid = ::getuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    const std::string user = "user " + std::to_string(uid);
    if (found == nullptr) {
        // Some lookups say "not found" with an error number of their own.
        const bool notFound = error == 0 || error == ENOENT || error == ESRCH;
        *why = notFound ? "the password database has no entry for " + user
                        : "the password database cannot be read for " + user + " (" +
                              std::strerror(error) + ")";
        return {};
    }
    const char* dir = entry.pw_dir;
    if (dir == nullptr || dir[0] == '\0') {
        *why = "the password database gives " + user + " no home";
        return {};
    }
    if (dir[0] != '/') {
        *why = "the password database gives " + user + " the home " + lineEscaped(dir) +
               ", which is not an absolute path";
        return {};
    }
    return fs::path(dir);
}

fs::path xdg(const char* variable, const char* fallbackBelowHome) {
    if (fs::path base = envPath(variable); !base.empty()) {
        return base / kAppFolder;
    }
    fs::path home = Paths::userHome();
    return home.empty() ? fs::path() : home / fallbackBelowHome / kAppFolder;
}

// With the sticky and set-id bits where they are set: a refused sticky
// folder reads as one.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Closes this user's folder `dir` of mode `mode` to others: empty when it
// is closed, else why not (the system's reason, or a file system that takes
// the change and keeps its mode: FAT, exFAT).
std::string closeToOthers(const fs::path& dir, mode_t mode) {
    struct stat st {};
    if (::chmod(dir.c_str(), 0700) != 0 || ::stat(dir.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    if ((st.st_mode & 077) != 0) {
        return "the file system keeps its mode";
    }
    logf("folder %s was open to other users (mode %s): now 0700", dir.c_str(),
         octal(mode).c_str());
    return {};
}

// A folder that stays open is said once a run: it is asked for all the time.
void sayOpen(const fs::path& dir, mode_t mode, const std::string& why) {
    static std::mutex saidMutex;
    static std::set<fs::path> said;
    {
        std::scoped_lock lock(saidMutex);
        if (!said.insert(dir).second) {
            return;
        }
    }
    logf("folder %s is open to other users (mode %s) and could not be closed: %s", dir.c_str(),
         octal(mode).c_str(), why.c_str());
}

// The data and configuration folders lie in this user's own home (or
// where the user's environment puts them): one found open to others is
// this user's to narrow; another user's is left as it is.
const fs::path& ensure(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        const int closed = ::chmod(dir.c_str(), 0700) == 0 ? 0 : errno;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) {
            sayOpen(dir, st.st_mode,
                    closed != 0 ? std::strerror(closed) : "the file system keeps its mode");
        }
    } else if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        if (std::string why = closeToOthers(dir, st.st_mode); !why.empty()) {
            sayOpen(dir, st.st_mode, why);
        }
    }
    return dir;
}

// Why `dir` may not hold this user's private files; empty when it may.
// lstat: a link planted at the name is never followed.
std::string whyNotPrivate(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISLNK(st.st_mode)) {
        return "is a link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "is not a folder";
    }
    if (st.st_uid != ::geteuid()) {
        return "belongs to user " + std::to_string(st.st_uid);
    }
    if ((st.st_mode & 077) != 0) {
        return "is open to other users (mode " + octal(st.st_mode) + ")";
    }
    return {};
}

// Whether what this user makes in `dir` stays where it is made: nobody
// else may rename or remove it there. The sticky bit keeps other writers
// off, but never the folder's owner: a sticky folder serves only when it
// is this user's or root's, as a closed one does.
bool keepsEntries(const fs::path& dir, std::string* why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "is not a folder";
        return false;
    }
    const bool trustedOwner = st.st_uid == ::geteuid() || st.st_uid == 0;
    const bool othersKeptOff = (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
    if (trustedOwner && othersKeptOff) {
        return true;
    }
    *why = "lets others rename what is in it (mode " + octal(st.st_mode) + ", user " +
           std::to_string(st.st_uid) + ")";
    return false;
}

fs::path chooseTemporary() {
    std::string tmpName = std::string(kAppFolder) + "-" + std::to_string(::getuid());
    const fs::path candidates[] = {
        envPath("XDG_RUNTIME_DIR").empty() ? fs::path() : envPath("XDG_RUNTIME_DIR") / kAppFolder,
        envPath("TMPDIR").empty() ? fs::path() : envPath("TMPDIR") / tmpName,
        fs::path("/tmp") / tmpName,
    };
    for (const fs::path& wanted : candidates) {
        if (wanted.empty()) {
            continue;
        }
        if (fs::path chosen = Paths::privateFolder(wanted); !chosen.empty()) {
            return chosen;
        }
    }
    // Below the data folder, which is this user's alone.
    fs::path data = Paths::home();
    if (data.empty()) {
        logf("temporary files: no private folder in the shared places, and no data folder");
        return {};
    }
    fs::path last = data / "tmp";
    logf("temporary files: no private folder in the shared places, so in %s", last.c_str());
    return ensure(last);
}

fs::path root() {
    std::scoped_lock lock(gMutex);
    return gRoot;
}

}  // namespace

fs::path Paths::userHome(std::string* why) {
    if (fs::path home = envPath("HOME"); !home.empty()) {
        return home;
    }
    std::string fault;
    fs::path home = passwordHome(&fault);
    if (home.empty() && why != nullptr) {
        const char* set = std::getenv("HOME");
        *why = "no home folder: " +
               (set == nullptr || set[0] == '\0'
                    ? std::string("HOME is not set")
                    : "HOME (" + lineEscaped(set) + ") is not an absolute path") +
               ", and " + fault;
    }
    return home;
}

fs::path Paths::home() {
    fs::path location = homeLocation();
    return location.empty() ? location : ensure(location);
}

fs::path Paths::homeLocation() {
    fs::path r = root();
    return r.empty() ? xdg("XDG_DATA_HOME", ".local/share") : r / "home";
}

fs::path Paths::documents() {
    fs::path data = home();
    return data.empty() ? data : ensure(data / "Documents");
}

fs::path Paths::config() {
    fs::path location = configLocation();
    return location.empty() ? location : ensure(location);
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
    std::scoped_lock lock(gTemporaryMutex);
    if (!gTemporary.empty()) {
        // Made again if a cleaner took it; chosen afresh only if it is no
        // longer this user's alone.
        ::mkdir(gTemporary.c_str(), 0700);
        if (std::string why = whyNotPrivate(gTemporary); !why.empty()) {
            logf("temporary folder %s %s: choosing another", gTemporary.c_str(), why.c_str());
            gTemporary.clear();
        }
    }
    if (gTemporary.empty()) {
        gTemporary = chooseTemporary();
    }
    return gTemporary;
}

fs::path Paths::privateFolder(const fs::path& wanted) {
    std::string why;
    if (!keepsEntries(wanted.parent_path(), &why)) {
        logf("temporary files: not below %s, which %s", wanted.parent_path().c_str(), why.c_str());
        return {};
    }
    // mkdir makes nothing where a name (a link too) already stands.
    if (::mkdir(wanted.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::string("cannot be made (") + std::strerror(errno) + ")";
    } else {
        why = whyNotPrivate(wanted);
    }
    if (why.empty()) {
        return wanted;
    }
    std::string fresh = wanted.string() + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
        logf("temporary folder %s %s, and none can be made beside it (%s)", wanted.c_str(),
             why.c_str(), std::strerror(errno));
        return {};
    }
    logf("temporary folder %s %s: using %s", wanted.c_str(), why.c_str(), fresh.c_str());
    return fresh;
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
