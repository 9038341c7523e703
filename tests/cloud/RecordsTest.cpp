/*
 * Checks how a member's sign-in and account data are read from what the services send: cookie text
 * into User and CheckInfo, XML replies into Pondrel and BpAccountInfo, JSON into BasicInfo and
 * StorageInfo. The later tests pin the shared rules in records for statuses, times and whole
 * numbers. A status that is damaged or out of range must not read as a success, so limits and near
 * misses make up much of the input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>

#include "cloud/BasicInfo.h"
#include "cloud/Pondrel.h"
#include "cloud/RecordReaders.h"
#include "cloud/User.h"
#include "common/XMLParser.h"

namespace {

platform::HeaderFields cookies(std::string text) {
    return {{"Set-Cookie", std::move(text)}};
}

nlohmann::json xml(std::string_view text) {
    auto parsed = XMLParser::dictionaryForXMLString(text, nullptr);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

}  // namespace

TEST(RecordsTest, UserReadsTheFirstOccurrenceOfEachCookie) {
    auto headers = cookies(
        "olduserid=111; blogresult=0; userid=222; sex=m; usernick=%E5%B0%8F%E6%98%8E; "
        "jumpkey=j1; sessionid=s1; usrname=; usernewno=n42; tail=unread");
    auto user = User::createUserFromDictionary(&headers);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->mUserId, "111");  // the tail of "olduserid" comes first
    EXPECT_EQ(user->mSex, "m");
    // The escapes are UTF-8 bytes: %E5%B0%8F is the first character and %E6%98%8E the second.
    EXPECT_EQ(user->mNickName, "小明");
    EXPECT_EQ(user->mJumpKey, "j1");
    EXPECT_EQ(user->mSessionId, "s1");
    // usrname is there but empty, so the name comes from usernewno.
    EXPECT_EQ(user->mUserName, "n42");
    EXPECT_EQ(user->mCurLoginStatus, 0);
    EXPECT_EQ(User::createUserFromDictionary(nullptr), nullptr);
    platform::HeaderFields none;
    EXPECT_EQ(User::createUserFromDictionary(&none), nullptr);
}

TEST(RecordsTest, UserEdgeCases) {
    struct Case {
        const char* header;
        std::optional<std::string> nick, name, session;
        int status;
    } cases[] = {
        // A value at the very end, with no ";" after it, is not read.
        {"sessionid=s9", std::nullopt, std::nullopt, std::nullopt, 0},
        // Escapes that are not UTF-8 leave the nickname unset.
        {"usernick=%FF%FE; usrname=bob; blogresult=x;", std::nullopt, "bob", std::nullopt, 0},
        {"blogresult=12; usrname=;", std::nullopt, std::nullopt, std::nullopt, 12},
        {"blogresult=3;", std::nullopt, std::nullopt, std::nullopt, 3},
    };
    // Every header here still makes a user: a field that cannot be read is left unset, and a login
    // status that is no number, x here, becomes 0. The empty usrname has no usernewno to fall back
    // on, so the name is unset.
    for (const auto& c : cases) {
        auto headers = cookies(c.header);
        auto user = User::createUserFromDictionary(&headers);
        ASSERT_TRUE(user) << c.header;
        EXPECT_EQ(user->mNickName, c.nick) << c.header;
        EXPECT_EQ(user->mUserName, c.name) << c.header;
        EXPECT_EQ(user->mSessionId, c.session) << c.header;
        EXPECT_EQ(user->mCurLoginStatus, c.status) << c.header;
    }
}

TEST(RecordsTest, CheckInfoAndVerifyKey) {
    // A result of 1 carries no code here. In the next text the code follows the 0 after a colon,
    // so result=0:AB3d gives 0 and AB3d.
    auto one = cookies("result=1; VERIFY_KEY=vk;");
    auto info = CheckInfo::createCheckInfoFromDictionary(&one);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mResult, 1);
    EXPECT_FALSE(info->mVerifycode);
    EXPECT_EQ(info->mVerifyKey, "vk");

    auto zero = cookies("a=b; result=0:AB3d; VERIFY_KEY=k2");
    info = CheckInfo::createCheckInfoFromDictionary(&zero);
    EXPECT_EQ(info->mResult, 0);
    EXPECT_EQ(info->mVerifycode, "AB3d");
    EXPECT_FALSE(info->mVerifyKey);  // no ";" after it

    auto shortCode = cookies("result=0:AB");
    // A code of two characters at the end of the text is not taken, yet the 0 before it is, so a
    // result of 0 does not promise a code.
    info = CheckInfo::createCheckInfoFromDictionary(&shortCode);
    EXPECT_EQ(info->mResult, 0);
    EXPECT_FALSE(info->mVerifycode);

    // Read straight from the text, the key ends at a comma, a semicolon, a zero byte or the end of
    // the text, and is cut at 128 characters. CheckInfo differs: above, a key with nothing after
    // it was left unset.
    EXPECT_EQ(User::getVerifyKeyInCookies("x=1; VERIFY_KEY=abc,def;"), "abc");
    EXPECT_EQ(User::getVerifyKeyInCookies("VERIFY_KEY=tail"), "tail");
    EXPECT_EQ(User::getVerifyKeyInCookies("VERIFY_KEY=;"), "");
    // The length of 14 keeps the zero byte and the b inside the string; built from the literal
    // alone, it would already end at the a.
    EXPECT_EQ(User::getVerifyKeyInCookies(std::string("VERIFY_KEY=a\0b", 14)), "a");
    EXPECT_EQ(User::getVerifyKeyInCookies("VERIFY_KEY=" + std::string(200, 'k'))->size(), 128u);
    EXPECT_FALSE(User::getVerifyKeyInCookies("nothing"));
    EXPECT_FALSE(User::getVerifyKeyInCookies(std::nullopt));
}

TEST(RecordsTest, PasswordPower) {
    // No password scores 0 but an empty one 5. Length is not all that counts: a! has two
    // characters and scores 25, the eight letters of abcdefgh only 20.
    struct Case {
        std::optional<std::string> password;
        int score;
    } cases[] = {
        {std::nullopt, 0}, {"", 5},      {"abcdefgh", 20}, {"Abcdefg123!?", 87},
        {"123456", 25},    {"abc1", 27}, {"密码", 30},  // six bytes that are neither letters nor
                                                        // digits
        {"a!", 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(User::calcPasswordPower(c.password), c.score) << c.password.value_or("(none)");
    }
}

TEST(RecordsTest, CloudSignInResult) {
    Pondrel pondrel;
    auto ok = xml(
        R"(<Pondrel><Command type="login_resp" status="200"><Response sessionid="c1"/></Command></Pondrel>)");
    // An accepted sign-in turns the 200 into 0; a refusal, such as the 401 below, comes back as it
    // is.
    EXPECT_EQ(pondrel.getLoginResultFromDictionary(&ok), 0);
    EXPECT_EQ(pondrel.mSessionID(), "c1");

    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {R"(<Other/>)", -1},
        {R"(<Pondrel/>)", -1},
        {R"(<Pondrel><Command type="list_resp" status="200"/></Pondrel>)", -1},
        {R"(<Pondrel><Command type="login_resp" status="401"/></Pondrel>)", 401},
        // A missing status, or 0, is no status the client can use: never
        // the 0 of a sign-in that succeeded.
        {R"(<Pondrel><Command type="login_resp"/></Pondrel>)", -1},
        {R"(<Pondrel><Command type="login_resp" status="0"/></Pondrel>)", -1},
    };
    for (const auto& c : cases) {
        // A new record for each case, since a session id left by an earlier one would hide whether
        // this reply set it.
        Pondrel fresh;
        auto reply = xml(c.text);
        EXPECT_EQ(fresh.getLoginResultFromDictionary(&reply), c.result) << c.text;
        EXPECT_FALSE(fresh.mSessionID()) << c.text;
    }
    Pondrel bare;
    auto noResponse = xml(R"(<Pondrel><Command type="login_resp" status="200"/></Pondrel>)");
    // Status 200 alone makes the result 0, so a result of 0 does not promise a session id.
    EXPECT_EQ(bare.getLoginResultFromDictionary(&noResponse), 0);
    EXPECT_FALSE(bare.mSessionID());
}

TEST(RecordsTest, AccountResultIs64BitAndKeepsOldValuesOnFailure) {
    Pondrel pondrel;
    auto reply = xml(
        R"(<Pondrel><Command type="account_resp"><Response cookie="d1" total_space="10737418240" used_space="5368709120" total_bandwidth="1" used_bandwidth="2"/></Command></Pondrel>)");
    EXPECT_EQ(pondrel.getAccountResultFromPondrel(&reply), 0);  // no status reads as accepted
    EXPECT_EQ(pondrel.mAllSize.load(), 10737418240ull);
    EXPECT_EQ(pondrel.mUsedSize.load(), 5368709120ull);
    EXPECT_EQ(pondrel.mXDriveID(), "d1");

    auto failed = xml(
        R"(<Pondrel><Command type="account_resp" status="500"><Response total_space="1"/></Command></Pondrel>)");
    // The refused reply carries a total of 1, and the total read before must survive it.
    EXPECT_EQ(pondrel.getAccountResultFromPondrel(&failed), 500);
    EXPECT_EQ(pondrel.mAllSize.load(), 10737418240ull);
    EXPECT_EQ(pondrel.getAccountResultFromPondrel(nullptr), -1);
}

TEST(RecordsTest, AccountInfoWantsTheExactTypeStatusAndVipText) {
    auto vip = xml(
        R"(<Pondrel><Command type="account_resp" status="200"><Response cookie="c" total_space="7" is_vip="true" ref_page="p"/></Command></Pondrel>)");
    auto info = BpAccountInfo::createBpAccountInfoFromDictionary(&vip);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mIsVip, 1);
    EXPECT_EQ(info->mTotalSpace, 7u);
    EXPECT_EQ(info->mRefPage, "p");
    auto upper = xml(
        R"(<Pondrel><Command type="account_resp" status="200"><Response is_vip="TRUE"/></Command></Pondrel>)");
    // Only the lower-case true makes a VIP; TRUE leaves 0 but does not cost the record.
    EXPECT_EQ(BpAccountInfo::createBpAccountInfoFromDictionary(&upper)->mIsVip, 0);
    // In turn: no Response, another command's type, and no status. The last is refused here
    // although getAccountResultFromPondrel accepts it.
    for (const char* text :
         {R"(<Pondrel><Command type="account_resp" status="200"/></Pondrel>)",
          R"(<Pondrel><Command type="login_resp" status="200"><Response/></Command></Pondrel>)",
          R"(<Pondrel><Command type="account_resp"><Response/></Command></Pondrel>)"}) {
        auto reply = xml(text);
        EXPECT_EQ(BpAccountInfo::createBpAccountInfoFromDictionary(&reply), nullptr) << text;
    }
}

TEST(RecordsTest, BasicInfoReadsNumbersOrNumericTexts) {
    auto map = nlohmann::json::parse(R"({"data": {"nickname": "n", "username": "u", "isVip": "1",
        "vipLevel": 3, "themeCount": 4, "storageInfo": {"maxStorage": "6442450944",
        "usedStorage": 5368709120, "cookie": "c"}}})");
    // Numbers come as JSON numbers or as text: isVip and maxStorage are texts, usedStorage is a
    // number, and both sizes are past 32 bits. A count that is absent, as the followers are, reads
    // as 0.
    auto info = BasicInfo::createBasicInfoFromDictionary(&map);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mNickName, "n");
    EXPECT_EQ(info->mIsVip, 1);
    EXPECT_EQ(info->mVipLevel, 3);
    EXPECT_EQ(info->mFolderCount, 4);
    EXPECT_EQ(info->mFollowerCount, 0);
    ASSERT_TRUE(info->mStorageInfo);
    EXPECT_EQ(info->mStorageInfo->mMaxStorage, 6442450944ull);
    EXPECT_EQ(info->mStorageInfo->mUsedStorage, 5368709120ull);
    // Without data there is no record at all, but an empty data makes one whose storage info is
    // null, so that pointer must be checked before use.
    auto noData = nlohmann::json::parse(R"({"rtn": 0})");
    EXPECT_EQ(BasicInfo::createBasicInfoFromDictionary(&noData), nullptr);
    auto noStorage = nlohmann::json::parse(R"({"data": {}})");
    EXPECT_EQ(BasicInfo::createBasicInfoFromDictionary(&noStorage)->mStorageInfo, nullptr);
    // This form keeps its storage keys, with a leading underscore, directly in data instead of
    // under storageInfo.
    auto old = nlohmann::json::parse(R"({"data": {"_max_storage": 9, "_cookie": "k"}})");
    EXPECT_EQ(StorageInfo::createOldStorageInfoFromDictionary(&old)->mMaxStorage, 9u);
}

// A status beyond an int is never read as one the client acts on: not as 0
// or 200 (done), nor as 403 (the session ended).
TEST(RecordsTest, AStatusBeyondAnIntIsNeitherDoneNorAnEndedSession) {
    // Cut to 32 bits, the wide values would turn into ones the client acts on: 4294967296 is 2^32
    // and becomes 0, 4294967496 becomes 200, 4294967699 becomes 403 and -4294967096 becomes 200.
    // 18446744073709551816 is 2^64 + 200, so it would do the same to a reader that wraps at 64
    // bits.
    for (const char* wide : {"4294967296", "4294967496", "4294967699", "-4294967096",
                             "18446744073709551816", "abc", "", "200abc", " 200", "+200", "200.0",
                             "0x0"}) {
        SCOPED_TRACE(wide);
        const std::string command = std::string("<Pondrel><Command type=\"login_resp\" status=\"") +
                                    wide + "\"><Response sessionid=\"s\"/></Command></Pondrel>";
        Pondrel pondrel;
        auto reply = xml(command);
        const int login = pondrel.getLoginResultFromDictionary(&reply);
        EXPECT_NE(login, 0);
        EXPECT_NE(login, 200);
        EXPECT_NE(login, 403);
        EXPECT_FALSE(pondrel.mSessionID());
        EXPECT_NE(pondrel.getAccountResultFromPondrel(&reply), 0);
    }
}

// The one rule for a status: the number the service wrote, one beyond an int
// held as the nearest int; no whole number, or one below 0 (which would read
// as one of the client's own codes), is -1; no status is 0 as before.
TEST(RecordsTest, AStatusIsHeldAsTheNearestInt) {
    // 2147483647 is the largest int and stays; one more is held at it. 99999 becomes -1 although
    // it fits an int, while 99998 is kept. -2147483649 would wrap to 2147483647 if cut to 32 bits,
    // but ends as -1 like the other negatives.
    const std::pair<const char*, int> cases[] = {
        {"200", 200},
        {"403", 403},
        {"-1", -1},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967496", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-5", -1},
        {"99999", -1},
        {"99998", 99998},
        {"-101", -1},
        {"-1100", -1},
        {"-2147483649", -1},
        {"-4294967096", -1},
        {"abc", -1},
        {"", -1},
        {"200abc", -1},
        {" 200", -1},
        {"+200", -1},
        {"200.0", -1},
    };
    for (const auto& [text, status] : cases) {
        nlohmann::json element = {{"status", text}};
        EXPECT_EQ(records::statusOf(&element), status) << text;
    }
    nlohmann::json none = nlohmann::json::object();
    EXPECT_EQ(records::statusOf(&none), 0);
}

// A command's status of 0, or none, is no answer the client can use, never
// done; an action's 403 or 404 is a refusal, never an ended session or
// nothing there, which only its command can say.
TEST(RecordsTest, CommandAndActionStatusesKeepToTheirOwnMeanings) {
    // The two columns part for 0 or none, where a command gives -1 and an action 0, and for 403
    // and 404, which an action turns into 1.
    const struct {
        std::optional<std::string> text;
        int command;
        int action;
    } cases[] = {
        {std::nullopt, -1, 0}, {"0", -1, 0},     {"200", 200, 200}, {"403", 403, 1},
        {"404", 404, 1},       {"500", 500, 500}, {"1", 1, 1},       {"abc", -1, -1},
    };
    for (const auto& c : cases) {
        nlohmann::json element = nlohmann::json::object();
        if (c.text) {
            element["status"] = *c.text;
        }
        EXPECT_EQ(records::commandStatusOf(&element), c.command) << c.text.value_or("none");
        EXPECT_EQ(records::actionStatusOf(&element), c.action) << c.text.value_or("none");
    }
}

// The one rule for a time the service sent: seconds since 1970, held as the
// nearest the clock holds beyond about 292 years either way.
TEST(RecordsTest, ATimeBeyondTheClockIsHeldAsTheNearestItHolds) {
    using namespace std::chrono;
    // Taken from the clock, so the limit follows its tick. With nanoseconds in 64 bits the latest
    // whole second is 9223372036: that time is kept, and 9223372037 is pulled back to it.
    const auto latest = time_point_cast<seconds>(system_clock::time_point::max());
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0},
        {1797541000, 1797541000},
        {-5, -5},
        {9223372036, 9223372036},
        {9223372037, latest.time_since_epoch().count()},
        {INT64_MAX, latest.time_since_epoch().count()},
        {INT64_MIN, -latest.time_since_epoch().count()},
    };
    for (const auto& [sent, held] : cases) {
        EXPECT_EQ(duration_cast<seconds>(records::timeOf(sent).time_since_epoch()).count(), held)
            << sent;
    }
}

// A whole number is all digits after an optional "-"; nothing else is one.
TEST(RecordsTest, AWholeNumberIsDigitsAndNothingElse) {
    // Numbers too long are held at the 64-bit limits, and leading zeros do not change the value,
    // so 00012 is 12. Text that is no number gives no value instead of 0, so a caller can tell it
    // from a real 0.
    const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"00012", 12},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+3", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"7lots", std::nullopt},
        {"lots", std::nullopt},
        {"1.5", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(records::wholeNumberOf(text), number) << text.value_or("(none)");
    }
}
