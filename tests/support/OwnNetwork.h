#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

// The test main (tests/main/TestMain.cpp) moves each test binary into a
// network namespace of its own and then sets this variable, which the
// programs the tests start inherit; a run of the binary itself as a test's
// child stays in its parent's namespace. Making the namespace needs root:
// without it the binary, and whatever it starts, is on the machine's network.
inline constexpr const char* kOwnNetworkVariable = "KESTROVA_TEST_NETWORK";

inline bool hasOwnNetwork() {
    return std::getenv(kOwnNetworkVariable) != nullptr;
}

// Why a test that starts the engine (its server listens on every address,
// discovery sends to the subnet's broadcast and the multicast group), or
// otherwise listens beyond loopback or broadcasts, may not run in this
// binary; nothing when the binary has a network namespace of its own.
inline std::optional<std::string> whyNoOwnNetwork() {
    if (hasOwnNetwork()) {
        return std::nullopt;
    }
    return std::string(
        "no network namespace of its own, which needs root: what this test starts would listen "
        "or send on the machine's network");
}

}  // namespace testing_support

// Skips the test whose body or SetUp it opens, with the reason, where
// whyNoOwnNetwork() gives one. A macro, as GTEST_SKIP is: it returns from
// the test's own function.
#define SKIP_WITHOUT_OWN_NETWORK()                                                           \
    if (const auto kestrovaWhyNot = ::testing_support::whyNoOwnNetwork(); !kestrovaWhyNot) { \
    } else                                                                                   \
        GTEST_SKIP() << *kestrovaWhyNot
