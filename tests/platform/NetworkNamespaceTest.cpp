// Which network a thread's sockets reach: the kind is read from the
// calling thread's own namespace, so each case runs on a thread of its own.
#include <sched.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/NetworkNamespace.h"
#include "support/NetNamespace.h"

using platform::NetworkNamespace;

namespace {

struct Seen {
    NetworkNamespace::Kind kind = NetworkNamespace::Kind::Machine;
    std::string name;
};

Seen look() {
    return {NetworkNamespace::current(), NetworkNamespace::currentName()};
}

}  // namespace

TEST(NetworkNamespaceTest, TheTestsOwnNamespaceIsNeverOneMadeForThePurpose) {
    Seen seen = look();
    EXPECT_NE(seen.kind, NetworkNamespace::Kind::Named);
    EXPECT_EQ(seen.name, "");
}

TEST(NetworkNamespaceTest, ANamespaceMadeWithIpNetnsIsKnownByItsName) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    Seen seen;
    ASSERT_TRUE(ns.runInside([&] { seen = look(); }));
    EXPECT_EQ(seen.kind, NetworkNamespace::Kind::Named);
    EXPECT_EQ(seen.name, ns.name());
    // The thread that asked is where it was.
    EXPECT_NE(look().kind, NetworkNamespace::Kind::Named);
}

TEST(NetworkNamespaceTest, ANamespaceWithoutANameIsNotTakenForOneMadeForThePurpose) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    Seen seen;
    bool unshared = false;
    std::thread([&] {
        unshared = ::unshare(CLONE_NEWNET) == 0;
        seen = look();
    }).join();
    ASSERT_TRUE(unshared);
    EXPECT_EQ(seen.kind, NetworkNamespace::Kind::Other);
    EXPECT_EQ(seen.name, "");
}
