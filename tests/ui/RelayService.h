#pragma once

#include <string>

#include "cloud/loader/BpProtocolAdapter.h"
#include "support/CloudMember.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace ui_testing {

// The stand-in cloud service behind every cloud.* address and a member of
// its own drive signed in, so that a relay send can ask the service which
// names the transport folder already holds. Signs out when it goes.
struct RelayService {
    explicit RelayService(const std::string& userId)
        : settings([this](platform::Settings& s) { service.applyTo(s); }) {
        testing_support::signInMember(userId, "relay-session-" + userId,
                                      "relay-cloud-" + userId, "drive-" + userId, &service);
    }
    ~RelayService() {
        testing_support::signOutMember();
        BpProtocolAdapter::forgetTrustedOrigins();
    }
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    testing_support::CloudStandIn service;
    testing_support::ScopedSettings settings;
};

}  // namespace ui_testing
