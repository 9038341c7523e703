// Stand-in for the upload status bar and the album backup screens.
#include "ui/shell/CloudStandIn.h"

#include "platform/Log.h"

CloudStandIn& CloudStandIn::instance() {
    static CloudStandIn standIn;
    return standIn;
}

void CloudStandIn::record(const std::string& call) {
    platform::logf("cloud stand-in: %s", call.c_str());
    mCalls.push_back(call);
}
