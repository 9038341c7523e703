/*
 * Builds user and verification records from the "Set-Cookie" header of a reply, and scores
 * passwords. Both record builders give null when the header is missing, but a header that lacks
 * single cookies still gives a record with those fields unset. Most values come through
 * records::cookieValue, which needs a closing ";"; the key and result readers that search the
 * header themselves do not.
 */
#include "cloud/User.h"

#include "cloud/RecordReaders.h"
#include "cloud/Util.h"

namespace {

std::optional<std::string> setCookieOf(const platform::HeaderFields* headers) {
    if (headers == nullptr) {
        return std::nullopt;
    }
    auto it = headers->find("Set-Cookie");
    if (it == headers->end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

std::shared_ptr<User> User::createUserFromDictionary(const platform::HeaderFields* headers) {
    auto header = setCookieOf(headers);
    if (!header) {
        return nullptr;
    }
    auto user = std::make_shared<User>();
    // A missing cookie and one without a leading number both read as 0.
    user->mCurLoginStatus =
        static_cast<int>(records::integerValueOf(records::cookieValue(*header, "blogresult")));
    user->mUserId = records::cookieValue(*header, "userid");
    user->mSex = records::cookieValue(*header, "sex");
    if (auto nick = records::cookieValue(*header, "usernick")) {
        // Of the cookies read here, only the nickname is percent-decoded; the others are kept as
        // received.
        user->mNickName = Util::decodeFromPercentEscapeString(*nick);
    }
    user->mJumpKey = records::cookieValue(*header, "jumpkey");
    user->mSessionId = records::cookieValue(*header, "sessionid");
    user->mUserName = records::cookieValue(*header, "usrname");
    // An empty name falls back to "usernewno" just like a missing one.
    if (!user->mUserName || user->mUserName->empty()) {
        user->mUserName = records::cookieValue(*header, "usernewno");
    }
    return user;
}

std::optional<std::string> User::getVerifyKeyInCookies(
    const std::optional<std::string>& setCookie) {
    if (!setCookie) {
        return std::nullopt;
    }
    constexpr std::string_view kName = "VERIFY_KEY=";
    constexpr std::size_t kMaxKey = 128;
    auto start = setCookie->find(kName);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    start += kName.size();
    // The length 3 is given explicitly because the set includes a null character, which would
    // otherwise end the literal early. Without any of the three, the key runs to the end of the
    // text, cut to 128 characters.
    auto end = setCookie->find_first_of(std::string_view(",;\0", 3), start);
    if (end == std::string::npos) {
        end = setCookie->size();
    }
    return setCookie->substr(start, std::min(end - start, kMaxKey));
}

// Adds points for length, letter case, digits and other characters, with 2 more for letters mixed
// with digits. "Abc12345" scores 10 for 8 characters, 20 for both cases, 20 for three or more
// digits and 2 for the mix, 52 in all. A missing password gives 0, an empty one 5. Length is
// counted in bytes, and each byte outside ASCII letters and digits counts as other.
int User::calcPasswordPower(const std::optional<std::string>& password) {
    if (!password) {
        return 0;
    }
    bool lower = false;
    bool upper = false;
    int digits = 0;
    int others = 0;
    for (unsigned char c : *password) {
        if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            ++others;
        }
    }
    std::size_t n = password->size();
    int score = n < 8 ? 5 : (n <= 10 ? 10 : 20);
    score += (lower && upper) ? 20 : ((lower || upper) ? 10 : 0);
    score += digits >= 3 ? 20 : (digits >= 1 ? 10 : 0);
    score += others >= 2 ? 25 : (others == 1 ? 10 : 0);
    if ((lower || upper) && digits > 0) {
        score += 2;
    }
    return score;
}

std::shared_ptr<CheckInfo> CheckInfo::createCheckInfoFromDictionary(
    const platform::HeaderFields* headers) {
    auto header = setCookieOf(headers);
    if (!header) {
        return nullptr;
    }
    auto info = std::make_shared<CheckInfo>();
    constexpr std::string_view kResult = "result=";
    auto at = header->find(kResult);
    if (at != std::string::npos) {
        std::size_t digit = at + kResult.size();
        if (digit < header->size()) {
            char c = (*header)[digit];
            info->mResult = (c >= '0' && c <= '9') ? c - '0' : 0;
            // "result=" takes 7 characters, the digit and one separator 2 more, so the 4-character
            // code starts at offset 9 and ends at 13. In "result=0:ABCD" it is "ABCD". A shorter
            // header leaves the code unset, and a result other than 0 skips it.
            if (info->mResult == 0 && at + 13 <= header->size()) {
                info->mVerifycode = header->substr(at + 9, 4);
            }
        }
    }
    info->mVerifyKey = records::cookieValue(*header, "VERIFY_KEY");
    return info;
}
