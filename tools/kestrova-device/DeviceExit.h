#pragma once

#include <array>
#include <string_view>

// How the device program ends, and how one transfer ended: the program's
// exit status is the outcome of its transfer.
enum class DeviceExit : int {
    Done = 0,          // every file of the transfer arrived
    Failed = 1,        // a file failed, or the transfer could not start
    Usage = 2,         // the command line was not understood, or names more than one device
    HostNetwork = 3,   // outside a namespace made for the purpose, not allowed
    Refused = 4,       // the offer was refused
    TimedOut = 5,      // the offer's answer or the transfer's progress did not come in time
    PeerNotFound = 6,  // discovery did not meet the peer in time
    Interrupted = 7,   // stopped (signal or quit) before the transfer ended
    FolderHeld = 8,    // another program holds the home's data folder
    NoPort = 9,        // what the device needs to serve could not be made: the HTTP
                       // server's listeners, discovery's, the watch of its stop signals,
                       // or descriptors enough for a run
    ReportLost = 10,   // all else done, but its report could not be written
};

struct DeviceExitText {
    DeviceExit code;
    std::string_view name;     // in result lines
    std::string_view meaning;  // in the help
};

inline constexpr std::array kDeviceExitTexts = {
    DeviceExitText{DeviceExit::Done, "done",
                   "every file arrived (or the device was stopped with nothing under way)"},
    DeviceExitText{DeviceExit::Failed, "failed",
                   "a file failed, or the transfer could not start, or the data folder or its "
                   "lock file could not be made"},
    DeviceExitText{DeviceExit::Usage, "usage",
                   "the command line was not understood, or a file to send is not a file "
                   "or cannot be read, or the --interface does not exist, or more than one "
                   "device nearby has the nickname to send to"},
    DeviceExitText{DeviceExit::HostNetwork, "host-network",
                   "refused to run outside a network namespace made with `ip netns add`"},
    DeviceExitText{DeviceExit::Refused, "refused", "the offer was refused"},
    DeviceExitText{DeviceExit::TimedOut, "timed-out",
                   "the answer to the offer, or the transfer, stalled past its time-out"},
    DeviceExitText{DeviceExit::PeerNotFound, "not-found",
                   "discovery did not meet the peer in time"},
    DeviceExitText{DeviceExit::Interrupted, "interrupted",
                   "stopped before a transfer it was asked for ended (--send, --exit-after, "
                   "or a send line, one still looking for its peer too), or while one was "
                   "under way"},
    DeviceExitText{DeviceExit::FolderHeld, "held",
                   "another program (the application, another device, or the command-line "
                   "cloud client kestrova-cloud) holds the data folder"},
    DeviceExitText{DeviceExit::NoPort, "no-port",
                   "what it needs to serve could not be made: the HTTP server could not "
                   "listen on every port of http.ports, or discovery on discovery.port, or "
                   "the watch of its stop signals failed, or its descriptor limit (ulimit -n) "
                   "leaves fewer free than a run needs, before its start or after it: 208 with "
                   "the default settings (96 the HTTP server serves with at least: 16 workers "
                   "and 32 connections; 64 it keeps in reserve, peer.maxOutgoingRequests (16) "
                   "for its own requests, 32 for the rest)"},
    DeviceExitText{DeviceExit::ReportLost, "report-lost",
                   "what it was asked for ended done, but its report could not be written to "
                   "standard output (full, closed, or a pipe whose reader has gone); standard "
                   "error says why"},
};

// What the exit line says of status 1, by its cause: the table's row names
// every cause.
inline constexpr std::string_view kTransferFailedText =
    "a file failed, or the transfer could not start";
inline constexpr std::string_view kFolderNotMadeText = "the data folder could not be made";
inline constexpr std::string_view kLockFailedText =
    "the data folder's lock file could not be made or locked";

// What the exit line says of status 9: the one cause that ended the start.
inline constexpr std::string_view kHttpPortsText =
    "what it needs to serve could not be made: the HTTP server could not listen on every port "
    "of http.ports";
inline constexpr std::string_view kDiscoveryPortText =
    "what it needs to serve could not be made: discovery could not listen on discovery.port";
inline constexpr std::string_view kSignalWatchText =
    "what it needs to serve could not be made: the watch of its stop signals failed";
inline constexpr std::string_view kDescriptorsText =
    "what it needs to serve could not be made: its descriptor limit (ulimit -n) leaves fewer "
    "free than a run needs";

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
