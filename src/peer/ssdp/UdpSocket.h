#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One IPv4 UDP socket, closed with its owner.
class UdpSocket {
public:
    UdpSocket();  // creates the socket; valid() says whether that worked
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool valid() const { return mFd >= 0; }
    int fd() const { return mFd; }
    void close();

    bool setBroadcast();
    // Group texts leave through this interface (empty: the routing table's
    // choice).
    bool setMulticastInterface(const std::string& interfaceName);
    bool bindAny(int port);
    // Sends the bytes to the dotted address; false when the address is not
    // one or the send failed.
    bool sendTo(const std::string& ip, int port, std::string_view bytes);

private:
    int mFd = -1;
};

// "a.b.c.d" as an address in network byte order, or none.
std::optional<std::uint32_t> ipv4FromText(const std::string& text);
// The netmask of the interface that holds the address (both in network byte
// order), else that of a /24.
std::uint32_t subnetMaskOf(std::uint32_t address);

// Discovery's short complaints about its sockets ("Bind error"): on standard
// error by themselves, or into the log in a program that says what they mean
// in its own words (the application names the port and its setting once).
void sayUdpComplaint(std::string_view line);
void setUdpComplaintsToLog(bool toLog);
// Whether a repeating action of one kind (a destination's sends, the group
// join) worked: its first failure is said with the reason, the failures after
// it are not, and the first success after a failure says `again` once, so a
// link that is down for a while gives two lines rather than one a packet.
// An empty `again` says nothing when it works again.
// A routine outcome goes to the log, kept only when it is kept whole.
void sayUdpOutcome(const std::string& kind, bool worked, std::string_view failure,
                   std::string_view again, bool routine = false);
// Whether binding the port succeeded: a failure says "Bind error" the first
// time since the port last bound, not at every try. A port whose owner says
// its failure in its own words, with the system's reason (discovery's port,
// read as portFailure), is a routine step.
void sayBindResult(int port, bool bound, bool routine = false);
