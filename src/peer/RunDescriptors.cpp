/*
 * Adds up the descriptors a run needs and words the shortage when fewer are free.
 */
#include "peer/RunDescriptors.h"

#include "platform/DescriptorCount.h"
#include "platform/Settings.h"

long descriptorsBesideServer() {
    return kServerDescriptorReserve + platform::settings()->peer.maxOutgoingRequests +
           kRunDescriptors;
}

long runDescriptorsNeeded() {
    // With maxOutgoingRequests at 16, the part beside the server is 64 + 16 + 32 = 112, and the
    // server's least budget of 96 makes it 208.
    return descriptorsBesideServer() + kServerLeastDescriptors;
}

std::string runDescriptorShortage(std::string_view when) {
    const long needed = runDescriptorsNeeded();
    platform::DescriptorCount now = platform::countDescriptors();
    if (now.free >= needed) {
        return {};
    }
    return "its descriptor limit (ulimit -n " + std::to_string(now.limit) + ") leaves " +
           std::to_string(now.free) + " free " + std::string(when) + ", and a run needs " +
           std::to_string(needed);
}
