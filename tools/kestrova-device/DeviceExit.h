#pragma once

#include <array>
#include <string_view>

// How the device program ends, and how one transfer ended: the program's
// exit status is the outcome of its transfer.
enum class DeviceExit : int {
    Done = 0,          // every file of the transfer arrived
    Failed = 1,        // a file failed, or the transfer could not start
    Usage = 2,         // the command line was not understood
    HostNetwork = 3,   // outside a namespace made for the purpose, not allowed
    Refused = 4,       // the offer was refused
    TimedOut = 5,      // the offer's answer or the transfer's progress did not come in time
    PeerNotFound = 6,  // discovery did not meet the peer in time
    Interrupted = 7,   // stopped (signal or quit) before the transfer ended
    FolderHeld = 8,    // another program holds the home's data folder
    NoPort = 9,        // the HTTP server did not start or does not listen on every port,
                       // or discovery cannot listen on its port
};

struct DeviceExitText {
    DeviceExit code;
    std::string_view name;     // in result lines
    std::string_view meaning;  // in the help
};

inline constexpr std::array kDeviceExitTexts = {
    DeviceExitText{DeviceExit::Done, "done", "every file arrived (or the device was stopped)"},
    DeviceExitText{DeviceExit::Failed, "failed", "a file failed, or the transfer could not start"},
    DeviceExitText{DeviceExit::Usage, "usage",
                   "the command line was not understood, or a file to send is not a file"},
    DeviceExitText{DeviceExit::HostNetwork, "host-network",
                   "refused to run outside a network namespace made with `ip netns add`"},
    DeviceExitText{DeviceExit::Refused, "refused", "the offer was refused"},
    DeviceExitText{DeviceExit::TimedOut, "timed-out",
                   "the answer to the offer, or the transfer, stalled past its time-out"},
    DeviceExitText{DeviceExit::PeerNotFound, "not-found",
                   "discovery did not meet the peer in time"},
    DeviceExitText{DeviceExit::Interrupted, "interrupted", "stopped before the transfer ended"},
    DeviceExitText{DeviceExit::FolderHeld, "held",
                   "another program (an application, another device) holds the data folder"},
    DeviceExitText{DeviceExit::NoPort, "no-port",
                   "the HTTP server could not listen on every port of http.ports, or "
                   "discovery on discovery.port"},
};

constexpr std::string_view exitName(DeviceExit code) {
    for (const auto& text : kDeviceExitTexts) {
        if (text.code == code) {
            return text.name;
        }
    }
    return "unknown";
}

constexpr int exitStatus(DeviceExit code) {
    return static_cast<int>(code);
}
