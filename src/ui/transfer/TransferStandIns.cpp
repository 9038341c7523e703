#include "ui/transfer/TransferStandIns.h"

#include "peer/TpDevice.h"
#include "platform/Log.h"

std::vector<std::string>& TransferStandIns::asked() {
    static std::vector<std::string> calls;
    return calls;
}

void TransferStandIns::log(const std::string& what) {
    platform::logf("transfer stand-in: %s", what.c_str());
    asked().push_back(what);
}

void TransitManage::transitFiles(const std::vector<std::string>& paths,
                                 const std::shared_ptr<TpDevice>& device, int type) {
    std::string line = "relay " + std::to_string(type) + " to " +
                       (device ? device->getPeerId().value_or("") : std::string()) + ":";
    for (const auto& p : paths) {
        line += " " + p;
    }
    TransferStandIns::log(line);
}
