#pragma once

#include <string>

#include "support/NetNamespace.h"

namespace testing_support {

// Two test namespaces joined by one veth pair and nothing else, as two
// devices on a link of their own: the link is "eth0" on both sides, the
// addresses 10.213.10.2/24 and 10.213.10.3/24, and the multicast range is
// routed over it. The pair is made inside the first namespace with its
// other end put straight into the second, so it never exists in the
// machine's own; everything goes with the object.
class VethLink {
public:
    VethLink();
    VethLink(const VethLink&) = delete;
    VethLink& operator=(const VethLink&) = delete;

    bool ok() const { return mOk; }
    // Side 0 or 1.
    const NetNamespace& side(int index) const { return index == 0 ? mFirst : mSecond; }
    static std::string address(int index);
    static constexpr const char* kInterface = "eth0";

private:
    NetNamespace mFirst;
    NetNamespace mSecond;
    bool mOk = false;
};

}  // namespace testing_support
