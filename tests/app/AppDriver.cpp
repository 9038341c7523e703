/*
 * Drives the application from a test, from outside: it starts the program under an X server,
 * inside a network namespace, and steers it over a Unix socket. Commands go out as one line of
 * JSON and each is answered by one line. Taps, waits and screenshots rest on that exchange plus a
 * polling loop that asks again until a condition holds or a time bound passes. The processes share
 * one directory, where shells leave pids, the display number, logs and the exit status for the
 * driver to read. A display must therefore exist before start(), and start() must have connected
 * before a command can succeed.
 */
#include "app/AppDriver.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QRectF>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/XDisplay.h"
#include "gallery/BlackBand.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::NetNamespace;
using testing_support::runCommand;

namespace appdriver {

namespace {

// Two frames are alike when no more than this share of their pixels
// differs: what a page shows at rest may blink or tick in a small spot.
constexpr double kRestingChange = 0.02;
// A view that moves on its own while its page is at rest (a scrolling
// title) covers no more than this share of the window.
constexpr double kSpot = 1.0 / 16;

// The share of pixels that differ between two frames; all of them when
// there is no earlier frame or the sizes differ.
double changedShare(const QImage& before, const QImage& after) {
    // A share of 1 is above kRestingChange, so a first frame, or one after a reset, is never taken
    // for a resting one.
    if (before.isNull() || before.size() != after.size()) {
        return 1;
    }
    long changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        // Reading a line as QRgb needs four bytes for a pixel; restingFrame converts its frames to
        // RGB32 for this.
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            changed += a[x] != b[x];
        }
    }
    // On a 400x640 frame there are 256000 pixels, so kRestingChange lets up to 5120 of them
    // differ.
    return double(changed) / (double(after.width()) * after.height());
}

}  // namespace

// A missing file and an empty one both come back as an empty string, which callers poll on as "not
// written yet".
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file of /proc goes with its process, between the open and the read
    // too, and the stream then throws: read as not there.
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Calls done() at least once, whatever the bound: the last call comes after the time is up. A
// bound of 0ms thus means a single try, and a condition met during the last sleep still counts.
// The bound does not interrupt a done() that is itself slow.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

bool processEnded(pid_t pid) {
    // Signal 0 delivers nothing and only tests that the pid exists. An ended process that its
    // parent has not waited for still has its pid, hence the look at its state below.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    // The state follows the name, which is in parentheses and may hold any
    // character but the last closing one.
    std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    // In "12 (a) b) Z 1" the last parenthesis is followed by a space and then the state, so the
    // state is at end + 2. If the file is gone by now, this answers false and the next poll finds
    // the pid missing.
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() &&
           (stat[end + 2] == 'Z' || stat[end + 2] == 'X');
}

// Makes text one word for the shell. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string sha256(const std::filesystem::path& file) {
    std::string out = runCommand("sha256sum " + quoted(file.string()));
    // sha256sum prints the digest, a space and then the file name; only the part before the first
    // space is kept.
    return out.substr(0, out.find(' '));
}

std::optional<std::filesystem::path> findBelow(const std::filesystem::path& folder,
                                               const std::string& name) {
    std::error_code error;
    // With the error code, a missing or unreadable folder gives the end iterator instead of an
    // exception, so the search finds nothing. The order of the walk is unspecified: with several
    // files of that name, any of them may be returned.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->is_regular_file() && it->path().filename() == name) {
            return it->path();
        }
    }
    return std::nullopt;
}

std::filesystem::path historyOf(const std::filesystem::path& home) {
    // An empty path means that the file is not there yet.
    return findBelow(home, "Rerave.db").value_or(std::filesystem::path());
}

std::optional<std::string> whyNoApplications() {
    if (!testing_support::NetNamespace::available()) {
        return "network namespaces cannot be made here";
    }
    // The shell prints nothing for a command it cannot find, so empty output means it is not
    // installed.
    if (testing_support::runCommand("command -v Xvfb").empty()) {
        return "no Xvfb here";
    }
    return std::nullopt;
}

bool live() {
    const char* on = std::getenv("KESTROVA_LIVE");
    const char* display = std::getenv("DISPLAY");
    // Both variables are tested for null before they are read, and an empty DISPLAY counts as
    // none.
    return on && std::string(on) == "1" && display && *display;
}

std::filesystem::path roadPictures(const std::filesystem::path& otherwise) {
    const char* named = std::getenv("KESTROVA_ROAD_SCREENS");
    return named && *named ? std::filesystem::path(named) : otherwise;
}

// Xvfb picks a free display number itself and writes it to descriptor 3, which the shell sends to
// the "display" file. That file filling up is the sign that the server is ready. The shell stores
// the pid of the background server for the destructor.
XServer::XServer(const NetNamespace& ns, const std::filesystem::path& dir, bool followLive)
    : mDir(dir) {
    if (followLive && live()) {
        // The person's own display: its number as Xvfb would give it.
        std::string display = std::getenv("DISPLAY");
        // ":0" becomes "0", the form number() reads. No pid file is written on this path, and the
        // destructor signals only a pid it reads from that file.
        std::ofstream(dir / "display") << display.substr(display.find(':') + 1) << "\n";
        return;
    }
    // -noreset: a server whose last client went (an application killed
    // midway) resets itself, and a client that connects during the reset
    // can wait on it for minutes.
    runCommand("ip netns exec " + ns.name() +
               " sh -c 'Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 400x640x24 3>" +
               (dir / "display").string() + " >/dev/null 2>&1 & echo $! >" +
               (dir / "xvfb.pid").string() + "'");
    // Beside a full test run the server can take a while to come up.
    waitUntil([this] { return !number().empty(); }, 30s);
}

XServer::~XServer() {
    std::string pid = readAll(mDir / "xvfb.pid");
    if (!pid.empty()) {
        ::kill(std::atoi(pid.c_str()), SIGTERM);
    }
}

std::string XServer::number() const {
    std::string n = readAll(mDir / "display");
    // Empty until the server has written its number, which is what the constructor waits on.
    return n.substr(0, n.find('\n'));
}

WindowManager::WindowManager(const NetNamespace& ns, const std::filesystem::path& dir,
                             const std::string& display)
    : mDir(dir) {
    std::filesystem::create_directories(dir);
    // Two desktops, and a new window gets the focus as on most desktops.
    std::ofstream(dir / "rc.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>2</number><firstdesk>1</firstdesk></desktops>
</openbox_config>
)";
    // The whole command is quoted, so that $! is expanded by the inner shell, the one that put
    // openbox in the background.
    runCommand("ip netns exec " + ns.name() + " sh -c " +
               quoted("env DISPLAY=:" + display + " openbox --sm-disable --config-file " +
                      (dir / "rc.xml").string() + " >" + (dir / "openbox.log").string() +
                      " 2>&1 & echo $! >" + (dir / "openbox.pid").string()));
    // A started process is not yet a working window manager: wait until the display reports itself
    // managed and has a current desktop. Without a connection to the display the wait is skipped
    // and mOk is false.
    XDisplay x(ns, display);
    mOk = x.ok() && waitUntil([&x] { return x.managed() && x.currentDesktop().has_value(); }, 30s);
}

WindowManager::~WindowManager() {
    std::string pid = readAll(mDir / "openbox.pid");
    if (!pid.empty()) {
        ::kill(std::atoi(pid.c_str()), SIGTERM);
    }
}

pid_t WindowManager::pid() const {
    // Gives 0 when no pid has been written.
    return static_cast<pid_t>(std::atoi(readAll(mDir / "openbox.pid").c_str()));
}

std::optional<std::string> WindowManager::whyNone() {
    if (runCommand("command -v openbox").empty()) {
        return "no openbox here (scripts/setup installs it)";
    }
    return std::nullopt;
}

// The comma expression creates the directory before anything is put in it. The X server writes its
// files there while it is constructed, so mDir must be declared ahead of mDisplay.
AppDriver::AppDriver(const NetNamespace& ns, const std::filesystem::path& dir, bool followLive)
    : mNs(ns),
      mDir((std::filesystem::create_directories(dir), dir)),
      mDisplay(ns, mDir, followLive),
      mSocket((mDir / "control").string()) {}

AppDriver::~AppDriver() {
    if (mFd >= 0) {
        ::close(mFd);
    }
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        // Gives the program up to ten seconds to end by itself after SIGTERM, before the SIGKILL
        // below.
        waitUntil([this] { return processEnded(mPid); }, 10s);
        ::kill(mPid, SIGKILL);
    }
}

void AppDriver::start(const std::string& nickname, const json& settings,
                      const std::string& environment, std::chrono::milliseconds connectBound) {
    std::ofstream(mDir / "settings.json") << settings.dump();
    const std::filesystem::path pidFile = mDir / "app.pid";
    // A pid file left by an earlier start would end the wait below at once and hand over the old
    // pid.
    std::filesystem::remove(pidFile);
    // Otherwise exitStatus() would report how the previous run ended.
    std::filesystem::remove(mDir / "status");
    // A shell of its own waits for the program and writes how it ended.
    const std::string program =
        "env DISPLAY=:" + mDisplay.number() + " " + (environment.empty() ? "" : environment + " ") +
        "QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
        home().string() + " --settings " + (mDir / "settings.json").string() + " --nickname " +
        nickname + " --control-socket " + mSocket + " >>" + (mDir / "log").string() + " 2>&1";
    // The pid is written under another name and then moved, so a pid file that exists is complete.
    // env replaces itself with the program, which makes $! the program's own pid. The last & lets
    // this call return while the shell stays behind to wait for the exit status.
    runCommand("ip netns exec " + mNs.name() + " sh -c " +
               quoted(program + " & echo $! >" + pidFile.string() + ".new; mv " + pidFile.string() +
                      ".new " + pidFile.string() + "; wait $!; echo $? >" +
                      (mDir / "status").string()) +
               " >/dev/null 2>&1 </dev/null &");
    waitUntil([&] { return std::filesystem::exists(pidFile); }, 30s);
    mPid = std::atoi(readAll(pidFile).c_str());
    // The socket appears some time after the process does, so connecting is retried. A failure is
    // not returned here: it shows in ok().
    waitUntil([this] { return connect(); }, connectBound);
}

// No value while the program runs. A program ended by a signal gives 128 plus its number, as the
// shell reports it: 137 after SIGKILL.
std::optional<int> AppDriver::exitStatus() const {
    std::string status = readAll(mDir / "status");
    if (status.empty()) {
        return std::nullopt;
    }
    return std::atoi(status.c_str());
}

// Runs the program a second time on the same home, settings and display, and waits for it to end.
// It gets no control socket, so call() keeps talking to the first one. Standard error goes through
// a file to keep it apart from the output, and each run overwrites that file.
AppDriver::Run AppDriver::runAgain(const std::string& environment, const std::string& arguments,
                                   bool inNamespace) {
    Run run;
    const std::filesystem::path err = mDir / "again.err";
    run.out = runCommand(
        (inNamespace ? "ip netns exec " + mNs.name() + " " : std::string()) + "env DISPLAY=:" +
            mDisplay.number() + " " + (environment.empty() ? "" : environment + " ") +
            "QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
            home().string() + " --settings " + (mDir / "settings.json").string() + " " + arguments +
            " 2>" + err.string() + " </dev/null",
        &run.status);
    run.err = readAll(err);
    return run;
}

// Ends the program with no chance to clean up, as a crash would. True also when there was nothing
// to kill.
bool AppDriver::kill() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
    bool gone = true;
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        // Stricter than processEnded(): the pid itself must be gone, which happens once the shell
        // waiting for the program has collected it.
        gone = waitUntil([this] { return ::kill(mPid, 0) != 0; }, 60s);
        // Forgotten even if the wait ran out, so the destructor does not signal this pid again.
        mPid = -1;
    }
    return gone;
}

bool AppDriver::ok() const {
    return mFd >= 0 && !mDisplay.number().empty();
}

void AppDriver::printLogTail(const std::string& name, std::size_t bytes) const {
    std::string text = log();
    std::size_t from = text.size() > bytes ? text.size() - bytes : 0;
    std::fprintf(stderr, "---- the end of %s's log\n%s\n", name.c_str(), text.substr(from).c_str());
}

bool AppDriver::connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and one byte is held back, so the path always ends in a null.
    std::strncpy(address.sun_path, mSocket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        // mFd is left as it was, and the next try begins with a new socket.
        return false;
    }
    // Without a limit, a program that hangs would block the test in recv() for good.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    mFd = fd;
    return true;
}

json AppDriver::call(const json& command) {
    std::string line = command.dump() + "\n";
    // MSG_NOSIGNAL turns a write to a program that has gone into an error here; the signal would
    // end the test process. After kill() the descriptor is -1, so commands fail on this path too.
    if (::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
        return json{{"ok", false}};
    }
    std::string answer;
    char c;
    // Reads byte by byte up to the newline, so nothing of a later answer is taken and lost. A
    // closed connection or a timeout also ends the loop, with whatever came so far.
    while (::recv(mFd, &c, 1, 0) == 1 && c != '\n') {
        answer.push_back(c);
    }
    // Parsing without exceptions gives a discarded value for bad or empty input. That is no
    // object, so callers always get an object back and can use value() on it.
    json parsed = json::parse(answer, nullptr, false);
    if (!parsed.is_object()) {
        return json{{"ok", false}, {"error", "no answer: " + answer}};
    }
    return parsed;
}

// Asks for a fresh tree and returns a copy of the first visible match, with the position it had at
// that moment. An answer without views counts as an empty list.
std::optional<json> AppDriver::find(const std::function<bool(const json&)>& match) {
    for (const auto& v : tree().value("views", json::array())) {
        if (v.value("visible", false) && match(v)) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<json> AppDriver::text(const std::string& text) {
    return find([&](const json& v) { return v.value("text", "") == text; });
}

std::vector<std::string> AppDriver::texts() {
    std::vector<std::string> out;
    for (const auto& v : tree().value("views", json::array())) {
        if (v.value("visible", false) && v.contains("text")) {
            out.push_back(v["text"].get<std::string>());
        }
    }
    return out;
}

// Taps the centre: a view at x 10 with width 100 is tapped at x 60. The position is the one v was
// listed with, so a view that has moved since is missed; let the screen settle before finding it.
bool AppDriver::tapView(const json& v) {
    return call({{"cmd", "tap"},
                 {"x", v["x"].get<double>() + v["w"].get<double>() / 2},
                 {"y", v["y"].get<double>() + v["h"].get<double>() / 2}})
        .value("ok", false);
}

bool AppDriver::tap(const json& match, std::chrono::milliseconds bound, int nth) {
    return tapMatch(match, bound, nth, false);
}

bool AppDriver::reach(const json& match, std::chrono::milliseconds bound, int nth) {
    return tapMatch(match, bound, nth, true);
}

// For matches of which some cannot be reached: counts the visible ones, then tries each in turn.
// With three matches and the first covered, nth 0 fails and nth 1 is tapped.
bool AppDriver::reachAny(const json& match, std::chrono::milliseconds bound) {
    return waitUntil(
        [&] {
            int count = 0;
            const json shown = tree();
            for (const auto& v : shown.value("views", json::array())) {
                bool all = v.value("visible", false);
                for (const auto& [key, value] : match.items()) {
                    all = all && v.contains(key) && v[key] == value;
                }
                count += all;
            }
            for (int nth = 0; nth < count; ++nth) {
                // One try each, so a covered view does not use up the time; the outer wait goes
                // round again with a new count.
                if (reach(match, 0ms, nth)) {
                    return true;
                }
            }
            return false;
        },
        bound);
}

bool AppDriver::tapMatch(const json& match, std::chrono::milliseconds bound, int nth,
                         bool reachable) {
    json command = {{"cmd", "tap"}, {"match", match}, {"nth", nth}};
    if (reachable) {
        command["reach"] = true;
    }
    json answer;
    // The command is itself the tap, so the polling stops at the first one the program accepts.
    waitUntil(
        [&] {
            answer = call(command);
            return answer.value("ok", false);
        },
        bound);
    // The wait has run the command at least once, so answer holds an object here even with a bound
    // of 0ms.
    return answer.value("ok", false);
}

bool AppDriver::waitFor(const std::function<bool(const json&)>& done,
                        std::chrono::milliseconds bound) {
    return waitUntil([&] { return done(tree()); }, bound);
}

bool AppDriver::still(std::chrono::milliseconds bound) {
    return settled(std::nullopt, bound);
}

// Both conditions must hold in the same tree: no visible view is moving and, if a text is given, a
// visible view shows it.
bool AppDriver::settled(const std::optional<std::string>& text, std::chrono::milliseconds bound) {
    return waitFor(
        [&](const json& t) {
            // With no text this starts true, which also keeps the line below from reading the
            // empty optional.
            bool shown = !text;
            for (const auto& v : t["views"]) {
                if (!v.value("visible", false)) {
                    continue;
                }
                if (v.value("moving", false)) {
                    return false;
                }
                shown = shown || v.value("text", "") == *text;
            }
            return shown;
        },
        bound);
}

bool AppDriver::openMenuPage(const std::string& page) {
    // The menu's entries are listed as visible under the page too: an entry
    // is tapped only where a finger reaches it, that is once the menu is
    // open. A tap on the menu button while a page still slides in is not
    // taken: tap once nothing moves, and again if the menu did not open.
    const json entry = {{"text", page}};
    for (int attempt = 0; attempt < 3; ++attempt) {
        still(10s);
        // Tried before the button, for a menu that is open already.
        if (reach(entry, 0ms)) {
            return true;
        }
        // A refused tap ends the attempts at once. Otherwise each round waits at most about 15 s,
        // ten for stillness and five for the entry, so three rounds take some 45 s.
        if (!call({{"cmd", "tap"}, {"x", 31}, {"y", 42}}).value("ok", false)) {
            return false;
        }
        if (reach(entry, 5s)) {
            return true;
        }
    }
    return false;
}

// A view matches when it has every given key with an equal value; its other keys do not matter. An
// empty match is met by any visible view.
bool AppDriver::shows(const json& match) {
    for (const auto& v : tree().value("views", json::array())) {
        if (v.value("visible", false) && v.is_object()) {
            bool all = true;
            for (const auto& [key, value] : match.items()) {
                all = all && v.contains(key) && v[key] == value;
            }
            if (all) {
                return true;
            }
        }
    }
    return false;
}

bool AppDriver::waitForTop(const std::string& top, std::chrono::milliseconds bound) {
    return waitFor([&](const json& t) { return t.value("top", "") == top; }, bound);
}

// True only once the message has gone again: an accepted tap alone does not show that the button
// did its work.
bool AppDriver::answer(const std::string& message, const std::string& button,
                       std::chrono::milliseconds bound) {
    if (!waitFor([&](const json&) { return text(message).has_value(); }, bound)) {
        return false;
    }
    still(10s);
    return tap({{"title", button}}, 10s) &&
           waitFor([&](const json&) { return !text(message); }, 10s);
}

bool AppDriver::signIn(const std::string& name, const std::string& password) {
    // A tap while the home page still slides in is not taken.
    if (!waitFor([&](const json&) { return text("未登录").has_value(); }, 10s) || !still(10s)) {
        return false;
    }
    // A tap on the words opens the sign-in page.
    if (!tap({{"text", "未登录"}}, 10s)) {
        return false;
    }
    // The page is on top as soon as it starts to slide in: its button is
    // pressed once it stands where it is listed.
    if (!waitForTop("NetBoxLoginViewController", 10s) || !still(10s)) {
        return false;
    }
    // The fields are told apart by their order alone: the first takes the name, the second the
    // password. Each is cleared before typing.
    for (const auto& [nth, typed] : {std::pair{0, name}, std::pair{1, password}}) {
        json answer = call({{"cmd", "type"},
                            {"match", {{"class", "N3kit9TextFieldE"}}},
                            {"nth", nth},
                            {"text", typed},
                            {"clear", true}});
        if (!answer.value("ok", false)) {
            return false;
        }
    }
    // The button is tapped by the coordinates found next, so they must be final.
    still(10s);
    // Its width sets the button apart from others of the same class.
    auto press = find([](const json& v) {
        return v.value("class", "") == "N3kit6ButtonE" && v.value("w", 0.0) > 300;
    });
    return press && tapView(*press) && waitForTop("KSViewController", 20s) &&
           waitFor([&](const json&) { return !text("未登录"); }, 10s);
}

std::string AppDriver::screen() {
    return tree().value("top", "?") + " " + json(texts()).dump();
}

// Returns the first picture that hardly differs from the one taken just before it. On failure,
// moved holds the reason of the last try.
std::optional<QImage> AppDriver::restingFrame(std::chrono::milliseconds bound, std::string& moved) {
    std::optional<QImage> rest;
    QImage last;
    int frames = 0;
    waitUntil(
        [&] {
            const json t = tree();
            if (!t.value("ok", false)) {
                moved = "no answer";
                return false;
            }
            if (t.value("transition", false)) {
                moved = "a screen slid in or out";
                // Pictures from before the movement must not be compared with later ones, so two
                // new frames are needed after it.
                last = QImage();
                return false;
            }
            const json views = t.value("views", json::array());
            // The first view listed stands for the whole window.
            const QRectF shown =
                views.empty() ? QRectF()
                              : QRectF(0, 0, views[0].value("w", 0.0), views[0].value("h", 0.0));
            for (const auto& v : views) {
                // Cut to the window, so only the part on screen counts. In a 400x640 window kSpot
                // is 16000 square units: a moving 200x30 title (6000) is let pass, a moving
                // 400x300 list (120000) is not.
                const QRectF frame = QRectF(v.value("x", 0.0), v.value("y", 0.0), v.value("w", 0.0),
                                            v.value("h", 0.0)) &
                                     shown;
                if (v.value("visible", false) && v.value("moving", false) &&
                    frame.width() * frame.height() > kSpot * shown.width() * shown.height()) {
                    moved = v.value("class", "a view") + " moved";
                    last = QImage();
                    return false;
                }
            }
            // Two names in turn, so that the many tries leave no more than two files.
            const auto file = mDir / ("frame-" + std::to_string(frames++ % 2) + ".png");
            if (!call({{"cmd", "screenshot"}, {"path", file.string()}}).value("ok", false)) {
                moved = "no picture came";
                return false;
            }
            QImage frame =
                QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
            const double share = changedShare(last, frame);
            // Set before the test, so each frame is measured against its direct predecessor, at
            // least 100 ms older.
            last = frame;
            if (share > kRestingChange) {
                moved = "the picture changed between two frames";
                return false;
            }
            rest = frame;
            return true;
        },
        bound);
    return rest;
}

::testing::AssertionResult AppDriver::screenshot(const std::filesystem::path& file,
                                                 std::chrono::milliseconds bound) {
    std::string moved;
    const std::optional<QImage> frame = restingFrame(bound, moved);
    if (!frame) {
        return ::testing::AssertionFailure()
               << file.filename() << ": the screen never came to rest (" << moved << "); it shows "
               << screen();
    }
    // Saved before the check for a black band, so that a picture that fails it can still be looked
    // at. A screen that never rests leaves no file.
    std::filesystem::create_directories(file.parent_path());
    frame->save(QString::fromStdString(file.string()), "PNG");
    if (auto band = gallery::blackBand(*frame)) {
        return ::testing::AssertionFailure()
               << file.filename() << " shows " << *band << "; the screen is " << screen();
    }
    return ::testing::AssertionSuccess();
}

// Looks for the button anew in each round, as another alert may come up behind the first. Three
// rounds at most, so a button that stays cannot hold the test here.
void AppDriver::dismissAlerts() {
    for (int i = 0; i < 3; ++i) {
        auto ok = find([](const json& v) {
            return v.value("class", "").find("Button") != std::string::npos &&
                   v.value("title", "") == "确定";
        });
        if (!ok) {
            return;
        }
        tapView(*ok);
    }
}

}  // namespace appdriver
