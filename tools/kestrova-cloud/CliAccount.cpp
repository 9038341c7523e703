// Signing in and out, and the account's figures.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cloud/box/BpFeedBox.h"
#include "cloud/member/UserCenterListener.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpTaskManager.h"
#include "kestrova-cloud/CliRelay.h"
#include "platform/Paths.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"

namespace {

// Member sign-in results, as the member service gives them.
constexpr int kWrongVerifyCode = 1;
constexpr int kWrongPassword = 2;
constexpr int kNoSuchAccount = 4;
constexpr int kLocked = 9;
// The status of a portal command that was carried out.
constexpr int kCommandDone = 200;

struct MemberAnswer : UserCenterListener {
    bool heard = false;
    int result = 0;
    std::optional<std::string> code;
    std::optional<std::string> key;
    std::optional<std::string> picture;
    std::shared_ptr<BpAccountInfo> account;
    std::optional<int> loadFailed;  // the loader's code of a request that did not load
    std::optional<int> refused;     // the member service's result of a refused sign-in
    // The sign-out's portal and member load codes and its command's status.
    struct LoggedOut {
        int portal = 0;
        int status = 0;
        int member = 0;
    };
    std::optional<LoggedOut> loggedOut;

    void loginRet(const std::shared_ptr<User>&, int r, const std::any&, std::uint32_t) override {
        hear(r);
    }
    void logoutRet(int r, const std::any&, std::uint32_t) override { hear(r); }
    void checkVerifyCodeRet(int r, const std::optional<std::string>& c,
                            const std::optional<std::string>& k, const std::any&,
                            std::uint32_t) override {
        code = c;
        key = k;
        hear(r);
    }
    void getVerifyCodeRet(const std::optional<std::string>& p, const std::optional<std::string>& k,
                          int r, const std::any&, std::uint32_t) override {
        picture = p;
        key = k;
        hear(r);
    }
    void getAccountInfoRet(const std::shared_ptr<BpAccountInfo>& info, int r, const std::any&,
                           std::uint32_t) override {
        account = info;
        hear(r);
    }
    void memberLoadFailed(int code, const std::any&, std::uint32_t) override { loadFailed = code; }
    void memberRefused(int r, const std::any&, std::uint32_t) override { refused = r; }
    void logoutLoaded(int portal, int status, int member, const std::any&, std::uint32_t) override {
        loggedOut = LoggedOut{portal, status, member};
        hear(0);
    }
    void hear(int r) {
        heard = true;
        result = r;
    }
};

// Starts a member command and waits for its answer; false when none came.
bool ask(const std::function<std::uint32_t(std::shared_ptr<MemberAnswer>)>& start,
         std::shared_ptr<MemberAnswer>* answer) {
    *answer = std::make_shared<MemberAnswer>();
    std::uint32_t id = start(*answer);
    if (id == BpRefusedTaskId) {
        return false;
    }
    if (!CloudCli::waitFor([&] { return (*answer)->heard; }, CloudCli::commandWait() * 3)) {
        BpFeedBox::instance().cancel(id);
        return false;
    }
    return true;
}

// A sign-in that failed on a code: a status 403 there is the service's
// refusal, as any other status is, since there is no session yet that
// could have expired.
CliOutcome signInRefusal(int code, const std::string& what = "") {
    if (code == 403) {
        return CliOutcome::fail(CliExit::Failed, (what.empty() ? "" : what + ": ") +
                                                     "the service refused (code " +
                                                     std::to_string(code) + ")");
    }
    return CloudCli::fromCode(code, what);
}

// Fetches a verification picture, saves it and reads its code from
// standard input.
CliOutcome askPicture(std::string* code, std::optional<std::string>* key) {
    std::shared_ptr<MemberAnswer> answer;
    if (!ask([](auto l) { return BpFeedBox::instance().getVerifyCode({}, l); }, &answer)) {
        return CliOutcome::fail(CliExit::Network, "no verification picture came");
    }
    if (answer->result != 0 || !answer->picture || !answer->key) {
        return signInRefusal(answer->result != 0 ? answer->result : -1, "verification picture");
    }
    auto file = platform::Paths::home() / "verify-code.png";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << *answer->picture;
        if (!out.flush()) {
            return CliOutcome::fail(CliExit::LocalFile, "cannot write " + file.string());
        }
    }
    std::fprintf(stderr, "kestrova-cloud: the service asks for the code of the picture in %s\n",
                 file.string().c_str());
    auto line = CloudCli::readLine();
    if (!line || line->empty()) {
        return CliOutcome::fail(CliExit::Usage, "no verification code on standard input");
    }
    *code = *line;
    *key = answer->key;
    return CliOutcome::done();
}

CliOutcome signin(CloudCli&, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    auto password = CloudCli::readLine();
    if (!password || password->empty()) {
        return CliOutcome::fail(CliExit::Usage, "no password on standard input");
    }
    std::string code;
    std::optional<std::string> key;
    bool pictureShown = false;
    std::shared_ptr<MemberAnswer> check;
    if (!ask([&](auto l) { return BpFeedBox::instance().checkVerifyCodeWithUser(name, {}, l); },
             &check)) {
        return CliOutcome::fail(CliExit::Network, "the service did not answer in time");
    }
    if (check->loadFailed) {
        return signInRefusal(*check->loadFailed);
    }
    {
        if (check->result == 0 && check->code && check->key) {
            code = *check->code;
            key = check->key;
        } else if (check->result == kWrongVerifyCode) {
            auto outcome = askPicture(&code, &key);
            if (!outcome.ok()) {
                return outcome;
            }
            pictureShown = true;
        }
    }
    for (;;) {
        std::shared_ptr<MemberAnswer> login;
        if (!ask(
                [&](auto l) {
                    return BpFeedBox::instance().login(name, *password, code, key, {}, l);
                },
                &login)) {
            return CliOutcome::fail(CliExit::Network, "the service did not answer in time");
        }
        switch (login->result) {
            case 0:
            {
                // Said once the session is stored in the home.
                auto done = CliOutcome::done();
                done.output =
                    platform::lineEscaped(BpFeedBox::instance().getUserId().value_or("")) + "\t" +
                    platform::lineEscaped(BpFeedBox::instance().getUserName().value_or(name)) +
                    "\n";
                return done;
            }
            case kWrongVerifyCode:
                if (pictureShown) {
                    return CliOutcome::fail(CliExit::SignInRefused, "wrong verification code");
                } else if (auto outcome = askPicture(&code, &key); !outcome.ok()) {
                    return outcome;
                }
                pictureShown = true;
                continue;
            case kWrongPassword:
                return CliOutcome::fail(CliExit::SignInRefused, "wrong account name or password");
            case kNoSuchAccount:
                return CliOutcome::fail(CliExit::SignInRefused, "no such account");
            case kLocked:
                return CliOutcome::fail(CliExit::SignInRefused, "the account is locked");
            default:
                BpFeedBox::instance().setUser(nullptr);
                BpFeedBox::instance().setPondrel(nullptr);
                if (login->loadFailed) {
                    return signInRefusal(*login->loadFailed);
                }
                if (login->result == -1 && login->refused) {
                    return CliOutcome::fail(CliExit::Failed,
                                            "the member service refused the sign-in with a "
                                            "result of no known meaning (code " +
                                                std::to_string(*login->refused) + ")");
                }
                if (login->result == -1) {
                    return CliOutcome::fail(CliExit::Network,
                                            "the member service gave no usable answer (code -1)");
                }
                return signInRefusal(login->result);
        }
    }
}

// What the service made of a sign-out it was sent: nothing when it ended
// the session there; else the exit and what happened in words, one out of
// reach 4, one refused 1.
std::optional<CliOutcome> signedOutThere(const MemberAnswer& answer) {
    if (!answer.loggedOut) {
        return CliOutcome::fail(CliExit::Network, "did not answer in time");
    }
    const auto& ended = *answer.loggedOut;
    // The first request that failed says why.
    auto judged = [](int code) -> std::optional<CliOutcome> {
        auto words = CloudCli::fromCode(code, "");
        if (words.exit == CliExit::Network) {
            auto outcome = CliOutcome::fail(CliExit::Network, words.reason);
            outcome.mayHaveActed = words.mayHaveActed;
            return outcome;
        }
        // A session the service had ended already is as good as ended.
        if (!words.ok() && words.exit != CliExit::SessionExpired) {
            return CliOutcome::fail(CliExit::Failed, words.reason);
        }
        return std::nullopt;
    };
    if (auto portal = judged(ended.portal)) {
        return portal;
    }
    if (ended.portal == 0 && ended.status != kCommandDone) {
        // The portal answered, and its command says the session did not end.
        return CliOutcome::fail(
            CliExit::Failed,
            "(" +
                (ended.status < 0 ? std::string("its answer carries no status the client can use")
                                  : "status " + std::to_string(ended.status)) +
                ")");
    }
    return judged(ended.member);
}

CliOutcome signout(CloudCli&, const std::vector<std::string>&) {
    BpTaskManager::stopAllUploadTask();
    // The home is signed out before the service is told: a run killed while
    // the service answers leaves it signed out all the same.
    std::string unremoved;
    const bool removed = CloudCli::removeSessionFile(&unremoved);
    // This device leaves the account's relay devices when this home
    // registered it, and the service closes the session. The home is
    // signed out whatever the service answers; a refused unregistration is
    // only said, and a service that was not told ends the sign-out 4.
    auto left = cli_relay::unregisterIfRegistered();
    if (!left.ok() && left.exit != CliExit::Network && left.exit != CliExit::LocalFile &&
        left.exit != CliExit::SessionExpired) {
        std::fprintf(stderr, "kestrova-cloud: signout: %s\n",
                     platform::lineEscaped(left.reason).c_str());
    }
    auto& box = BpFeedBox::instance();
    auto logout = std::make_shared<MemberAnswer>();
    std::uint32_t id = box.logout({}, logout);
    if (id != BpRefusedTaskId &&
        !CloudCli::waitFor([&] { return logout->loggedOut.has_value(); },
                           CloudCli::commandWait() * 2)) {
        box.cancel(id);
    }
    // Only the facade's: a session a sign-in stored meanwhile stays.
    box.setUser(nullptr);
    box.setPondrel(nullptr);
    if (!removed) {
        // Whatever the service said, the home stays signed in.
        return CliOutcome::fail(CliExit::LocalFile,
                                unremoved + "; the home is still signed in");
    }
    // Both what became of the device's registration and of the session are
    // said: a service out of reach was told neither.
    const auto there = signedOutThere(*logout);
    std::string session;
    if (there && there->mayHaveActed) {
        session = "whether the service ended the session is not known: " + there->reason;
    } else if (there && there->exit == CliExit::Network) {
        session = there->reason == "did not answer in time"
                      ? "the service did not answer the sign-out in time and still holds the "
                        "session"
                      : "the service was not told: " + there->reason +
                            "; it still holds the session";
    } else if (there) {
        session = "the service refused the sign-out" +
                  std::string(there->reason.rfind('(', 0) == 0 ? " " : ": ") + there->reason;
    }
    if (left.exit == CliExit::Network) {
        // Said once where both went unheard for one reason.
        const std::string prefix = "relay unregistration: ";
        const std::string why =
            left.reason.rfind(prefix, 0) == 0 ? left.reason.substr(prefix.size()) : left.reason;
        if (left.mayHaveActed) {
            session = "whether the service took the relay unregistration is not known: " + why +
                      (session.empty() ? "" : "; " + session);
        } else if (there && there->exit == CliExit::Network && there->reason == why) {
            session = "the service was told neither of the relay unregistration nor of the "
                      "sign-out: " +
                      why + "; it still holds the session";
        } else {
            session = "the service was not told of the relay unregistration: " + why +
                      (session.empty() ? "" : "; " + session);
        }
        return CliOutcome::fail(CliExit::Network, "signed out here, but " + session);
    }
    if (left.exit == CliExit::LocalFile) {
        // The registration could not be read: that is the exit.
        return CliOutcome::fail(CliExit::LocalFile,
                                "signed out here, but " + left.reason +
                                    (session.empty() ? "" : "; " + session));
    }
    if (there) {
        return CliOutcome::fail(there->exit, "signed out here, but " + session);
    }
    return CliOutcome::done();
}

CliOutcome info(CloudCli&, const std::vector<std::string>&) {
    auto& box = BpFeedBox::instance();
    std::shared_ptr<MemberAnswer> refresh;
    if (!ask([&](auto l) { return box.getAccountInfo(box.getUserId(), {}, l); }, &refresh)) {
        return CliOutcome::fail(CliExit::Network, "account: no answer in time");
    }
    if (refresh->result != 0) {
        return CloudCli::fromCode(refresh->result, "account");
    }
    platform::StandardOutput::line("user\t" + platform::lineEscaped(box.getUserId().value_or("")) +
                                   "\t" + platform::lineEscaped(box.getUserName().value_or("")));
    platform::StandardOutput::line("space\t" + std::to_string(box.getUsedSpace()) + "\t" +
                                   std::to_string(box.getAllSpace()));
    platform::StandardOutput::line("traffic\t" + std::to_string(box.getUsedBandwidth()) + "\t" +
                                   std::to_string(box.getAllBandwidth()));
    return CliOutcome::done();
}

}  // namespace

KESTROVA_CLI_COMMAND(signin, "signin", "NAME   (password, then any picture code, on stdin)", 1, 1,
                     false, &signin);
KESTROVA_CLI_COMMAND(signout, "signout", "", 0, 0, true, &signout);
KESTROVA_CLI_COMMAND(info, "info", "", 0, 0, true, &info);
