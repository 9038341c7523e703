/*
 * Wraps one IPv4 UDP descriptor that its object owns and closes, and holds the helpers around it
 * for addresses, subnet masks and failure messages. Socket operations report failure by returning
 * false and write nothing themselves. Callers pass outcomes to the reporting functions, which
 * share a process-wide record of what is currently failing, so that a repeated failure is said
 * once.
 */
#include "peer/ssdp/UdpSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "platform/InterfaceAddresses.h"
#include "platform/Log.h"

// When the system gives no socket, mFd is -1 and later socket calls fail with false.
UdpSocket::UdpSocket() : mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)) {}

UdpSocket::~UdpSocket() {
    close();
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        mFd = std::exchange(other.mFd, -1);
    }
    return *this;
}

void UdpSocket::close() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

bool UdpSocket::setBroadcast() {
    int on = 1;
    // Without this option the system refuses sends to a broadcast address.
    return ::setsockopt(mFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpSocket::setMulticastInterface(const std::string& interfaceName) {
    // No name leaves the choice of interface to the system.
    if (interfaceName.empty()) {
        return true;
    }
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    // Index 0 means no interface has that name; it must not be passed on, as it would not select
    // one.
    if (request.imr_ifindex == 0) {
        return false;
    }
    return ::setsockopt(mFd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

bool UdpSocket::bindAny(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool UdpSocket::sendTo(const std::string& ip, int port, std::string_view bytes) {
    // Takes numeric addresses only, so no name lookup can block here; the result is already in
    // network order.
    auto target = ipv4FromText(ip);
    if (!target) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = *target;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ssize_t sent = ::sendto(mFd, bytes.data(), bytes.size(), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<std::uint32_t> ipv4FromText(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

std::uint32_t subnetMaskOf(std::uint32_t address) {
    for (const platform::AddressInfo& entry : platform::InterfaceSource::current()->addresses()) {
        // An entry without a mask is passed over, and an address found on no interface is taken to
        // be in a /24 subnet.
        if (entry.address == address && entry.netmask != 0) {
            return entry.netmask;
        }
    }
    return htonl(0xFFFFFF00u);
}

namespace {
std::atomic<bool> gComplaintsToLog{false};
}  // namespace

void sayUdpComplaint(std::string_view line) {
    if (gComplaintsToLog.load()) {
        platform::logLine(line);
        return;
    }
    // The view need not end in NUL, so its length is given to the format.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void setUdpComplaintsToLog(bool toLog) {
    gComplaintsToLog.store(toLog);
}

void sayUdpOutcome(const std::string& kind, bool worked, std::string_view failure,
                   std::string_view again, bool routine) {
    static std::mutex mutex;
    static std::set<std::string> failing;
    bool say = false;
    {
        std::scoped_lock lock(mutex);
        // True only when the state changes: the first failure enters the kind, repeats find it
        // there, and the first success removes it. A success with no failure before it says
        // nothing.
        say = worked ? failing.erase(kind) > 0 : failing.insert(kind).second;
    }
    std::string_view line = worked ? again : failure;
    // Decided after the lock is released, so slow output does not hold up other reporters. An
    // empty text is silent, yet the change of state has been recorded.
    if (say && !line.empty()) {
        if (routine) {
            platform::traceLine(line);
        } else {
            sayUdpComplaint(line);
        }
    }
}

// Each port is a kind of its own, so a failure on one does not silence the first failure on
// another.
void sayBindResult(int port, bool bound, bool routine) {
    // A port that binds again is not said.
    sayUdpOutcome("bind " + std::to_string(port), bound, "Bind error", {}, routine);
}
