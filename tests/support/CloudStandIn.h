#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"
#include "support/StandInProcess.h"
#include "support/TempDir.h"

namespace testing_support {

// The stand-in cloud service (cloud_standin.py) on a free port of
// 127.0.0.1, running until the object goes. Its state folder is kept
// across restart() so that accounts and sessions survive.
class CloudStandIn {
public:
    // state: the folder to keep its state in; empty makes a fresh one.
    explicit CloudStandIn(std::filesystem::path state = {});
    ~CloudStandIn();
    CloudStandIn(const CloudStandIn&) = delete;
    CloudStandIn& operator=(const CloudStandIn&) = delete;

    int port() const { return mProcess.port(); }
    // "http://127.0.0.1:PORT" followed by the role's prefix ("/portal"...).
    std::string base(const std::string& role) const;
    // Points every cloud.* address and the Referer at this service.
    void applyTo(platform::Settings& settings) const;
    const std::filesystem::path& stateDir() const { return mState; }

    // Every request so far, oldest first, as the service logged it.
    std::vector<nlohmann::json> requests() const;
    // Posts to one of the control paths ("fault", "session", "clear").
    void control(const std::string& what, const nlohmann::json& body) const;
    void fault(const nlohmann::json& fault) const { control("fault", fault); }
    // A member session, and with cloudSession a cloud session of the user.
    void addMemberSession(const std::string& sessionId, const std::string& userId,
                          const std::string& cloudSession = {}) const;

    void stop();
    void restart();

    // Where the program lies.
    static std::filesystem::path program();

private:
    void start();

    std::unique_ptr<TempDir> mOwnState;
    std::filesystem::path mState;
    StandInProcess mProcess{"cloud"};
};

}  // namespace testing_support
