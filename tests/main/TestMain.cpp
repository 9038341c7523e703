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

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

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
    int status = RUN_ALL_TESTS();
    guard->finish();
    if (guard->written()) {
        std::fprintf(stderr,
                     "[ HOME     ] tests must keep their files in their own "
                     "temporary folders\n");
        status = 1;
    }
    // Without a namespace of its own, a process in which every case skipped
    // ends with the status ctest takes for a skip, not a pass; one in which
    // a case passed passes, its skips listed in its output.
    if (status == 0 && !ownNetwork && everyCaseSkipped()) {
        status = KESTROVA_TEST_SKIPPED_STATUS;
    }
    return status;
}
