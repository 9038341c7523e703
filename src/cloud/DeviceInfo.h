#pragma once

#include <optional>
#include <string>

// Hardware addresses of the device's interfaces.
class DeviceInfo {
public:
    DeviceInfo() = delete;

    // The Wi-Fi interface's hardware address as 12 lower-case hex digits
    // without separators (the peer id), or nothing.
    static std::optional<std::string> getMacAddr();
    // The first hardware address of another interface that is not all
    // zeros, in the same form, or nothing.
    static std::optional<std::string> getVirtualMacAddr();
};
