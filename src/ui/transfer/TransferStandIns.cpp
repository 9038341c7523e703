// Stand-in for the transfer screens that arrive with later work.
#include "ui/transfer/TransferStandIns.h"

#include "platform/Log.h"

std::vector<std::string>& TransferStandIns::asked() {
    static std::vector<std::string> calls;
    return calls;
}

void TransferStandIns::log(const std::string& what) {
    platform::logf("transfer stand-in: %s", what.c_str());
    asked().push_back(what);
}
