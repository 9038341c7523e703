// Prints who this device is on the local network: what it would announce to
// peers, and whether the network can be reached.
#include <cstdio>

#include "common/BrolvexNetwork.h"
#include "common/ks_common.h"

int main() {
    auto show = [](const char* label, const std::optional<std::string>& value) {
        std::printf("%-22s %s\n", label, value ? value->c_str() : "(none)");
    };
    show("Wi-Fi interface", ks_common::wifiInterfaceName());
    show("peer id", ks_common::getPeerId());
    show("IPv4 address", ks_common::getIPAdress());
    std::printf("%-22s %d\n", "hotspot", ks_common::getWifiType());
    show("device name", ks_common::getDevName());
    show("nickname", ks_common::getNickName());
    auto internet = BrolvexNetwork::brolvexNetworkForInternetConnection();
    static const char* kStatus[] = {"not reachable", "Wi-Fi", "cellular (needs connection)",
                                    "cellular"};
    std::printf("%-22s %s\n", "internet", kStatus[internet->currentBrolvexNetworkStatus()]);
    return 0;
}
