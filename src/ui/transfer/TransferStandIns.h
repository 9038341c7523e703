#pragma once

#include <memory>
#include <string>
#include <vector>

class TpDevice;

// Stand-ins for screens and services that arrive with later work: the cloud
// relay recorder. Each logs what it was asked and keeps
// it for tests.
class TransferStandIns {
public:
    static std::vector<std::string>& asked();
    static void log(const std::string& what);
};

// Records files already queued for the cloud relay as a relay task.
class TransitManage {
public:
    static void transitFiles(const std::vector<std::string>& paths,
                             const std::shared_ptr<TpDevice>& device, int type);
};
