#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device program's command line.
struct DeviceOptions {
    // What becomes of an incoming offer.
    enum class Policy { Refuse, Accept, Ask };

    std::string home;           // --home: every file of the device lives below it
    std::string settings;       // --settings: a JSON file, or a JSON object itself
    std::string nickname;       // --nickname: the name peers see
    std::string interfaceName;  // --interface: the link that plays the Wi-Fi
    Policy policy = Policy::Refuse;
    std::string sendTo;                  // --send: peer id or nickname
    std::vector<std::string> sendFiles;  // the files after it
    int exitAfter = 0;                   // --exit-after: incoming transfers; 0 no bound
    bool discoverAtStart = true;         // --no-discover clears it
    bool control = false;                // --control
    bool allowHostNetwork = false;       // --allow-host-network
    bool help = false;                   // --help

    // The options of the arguments after the program's name; none, with the
    // reason in `error`, when they do not make sense.
    static std::optional<DeviceOptions> parse(const std::vector<std::string>& arguments,
                                              std::string* error);
    static std::string usage(const std::string& program);
};
