// Prints who this device is on the local network: what it would announce to
// peers, and whether the network can be reached.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/BrolvexNetwork.h"
#include "common/ks_common.h"
#include "platform/DescriptorCount.h"
#include "platform/Paths.h"
#include "platform/TextUtil.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-identity [-h | --help]\n"
    "Prints who this device is on its network, as peers would see it: the Wi-Fi\n"
    "interface, peer id, IPv4 address, hotspot, device name and nickname, and\n"
    "whether the internet can be reached.\n"
    "\n"
    "Exit status:\n"
    "  0  printed (also without a Wi-Fi interface, said on standard error)\n"
    "  1  its descriptor limit (ulimit -n) leaves fewer than 3 free: nothing was looked up\n"
    "  2  the command line was not understood\n"
    "  3  what it printed could not be written to standard output (full, closed, or\n"
    "     a pipe whose reader has gone)\n"
    "\n"
    "The whole of it: docs/kestrova-identity.md\n";

// It reads one file or socket at a time; the libraries beside it (a
// sanitizer's checks among them) may open two more while one is open.
// Without them a look-up would come back empty and be printed as "(none)".
constexpr long kDescriptorsNeeded = 3;

constexpr int kOutputLost = 3;

// What it prints is what it is for: output that could not be written is
// said, with the system's reason, and is not ended as a success.
int outputLost(int error) {
    std::fprintf(stderr, "kestrova-identity: cannot write to standard output: %s\n",
                 std::strerror(error));
    return kOutputLost;
}

// Standard output is written whole, or the reason it was not.
int flushOutput() {
    if (std::fflush(stdout) != 0) {
        return errno;
    }
    return std::ferror(stdout) ? EIO : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone is output lost, said with its reason ("Broken
    // pipe"), not a silent end by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Answered before anything is looked up: a look-up may make the
    // configuration folder.
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            help = true;
        } else {
            std::fprintf(stderr, "kestrova-identity: unknown argument %s (see --help)\n",
                         platform::lineEscaped(word).c_str());
            return 2;
        }
    }
    // Closed, its descriptor would be taken by the first file or socket
    // opened, and what is printed would go there.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        return outputLost(errno);
    }
    if (help) {
        std::fputs(kUsage, stdout);
        const int error = flushOutput();
        return error == 0 ? 0 : outputLost(error);
    }
    if (const platform::DescriptorCount now = platform::countDescriptors();
        now.free < kDescriptorsNeeded) {
        std::fprintf(stderr,
                     "kestrova-identity: its descriptor limit (ulimit -n %ld) leaves %ld free, "
                     "and it needs %ld: %s\n",
                     now.limit, now.free, kDescriptorsNeeded, std::strerror(EMFILE));
        return 1;
    }
    // Each value on its line as standard error shows names: a name holding
    // a line end or a terminal's control cannot pass for another line.
    auto show = [](const char* label, const std::optional<std::string>& value) {
        std::printf("%-22s %s\n", label, value ? platform::lineEscaped(*value).c_str() : "(none)");
    };
    const std::string wifi = ks_common::wifiInterfaceName();
    show("Wi-Fi interface", wifi.empty() ? std::nullopt : std::optional<std::string>(wifi));
    const std::optional<std::string> peerId = ks_common::getPeerId();
    show("peer id", peerId);
    show("IPv4 address", ks_common::getIPAdress());
    std::printf("%-22s %d\n", "hotspot", ks_common::getWifiType());
    show("device name", ks_common::getDevName());
    std::string refused;
    show("nickname", ks_common::announcedNickName(&refused));
    auto internet = BrolvexNetwork::brolvexNetworkForInternetConnection();
    static const char* kStatus[] = {"not reachable", "Wi-Fi", "cellular (needs connection)",
                                    "cellular"};
    std::printf("%-22s %s\n", "internet", kStatus[internet->currentBrolvexNetworkStatus()]);
    const int lost = flushOutput();
    // Without its interface the device has no peer id: say why, and how to
    // name the interface.
    const char* named = std::getenv("KESTROVA_SETTINGS");
    const std::string file = named != nullptr && *named != '\0'
                                 ? std::string(named)
                                 : (platform::Paths::configLocation() / "settings.json").string();
    const std::string how = "name the interface with identity.wifiInterface in " + file +
                            " (for instance {\"identity\": {\"wifiInterface\": \"wlan0\"}})";
    if (const std::string fault = ks_common::peerIdFault(); !fault.empty()) {
        std::fprintf(stderr, "kestrova-identity: %s; %s\n", fault.c_str(), how.c_str());
    }
    if (!refused.empty()) {
        std::fprintf(stderr,
                     "kestrova-identity: %s: the device announces its device name instead\n",
                     refused.c_str());
    }
    return lost == 0 ? 0 : outputLost(lost);
}
