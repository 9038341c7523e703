#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A network interface as a link: name, IFF_* flags, hardware address.
struct LinkInfo {
    std::string name;
    unsigned int flags = 0;
    std::array<std::uint8_t, 6> hardware{};
    bool hasHardware = false;
    bool wireless = false;  // a Wi-Fi device
    bool cellular = false;  // a mobile-data (WWAN) device

    // A hardware address that tells the link apart: the loopback's is all
    // zeros, as is every other loopback's.
    bool hasOwnHardwareAddress() const {
        for (std::uint8_t byte : hardware) {
            if (byte != 0) {
                return hasHardware;
            }
        }
        return false;
    }
};

// One IPv4 address of an interface. The name is the address's label, so an
// alias reads "eth0:1". Addresses are in network byte order.
struct AddressInfo {
    std::string name;
    unsigned int flags = 0;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::uint32_t broadcast = 0;
};

// What the system knows of its interfaces. The process uses the kernel's
// view; tests install a FixedInterfaceSource with a table of their own.
class InterfaceSource {
public:
    virtual ~InterfaceSource() = default;
    virtual std::vector<LinkInfo> links() = 0;
    // IPv4 addresses in the kernel's order.
    virtual std::vector<AddressInfo> addresses() = 0;
    // The interface of the default IPv4 route, or "" when there is none.
    virtual std::string defaultRouteInterface() = 0;
    // The interface the kernel's route to an IPv4 address leaves through
    // (network byte order), or "" when the kernel has no route to it.
    virtual std::string routeInterface(std::uint32_t address) = 0;

    static std::shared_ptr<InterfaceSource> current();
    // Null restores the kernel's view.
    static void install(std::shared_ptr<InterfaceSource> source);
};

// getifaddrs, /sys/class/net, /proc/net/route and an rtnetlink route query.
class SystemInterfaceSource : public InterfaceSource {
public:
    std::vector<LinkInfo> links() override;
    std::vector<AddressInfo> addresses() override;
    std::string defaultRouteInterface() override;
    std::string routeInterface(std::uint32_t address) override;
};

class FixedInterfaceSource : public InterfaceSource {
public:
    std::vector<LinkInfo> linkTable;
    std::vector<AddressInfo> addressTable;
    std::string defaultRoute;
    std::map<std::uint32_t, std::string> routeTable;  // address -> interface

    std::vector<LinkInfo> links() override { return linkTable; }
    std::vector<AddressInfo> addresses() override { return addressTable; }
    std::string defaultRouteInterface() override { return defaultRoute; }
    std::string routeInterface(std::uint32_t address) override {
        auto it = routeTable.find(address);
        return it != routeTable.end() ? it->second : std::string();
    }
};

// "a.b.c.d" of an address in network byte order.
std::string ipv4Text(std::uint32_t address);

}  // namespace platform
