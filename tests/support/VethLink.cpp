/*
 * Joins two namespaces by a veth pair, then sets up each side in turn; the first step that fails
 * skips the rest and leaves ok() false.
 */
#include "support/VethLink.h"

namespace testing_support {

std::string VethLink::address(int index) {
    return "10.213.10." + std::to_string(index == 0 ? 2 : 3);
}

VethLink::VethLink() {
    const std::string link = kInterface;
    mOk = mFirst.ok() && mSecond.ok() &&
          mFirst.ip({"link add " + link + " type veth peer name " + link + " netns " +
                     mSecond.name()});
    for (int index = 0; mOk && index < 2; ++index) {
        mOk = side(index).ip({"addr add " + address(index) + "/24 broadcast 10.213.10.255 dev " + link,
                              "link set " + link + " up", "route add 224.0.0.0/4 dev " + link});
    }
}

}  // namespace testing_support
