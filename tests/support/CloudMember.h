#pragma once

#include <memory>
#include <string>

struct User;

namespace testing_support {

class CloudStandIn;

// A member signed in to the shell (BPSystem) and to the cloud client (the
// facade's user, and a cloud session on the member's drive). The stand-in,
// when given, knows the member session from then on.
std::shared_ptr<User> signInMember(const std::string& userId, const std::string& memberSession,
                                   const std::string& cloudSession, const std::string& driveId,
                                   CloudStandIn* standIn = nullptr);
// The same for a user filled in beforehand (its id and member session, and
// whatever else the test wants the service and the screens to see).
void signInMember(const std::shared_ptr<User>& user, const std::string& cloudSession,
                  const std::string& driveId, CloudStandIn* standIn = nullptr);
// Nobody signed in to the shell or the cloud client.
void signOutMember();

}  // namespace testing_support
