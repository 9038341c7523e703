/*
 * Puts a test member into the shell and the cloud client together, and takes them out again. Both
 * hold the same User object, and the cloud session goes into a Pondrel given to BpFeedBox.
 */
#include "support/CloudMember.h"

#include "cloud/Pondrel.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "services/BPSystem.h"
#include "support/CloudStandIn.h"

namespace testing_support {

std::shared_ptr<User> signInMember(const std::string& userId, const std::string& memberSession,
                                   const std::string& cloudSession, const std::string& driveId,
                                   CloudStandIn* standIn) {
    auto user = std::make_shared<User>();
    user->mUserId = userId;
    user->mSessionId = memberSession;
    signInMember(user, cloudSession, driveId, standIn);
    return user;
}

void signInMember(const std::shared_ptr<User>& user, const std::string& cloudSession,
                  const std::string& driveId, CloudStandIn* standIn) {
    BPSystem::setUser(user);
    BpFeedBox::instance().setUser(user);
    auto pondrel = std::make_shared<Pondrel>();
    pondrel->setMSessionID(cloudSession);
    pondrel->setMXDriveID(driveId);
    BpFeedBox::instance().setPondrel(pondrel);
    if (standIn != nullptr) {
        standIn->addMemberSession(user->mSessionId.value_or(""), user->mUserId.value_or(""),
                                  cloudSession);
    }
}

void signOutMember() {
    BPSystem::setUser(nullptr);
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
}

}  // namespace testing_support
