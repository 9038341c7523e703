#pragma once

// Drives a whole application from a test: an X server inside a network
// namespace, the application started there with a control socket, and the
// commands over that socket (taps, swipes, the view tree, screenshots), with
// waits on what the window shows.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <nlohmann/json.hpp>

#include "support/NetNamespace.h"

namespace appdriver {

// The file's bytes; empty when it is not there or cannot be read.
std::string readAll(const std::filesystem::path& path);
// Asks every 100 ms until the answer is yes or the bound has passed; the
// last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
// The text in single quotes for a shell.
std::string quoted(const std::string& text);
// True when the process has ended. A program started through a shell in
// the background is not this process's child: once it ends it waits, a
// zombie, for the machine's first process to reap it, which may take
// seconds (two on the test machines); it has ended all the same.
bool processEnded(pid_t pid);
std::string sha256(const std::filesystem::path& file);
// The first regular file of that name anywhere below the folder.
std::optional<std::filesystem::path> findBelow(const std::filesystem::path& folder,
                                               const std::string& name);
// The transfer history database below the application's home; empty when
// there is none yet.
std::filesystem::path historyOf(const std::filesystem::path& home);
// KESTROVA_LIVE=1 with a DISPLAY: windows open on the person's display.
bool live();
// Where a road's pictures go: the folder KESTROVA_ROAD_SCREENS names, or
// the one given (the test's own) when none is named.
std::filesystem::path roadPictures(const std::filesystem::path& otherwise);

// Why an application cannot run in a namespace of its own here (no network
// namespaces, no Xvfb), or nothing when it can.
std::optional<std::string> whyNoApplications();

// An X server inside the namespace, gone with the object. With follow-live
// set and a live run, the person's display instead.
class XServer {
public:
    XServer(const testing_support::NetNamespace& ns, const std::filesystem::path& dir,
            bool followLive = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // The display's number; empty until the server has started.
    std::string number() const;

private:
    std::filesystem::path mDir;
};

// A desktop's window manager that speaks EWMH (openbox, with two virtual
// desktops) on an X server of the namespace, gone with the object.
class WindowManager {
public:
    WindowManager(const testing_support::NetNamespace& ns, const std::filesystem::path& dir,
                  const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether it runs and manages the display.
    bool ok() const { return mOk; }
    // Its process, for a test that stops it.
    pid_t pid() const;
    // Why there is none here (no openbox), or nothing.
    static std::optional<std::string> whyNone();

private:
    std::filesystem::path mDir;
    bool mOk = false;
};

// One application in a namespace, its files below a folder of its own (the
// home, settings.json, the log and the control socket), on an X server of
// its own. Made in two steps so that the caller can put files in place
// before it starts.
class AppDriver {
public:
    AppDriver(const testing_support::NetNamespace& ns, const std::filesystem::path& dir,
              bool followLive = false);
    virtual ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    // Writes the settings, starts the program with the environment
    // assignments given ("NAME=value ...", may be empty) and connects to
    // its control socket (within the bound).
    void start(const std::string& nickname, const nlohmann::json& settings,
               const std::string& environment = {},
               std::chrono::milliseconds connectBound = std::chrono::seconds(30));
    bool ok() const;
    // Ends the program at once (SIGKILL), as a crash or the system would,
    // and waits until it is gone (false if it is still there after a
    // minute: a process under the sanitizers can take long to unmap); start()
    // may run it again on the same home, X server and log (the log is added
    // to, not replaced).
    bool kill();
    std::string log() const { return readAll(mDir / "log"); }
    // Prints the end of the log to standard error under the name, for a
    // failed test.
    void printLogTail(const std::string& name, std::size_t bytes = 6000) const;
    const std::filesystem::path& dir() const { return mDir; }
    std::filesystem::path home() const { return mDir / "home"; }
    // The application's process while it runs.
    pid_t pid() const { return mPid; }
    // How the program last started ended (128 + the signal's number when a
    // signal ended it), once it has.
    std::optional<int> exitStatus() const;
    std::string displayNumber() const { return mDisplay.number(); }

    // The program started once more on this application's home, display
    // and settings, in its namespace (or, told so, in the test's own, as
    // from a terminal of the machine), with the environment assignments and
    // extra arguments given (a later --settings stands over the first);
    // what it wrote on each stream and how it ended, once it has.
    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    Run runAgain(const std::string& environment, const std::string& arguments,
                 bool inNamespace = true);

    // One command and its answer; {"ok": false, ...} when none came.
    nlohmann::json call(const nlohmann::json& command);
    nlohmann::json tree() { return call({{"cmd", "tree"}}); }
    std::string top() { return tree().value("top", ""); }
    // The first visible view that matches.
    std::optional<nlohmann::json> find(const std::function<bool(const nlohmann::json&)>& match);
    std::optional<nlohmann::json> text(const std::string& text);
    // The texts of the visible labels, in tree order.
    std::vector<std::string> texts();
    // Taps the middle of a view of the tree.
    bool tapView(const nlohmann::json& view);
    // Taps the nth visible view whose fields equal the match's, once it is
    // there and has stopped moving.
    bool tap(const nlohmann::json& match, std::chrono::milliseconds bound, int nth = 0);
    // As tap, once nothing lies over the view either: a page behind the one
    // shown, or the side menu under a page, is listed as visible too.
    bool reach(const nlohmann::json& match, std::chrono::milliseconds bound, int nth = 0);
    // As reach, on whichever of the matching views a finger reaches: the
    // same text may show on a page that lies behind the one on top.
    bool reachAny(const nlohmann::json& match, std::chrono::milliseconds bound);
    // Waits until the tree answers the question.
    bool waitFor(const std::function<bool(const nlohmann::json&)>& done,
                 std::chrono::milliseconds bound);
    // Whether a visible view has every field of the match.
    bool shows(const nlohmann::json& match);
    // Until nothing on screen moves.
    bool still(std::chrono::milliseconds bound);
    // Until nothing moves and, when given, a label shows the text.
    bool settled(const std::optional<std::string>& text, std::chrono::milliseconds bound);
    // The home page's menu button, then the page's entry once the menu has
    // slid open; false when the entry never came or its tap failed.
    bool openMenuPage(const std::string& page);
    // Until the screen on top is the one named.
    bool waitForTop(const std::string& top, std::chrono::milliseconds bound);
    // Once an alert shows the message and stands still, its button with
    // that title is tapped; true when the alert has then gone.
    bool answer(const std::string& message, const std::string& button,
                std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Signs in on screen: the home page's title (beside the logo) opens the
    // sign-in page, the name and password are typed and the wide button
    // pressed; true once the home page is back without "未登录".
    bool signIn(const std::string& name, const std::string& password);
    // The top screen and its texts, for failure messages.
    std::string screen();
    // The window's picture, written to the file (its folder made) once the
    // screen is at rest; fails when it never came to rest or the picture
    // leaves the window's black bare along an edge.
    [[nodiscard]] ::testing::AssertionResult screenshot(
        const std::filesystem::path& file,
        std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Answers the network alerts that stand in the way.
    void dismissAlerts();

private:
    bool connect();
    // Until the screen is at rest: no screen slides in or out, no view
    // larger than a spot moves (a title may scroll), and two frames a
    // moment apart are alike (a caret, a spinner or a ticking figure may
    // change between them). The last frame then, or nothing, with what
    // still moved, when the bound passed first.
    std::optional<QImage> restingFrame(std::chrono::milliseconds bound, std::string& moved);
    bool tapMatch(const nlohmann::json& match, std::chrono::milliseconds bound, int nth,
                  bool reachable);

    const testing_support::NetNamespace& mNs;
    std::filesystem::path mDir;
    XServer mDisplay;
    std::string mSocket;
    pid_t mPid = -1;
    int mFd = -1;
};

}  // namespace appdriver
