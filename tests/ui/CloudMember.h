#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "services/BPSystem.h"
#include "support/CloudStandIn.h"
#include "ui/shell/KSAlertView.h"

namespace ui_testing {

// A member as the screens' fixtures sign one in: the member session, the
// cloud session it was exchanged for and the member's drive.
struct CloudMember {
    std::string userId;
    std::string memberSession;
    std::string cloudSession;
    std::string driveId;
    std::optional<std::string> userName;
};

// Signs the member in to the shell and the cloud client; the stand-in, when
// there is one, knows the member session.
inline void signInMember(const CloudMember& member, testing_support::CloudStandIn* standIn) {
    auto user = std::make_shared<User>();
    user->mUserId = member.userId;
    user->mUserName = member.userName;
    user->mSessionId = member.memberSession;
    BPSystem::setUser(user);
    BpFeedBox::instance().setUser(user);
    auto pondrel = std::make_shared<Pondrel>();
    pondrel->setMSessionID(member.cloudSession);
    pondrel->setMXDriveID(member.driveId);
    BpFeedBox::instance().setPondrel(pondrel);
    if (standIn != nullptr) {
        standIn->addMemberSession(member.memberSession, member.userId, member.cloudSession);
    }
}

inline void signOutMember() {
    BPSystem::setUser(nullptr);
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
}

// The messages of the alerts showing now.
inline std::vector<QString> alertMessages() {
    std::vector<QString> out;
    for (auto& a : KSAlertView::showing()) {
        out.push_back(a->mMsg);
    }
    return out;
}

}  // namespace ui_testing
