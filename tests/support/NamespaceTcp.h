#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/NetNamespace.h"

namespace testing_support {

// A TCP connection made from inside a test namespace, for playing a peer by
// hand: the socket belongs to the namespace, the calls are made from any
// thread.
class NamespaceTcp {
public:
    NamespaceTcp(const NetNamespace& ns, const std::string& ip, int port);
    ~NamespaceTcp();
    NamespaceTcp(const NamespaceTcp&) = delete;
    NamespaceTcp& operator=(const NamespaceTcp&) = delete;

    bool connected() const { return mFd >= 0; }
    bool send(std::string_view bytes);
    // Everything the other side sends until it closes, or until the bound.
    std::string readAll(std::chrono::milliseconds bound = std::chrono::seconds(10));

    // One request and its whole answer: connects, sends, reads until close.
    static std::string exchange(const NetNamespace& ns, const std::string& ip, int port,
                                std::string_view request,
                                std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    int mFd = -1;
};

}  // namespace testing_support
