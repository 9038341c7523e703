/*
 * Finds the current Wi-Fi name by picking a wireless interface, running iw on it and parsing the
 * text it prints. A failure at one of these steps is not reported but leads to the name from the
 * settings.
 */
#include "platform/WifiNetwork.h"

#include <net/if.h>

#include "platform/InterfaceAddresses.h"
#include "platform/Settings.h"
#include "platform/Subprocess.h"

namespace platform {

namespace {

// Gives -1 for a character that is not a hex digit, which the escape check relies on.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string wirelessInterface() {
    auto links = InterfaceSource::current()->links();
    const std::string& configured = settings()->identity.wifiInterface;
    for (const auto& link : links) {
        // The configured interface wins even when it is not up; only the fallback below looks at
        // IFF_UP.
        if (link.wireless && link.name == configured) {
            return link.name;
        }
    }
    for (const auto& link : links) {
        if (link.wireless && (link.flags & IFF_UP)) {
            return link.name;
        }
    }
    // Empty means no usable interface, and currentName then does not run iw.
    return {};
}

}  // namespace

std::optional<std::string> WifiNetwork::nameFromIwLink(std::string_view output) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // The last line may lack a newline; start then moves past the end and the loop stops.
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(first);
        constexpr std::string_view key = "SSID: ";
        // The key must open the line once its indentation is gone, so a "BSSID: " line does not
        // match.
        if (line.substr(0, key.size()) != key) {
            continue;
        }
        line.remove_prefix(key.size());
        std::string name;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // An escape needs all four characters within the line, otherwise its backslash is
            // copied as it is. Each escape yields one byte, so "Caf\xc3\xa9" becomes "Caf" and the
            // two UTF-8 bytes of one letter.
            if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x' &&
                hexValue(line[i + 2]) >= 0 && hexValue(line[i + 3]) >= 0) {
                name.push_back(
                    static_cast<char>(hexValue(line[i + 2]) * 16 + hexValue(line[i + 3])));
                i += 3;
            } else {
                name.push_back(line[i]);
            }
        }
        // An empty name counts as no name, and later lines are not searched.
        if (name.empty()) {
            return std::nullopt;
        }
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> WifiNetwork::currentName() {
    auto current = settings();
    std::string interface = wirelessInterface();
    if (!interface.empty()) {
        auto output =
            runProgram({"iw", "dev", interface, "link"}, ms(current->services.helperTimeoutMs));
        // Output is used only after exit status 0; a run that fails or shows no SSID falls through
        // to the configured name.
        if (output && output->exitStatus == 0) {
            if (auto name = nameFromIwLink(output->standardOutput)) {
                return name;
            }
        }
    }
    if (current->services.wifiName.empty()) {
        return std::nullopt;
    }
    return current->services.wifiName;
}

}  // namespace platform
