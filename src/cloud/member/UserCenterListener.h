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
    virtual void getImageVerificationRet(const std::optional<std::string>& /*picture*/,
                                         const std::optional<std::string>& /*verifyKey*/,
                                         int /*retCode*/, const std::any& /*userData*/,
                                         std::uint32_t /*taskId*/) {}
};
