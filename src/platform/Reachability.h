#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class RunLoop;

// Reachability flag bits, with the values callers compare against.
enum ReachabilityFlag : std::uint32_t {
    kReachabilityTransientConnection = 0x1,
    kReachabilityReachable = 0x2,
    kReachabilityConnectionRequired = 0x4,
    kReachabilityConnectionOnTraffic = 0x8,
    kReachabilityInterventionRequired = 0x10,
    kReachabilityConnectionOnDemand = 0x20,
    kReachabilityIsDirect = 0x20000,
    kReachabilityIsWWAN = 0x40000,
};

// What a monitor watches: a host by name, or an IPv4 address (network byte
// order; 0.0.0.0 means the internet as a whole).
struct ReachabilityTarget {
    std::string hostName;
    std::uint32_t address = 0;

    static ReachabilityTarget host(std::string name) { return {std::move(name), 0}; }
    static ReachabilityTarget ipv4(std::uint32_t address) { return {"", address}; }
};

// Keeps a change watch alive; destroying it ends the watch.
class ReachabilityWatch {
public:
    virtual ~ReachabilityWatch() = default;
};

// Computes flags for a target and reports when they may have changed.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    // The target's flags, or nothing when they cannot be read.
    virtual std::optional<std::uint32_t> flags(const ReachabilityTarget& target) = 0;
    // Calls onChange on the loop whenever links, addresses or routes change.
    virtual std::unique_ptr<ReachabilityWatch> watchChanges(RunLoop& loop,
                                                            std::function<void()> onChange) = 0;

    static std::shared_ptr<ReachabilitySource> current();
    // Null restores the system source.
    static void install(std::shared_ptr<ReachabilitySource> source);
};

// Linux: flags from the interface tables (InterfaceSource) and changes from
// an rtnetlink socket. A target is reachable when its route leaves through
// an interface that is up and running; "direct" when it is on that
// interface's subnet; a cellular interface adds WWAN and transient. An
// address the kernel has a route to is reachable through that route, the
// loopback's included, default route or not. Host names are not resolved
// (that would put traffic on the network): they are judged by the default
// route. The link-local network is direct on the Wi-Fi link, and without a
// default route the Wi-Fi link (the settings' identity.wifiInterface, else
// the first wireless link that is up) carries every other target once it
// holds an IPv4 address; where neither exists, the first link up that is
// not the loopback and holds an IPv4 address does: a LAN without a gateway,
// wired or not, is still the local network.
class SystemReachabilitySource : public ReachabilitySource {
public:
    std::optional<std::uint32_t> flags(const ReachabilityTarget& target) override;
    std::unique_ptr<ReachabilityWatch> watchChanges(RunLoop& loop,
                                                    std::function<void()> onChange) override;
};

// Flags from a table, for tests: the flags of each host name or address,
// with a default for the rest; changed() fires every watch.
class FixedReachabilitySource : public ReachabilitySource {
public:
    void setFlags(std::optional<std::uint32_t> flags);  // the default; nothing = unreadable
    void setFlags(const std::string& hostName, std::optional<std::uint32_t> flags);
    void changed();

    std::optional<std::uint32_t> flags(const ReachabilityTarget& target) override;
    std::unique_ptr<ReachabilityWatch> watchChanges(RunLoop& loop,
                                                    std::function<void()> onChange) override;

private:
    struct Watcher;
    std::mutex mMutex;
    std::optional<std::uint32_t> mDefault = 0;
    std::map<std::string, std::optional<std::uint32_t>> mByHost;
    std::vector<std::weak_ptr<Watcher>> mWatchers;
};

}  // namespace platform
