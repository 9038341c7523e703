/*
 * Supplies interface hardware addresses as hex text, one from ks_common and one from a scan of the
 * current interface source.
 */
#include "cloud/DeviceInfo.h"

#include <algorithm>
#include <cstdio>

#include "common/ks_common.h"
#include "platform/InterfaceAddresses.h"

std::optional<std::string> DeviceInfo::getMacAddr() {
    return ks_common::getPeerId();
}

std::optional<std::string> DeviceInfo::getVirtualMacAddr() {
    std::string wifi = ks_common::wifiInterfaceName();
    for (const auto& link : platform::InterfaceSource::current()->links()) {
        bool zero = std::all_of(link.hardware.begin(), link.hardware.end(),
                                [](std::uint8_t b) { return b == 0; });
        // Links without an address, with an all-zero one, or named like the Wi-Fi interface are
        // passed over; the first one left wins.
        if (!link.hasHardware || zero || link.name == wifi) {
            continue;
        }
        // Twelve hex digits and the terminating null.
        char text[13];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", link.hardware[0],
                      link.hardware[1], link.hardware[2], link.hardware[3], link.hardware[4],
                      link.hardware[5]);
        return std::string(text);
    }
    return std::nullopt;
}
