// The main of every test binary. Tests keep their files in temporary
// folders of their own; so that a test that forgets to can never write into
// the real home, the binary runs with HOME and the XDG folders pointed at a
// fresh empty folder, and a test after which the application's files show
// up there fails the run. Likewise for the network: the binary runs in a
// network namespace of its own with nothing but loopback, so that a test
// that starts the engine outside the namespaces it makes (discovery sends to
// the subnet's broadcast and multicast on the network it finds) never puts
// a packet on the machine's network.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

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

// The namespace goes with the process. Only the calling thread changes
// namespace: this runs first in main, before any thread is started. Beside
// loopback, one end of a veth pair plays the device's network, with a fixed
// hardware address (the device's peer id) and a default route, so that the
// device has the same network on every machine; what the engine sends there
// reaches only the pair's other end, in the same namespace.
// A test that runs this binary again as its child (a death test, a process
// to kill) keeps it in the parent's namespace, where the parent's stand-ins
// listen.
void enterPrivateNetwork() {
    constexpr const char* kEntered = "KESTROVA_TEST_NETWORK";
    if (std::getenv(kEntered) != nullptr) {
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "[ NETWORK  ] no network namespace of its own (%s): tests that start the "
                     "engine outside their own namespaces reach the machine's network\n",
                     std::strerror(errno));
        return;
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
    ::setenv(kEntered, "1", 1);
}

}  // namespace

int main(int argc, char** argv) {
    enterPrivateNetwork();
    testing::InitGoogleTest(&argc, argv);
    auto* guard = new HomeGuard();
    // The listener list owns the guard and deletes it (removing the folder)
    // when the program ends.
    testing::UnitTest::GetInstance()->listeners().Append(guard);
    int status = RUN_ALL_TESTS();
    guard->finish();
    if (guard->written()) {
        std::fprintf(stderr,
                     "[ HOME     ] tests must keep their files in their own "
                     "temporary folders\n");
        status = 1;
    }
    return status;
}
