#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// A stand-in for the pairing relay on 127.0.0.1: accepts connections, reads
// NUL-framed packets and sends what the test scripts. Every wait is bounded.
class ScriptedRelay {
public:
    ScriptedRelay();
    ~ScriptedRelay();
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    int port() const { return mPort; }
    // Takes the next connection; false when none came within the bound.
    bool accept(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The next packet without its NUL; none when the connection ended or
    // the bound passed first.
    std::optional<std::string> readPacket(
        std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Raw bytes as they arrive, up to size or the bound.
    std::string readBytes(std::size_t size,
                          std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The packet followed by its NUL.
    bool sendPacket(std::string_view packet);
    bool sendBytes(std::string_view bytes);
    // True when the device closed the connection within the bound.
    bool closedByPeer(std::chrono::milliseconds bound = std::chrono::seconds(10));
    void closeConnection();

private:
    int mListen = -1;
    int mConnection = -1;
    int mPort = 0;
    std::string mBuffered;
};

// A command document of the relay, as its packet: a reply head when the
// type ends in "resq", a request head otherwise.
std::string relayPacket(std::string_view command);

}  // namespace testing_support
