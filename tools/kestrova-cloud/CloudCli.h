#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How a command of the cloud client ends: the program's exit status.
enum class CliExit : int {
    Done = 0,
    Failed = 1,          // the service answered with a failure, or the drive shows it cannot be
    Usage = 2,           // the command line was not understood, or a name cannot go to the service
    NotSignedIn = 3,     // no session in the home
    Network = 4,         // not reached, no answer in time, or an answer that cannot be read
    SessionExpired = 5,  // the service ended the session; it is forgotten
    LocalFile = 6,       // a local file could not be read or written
    NotFound = 7,        // no such device, page or entry
    SignInRefused = 8,   // wrong name, password or verification code
    FolderHeld = 9,      // the application or a device program holds the home's data folder
    OutputLost = 10,     // all else done, but what it printed could not be written
};

struct CliExitText {
    CliExit code;
    const char* name;
    const char* meaning;
};

extern const std::vector<CliExitText> kCliExitTexts;

// What a command gives back: its exit and, on a failure, the one-line reason.
struct CliOutcome {
    CliExit exit = CliExit::Done;
    std::string reason;
    bool told = false;  // the reason is on standard error already
    // The answer was lost after the command went out: the service may have
    // carried it out.
    bool mayHaveActed = false;
    std::string output;  // standard output's, once the home stored what the run changed

    static CliOutcome done() { return {}; }
    static CliOutcome fail(CliExit exit, std::string reason) {
        CliOutcome failed;
        failed.exit = exit;
        failed.reason = std::move(reason);
        return failed;
    }
    bool ok() const { return exit == CliExit::Done; }
};

struct CliOptions {
    std::string home;
    std::string settings;
    std::string interfaceName;
    std::string nickname;
    std::string command;
    std::vector<std::string> args;
    bool help = false;
    bool verbose = false;
};

class CloudCli {
public:
    using Handler = std::function<CliOutcome(CloudCli&, const std::vector<std::string>&)>;
    struct Command {
        std::string synopsis;     // for the help
        std::size_t minArgs = 0;  // the arguments it takes
        std::size_t maxArgs = 0;  // SIZE_MAX: any number
        bool needsSession = true;
        Handler handler;
    };

    // Every command, by name. Filled by the command files.
    static std::map<std::string, Command>& commands();
    static bool addCommand(const std::string& name, Command command);

    static std::optional<CliOptions> parse(const std::vector<std::string>& args,
                                           std::string* error);
    static std::string usage(const std::string& program);

    explicit CloudCli(CliOptions options) : mOptions(std::move(options)) {}
    // Sets up the home and settings, runs the command, stores the session.
    int run();

    // Runs the main loop until done() or the time is up; false on time-out.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // From now on SIGINT and SIGTERM do not end the run at once: the
    // command ends where it can stop (stopSignal() says which came), and
    // the run then ends by that signal.
    static void deferStopSignals();
    // The SIGINT or SIGTERM that came since, or 0.
    static int stopSignal();
    // The longest a command's answer may take: the command watchdog and a
    // margin.
    static std::chrono::milliseconds commandWait();
    // The exit that a command's result code names, and a reason that says
    // in words what happened, the code after it; Done for 0. what, when
    // not empty, goes first (the command itself is said before it).
    static CliOutcome fromCode(int code, const std::string& what);
    // The same for a download's code: an HTTP status there is only what the
    // server of the download's address answered, never the end of the
    // session (a command's status 403 is that).
    static CliOutcome fromDownloadCode(int code, const std::string& what);
    // A page argument: a number from 1 to kMaxPage in decimal digits,
    // nothing else; pageRefused() says so.
    static constexpr int kMaxPage = 999999999;
    static std::optional<int> pageNumber(const std::string& text);
    static CliOutcome pageRefused();
    // A file of the home, read only when it is a plain file of at most a
    // settings file's size; else none, with why, errno ENOENT when there
    // is none and ENOLINK for a link that leads nowhere (which reads as no
    // file, yet a file written in its place would take the link away).
    static std::optional<std::string> readHomeFile(const std::filesystem::path& path,
                                                   std::string* why);

    // The session of the home, set on the facade; false when there is none,
    // and with why in *error when the file there cannot be read.
    static bool loadSession(std::string* error = nullptr);
    // Stores the facade's session in the home (or removes it when there is
    // none).
    // Nothing is written when the session is the one this run loaded, or
    // when another run signed out meanwhile (the file is gone) and this
    // one did not sign in.
    static bool saveSession();
    // Removes the home's session and the facade's; false, with why in
    // *error, when the file stays.
    static bool forgetSession(std::string* error = nullptr);
    // Removes the home's session file only, the facade keeping its session.
    static bool removeSessionFile(std::string* error = nullptr);

    // The folder relayed files are received into.
    static std::string receivedFolder();
    // sha256 of a file as 64 hex digits; empty when it cannot be read.
    static std::string sha256OfFile(const std::string& path);
    // The first character of the text that a cloud document cannot carry
    // (XML 1.0 has no place for the C0 controls but tab, LF and CR, nor for
    // U+FFFE and U+FFFF) or byte that is no UTF-8, as a person reads it
    // ("\x01", "\xff", "U+FFFE"); none when the text can go as it is.
    static std::optional<std::string> uncarried(std::string_view text);
    // Done when the text (a name or a path, or what `what` names) can go
    // to the service; else the refusal (2), said on standard error.
    static CliOutcome carriable(std::string_view text, std::string_view what = "name");
    // The command this run carries out.
    static const std::string& commandName();
    // Reads a line of standard input without its line end; nothing at end.
    static std::optional<std::string> readLine();

private:
    static CliOutcome outcomeOf(int code, const std::string& what, bool download);
    // The home and the settings; the status to end with when they fail.
    std::optional<CliExit> setUp(std::string* error);

    CliOptions mOptions;
};

// Registers a command when the program starts.
#define KESTROVA_CLI_COMMAND(id, name, ...) \
    static const bool kCliCommand_##id = CloudCli::addCommand(name, CloudCli::Command{__VA_ARGS__})
