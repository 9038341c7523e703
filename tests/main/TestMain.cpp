// The main of every test binary. Tests keep their files in temporary
// folders of their own; so that a test that forgets to can never write into
// the real home, the binary runs with HOME and the XDG folders pointed at a
// fresh empty folder, and a test after which the application's files show
// up there fails the run.
//
// Likewise for the network: as root, the binary runs in a network namespace
// of its own, whose network is loopback and one end of a veth pair playing
// the device's Wi-Fi, so that a test that starts the engine outside the
// namespaces it makes (its server listens on every address, discovery sends
// to the subnet's broadcast and the multicast group) never puts a packet on
// the machine's network. Without root there is no such namespace: the tests
// that would reach the machine's network skip (support/OwnNetwork.h), and a
// process in which every case that ran skipped ends with a status of its
// own (KESTROVA_TEST_SKIPPED_STATUS), which ctest shows as a skip. As root a
// process whose cases all skipped passes, as it always did.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/OwnNetwork.h"

namespace fs = std::filesystem;

namespace {

// Folders that libraries below us keep in any home (sound server cookies);
// none of them is the application's.
bool isForeign(const fs::path& relative) {
    auto first = relative.begin();
    if (first == relative.end()) {
        return true;
    }
    if (*first == ".cache") {
        return true;
    }
    if (*first == ".config") {
        auto second = std::next(first);
        return second == relative.end() || *second == "pulse";
    }
    return false;
}

class HomeGuard : public testing::EmptyTestEventListener {
public:
    HomeGuard() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "kestrova-test-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("test home");
            std::exit(2);
        }
        mHome = pattern;
        const char* realHome = std::getenv("HOME");
        // Third-party caches (fonts, media plugins) stay where they are, so
        // that each test process does not rebuild them.
        if (std::getenv("XDG_CACHE_HOME") == nullptr && realHome != nullptr && *realHome == '/') {
            ::setenv("XDG_CACHE_HOME", (fs::path(realHome) / ".cache").c_str(), 1);
        }
        ::setenv("HOME", mHome.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (mHome / ".local/share").c_str(), 1);
        ::unsetenv("XDG_PICTURES_DIR");
    }
    ~HomeGuard() override {
        std::error_code ec;
        fs::remove_all(mHome, ec);
    }

    void OnTestEnd(const testing::TestInfo& test) override {
        for (const auto& path : newEntries()) {
            std::fprintf(stderr, "[ HOME     ] %s.%s wrote into the home folder: ~/%s\n",
                         test.test_suite_name(), test.name(), path.c_str());
            mWritten = true;
        }
    }

    // Anything the tests left before the first one started or after the
    // last one ended (static objects, the environment's tear-down).
    void finish() {
        for (const auto& path : newEntries()) {
            std::fprintf(stderr, "[ HOME     ] the test binary wrote into the home folder: ~/%s\n",
                         path.c_str());
            mWritten = true;
        }
    }
    bool written() const { return mWritten; }

private:
    std::set<std::string> newEntries() {
        std::set<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(mHome, ec), end; !ec && it != end;
             it.increment(ec)) {
            fs::path relative = it->path().lexically_relative(mHome);
            if (isForeign(relative)) {
                continue;
            }
            if (mSeen.insert(relative.string()).second) {
                found.insert(relative.string());
            }
        }
        return found;
    }

    fs::path mHome;
    std::set<std::string> mSeen;
    bool mWritten = false;
};

// Without a network namespace of its own, the tests that would reach the
// machine's network skip; this catches one that does not. After each test
// it looks for sockets of this process, not seen before, bound to an address
// other than loopback's (a server on every address, discovery's sockets on
// the machine's network), and fails the run naming the test. It sees the
// sockets still open at the test's end (the engine keeps its own for the
// life of the process), not those a test opened and closed again, nor those
// of programs a test starts.
class NetworkGuard : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& test) override {
        for (const auto& socket : newSockets()) {
            std::fprintf(stderr,
                         "[ NETWORK  ] %s.%s left a socket bound to %s on the machine's network\n",
                         test.test_suite_name(), test.name(), socket.c_str());
            mFound = true;
        }
    }

    // Sockets opened before the first test or after the last one.
    void finish() {
        for (const auto& socket : newSockets()) {
            std::fprintf(stderr,
                         "[ NETWORK  ] the test binary left a socket bound to %s on the machine's "
                         "network\n",
                         socket.c_str());
            mFound = true;
        }
    }
    bool found() const { return mFound; }

private:
    // "udp 0.0.0.0:2012" for each socket of the process bound beyond
    // loopback that no earlier look reported.
    std::vector<std::string> newSockets() {
        std::set<std::string> own;
        std::error_code ec;
        for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string target = fs::read_symlink(it->path(), ec).string();
            if (!ec && target.starts_with("socket:[")) {
                own.insert(target.substr(8, target.size() - 9));
            }
        }
        std::vector<std::string> found;
        for (const char* kind : {"tcp", "tcp6", "udp", "udp6"}) {
            std::ifstream table(std::string("/proc/self/net/") + kind);
            std::string line;
            std::getline(table, line);  // the heading
            while (std::getline(table, line)) {
                // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout,
                    inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                    uid >> timeout >> inode;
                // A socket not yet bound may be bound beyond loopback later.
                if (own.count(inode) == 0 || local.ends_with(":0000") ||
                    !mSeen.insert(inode).second) {
                    continue;
                }
                if (auto address = beyondLoopback(local)) {
                    found.push_back(std::string(kind).substr(0, 3) + " " + *address);
                }
            }
        }
        return found;
    }

    // The table's local address ("0100007F:0862": the address's words as
    // the host holds them, then the port) as text, when it is not
    // loopback's.
    static std::optional<std::string> beyondLoopback(const std::string& field) {
        auto colon = field.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        const std::string hex = field.substr(0, colon);
        const unsigned long port = std::strtoul(field.c_str() + colon + 1, nullptr, 16);
        char text[INET6_ADDRSTRLEN] = {};
        if (hex.size() == 8) {
            in_addr address{};
            address.s_addr = static_cast<in_addr_t>(std::strtoul(hex.c_str(), nullptr, 16));
            if ((ntohl(address.s_addr) >> 24) == 127) {
                return std::nullopt;
            }
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            return std::string(text) + ":" + std::to_string(port);
        }
        if (hex.size() != 32) {
            return std::nullopt;
        }
        in6_addr address{};
        for (int word = 0; word < 4; ++word) {
            address.s6_addr32[word] = static_cast<std::uint32_t>(
                std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
        }
        if (IN6_IS_ADDR_LOOPBACK(&address) ||
            (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127)) {
            return std::nullopt;
        }
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(port);
    }

    std::set<std::string> mSeen;
    bool mFound = false;
};

// The namespace goes with the process. Only the calling thread changes
// namespace: this runs first in main, before any thread is started. Beside
// loopback, one end of a veth pair plays the device's network, with a fixed
// hardware address (the device's peer id) and a default route, so that the
// device has the same network on every machine; what the engine sends there
// reaches only the pair's other end, in the same namespace.
// A test that runs this binary again as its child (a death test, a process
// to kill) keeps it in the parent's namespace, where the parent's stand-ins
// listen. True when the binary has a namespace of its own, its parent's
// among them.
bool enterPrivateNetwork() {
    if (testing_support::hasOwnNetwork()) {
        return true;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "[ NETWORK  ] no network namespace of its own (%s; making one needs root): "
                     "tests that would reach the machine's network skip\n",
                     std::strerror(errno));
        return false;
    }
    const char* setup =
        "ip link set lo up && "
        "ip link add kwifi0 address 02:fc:00:00:00:01 type veth peer name kwifi0peer && "
        "ip link set kwifi0peer up && ip address add 192.0.2.2/24 dev kwifi0 && "
        "ip link set kwifi0 up && ip route add default via 192.0.2.1";
    if (std::system(setup) != 0) {
        std::fprintf(stderr, "[ NETWORK  ] the test namespace's network could not be made\n");
        std::exit(2);
    }
    ::setenv(testing_support::kOwnNetworkVariable, "1", 1);
    return true;
}

// Whether the run had cases and every one of them skipped.
bool everyCaseSkipped() {
    const auto& run = *testing::UnitTest::GetInstance();
    return run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool ownNetwork = enterPrivateNetwork();
    testing::InitGoogleTest(&argc, argv);
    auto* guard = new HomeGuard();
    // The listener list owns the guard and deletes it (removing the folder)
    // when the program ends.
    testing::UnitTest::GetInstance()->listeners().Append(guard);
    NetworkGuard* network = nullptr;
    if (!ownNetwork) {
        network = new NetworkGuard();
        testing::UnitTest::GetInstance()->listeners().Append(network);
    }
    int status = RUN_ALL_TESTS();
    guard->finish();
    if (guard->written()) {
        std::fprintf(stderr,
                     "[ HOME     ] tests must keep their files in their own "
                     "temporary folders\n");
        status = 1;
    }
    if (network != nullptr) {
        network->finish();
        if (network->found()) {
            std::fprintf(stderr,
                         "[ NETWORK  ] without a network namespace of its own, a test that "
                         "starts the engine or listens beyond loopback opens with "
                         "SKIP_WITHOUT_OWN_NETWORK() (support/OwnNetwork.h)\n");
            status = 1;
        }
    }
    // Without a namespace of its own, a process in which every case skipped
    // ends with the status ctest takes for a skip, not a pass; one in which
    // a case passed passes, its skips listed in its output.
    if (status == 0 && !ownNetwork && everyCaseSkipped()) {
        status = KESTROVA_TEST_SKIPPED_STATUS;
    }
    return status;
}
