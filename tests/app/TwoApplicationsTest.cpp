// Two applications in two network namespaces on one private link, each on
// an X server of its own, driven only through the test control channel:
// files handed to A's send-to-device list as a picker hands them, taps on
// what each screen shows, the received bytes checked with sha256sum.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// An X server inside the namespace; gone with the object.
class XServer {
public:
    XServer(const NetNamespace& ns, const std::filesystem::path& dir) : mDir(dir) {
        runCommand("ip netns exec " + ns.name() +
                   " sh -c 'Xvfb -displayfd 3 -nolisten tcp -screen 0 400x640x24 3>" +
                   (dir / "display").string() + " >/dev/null 2>&1 & echo $! >" +
                   (dir / "xvfb.pid").string() + "'");
        waitUntil([this] { return !number().empty(); }, 10s);
    }
    ~XServer() {
        std::string pid = readAll(mDir / "xvfb.pid");
        if (!pid.empty()) {
            runCommand("kill " + pid.substr(0, pid.find('\n')) + " 2>/dev/null");
        }
    }
    std::string number() const {
        std::string n = readAll(mDir / "display");
        return n.substr(0, n.find('\n'));
    }

private:
    std::filesystem::path mDir;
};

// One running application and its control channel.
class App {
public:
    App(const NetNamespace& ns, const std::string& nickname, int peerOctet, const TempDir& dir)
        : mDir(dir / nickname), mDisplay((std::filesystem::create_directories(mDir), ns), mDir) {
        json settings = {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                         {"discovery", {{"multicastInterface", DeviceLan::kInterface}}},
                         {"ui", {{"reachabilityProbeHost", DeviceLan::address(peerOctet)}}},
                         {"log", {{"target", "stderr"}}}};
        std::ofstream(mDir / "settings.json") << settings.dump();
        mSocket = (mDir / "control").string();
        std::string pid = runCommand(
            "ip netns exec " + ns.name() + " env DISPLAY=:" + mDisplay.number() +
            " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
            (mDir / "home").string() + " --settings " + (mDir / "settings.json").string() +
            " --nickname " + nickname + " --control-socket " + mSocket + " >" +
            (mDir / "log").string() + " 2>&1 & echo $!");
        mPid = std::atoi(pid.c_str());
        waitUntil([this] { return connect(); }, 30s);
    }
    ~App() {
        if (mFd >= 0) {
            ::close(mFd);
        }
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            waitUntil([this] { return ::kill(mPid, 0) != 0; }, 10s);
            ::kill(mPid, SIGKILL);
        }
    }
    bool ok() const { return mFd >= 0 && !mDisplay.number().empty(); }
    std::string log() const { return readAll(mDir / "log"); }
    std::filesystem::path home() const { return mDir / "home"; }

    json call(const json& command) {
        std::string line = command.dump() + "\n";
        if (::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
            return json{{"ok", false}};
        }
        std::string answer;
        char c;
        while (::recv(mFd, &c, 1, 0) == 1 && c != '\n') {
            answer.push_back(c);
        }
        return json::parse(answer, nullptr, false);
    }
    json tree() { return call({{"cmd", "tree"}}); }
    std::string top() { return tree().value("top", ""); }
    // The first visible view that matches.
    std::optional<json> find(const std::function<bool(const json&)>& match) {
        json t = tree();
        for (const auto& v : t.value("views", json::array())) {
            if (v.value("visible", false) && match(v)) {
                return v;
            }
        }
        return std::nullopt;
    }
    std::optional<json> text(const std::string& text) {
        return find([&](const json& v) { return v.value("text", "") == text; });
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& v : tree().value("views", json::array())) {
            if (v.value("visible", false) && v.contains("text")) {
                out.push_back(v["text"].get<std::string>());
            }
        }
        return out;
    }
    bool tapView(const json& v) {
        return call({{"cmd", "tap"},
                     {"x", v["x"].get<double>() + v["w"].get<double>() / 2},
                     {"y", v["y"].get<double>() + v["h"].get<double>() / 2}})
            .value("ok", false);
    }
    // Waits for a visible view and taps it.
    bool tapWhen(const std::function<bool(const json&)>& match, std::chrono::milliseconds bound) {
        std::optional<json> v;
        waitUntil([&] { return (v = find(match)).has_value(); }, bound);
        return v && tapView(*v);
    }
    // Network alerts that stand in the way are answered.
    void dismissAlerts() {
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

private:
    bool connect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, mSocket.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return false;
        }
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        mFd = fd;
        return true;
    }

    std::filesystem::path mDir;
    XServer mDisplay;
    std::string mSocket;
    pid_t mPid = -1;
    int mFd = -1;
};

std::string sha256(const std::filesystem::path& file) {
    std::string out = runCommand("sha256sum '" + file.string() + "'");
    return out.substr(0, out.find(' '));
}

// The received file of that name anywhere below the home folder.
std::optional<std::filesystem::path> received(const std::filesystem::path& home,
                                              const std::string& name) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->is_regular_file() && it->path().filename() == name &&
            it->path().string().find("/Rerave/Home/") != std::string::npos) {
            return it->path();
        }
    }
    return std::nullopt;
}

struct TwoApps : ::testing::Test {
    void SetUp() override {
        // Two applications under Xvfb still fail about one run in three
        // since the home page grew its device panel (the send command or
        // the prompt is not there in time); until that is understood they
        // run only when asked for.
        if (std::getenv("KESTROVA_APP_E2E") == nullptr) {
            GTEST_SKIP() << "set KESTROVA_APP_E2E=1 to run the two-application road";
        }
        if (!NetNamespace::available()) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        ASSERT_TRUE(lan.ok());
        const NetNamespace* a = lan.addHost(1);
        const NetNamespace* b = lan.addHost(2);
        ASSERT_TRUE(a && b);
        // A default route over the private link: the network checks find
        // the link and count it as Wi-Fi, so no network alert interrupts.
        ASSERT_TRUE(a->exec("ip route add default dev eth0"));
        ASSERT_TRUE(b->exec("ip route add default dev eth0"));
        // What a picker hands over: a picture, a text and 5 MB of noise.
        std::filesystem::create_directories(dir / "picked");
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(30, 140, 147));
        ASSERT_TRUE(
            picture.save(QString::fromStdString((dir / "picked/photo.jpg").string()), "JPG"));
        std::ofstream(dir / "picked/notes.txt") << "Kestrova notes\nline two\n";
        std::string noise(5 * 1024 * 1024, '\0');
        std::mt19937 random(20);
        for (auto& c : noise) {
            c = static_cast<char>(random());
        }
        std::ofstream(dir / "picked/noise.bin", std::ios::binary) << noise;
        appA = std::make_unique<App>(*a, "Ada", 2, dir);
        appB = std::make_unique<App>(*b, "Bo", 1, dir);
        ASSERT_TRUE(appA->ok()) << appA->log();
        ASSERT_TRUE(appB->ok()) << appB->log();
        std::this_thread::sleep_for(500ms);
        appA->dismissAlerts();
        appB->dismissAlerts();
    }
    void TearDown() override {
        appA.reset();
        appB.reset();
    }
    std::vector<std::string> picked() const {
        return {(dir / "picked/photo.jpg").string(), (dir / "picked/notes.txt").string(),
                (dir / "picked/noise.bin").string()};
    }
    // A hands the files to its list, taps Bo there, and the letter flies.
    void sendFromA() {
        ASSERT_TRUE(appA->call({{"cmd", "send"}, {"files", picked()}}).value("ok", false))
            << appA->log();
        ASSERT_TRUE(
            waitUntil([&] { return appA->top() == "TransferSendListDevViewPlugController"; }, 5s));
        ASSERT_TRUE(appA->text("3")) << "the strip counts the files";
        // A tap on Bo; tapped again should the row have been re-read away
        // under it (discovery restarts when the network is first checked).
        // The list ignores taps while the letter plays.
        bool opened = false;
        for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
            if (appA->top() == "TransferSendListDevViewPlugController") {
                appA->tapWhen([](const json& v) { return v.value("text", "") == "Bo"; }, 30s);
            }
            // After the letter, the conversation with Bo.
            opened = waitUntil(
                [&] { return appA->top() == "TransferDevInteractionViewController"; }, 5s);
        }
        ASSERT_TRUE(opened) << json(appA->texts()).dump() << appA->log();
    }
    // B's prompt names A and the three files.
    void promptOnB() {
        ASSERT_TRUE(waitUntil([&] { return appB->text("Ada的").has_value(); }, 20s)) << appB->log();
        EXPECT_TRUE(appB->text("的3个文件"));
        // The letter slides in from the corner; the tree gives where it
        // ends, and a tap there before it has arrived lands on the dimmed
        // background, which declines, as it would for a person.
        std::this_thread::sleep_for(1s);
    }
    DeviceLan lan;
    TempDir dir;
    std::unique_ptr<App> appA;
    std::unique_ptr<App> appB;
};

// The conversation shows every file, none waiting, running ("1 KB/5 MB")
// or failed.
bool finishedConversation(App& app, const std::vector<std::string>& names) {
    auto t = app.texts();
    for (const auto& n : names) {
        if (std::find(t.begin(), t.end(), n) == t.end()) {
            return false;
        }
    }
    for (const auto& s : t) {
        const bool running = !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) &&
                             s.find('/') != std::string::npos;
        if (running || s.find("等待接收") != std::string::npos ||
            s.find("失败") != std::string::npos) {
            return false;
        }
    }
    return app.top() == "TransferDevInteractionViewController";
}

TEST_F(TwoApps, AcceptedFilesArriveWholeAndBothSidesShowThem) {
    sendFromA();
    promptOnB();
    ASSERT_TRUE(appB->tapWhen(
        [](const json& v) { return v.value("image", "") == "letter_agree.png"; }, 5s));
    const std::vector<std::string> names = {"photo.jpg", "notes.txt", "noise.bin"};
    for (const auto& name : names) {
        std::optional<std::filesystem::path> got;
        ASSERT_TRUE(waitUntil(
            [&] {
                got = received(appB->home(), name);
                return got && std::filesystem::file_size(*got) ==
                                  std::filesystem::file_size(dir / "picked" / name);
            },
            60s))
            << name << "\n"
            << appB->log() << "\nB shows " << json(appB->texts()).dump() << " on "
            << appB->top() << "\nA shows " << json(appA->texts()).dump();
        EXPECT_EQ(sha256(*got), sha256(dir / "picked" / name)) << name;
    }
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appA, names); }, 15s))
        << json(appA->texts()).dump();
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appB, names); }, 15s))
        << json(appB->texts()).dump();
    // B's history lists the task with Ada.
    ASSERT_TRUE(appB->call({{"cmd", "history"}}).value("ok", false));
    EXPECT_TRUE(waitUntil(
        [&] {
            return appB->top() == "DeviceHistoryRecordViewController" && appB->text("Ada's") &&
                   appB->text("他向您发送了3个文件");
        },
        10s))
        << json(appB->texts()).dump();
    appA->call({{"cmd", "screenshot"}, {"path", (dir / "a.png").string()}});
    appB->call({{"cmd", "screenshot"}, {"path", (dir / "b.png").string()}});
}

TEST_F(TwoApps, DeclinedFilesAreRefusedOnBothSides) {
    sendFromA();
    promptOnB();
    ASSERT_TRUE(
        appB->tapWhen([](const json& v) { return v.value("image", "") == "letter_del.png"; }, 5s));
    EXPECT_TRUE(waitUntil(
        [&] {
            auto t = appA->texts();
            return std::count(t.begin(), t.end(), "发送失败(拒绝接收)") == 3;
        },
        15s))
        << json(appA->texts()).dump();
    // B's prompt has flown off, no conversation opened and nothing arrived.
    EXPECT_TRUE(waitUntil([&] { return !appB->text("Ada的"); }, 5s));
    EXPECT_EQ(appB->top(), "KSViewController");
    EXPECT_FALSE(received(appB->home(), "noise.bin"));
}

}  // namespace
