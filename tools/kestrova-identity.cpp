// Prints who this device is on the local network: what it would announce to
// peers, and whether the network can be reached.
#include <cstdio>
#include <optional>
#include <string>

#include "common/BrolvexNetwork.h"
#include "common/ks_common.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-identity [--help]\n"
    "Prints who this device is on its network, as peers would see it: the Wi-Fi\n"
    "interface, peer id, IPv4 address, hotspot, device name and nickname, and\n"
    "whether the internet can be reached.\n"
    "Exit status: 0 printed, 2 the command line was not understood.\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything is looked up: a look-up may make the
    // configuration folder.
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            help = true;
        } else {
            std::fprintf(stderr, "kestrova-identity: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
