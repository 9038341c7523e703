// What a test binary does about the network where it has no network
// namespace of its own (tests/main/TestMain.cpp, support/OwnNetwork.h): the
// cases that would reach the machine's network skip, a process in which
// every case skipped ends with the status ctest takes for a skip, and a
// socket a case leaves bound beyond loopback fails the run, naming the case.
// The binary runs itself as a child, which stays in this binary's own
// namespace: without the capability to make one, or, as every child does,
// with this one counted as its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/OwnNetwork.h"
#include "support/TempDir.h"

namespace {

// A UDP socket bound to the address on a port the system chooses, open
// until the child ends.
void leaveSocketBoundTo(const char* address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, address, &local.sin_addr), 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
}

// The child's cases: disabled, so that only the child runs them.
TEST(DISABLED_TestBinaryChild, Passes) {}
TEST(DISABLED_TestBinaryChild, ReachesTheNetwork) {
    SKIP_WITHOUT_OWN_NETWORK();
}
TEST(DISABLED_TestBinaryChild, SkipsForAnotherReason) {
    GTEST_SKIP() << "a tool is missing";
}
TEST(DISABLED_TestBinaryChild, LeavesASocketOnEveryAddress) {
    leaveSocketBoundTo("0.0.0.0");
}
TEST(DISABLED_TestBinaryChild, LeavesASocketOnLoopback) {
    leaveSocketBoundTo("127.0.0.1");
}

TEST(TestBinaryNetwork, WithoutANamespaceOfItsOwnWhatWouldReachTheNetworkSkipsOrFailsTheRun) {
    // The child's socket on every address stays in this binary's namespace.
    SKIP_WITHOUT_OWN_NETWORK();
    constexpr int kSkipped = KESTROVA_TEST_SKIPPED_STATUS;
    struct Case {
        std::vector<std::string> run;
        bool ownNetwork;
        int status;
        const char* says;  // in the child's output ("" looks for nothing)
        const char* neverSays;
    };
    const Case cases[] = {
        {{"Passes"}, false, 0, "", "[ NETWORK  ] DISABLED_"},
        {{"ReachesTheNetwork"},
         false,
         kSkipped,
         "no network namespace of its own, which needs root",
         "[  PASSED  ] 1 test"},
        {{"SkipsForAnotherReason"}, false, kSkipped, "a tool is missing", ""},
        // A case passed: the process passes, its skips listed.
        {{"Passes", "ReachesTheNetwork"}, false, 0, "[  SKIPPED ] 1 test", ""},
        {{"LeavesASocketOnEveryAddress"},
         false,
         1,
         "[ NETWORK  ] DISABLED_TestBinaryChild.LeavesASocketOnEveryAddress left a socket bound "
         "to udp 0.0.0.0:",
         ""},
        // The run's failure outweighs the skips.
        {{"ReachesTheNetwork", "LeavesASocketOnEveryAddress"}, false, 1, "left a socket bound", ""},
        {{"LeavesASocketOnLoopback"}, false, 0, "", "left a socket bound"},
        // With a namespace of its own, as under root, none of this.
        {{"ReachesTheNetwork"}, true, 0, "[  PASSED  ] 1 test", "no network namespace"},
        {{"SkipsForAnotherReason"}, true, 0, "a tool is missing", ""},
        {{"LeavesASocketOnEveryAddress"}, true, 0, "", "left a socket bound"},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        std::string filter;
        for (const auto& name : c.run) {
            filter += (filter.empty() ? "" : ":") + std::string("DISABLED_TestBinaryChild.") + name;
        }
        // As root, without the capability that making a namespace needs.
        const std::string how = c.ownNetwork
                                    ? ""
                                    : std::string("setpriv --bounding-set=-sys_admin env -u ") +
                                          testing_support::kOwnNetworkVariable + " ";
        int status = -1;
        const std::string output = testing_support::runCommand(
            how + "'" + self + "' --gtest_also_run_disabled_tests '--gtest_filter=" + filter +
                "' 2>&1",
            &status);
        SCOPED_TRACE(filter + (c.ownNetwork ? " in a namespace of its own" : "") + ":\n" + output);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(output.find(c.says), std::string::npos);
        if (*c.neverSays != '\0') {
            EXPECT_EQ(output.find(c.neverSays), std::string::npos);
        }
    }
}

}  // namespace
