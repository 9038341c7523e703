#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/BasicInfo.h"
#include "cloud/CloudNotifications.h"
#include "cloud/Pondrel.h"
#include "cloud/User.h"

// Hears the sign-in, account and registration commands. Every operation
// ends with the caller's user data and the command's task id; a listener
// overrides the ones of the commands it starts.
class UserCenterListener {
public:
    virtual ~UserCenterListener() = default;

    virtual void loginRet(const std::shared_ptr<User>& /*user*/, int /*retCode*/,
                          const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void logoutRet(int /*retCode*/, const std::any& /*userData*/,
                           std::uint32_t /*taskId*/) {}
    virtual void checkVerifyCodeRet(int /*result*/, const std::optional<std::string>& /*code*/,
                                    const std::optional<std::string>& /*verifyKey*/,
                                    const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getVerifyCodeRet(const std::optional<std::string>& /*picture*/,
                                  const std::optional<std::string>& /*verifyKey*/, int /*retCode*/,
                                  const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void portraitIconCallBack(const std::any& /*object*/, int /*retCode*/,
                                      const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getBasicInfoRet(const std::shared_ptr<BasicInfo>& /*info*/, int /*retCode*/,
                                 const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getAccountInfoRet(const std::shared_ptr<BpAccountInfo>& /*info*/, int /*retCode*/,
                                   const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void queryIsAvailableAccountRet(int /*result*/, const std::any& /*userData*/,
                                            std::uint32_t /*taskId*/) {}
    virtual void queryIsAvailablePasswordRet(int /*result*/, const std::any& /*userData*/,
                                             std::uint32_t /*taskId*/) {}
    virtual void sendVerifyCodeToMobileRet(int /*result*/, const std::any& /*userData*/,
                                           std::uint32_t /*taskId*/) {}
    virtual void registerAccountRet(const std::optional<std::string>& /*userNewNo*/, int /*result*/,
                                    const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    // Beside the answers above, for a caller that tells a service out of
    // reach from one that refused: a request of the account check or of the
    // member sign-in that did not load, with the loader's own code, just
    // before checkVerifyCodeRet or loginRet hears it as -1.
    virtual void memberLoadFailed(int /*code*/, const std::any& /*userData*/,
                                  std::uint32_t /*taskId*/) {}
    // A sign-out that has run its course (it answers nothing else): the
    // loader codes of its portal and member requests, 0 where the service
    // answered, and the status of the portal's answer (200 when it signed
    // the session out; -1 for an answer without one, 0 when none was read).
    virtual void logoutLoaded(int /*portalCode*/, int /*portalStatus*/, int /*memberCode*/,
                              const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getImageVerificationRet(const std::optional<std::string>& /*picture*/,
                                         const std::optional<std::string>& /*verifyKey*/,
                                         int /*retCode*/, const std::any& /*userData*/,
                                         std::uint32_t /*taskId*/) {}
};
