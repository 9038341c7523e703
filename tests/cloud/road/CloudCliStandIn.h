#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/StandInControl.h"
#include "support/CloudStandIn.h"

namespace cloud_testing {

// An account of the stand-in, with the password the client tests type.
inline void addAccount(const testing_support::CloudStandIn& standIn, const std::string& name,
                       const std::string& userId) {
    standInPost(standIn, "/_account/add",
                {{"name", name}, {"password", "s3cret pass"}, {"userid", userId}});
}

// What a run of the command-line client is given against the stand-in: a
// settings file that points it at the service, and the account carol
// (9001). The stand-in takes an upload at once: asking after 50 ms whether
// it was taken, not after the default 4 s, saves each put that pause.
inline void setUpClient(const testing_support::CloudStandIn& standIn,
                        const std::filesystem::path& settingsFile) {
    const nlohmann::json settings = {{"cloud",
                                      {{"memberHost", standIn.base("/member")},
                                       {"verifyHost", standIn.base("/verify")},
                                       {"portalHost", standIn.base("/portal")},
                                       {"feedbackHost", standIn.base("/feedback")},
                                       {"referer", "http://cloud.example/"},
                                       {"uploadQueryIntervalMs", 50}}}};
    std::ofstream(settingsFile) << settings.dump();
    addAccount(standIn, "carol", "9001");
}

}  // namespace cloud_testing
