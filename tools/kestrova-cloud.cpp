// The cloud drive client without a screen: see --help and
// docs/kestrova-cloud.md, and docs/roads-and-gallery.md for the road between
// two of them through the stand-in cloud service.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrova-cloud/CloudCli.h"
#include "platform/DescriptorCount.h"
#include "platform/StandardOutput.h"
#include "platform/WriteSignals.h"

int main(int argc, char** argv) {
    platform::keepStandardDescriptors();
    platform::ignoreWriteSignals();
    platform::StandardOutput::setSpeaker("kestrova-cloud");
    std::string error;
    auto options = CloudCli::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "kestrova-cloud: %s (see --help)\n", error.c_str());
        return static_cast<int>(CliExit::Usage);
    }
    if (options->help) {
        platform::StandardOutput::write(CloudCli::usage(argv[0]));
        if (!platform::StandardOutput::flush()) {
            platform::StandardOutput::sayLoss();
            return static_cast<int>(CliExit::OutputLost);
        }
        return static_cast<int>(CliExit::Done);
    }
    CloudCli cli(std::move(*options));
    return cli.run();
}
