// Prints who this device is on the local network: what it would announce to
// peers, and the network status the application reads.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "common/BrolvexNetwork.h"
#include "common/ks_common.h"
#include "platform/DescriptorCount.h"
#include "platform/FileKind.h"
#include "platform/InterfaceAddresses.h"
#include "platform/Paths.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-identity [-h | --help]\n"
    "Prints who this device is on its network, as peers would see it: the Wi-Fi\n"
    "interface, peer id, IPv4 address, hotspot, device name and nickname, and\n"
    "the network status the application reads: Wi-Fi, cellular or not reachable,\n"
    "through a default route, or of the local network only where none leads out.\n"
    "\n"
    "Exit status:\n"
    "  0  printed (also without a Wi-Fi interface, said on standard error)\n"
    "  1  its descriptor limit (ulimit -n) leaves fewer than 3 free, or the user's home\n"
    "     (and so its configuration folder) cannot be found: nothing was looked up\n"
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
int outputLost() {
    platform::StandardOutput::sayLoss();
    return kOutputLost;
}

// A line's label, padded to the column its values start in.
std::string field(const char* label) {
    std::string text(label);
    text.resize(std::max<std::size_t>(text.size(), 22), ' ');
    return text + ' ';
}

// Where the user can name the Wi-Fi interface: the settings file, named as
// it is read. A name that cannot hold settings (a folder, a device such as
// /dev/zero) is said as such, and one that is not there yet is to be made.
std::string howToNameTheInterface() {
    const std::string example = "{\"identity\": {\"wifiInterface\": \"wlan0\"}}";
    const char* named = std::getenv("KESTROVA_SETTINGS");
    const bool given = named != nullptr && *named != '\0';
    const std::filesystem::path file =
        given ? std::filesystem::path(named) : platform::Paths::configLocation() / "settings.json";
    const std::string shown = platform::lineEscaped(file.string());
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return "name the interface with identity.wifiInterface in a settings file: make " +
                   shown + " holding " + example;
        }
        return "name the interface with identity.wifiInterface in a settings file: " + shown +
               " cannot be read (" + std::strerror(errno) + ")" +
               (given ? "; set KESTROVA_SETTINGS to a file that can" : "");
    }
    if (!S_ISREG(st.st_mode)) {
        return "name the interface with identity.wifiInterface in a settings file: " + shown +
               " is " + platform::fileKindInWords(st.st_mode) + ", which cannot hold settings" +
               (given ? "; set KESTROVA_SETTINGS to a file that can hold it, for instance " +
                            example
                      : "");
    }
    return "name the interface with identity.wifiInterface in " + shown + " (for instance " +
           example + ")";
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepStandardDescriptors();
    // A reader that has gone is output lost, said with its reason ("Broken
    // pipe"), not a silent end by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    platform::StandardOutput::setSpeaker("kestrova-identity");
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
    // Nothing printed could be written: nothing is looked up.
    if (platform::standardOutputWasClosed()) {
        platform::StandardOutput::markLost(EBADF);
        return outputLost();
    }
    if (help) {
        platform::StandardOutput::write(kUsage);
        return platform::StandardOutput::flush() ? 0 : outputLost();
    }
    if (const platform::DescriptorCount now = platform::countDescriptors();
        now.free < kDescriptorsNeeded) {
        std::fprintf(stderr,
                     "kestrova-identity: its descriptor limit (ulimit -n %ld) leaves %ld free, "
                     "and it needs %ld: %s\n",
                     now.limit, now.free, kDescriptorsNeeded, std::strerror(EMFILE));
        return 1;
    }
    // Its settings and the preferences that hold the nickname lie in the
    // user's configuration folder: without a home to find it below, nothing
    // is looked up (never in another user's).
    if (platform::Paths::configLocation().empty()) {
        std::string why;
        platform::Paths::userHome(&why);
        std::fprintf(stderr, "kestrova-identity: %s; set HOME (or XDG_CONFIG_HOME)\n",
                     why.c_str());
        return 1;
    }
    // Each value on its line as standard error shows names: a name holding
    // a line end or a terminal's control cannot pass for another line.
    auto show = [](const char* label, const std::optional<std::string>& value) {
        platform::StandardOutput::line(field(label) +
                                       (value ? platform::lineEscaped(*value) : "(none)"));
    };
    const std::string wifi = ks_common::wifiInterfaceName();
    show("Wi-Fi interface", wifi.empty() ? std::nullopt : std::optional<std::string>(wifi));
    // As discovery announces it: without a peer id of its own the device
    // announces its address in its place.
    const std::optional<std::string> peerId = ks_common::getPeerId();
    const std::optional<std::string> address = ks_common::getIPAdress();
    const std::string announced = ks_common::announcedPeerId(peerId, address.value_or(""));
    show("peer id", announced.empty() ? std::nullopt : std::optional<std::string>(announced));
    show("IPv4 address", address);
    platform::StandardOutput::line(field("hotspot") + std::to_string(ks_common::getWifiType()));
    show("device name", ks_common::getDevName());
    std::string refused;
    const std::optional<std::string> nickname = ks_common::announcedNickName(&refused);
    if (!nickname && refused.empty()) {
        // Preferences that hold none (not UTF-8, not a JSON object) are
        // set aside by the device at its start, said in the log's words.
        refused = platform::lineEscaped(platform::UserDefaults::standard().unreadText());
    }
    show("nickname", nickname);
    // The status the application reads for the internet as a whole. It is
    // judged by the default route; without one, by the link that holds the
    // local network's address, which reaches that network and no further:
    // the line says which.
    auto network = BrolvexNetwork::brolvexNetworkForInternetConnection();
    static const char* kStatus[] = {"not reachable", "Wi-Fi", "cellular (needs connection)",
                                    "cellular"};
    const int status = network->currentBrolvexNetworkStatus();
    const std::string route = platform::InterfaceSource::current()->defaultRouteInterface();
    std::string said = kStatus[status];
    if (status != NotReachable) {
        said += route.empty() ? ", the local network only (no route out)"
                              : ", a default route through " + platform::lineEscaped(route);
    }
    platform::StandardOutput::line(field("network") + said);
    const bool written = platform::StandardOutput::flush();
    // Without its interface the device has no peer id: say why, and how to
    // name the interface.
    const std::string how = howToNameTheInterface();
    if (const std::string fault = ks_common::peerIdFault(); !fault.empty()) {
        std::fprintf(stderr, "kestrova-identity: %s%s%s; %s\n", fault.c_str(), peerId ? "" : ": ",
                     peerId ? "" : ks_common::kAddressAsPeerId, how.c_str());
    }
    if (!refused.empty()) {
        std::fprintf(stderr,
                     "kestrova-identity: %s: the device announces its device name instead\n",
                     refused.c_str());
    }
    return written ? 0 : outputLost();
}
