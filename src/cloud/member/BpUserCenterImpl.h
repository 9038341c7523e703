#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/member/UserCenterListener.h"
#include "cloud/scheduler/BpRunnerManager.h"

// One sign-in, sign-out, account or registration command. Each operation
// returns the task id, or BpRefusedTaskId when its arguments are refused
// and nothing is sent.
//
// A password never stays in the command: only the hashes the requests
// carry, and those are masked in the log for the command's life.
class BpUserCenterImpl : public BpBox {
public:
    // The runner's own start, beside the private start of one command.
    using BpBox::start;

    ~BpUserCenterImpl() override;

    std::uint32_t login(const std::string& account, const std::string& password,
                        const std::string& verifyCode, const std::optional<std::string>& verifyKey,
                        std::any userData, std::shared_ptr<UserCenterListener> listener);
    std::uint32_t checkVerifyCodeWithUser(const std::string& account, std::any userData,
                                          std::shared_ptr<UserCenterListener> listener);
    std::uint32_t getVerifyCode(std::any userData, std::shared_ptr<UserCenterListener> listener);
    std::uint32_t logout(std::any userData, std::shared_ptr<UserCenterListener> listener);
    std::uint32_t getAccountInfo(const std::optional<std::string>& userId, std::any userData,
                                 std::shared_ptr<UserCenterListener> listener);
    std::uint32_t getBasicInfo(const std::optional<std::string>& userId, std::any userData,
                               std::shared_ptr<UserCenterListener> listener);
    std::uint32_t queryIsAvailableAccount(const std::optional<std::string>& account, int type,
                                          std::any userData,
                                          std::shared_ptr<UserCenterListener> listener);
    std::uint32_t queryIsAvailablePassword(const std::optional<std::string>& password,
                                           std::any userData,
                                           std::shared_ptr<UserCenterListener> listener);
    std::uint32_t sendVerifyCodeToMobile(const std::optional<std::string>& mobile,
                                         std::any userData,
                                         std::shared_ptr<UserCenterListener> listener);
    std::uint32_t registerAccount(const std::optional<std::string>& account,
                                  const std::optional<std::string>& password,
                                  const std::string& nickname, int type,
                                  const std::string& verifyCode,
                                  const std::optional<std::string>& verifyKey, std::any userData,
                                  std::shared_ptr<UserCenterListener> listener);
    std::uint32_t getImageVerification(std::any userData,
                                       std::shared_ptr<UserCenterListener> listener);

    // The member service's sign-in result as the sign-in page reads it:
    // 1, 2, 4 and 6 stay, 9 to 15 become 9, anything else -1.
    static int changeErrCode(int code);

protected:
    // A sign-in stopped between its steps puts the facade's records back.
    void clearListener() override;

private:
    using Handler = void (BpUserCenterImpl::*)(const BpDataLoaderResult&);

    std::uint32_t start(const std::shared_ptr<BpDataLoader>& loader, Handler handler,
                        std::any userData, std::shared_ptr<UserCenterListener> listener,
                        bool afterLetGo = false);
    void target(const std::shared_ptr<BpDataLoader>& loader, Handler handler);
    void runNext(const std::shared_ptr<BpDataLoader>& loader, Handler handler);
    void keepSecret(const std::string& secret);
    std::shared_ptr<BpJsonLoader> registerLoader();
    // The sign-in ends: nothing is left half signed in when it failed.
    void endLogin(const std::shared_ptr<User>& user, int code, bool succeeded);

    void loginPondrelRequest();
    void loginPondrelAccountRequest();
    void logoutMemberRequest();

    void loginResponse(const BpDataLoaderResult& result);
    void onLoginPondrelResponse(const BpDataLoaderResult& result);
    void onLoginPondrelAccountResponse(const BpDataLoaderResult& result);
    void onLogoutPondrelResponse(const BpDataLoaderResult& result);
    void onLogoutMemberResponse(const BpDataLoaderResult& result);
    void forgetEndingSession();
    void checkVerifyCodeResponse(const BpDataLoaderResult& result);
    void getVerifyCodeResponse(const BpDataLoaderResult& result);
    void onGetAccountInfo(const BpDataLoaderResult& result);
    void onGetBasicInfo(const BpDataLoaderResult& result);
    void onQueryIsAvaiableAccount(const BpDataLoaderResult& result);
    void onQueryIsAvaiablePassword(const BpDataLoaderResult& result);
    void onSendVerifyCodeToMobile(const BpDataLoaderResult& result);
    void onRegisterAccount(const BpDataLoaderResult& result);
    void onGetImgeVerification(const BpDataLoaderResult& result);

    std::shared_ptr<UserCenterListener> mListener;
    std::vector<std::string> mSecrets;
    // The records the facade held when this sign-in began, put back when it
    // fails after the member step.
    std::shared_ptr<User> mPreviousUser;
    std::shared_ptr<Pondrel> mPreviousPondrel;
    bool mMemberAccepted = false;
    // The session a sign-out ends, as the facade held it when it began.
    std::shared_ptr<User> mLogoutUser;
    std::shared_ptr<Pondrel> mLogoutPondrel;
    std::optional<std::string> mLogoutSession;
    // Its cookie values, left out of sign-ins until the sign-out ends.
    std::vector<std::string> mEndingCookies;
    // The load code of a sign-out's portal request and the status of its
    // command, told with the member request's code.
    int mLogoutPortalCode = 0;
    int mLogoutPortalStatus = 0;
};
