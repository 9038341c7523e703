// A device of the nearby transfer system without a screen: see --help and
// docs/kestrova-device.md, and README.md for running two of them in network
// namespaces.
//
// Discovery sends broadcast, multicast and first-host texts and the device
// serves HTTP on its peer port, so the program runs only inside a network namespace
// made for the purpose (`ip netns add`), unless told otherwise.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrova-device/DeviceExit.h"
#include "kestrova-device/DeviceOptions.h"
#include "kestrova-device/DeviceProgram.h"
#include "platform/NetworkNamespace.h"
#include "platform/DescriptorCount.h"
#include "platform/StandardOutput.h"
#include "platform/WriteSignals.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves these signals
    // to the program's own signal watch.
    sigset_t stopping = DeviceProgram::stopSignals();
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    platform::keepStandardDescriptors();
    platform::ignoreWriteSignals();
    platform::StandardOutput::setSpeaker("kestrova-device");

    std::string error;
    auto options = DeviceOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "kestrova-device: %s (see --help)\n", error.c_str());
        return exitStatus(DeviceExit::Usage);
    }
    if (options->help) {
        platform::StandardOutput::write(DeviceOptions::usage(argv[0]));
        if (!platform::StandardOutput::flush()) {
            platform::StandardOutput::sayLoss();
            return exitStatus(DeviceExit::ReportLost);
        }
        return exitStatus(DeviceExit::Done);
    }
    if (platform::NetworkNamespace::current() != platform::NetworkNamespace::Kind::Named &&
        !options->allowHostNetwork) {
        std::fprintf(stderr,
                     "kestrova-device: refused: this is not a network namespace made with `ip "
                     "netns add`, and discovery would put its texts (broadcast, multicast, and "
                     "to the subnet's first host) on a real network. Run it with `ip netns exec "
                     "NAME kestrova-device ...`, or give --allow-host-network to use this "
                     "network on purpose.\n");
        return exitStatus(DeviceExit::HostNetwork);
    }
    DeviceProgram program(std::move(*options));
    return program.run();
}
