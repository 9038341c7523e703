#include "kestrova-cloud/CloudCli.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cloud/Pondrel.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/transfer/BpDownloader.h"
#include "cloud/transfer/BpRunFolder.h"
#include "cloud/transfer/BpUploadTask.h"
#include "cloud/transfer/BpUploader.h"
#include "common/NicknameRule.h"
#include "common/ks_common.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/FileUtil.h"
#include "platform/FolderHold.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"
#include "platform/UrlConnection.h"

namespace {

constexpr const char* kSessionFile = "cloud-session.json";

std::filesystem::path sessionPath() {
    return platform::Paths::home() / kSessionFile;
}

nlohmann::json text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// The session as this run read it from the home; nothing when there was
// none.
std::optional<std::string> gLoadedSession;

std::optional<std::string> textOf(const nlohmann::json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The member and cloud session ids a stored session names; nothing when the
// text names none.
std::optional<std::pair<std::string, std::string>> sessionIds(std::string_view stored) {
    auto saved = nlohmann::json::parse(stored, nullptr, false);
    if (saved.is_discarded() || !saved.is_object() || !saved.contains("user") ||
        !saved.contains("pondrel") || !saved["user"].is_object() || !saved["pondrel"].is_object()) {
        return std::nullopt;
    }
    auto member = textOf(saved["user"], "sessionId");
    auto cloud = textOf(saved["pondrel"], "sessionId");
    if (!member || !cloud) {
        return std::nullopt;
    }
    return std::make_pair(*member, *cloud);
}

// The session this run started with; nothing when it started without one.
std::optional<std::pair<std::string, std::string>> gStartedWith;

// Whether the home still holds the session this run started with: another
// run may have signed out and in since.
bool stillOwnSession() {
    if (!gStartedWith) {
        return false;
    }
    std::string why;
    auto bytes = CloudCli::readHomeFile(sessionPath(), &why);
    return bytes && sessionIds(*bytes) == gStartedWith;
}

// What the codes of failed requests mean: the platform's connection codes,
// the loaders' watchdogs, the uploader's own codes and the HTTP statuses
// a command meets.
struct CodeText {
    int code;
    CliExit exit;
    const char* words;
};

constexpr const char* kCacheWriteWords = "the download could not be written into the cache";

constexpr CodeText kCodeTexts[] = {
    {403, CliExit::SessionExpired, "the session expired"},
    {404, CliExit::NotFound, "not found"},
    {BpXmlLoader::kNoSessionCode, CliExit::NotSignedIn, "no member session"},
    {BpDataLoaderResult::kWatchdogCode, CliExit::Network, "the service did not answer in time"},
    {BpUrlLoader::kWatchdogCode, CliExit::Network, "the service did not answer in time"},
    {platform::UrlError::TimedOut, CliExit::Network, "the service did not answer in time"},
    {platform::UrlError::CannotFindHost, CliExit::Network, "the service's host name is not known"},
    {platform::UrlError::CannotConnectToHost, CliExit::Network, "the service could not be reached"},
    {platform::UrlError::NetworkConnectionLost, CliExit::Network,
     "the connection to the service was lost"},
    {BpUrlLoader::kAnswerLostCode, CliExit::Network,
     "the connection was lost after the command went out, before its answer: the service may "
     "have carried it out"},
    {BpUrlLoader::kAnswerLateCode, CliExit::Network,
     "the service did not answer in time after the command went out: it may have carried it "
     "out"},
    {BpUrlLoader::kAnswerCutCode, CliExit::Network,
     "the service's answer was cut short after the command went out: it may have carried it "
     "out"},
    {BpUploadTask::kQueriesFailedCode, CliExit::Network,
     "the service failed on each question whether it had taken the file in: the file may be in "
     "the drive"},
    // The two statuses whose meaning the service gives the person.
    {507, CliExit::Failed, "the drive has no space left"},
    {509, CliExit::Failed, "the account has no traffic left"},
    {platform::UrlError::HTTPTooManyRedirects, CliExit::Network,
     "the service sent the request round too many redirects"},
    {platform::UrlError::BadServerResponse, CliExit::Network, "the service's answer was broken"},
    {BpXmlLoader::kUnreadableCode, CliExit::Network, "the service's answer could not be read"},
    {platform::UrlError::DataLengthExceedsMaximum, CliExit::Network,
     "the service's answer was too large"},
    {platform::UrlError::SecureConnectionFailed, CliExit::Network,
     "a secure connection to the service failed"},
    {platform::UrlError::ServerCertificateUntrusted, CliExit::Network,
     "the service's certificate is not trusted"},
    {platform::UrlError::Unknown, CliExit::Network, "no usable answer from the service"},
    {BpUploader::kUnreadableFileCode, CliExit::LocalFile, "the local file could not be read"},
    {BpUploader::kSourceChangedCode, CliExit::LocalFile,
     "the local file changed while it was read; the service keeps none of it"},
};

// The downloader's own codes, which only a download ends with: elsewhere
// the same number is a status the service wrote.
constexpr CodeText kDownloadCodeTexts[] = {
    {BpDownloader::kNoLengthCode, CliExit::Failed, "the download came without a length"},
    {BpDownloader::kCreateCode, CliExit::LocalFile, kCacheWriteWords},
    {BpDownloader::kOpenCode, CliExit::LocalFile, kCacheWriteWords},
    {BpDownloader::kWriteCode, CliExit::LocalFile, kCacheWriteWords},
    {BpDownloader::kMoveCode, CliExit::LocalFile,
     "the download could not take its place in the cache: a file is there already"},
    {BpDownloader::kFinishCode, CliExit::LocalFile, kCacheWriteWords},
    {BpDownloader::kRequestCode, CliExit::Network,
     "the download's connection failed, was cut or timed out"},
};

// What the code means, when it is one of the client's own or a status of
// the table; the downloader's codes only for a download.
const CodeText* codeTextOf(int code, bool download) {
    for (const CodeText& known : kCodeTexts) {
        if (known.code == code) {
            return &known;
        }
    }
    if (download) {
        for (const CodeText& known : kDownloadCodeTexts) {
            if (known.code == code) {
                return &known;
            }
        }
    }
    return nullptr;
}

// A request refused before it was sent: the address of its service, or
// the "Referer" value, is not set, or is not a web address.
std::string unsetAddresses() {
    std::string unset;
    for (const auto& name : BpProtocolAdapter::unsetSettings()) {
        unset += (unset.empty() ? "" : ", ") + name;
    }
    std::string words = "the request was not sent: its address is not set or not a web address";
    return words + (unset.empty() ? " (see the cloud.* settings)" : " (not set: " + unset + ")");
}

// A SIGINT or SIGTERM that ends a run at once takes with it what a copy
// under way has written (on a file system without files of no name, a
// hidden file beside the destination), and ends the run by that signal:
// whatever had the name keeps its bytes, and nothing of the copy stays.
void endOnStopSignalsWithoutCutCopies() {
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        platform::removeCopiesUnderWay();
        // The disposition is the default again: the signal, held back
        // while this runs, ends the process once it returns.
        ::raise(signal);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM}) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

const std::vector<CliExitText> kCliExitTexts = {
    {CliExit::Done, "done", "the command did what it was asked"},
    {CliExit::Failed, "failed",
     "the service answered with a failure, or the drive shows it cannot be done"},
    {CliExit::Usage, "usage",
     "the command line was not understood, or a name no cloud document can carry"},
    {CliExit::NotSignedIn, "not-signed-in", "no session in the home: sign in first"},
    {CliExit::Network, "network",
     "the service could not be reached, did not answer in time, or its answer cannot be read "
     "or was lost"},
    {CliExit::SessionExpired, "session-expired",
     "the service ended the session; it is forgotten, sign in again"},
    {CliExit::LocalFile, "local-file", "a local file could not be read or written"},
    {CliExit::NotFound, "not-found", "no such device, page or entry"},
    {CliExit::SignInRefused, "sign-in-refused", "wrong name, password or verification code"},
    {CliExit::FolderHeld, "held",
     "the application or a device program holds the home's data folder"},
    {CliExit::OutputLost, "output-lost",
     "all else done, but what it printed could not be written to standard output\n"
     "                      (full, closed, or a pipe whose reader has gone)"},
};

namespace {
std::string gCommandName;
}  // namespace

const std::string& CloudCli::commandName() {
    return gCommandName;
}

std::map<std::string, CloudCli::Command>& CloudCli::commands() {
    static std::map<std::string, Command> table;
    return table;
}

bool CloudCli::addCommand(const std::string& name, Command command) {
    commands()[name] = std::move(command);
    return true;
}

std::optional<CliOptions> CloudCli::parse(const std::vector<std::string>& args,
                                          std::string* error) {
    CliOptions options;
    std::size_t i = 0;
    auto fail = [&](std::string reason) -> std::optional<CliOptions> {
        *error = std::move(reason);
        return std::nullopt;
    };
    for (; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option == "--home") {
            if (!value(&options.home) || options.home.empty()) {
                return fail("--home needs a folder");
            }
        } else if (option == "--settings") {
            if (!value(&options.settings)) {
                return fail("--settings needs a file or a JSON object");
            }
        } else if (option == "--interface") {
            if (!value(&options.interfaceName) || options.interfaceName.empty()) {
                return fail("--interface needs an interface name");
            }
        } else if (option == "--nickname") {
            if (!value(&options.nickname) || options.nickname.empty()) {
                return fail("--nickname needs a name");
            }
            // The other devices are told it, and the device program
            // announces no more of it.
            if (auto fault = nicknameFault(options.nickname); !fault.empty()) {
                return fail("--nickname " + fault);
            }
        } else if (option.rfind("--", 0) == 0) {
            return fail("unknown option " + option);
        } else {
            break;
        }
    }
    if (options.help) {
        return options;
    }
    if (options.home.empty()) {
        return fail("--home is required");
    }
    if (i >= args.size()) {
        return fail("a command is required");
    }
    options.command = args[i];
    options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    auto found = commands().find(options.command);
    if (found == commands().end()) {
        return fail("unknown command " + options.command);
    }
    const Command& command = found->second;
    if (options.args.size() < command.minArgs || options.args.size() > command.maxArgs) {
        return fail("usage: " + options.command + " " + command.synopsis);
    }
    return options;
}

std::string CloudCli::usage(const std::string& program) {
    std::ostringstream out;
    out << "usage: " << program
        << " --home DIR [--settings FILE|JSON] [--interface IF] [--nickname NAME]\n"
           "       [--verbose] COMMAND ARGS\n\n"
           "The cloud drive client without a screen. The session is kept in DIR between\n"
           "commands; the service addresses are the cloud.* settings, given with\n"
           "--settings or in DIR/config/settings.json.\n\n"
           "  --home DIR            keep the session, preferences and received files below DIR\n"
           "  --settings FILE|JSON  settings over the built-in ones\n"
           "  --interface IF        the interface whose hardware address is the peer id\n"
           "  --nickname NAME       the name this device gives the account's other devices\n"
           "                        (no control character, U+FFFE or U+FFFF, UTF-8, at\n"
           "                        most 42 bytes)\n"
           "  --verbose             the cloud client's log lines on standard error\n"
           "  --help, -h            this text\n\n"
           "Commands:\n";
    for (const auto& [name, command] : commands()) {
        out << "  " << name << (command.synopsis.empty() ? "" : " ") << command.synopsis << "\n";
    }
    out << "\nthumb's SIZETYPE is a number from 100 to 107: 100 a square of 72 x 72, then 96,\n"
           "180, 240, 320, 500, 640 and 1024 wide.\n";
    out << "\nExit status:\n";
    for (const auto& text : kCliExitTexts) {
        char head[40];
        std::snprintf(head, sizeof head, "  %2d %-16s ", static_cast<int>(text.code), text.name);
        out << head << text.meaning << "\n";
    }
    out << "\nThe whole of it, with the files and examples: docs/kestrova-cloud.md\n";
    return out.str();
}

std::optional<CliExit> CloudCli::setUp(std::string* error) {
    std::error_code made;
    std::filesystem::create_directories(mOptions.home, made);
    if (made) {
        *error = "cannot make the home folder " + mOptions.home + ": " + made.message();
        return CliExit::LocalFile;
    }
    platform::Paths::setRoot(std::filesystem::absolute(mOptions.home));
    platform::Settings::reset();
    if (!mOptions.verbose) {
        // Standard error carries the one-line reason of a failure only.
        platform::Settings::update([](platform::Settings& s) { s.log.target = "none"; });
    } else {
        // The whole log: the service's commands and replies too.
        platform::Settings::update([](platform::Settings& s) { s.log.trace = true; });
    }
    if (!platform::applyGivenSettings(mOptions.settings, error)) {
        // Part of the command line, as in the other programs.
        return CliExit::Usage;
    }
    if (!mOptions.interfaceName.empty()) {
        platform::Settings::update(
            [&](platform::Settings& s) { s.identity.wifiInterface = mOptions.interfaceName; });
    }
    return std::nullopt;
}

int CloudCli::run() {
    std::string error;
    if (auto failed = setUp(&error)) {
        std::fprintf(stderr, "kestrova-cloud: %s\n", error.c_str());
        return static_cast<int>(*failed);
    }
    // Held shared for the whole run, from before a file of the home is
    // opened: runs of this client go side by side, but beside the
    // application or a device program one would cut short their cache
    // downloads and rewrite their preferences, so neither runs beside the
    // other.
    auto taken = platform::FolderHold::takeShared(platform::Paths::home());
    if (taken.outcome == platform::FolderHold::Outcome::Held) {
        std::fprintf(stderr, "kestrova-cloud: not run: the data folder %s is held by %s\n",
                     platform::Paths::home().c_str(), taken.holder.describe().c_str());
        return static_cast<int>(CliExit::FolderHeld);
    }
    if (taken.outcome == platform::FolderHold::Outcome::Failed) {
        std::fprintf(stderr, "kestrova-cloud: not run: %s\n", taken.error.c_str());
        return static_cast<int>(CliExit::LocalFile);
    }
    platform::FolderHold::keepUntilExit(std::move(taken.hold));
    endOnStopSignalsWithoutCutCopies();
    BpRunFolder::removeLeftovers();
    if (!mOptions.nickname.empty()) {
        ks_common::setNickName(mOptions.nickname);
    }
    const Command& command = commands().at(mOptions.command);
    gCommandName = mOptions.command;
    platform::StandardOutput::setSpeaker("kestrova-cloud: " + gCommandName);
    std::string unread;
    bool signedIn = loadSession(&unread);
    if (!unread.empty()) {
        // Neither signed in nor out: nothing is done that would take the
        // session's place.
        std::fprintf(stderr, "kestrova-cloud: %s\n", platform::lineEscaped(unread).c_str());
        return static_cast<int>(CliExit::LocalFile);
    }
    if (command.needsSession && !signedIn) {
        std::fprintf(stderr, "kestrova-cloud: not signed in (run signin first)\n");
        return static_cast<int>(CliExit::NotSignedIn);
    }
    // A sign-in starts from no session, as after a sign-out: its requests
    // carry no cookie of the session the home holds (the service takes an
    // older session's drive id for a stale one). That session stays the
    // home's unless the sign-in makes another.
    std::shared_ptr<User> heldUser;
    std::shared_ptr<Pondrel> heldPondrel;
    if (!command.needsSession) {
        gLoadedSession.reset();  // a sign-in stores what it makes, whatever was there
        auto& box = BpFeedBox::instance();
        heldUser = box.getUser();
        heldPondrel = box.getPondrel();
        box.setUser(nullptr);
        box.setPondrel(nullptr);
    }
    CliOutcome outcome = command.handler(*this, mOptions.args);
    if (!command.needsSession && !BpFeedBox::instance().getUser() &&
        !BpFeedBox::instance().getPondrel()) {
        BpFeedBox::instance().setUser(heldUser);
        BpFeedBox::instance().setPondrel(heldPondrel);
    }
    if (outcome.exit == CliExit::SessionExpired) {
        // Only the session that expired goes; one a later sign-in stored
        // meanwhile stays.
        if (stillOwnSession()) {
            forgetSession();
        }
    } else if (!saveSession()) {
        outcome = CliOutcome::fail(CliExit::LocalFile, "cannot store the session in " +
                                                           sessionPath().string() + ": " +
                                                           std::strerror(errno));
    }
    if (outcome.ok()) {
        platform::StandardOutput::write(outcome.output);
    }
    const bool written = platform::StandardOutput::flush();
    if (!outcome.ok() && !outcome.told) {
        std::fprintf(stderr, "kestrova-cloud: %s: %s\n", mOptions.command.c_str(),
                     platform::lineEscaped(outcome.reason).c_str());
    }
    // A command that failed keeps its own status; the loss is said beside
    // its failure.
    platform::StandardOutput::sayLoss();
    if (outcome.ok() && !written) {
        outcome.exit = CliExit::OutputLost;
    }
    std::fflush(stderr);
    // What this run fetched into the cache's root is in place or not
    // needed.
    BpRunFolder::removeOwn();
    if (int signal = stopSignal(); signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return static_cast<int>(outcome.exit);
}

bool CloudCli::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return platform::RunLoop::current().runUntil(done, timeout);
}

namespace {
volatile std::sig_atomic_t gStopSignal = 0;
}  // namespace

void CloudCli::deferStopSignals() {
    struct sigaction action {};
    action.sa_handler = [](int signal) { gStopSignal = signal; };
    sigemptyset(&action.sa_mask);
    // A file being written when it comes is written whole: the calls it
    // interrupts go on.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) {
        ::sigaction(signal, &action, nullptr);
    }
}

int CloudCli::stopSignal() {
    return gStopSignal;
}

std::chrono::milliseconds CloudCli::commandWait() {
    return std::chrono::milliseconds(platform::settings()->cloud.dataLoaderWatchdogMs) +
           std::chrono::seconds(10);
}

CliOutcome CloudCli::fromCode(int code, const std::string& what) {
    return outcomeOf(code, what, false);
}

CliOutcome CloudCli::outcomeOf(int code, const std::string& what, bool download) {
    if (code == 0) {
        return CliOutcome::done();
    }
    auto fail = [&](CliExit exit, const std::string& words) {
        return CliOutcome::fail(exit, (what.empty() ? "" : what + ": ") + words + " (code " +
                                          std::to_string(code) + ")");
    };
    if (code == platform::UrlError::BadURL) {
        return fail(CliExit::Network, unsetAddresses());
    }
    if (const CodeText* known = codeTextOf(code, download)) {
        std::string words = known->words;
        // A connection the process could not open a socket for (at its
        // limit of open files) says the system's reason.
        const int socketError = platform::UrlConnection::lastSocketError();
        // Without a descriptor for its connection the service was never
        // asked (libcurl's own wake-up pair may have taken the last two).
        if (code == platform::UrlError::CannotConnectToHost && socketError != 0) {
            words = "no connection to the service could be opened";
        }
        if ((code == platform::UrlError::CannotConnectToHost ||
             code == BpDownloader::kRequestCode) &&
            socketError != 0) {
            words += ": " + std::string(std::strerror(socketError));
        }
        auto outcome = fail(known->exit, words);
        outcome.mayHaveActed =
            BpUrlLoader::mayHaveActed(code) || code == BpUploadTask::kQueriesFailedCode;
        return outcome;
    }
    // A status the service wrote below an int is held as the lowest int,
    // which is none of the client's own codes.
    if (code < 0 && code != INT_MIN) {
        return fail(CliExit::Network, "the request failed");
    }
    if (code >= 500 && code < 600) {
        return fail(CliExit::Failed, "the service failed");
    }
    return fail(CliExit::Failed, "the service refused");
}

CliOutcome CloudCli::fromDownloadCode(int code, const std::string& what) {
    auto outcome = outcomeOf(code, what, true);
    if (outcome.exit == CliExit::SessionExpired) {
        outcome = CliOutcome::fail(CliExit::Failed, (what.empty() ? "" : what + ": ") +
                                                        "the address refused the download (code " +
                                                        std::to_string(code) + ")");
    }
    return outcome;
}

std::optional<int> CloudCli::pageNumber(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string::npos || text.size() - digits > 9) {
        return std::nullopt;
    }
    return std::stoi(text.substr(digits));
}

CliOutcome CloudCli::pageRefused() {
    return CliOutcome::fail(CliExit::Usage,
                            "the page is a number from 1 to " + std::to_string(kMaxPage));
}

std::optional<std::string> CloudCli::readHomeFile(const std::filesystem::path& path,
                                                  std::string* why) {
    errno = 0;
    auto bytes = platform::readPlainFile(path, platform::kSettingsFileMaxBytes, why);
    struct stat st {};
    if (!bytes && errno == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *why = "a link to what is not there";
        errno = ENOLINK;
    }
    return bytes;
}

bool CloudCli::loadSession(std::string* error) {
    std::string why;
    auto bytes = readHomeFile(sessionPath(), &why);
    if (!bytes) {
        if (errno != ENOENT && error != nullptr) {
            *error = "cannot read the session in " + sessionPath().string() + ": " + why;
        }
        return false;
    }
    auto saved = nlohmann::json::parse(*bytes, nullptr, false);
    if (saved.is_discarded() || !saved.is_object() || !saved.contains("user") ||
        !saved.contains("pondrel")) {
        return false;
    }
    const auto& u = saved["user"];
    auto user = std::make_shared<User>();
    user->mUserId = textOf(u, "userId");
    user->mSessionId = textOf(u, "sessionId");
    user->mUserName = textOf(u, "userName");
    user->mNickName = textOf(u, "nickName");
    user->mJumpKey = textOf(u, "jumpKey");
    user->mSex = textOf(u, "sex");
    const auto& p = saved["pondrel"];
    auto pondrel = std::make_shared<Pondrel>();
    pondrel->setMSessionID(textOf(p, "sessionId"));
    pondrel->setMXDriveID(textOf(p, "xdriveId"));
    pondrel->mAllSize = p.value("allSize", std::uint64_t{0});
    pondrel->mUsedSize = p.value("usedSize", std::uint64_t{0});
    pondrel->mTotalBandwidth = p.value("totalBandwidth", std::uint64_t{0});
    pondrel->mUsedBandwidth = p.value("usedBandwidth", std::uint64_t{0});
    if (!user->mSessionId || !pondrel->mSessionID()) {
        return false;
    }
    BpFeedBox::instance().setUser(user);
    BpFeedBox::instance().setPondrel(pondrel);
    gLoadedSession = saved.dump();
    gStartedWith = sessionIds(*gLoadedSession);
    return true;
}

bool CloudCli::saveSession() {
    auto& box = BpFeedBox::instance();
    auto user = box.getUser();
    auto pondrel = box.getPondrel();
    if (!user || !pondrel) {
        if (!gStartedWith || stillOwnSession()) {
            forgetSession();
        }
        return true;
    }
    nlohmann::json saved = {{"user",
                             {{"userId", text(user->mUserId)},
                              {"sessionId", text(user->mSessionId)},
                              {"userName", text(user->mUserName)},
                              {"nickName", text(user->mNickName)},
                              {"jumpKey", text(user->mJumpKey)},
                              {"sex", text(user->mSex)}}},
                            {"pondrel",
                             {{"sessionId", text(pondrel->mSessionID())},
                              {"xdriveId", text(pondrel->mXDriveID())},
                              {"allSize", pondrel->mAllSize.load()},
                              {"usedSize", pondrel->mUsedSize.load()},
                              {"totalBandwidth", pondrel->mTotalBandwidth.load()},
                              {"usedBandwidth", pondrel->mUsedBandwidth.load()}}}};
    auto path = sessionPath();
    if (gLoadedSession) {
        if (saved.dump() == *gLoadedSession) {
            return true;  // unchanged: another run's newer file stays
        }
        if (!stillOwnSession()) {
            return true;  // signed out (and maybe in again) by another run meanwhile
        }
    }
    // The session ids are secrets: the file is the owner's alone, written
    // whole through the platform's atomic write.
    return platform::writeFileAtomically(path, saved.dump() + "\n", 0600);
}

bool CloudCli::forgetSession(std::string* error) {
    gLoadedSession.reset();
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
    return removeSessionFile(error);
}

bool CloudCli::removeSessionFile(std::string* error) {
    if (::unlink(sessionPath().c_str()) != 0 && errno != ENOENT) {
        if (error != nullptr) {
            *error = "cannot remove the session in " + sessionPath().string() + ": " +
                     std::strerror(errno);
        }
        return false;
    }
    return true;
}

std::string CloudCli::receivedFolder() {
    auto folder = platform::Paths::documents() / "received";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder.string();
}

std::string CloudCli::sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::optional<std::string> CloudCli::uncarried(std::string_view text) {
    std::size_t at = platform::firstNotXmlCarried(text);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(at);
    if (rest.starts_with("\xEF\xBF\xBE") || rest.starts_with("\xEF\xBF\xBF")) {
        return rest[2] == '\xBE' ? "U+FFFE" : "U+FFFF";
    }
    return platform::lineEscaped(rest.substr(0, 1));
}

CliOutcome CloudCli::carriable(std::string_view text, std::string_view what) {
    auto part = uncarried(text);
    if (!part) {
        return CliOutcome::done();
    }
    // Told here: the reason's own escaping would write the backslash of
    // the part twice.
    std::fprintf(stderr,
                 "kestrova-cloud: %s: the %.*s %s cannot go to the service: it holds %s, which a "
                 "cloud document cannot carry\n",
                 commandName().c_str(), static_cast<int>(what.size()), what.data(),
                 platform::lineEscaped(text).c_str(), part->c_str());
    auto refused = CliOutcome::fail(CliExit::Usage, "cannot go to the service");
    refused.told = true;
    return refused;
}

std::optional<std::string> CloudCli::readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}
