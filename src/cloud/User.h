#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UrlConnection.h"

// The member login record, read from the cookies of the sign-in reply.
struct User {
    std::optional<std::string> mSex;
    std::optional<std::string> mNickName;
    std::optional<std::string> mJumpKey;
    // Sent as `userid` in every cloud request.
    std::optional<std::string> mUserId;
    // The member session id: the "sessionid" cookie, the cloud sign-in's
    // login key and the source of the body key.
    std::optional<std::string> mSessionId;
    std::optional<std::string> mUserName;
    int mCurLoginStatus = 0;  // 0: accepted

    // Nothing when the headers have no "Set-Cookie".
    static std::shared_ptr<User> createUserFromDictionary(const platform::HeaderFields* headers);
    // The value after "VERIFY_KEY=" up to a NUL, "," or ";" or the end, at
    // most 128 bytes.
    static std::optional<std::string> getVerifyKeyInCookies(
        const std::optional<std::string>& setCookie);
    // The strength score sent with a registration.
    static int calcPasswordPower(const std::optional<std::string>& password);
};

// The account-check record.
struct CheckInfo {
    int mResult = 0;
    std::optional<std::string> mVerifycode;
    std::optional<std::string> mVerifyKey;

    static std::shared_ptr<CheckInfo> createCheckInfoFromDictionary(
        const platform::HeaderFields* headers);
};
