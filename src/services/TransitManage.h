#pragma once

#include <memory>
#include <string>
#include <vector>

class TpDevice;

// Records a transfer that went through the cloud relay in the transfer
// history, as a task with the relay's pseudo device, and sends one usage
// report per file. Type 5 is a relay send, 6 a relay receive.
class TransitManage {
public:
    // Adds the device unless a row of its peer id exists, then one task of
    // the type with one done file row per path (its size read from disk),
    // then the usage reports. Nothing for no device or no paths.
    static void transitFiles(const std::vector<std::string>& paths,
                             const std::shared_ptr<TpDevice>& device, int type);
    // One per-file usage report per path, only on Wi-Fi.
    static void sendFileWithBoxFileListReport(const std::vector<std::string>& paths,
                                              const std::shared_ptr<TpDevice>& device, int type);
};
