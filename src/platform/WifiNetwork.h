#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name (SSID) of the Wi-Fi network the device is on.
class WifiNetwork {
public:
    // Asked of the system (`iw dev IF link` on the Wi-Fi interface: the
    // configured one when it is wireless, else the first wireless link that
    // is up); when it cannot tell, services.wifiName; nothing when that is
    // empty too.
    static std::optional<std::string> currentName();
    // The SSID in the output of `iw dev IF link`, its \xNN escapes decoded;
    // nothing when the link is not connected.
    static std::optional<std::string> nameFromIwLink(std::string_view output);
};

}  // namespace platform
