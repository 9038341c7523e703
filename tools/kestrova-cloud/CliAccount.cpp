// Signing in and out, and the account's figures.
#include <cstdio>

#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "kestrova-cloud/CliRelay.h"

namespace {

CliOutcome signout(CloudCli&, const std::vector<std::string>&) {
    BpTaskManager::stopAllUploadTask();
    // This device leaves the account's relay devices; a failure there does
    // not keep the session.
    auto outcome = cli_relay::unregister();
    CloudCli::forgetSession();
    if (outcome.exit == CliExit::SessionExpired) {
        return CliOutcome::done();
    }
    return outcome;
}

}  // namespace

KESTROVA_CLI_COMMAND(signout, "signout", "", 0, 0, true, &signout);
