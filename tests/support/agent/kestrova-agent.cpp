// A device for the tests: runs discovery with a home folder of its own and
// reports what happens as lines on standard output, fields split by tabs:
//   ready   PEER_ID  IP
//   met|updated|missed  PEER_ID  IP  PORT  NAME  PRODUCT  OS  SW
//   table   COUNT
//   peer    PEER_ID  IP  PORT  NAME
//   ok      COMMAND
// Commands come as lines on standard input: start, stop, search, update,
// nick NAME, table, peer, quit. The end of input ends the program.
//
// It refuses to run in the machine's own network namespace: discovery sends
// broadcast and multicast texts, which belong only in test namespaces.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ks_common.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"

namespace {

// The inode number the kernel gives its first network namespace.
constexpr ino_t kInitNetInode = 0xF0000098;

bool sameNamespace(const struct stat& own, const std::string& other, bool* known) {
    struct stat theirs = {};
    if (::stat(other.c_str(), &theirs) != 0) {
        *known = false;
        return false;
    }
    return own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino;
}

// True in the namespace of whoever started the agent (the test program, a
// shell), in the kernel's first namespace, in that of process 1, and
// whenever that cannot be told.
bool inMachineNamespace() {
    struct stat own = {};
    if (::stat("/proc/self/ns/net", &own) != 0 || own.st_ino == kInitNetInode) {
        return true;
    }
    bool parentKnown = true;
    bool initKnown = true;
    if (sameNamespace(own, "/proc/" + std::to_string(::getppid()) + "/ns/net", &parentKnown) ||
        sameNamespace(own, "/proc/1/ns/net", &initKnown)) {
        return true;
    }
    return !parentKnown;
}

std::string escaped(const Text& text) {
    std::string out;
    for (char c : text.value_or("")) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

void emit(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string peerLine(const char* kind, const TpPeer& peer) {
    return std::string(kind) + "\t" + escaped(peer.getPeerId()) + "\t" + escaped(peer.getIp()) +
           "\t" + escaped(peer.getPort()) + "\t" + escaped(peer.getDeviceName()) + "\t" +
           std::to_string(peer.getProductType()) + "\t" + escaped(peer.getOsVersion()) + "\t" +
           escaped(peer.getUiVersion());
}

// Moves the receiver's events to the main thread, as the engine's facade
// does, and prints them there.
class PrintingDelegate : public ITpDiscoveraDelegate {
public:
    void onMeetDevice(std::shared_ptr<TpPeer> peer) override { post("met", std::move(peer)); }
    void onUpdateDevice(std::shared_ptr<TpPeer> peer) override { post("updated", std::move(peer)); }
    void onMissDevice(std::shared_ptr<TpPeer> peer) override { post("missed", std::move(peer)); }

private:
    static void post(const char* kind, std::shared_ptr<TpPeer> peer) {
        platform::RunLoop::main().post([kind, peer] { emit(peerLine(kind, *peer)); });
    }
};

class Agent {
public:
    void command(const std::string& line) {
        std::string verb = line.substr(0, line.find(' '));
        std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        auto front = QzSsdpInterface::instance();
        if (verb == "start") {
            front->startDiscoverWithDelegate(mDelegate);
        } else if (verb == "stop") {
            front->stopDiscover();
        } else if (verb == "search") {
            front->sendRequsetPacket();
        } else if (verb == "update") {
            front->sendUpdatePacket();
        } else if (verb == "nick") {
            ks_common::setNickName(argument);
        } else if (verb == "table") {
            emit("table\t" + std::to_string(front->svr()->getDeviceList().size()));
        } else if (verb == "peer") {
            auto peer = front->getCurrentPeer();
            emit("peer\t" + escaped(peer->getPeerId()) + "\t" + escaped(peer->getIp()) + "\t" +
                 escaped(peer->getPort()) + "\t" + escaped(peer->getDeviceName()));
        } else if (verb == "quit") {
            platform::RunLoop::main().stop();
        } else {
            emit("unknown\t" + verb);
            return;
        }
        emit("ok\t" + verb);
    }

    void input(short) {
        char buffer[4096];
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            platform::RunLoop::main().stop();
            return;
        }
        mPending.append(buffer, static_cast<std::size_t>(n));
        std::size_t feed;
        while ((feed = mPending.find('\n')) != std::string::npos) {
            std::string line = mPending.substr(0, feed);
            mPending.erase(0, feed + 1);
            command(line);
        }
    }

private:
    std::shared_ptr<PrintingDelegate> mDelegate = std::make_shared<PrintingDelegate>();
    std::string mPending;
};

}  // namespace

int main(int argc, char** argv) {
    if (inMachineNamespace()) {
        std::fprintf(stderr, "refused: this is the machine's own network namespace\n");
        return 3;
    }
    std::string home, settingsFile, nick;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--home") {
            home = argv[i + 1];
        } else if (key == "--settings") {
            settingsFile = argv[i + 1];
        } else if (key == "--nick") {
            nick = argv[i + 1];
        }
    }
    if (home.empty()) {
        std::fprintf(stderr, "usage: %s --home DIR [--settings FILE] [--nick NAME]\n", argv[0]);
        return 2;
    }
    platform::Paths::setRoot(home);
    platform::Settings::reset();
    if (!settingsFile.empty()) {
        std::ifstream in(settingsFile);
        std::stringstream text;
        text << in.rdbuf();
        if (!platform::Settings::apply(nlohmann::json::parse(text.str(), nullptr, false))) {
            std::fprintf(stderr, "settings not applied: %s\n", settingsFile.c_str());
            return 2;
        }
    }
    if (!nick.empty()) {
        ks_common::setNickName(nick);
    }

    auto& loop = platform::RunLoop::main();
    auto front = QzSsdpInterface::instance();
    Agent agent;
    loop.watch(0, POLLIN, [&agent](short revents) { agent.input(revents); });
    auto record = front->cle()->cookie();
    emit("ready\t" + std::string(fieldText(record.peer_id)) + "\t" +
         std::string(fieldText(record.ks_ip)));
    loop.run();
    front->stopReceiverThread();
    return 0;
}
