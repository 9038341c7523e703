/*
 * Passes account requests of the facade on to BpUserCenterImpl, one freshly made command per
 * request. Arguments go through unchecked and in the same order, and the number the command
 * returns goes back to the caller unchanged. Nothing is kept between calls: login() leaves no
 * trace in this code that logout() could use. Results reach the caller through the observer it
 * passed in, with the user data handed over beside it.
 */
#include "cloud/box/BpFeedBox.h"
#include "cloud/member/BpUserCenterImpl.h"

namespace {

// Makes a separate command per call, so two requests under way at once do not share one object.
// The returned pointer is a temporary that lasts until the calling statement ends; after that the
// command lives on only if the method it ran stored an owning reference.
std::shared_ptr<BpUserCenterImpl> command() {
    return std::make_shared<BpUserCenterImpl>();
}

}  // namespace

std::uint32_t BpFeedBox::login(const std::string& account, const std::string& password,
                               const std::string& verifyCode,
                               const std::optional<std::string>& verifyKey, std::any userData,
                               std::shared_ptr<UserCenterListener> observer) {
    // userData and observer arrived by value and are moved on, which spares a copy of the held
    // object; neither may be read after this statement.
    return command()->login(account, password, verifyCode, verifyKey, std::move(userData),
                            std::move(observer));
}

std::uint32_t BpFeedBox::checkVerifyCodeWithUser(const std::string& account, std::any userData,
                                                 std::shared_ptr<UserCenterListener> observer) {
    return command()->checkVerifyCodeWithUser(account, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getVerifyCode(std::any userData,
                                       std::shared_ptr<UserCenterListener> observer) {
    return command()->getVerifyCode(std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::logout(std::any userData, std::shared_ptr<UserCenterListener> observer) {
    return command()->logout(std::move(userData), std::move(observer));
}

// An absent userId is handed on as absent. No default is filled in here, so what it means is
// settled by the command.
std::uint32_t BpFeedBox::getAccountInfo(const std::optional<std::string>& userId, std::any userData,
                                        std::shared_ptr<UserCenterListener> observer) {
    return command()->getAccountInfo(userId, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getBasicInfo(const std::optional<std::string>& userId, std::any userData,
                                      std::shared_ptr<UserCenterListener> observer) {
    return command()->getBasicInfo(userId, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::queryIsAvailableAccount(const std::optional<std::string>& account,
                                                 int type, std::any userData,
                                                 std::shared_ptr<UserCenterListener> observer) {
    return command()->queryIsAvailableAccount(account, type, std::move(userData),
                                              std::move(observer));
}

std::uint32_t BpFeedBox::queryIsAvailablePassword(const std::optional<std::string>& password,
                                                  std::any userData,
                                                  std::shared_ptr<UserCenterListener> observer) {
    return command()->queryIsAvailablePassword(password, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::sendVerifyCodeToMobile(const std::optional<std::string>& mobile,
                                                std::any userData,
                                                std::shared_ptr<UserCenterListener> observer) {
    return command()->sendVerifyCodeToMobile(mobile, std::move(userData), std::move(observer));
}

// Account and password share one type, as do nickname and verifyCode, so the compiler would not
// notice a swapped pair. Keep this order equal to the one the command declares.
std::uint32_t BpFeedBox::registerAccount(const std::optional<std::string>& account,
                                         const std::optional<std::string>& password,
                                         const std::string& nickname, int type,
                                         const std::string& verifyCode,
                                         const std::optional<std::string>& verifyKey,
                                         std::any userData,
                                         std::shared_ptr<UserCenterListener> observer) {
    return command()->registerAccount(account, password, nickname, type, verifyCode, verifyKey,
                                      std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getImageVerification(std::any userData,
                                              std::shared_ptr<UserCenterListener> observer) {
    return command()->getImageVerification(std::move(userData), std::move(observer));
}
