#pragma once

// An application on host 1 of a DeviceLan that a device on the same LAN
// sends a file to: its start, and the offer it accepts on screen.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"

namespace appdriver {

// The settings of the application on host 1: the LAN's interface counts as
// Wi-Fi, and the network is judged within a moment of the start.
inline nlohmann::json lanReceiverSettings() {
    using testing_support::DeviceLan;
    return {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
            {"discovery", {{"multicastInterface", DeviceLan::kInterface}}},
            {"ui",
             {{"reachabilityProbeHost", DeviceLan::address(1)},
              {"checkNetworkDelayMs", 100},
              {"evaluateDelayMs", 100}}}};
}

// Starts the application with the settings (lanReceiverSettings, or more on
// top of them) and waits until it has judged its network Wi-Fi, the alerts
// of its start dismissed.
inline void startLanReceiver(AppDriver& app, const std::string& nickname,
                             const nlohmann::json& settings = lanReceiverSettings()) {
    using namespace std::chrono_literals;
    app.start(nickname, settings);
    ASSERT_TRUE(app.ok()) << app.log();
    ASSERT_TRUE(
        app.waitFor([](const nlohmann::json& t) { return t.value("network", 0) == 1; }, 30s))
        << app.screen();
    app.dismissAlerts();
}

// The device, started, sends the file to the application by its nickname,
// and the person accepts it.
inline void sendAccepted(AppDriver& app, const std::string& nickname,
                         testing_support::DeviceAgent& device, const std::filesystem::path& file) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device.command("start"));
    ASSERT_TRUE(device.send("send " + nickname + " " + file.string()));
    ASSERT_TRUE(app.tap({{"image", "letter_agree.png"}}, 30s)) << app.screen();
}

}  // namespace appdriver
