#pragma once

#include <string>

namespace platform {

// Where the calling thread's sockets go, as far as a program that sends
// broadcast or multicast must care: the machine's own network (the
// kernel's first namespace, or that of process 1 where that can be read),
// a namespace made for the purpose with `ip netns add` (it has a name under
// /run/netns), or any other (a container's, an unshared one, or one that
// cannot be told): only a named one is known to be made for the purpose.
class NetworkNamespace {
public:
    enum class Kind { Machine, Named, Other };

    static Kind current();
    // The name under /run/netns of the calling thread's namespace; empty when
    // it has none.
    static std::string currentName();
};

}  // namespace platform
