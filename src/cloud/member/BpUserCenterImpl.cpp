/*
 * Carries out the account commands against the member, portal, verification, user information and
 * registration services. A command that is not refused at once builds a loader and hands it to
 * start(), which stores the listener, binds a response handler and queues the runner; the handler
 * reports to the listener and sets the runner's status. Sign-in and sign-out are chains in which a
 * handler builds the next loader and passes it to runNext(). Sign-in writes the user and the cloud
 * session into BpFeedBox as it goes and puts the earlier ones back on failure. A sign-out lists
 * its cookies in a process-wide set, so that a sign-in begun meanwhile does not send them.
 */
#include "cloud/member/BpUserCenterImpl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>

#include "cloud/BpXmlBuilder.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/scheduler/IBpFuture.h"
#include "common/BpFileManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

constexpr const char* kPortalPath = "/wireless_interface_netdisk?encrypt=1";
constexpr int kRegisterFrom = 1001;

// The leading space lets calls be chained right after an element name. A missing value gives an
// empty attribute, not a missing one. The value is escaped, the name is written as it stands.
std::string attr(std::string_view name, const std::optional<std::string>& value) {
    std::string text = " ";
    text += name;
    text += "=\"";
    text += Util::stringByEscape(value.value_or(""));
    text += '"';
    return text;
}

// The ids are read from the facade at the moment of the call, so the line has to be built while
// the session it names is still held there.
std::string accountRequestLine() {
    auto& box = BpFeedBox::instance();
    return "<Request" + attr("userid", box.getUserId()) +
           attr("sessionid", box.getPondrelSessionId()) + "/>\n";
}

// Changes the ASCII letters a to z and leaves other bytes as they are, whatever the locale.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::optional<std::string> setCookieOf(const BpDataLoaderResult& result) {
    auto it = result.mHttpHeaders.find("Set-Cookie");
    if (it == result.mHttpHeaders.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The pointer leads into the result and must not outlive it; null when the reply gave no parse
// result.
const nlohmann::json* parsed(const BpDataLoaderResult& result) {
    return result.mParseResult ? &*result.mParseResult : nullptr;
}

// The registration service's "result", or the loader's code when the load
// failed.
int registerResult(const BpDataLoaderResult& result) {
    if (result.mErrCode != 0) {
        return result.mErrCode;
    }
    return result.mParseResult
               ? static_cast<int>(records::jsonInteger(*result.mParseResult, "result"))
               : 0;
}

// The status of a portal reply that carried no usable record: -1 without
// "Pondrel"/"Command" or with status 200 (the record was missing), else
// the status. Never posts the session-expiry notification.
int refusedStatus(const BpDataLoaderResult& result) {
    const auto* command = records::command(parsed(result));
    if (command == nullptr) {
        return -1;
    }
    const int status = records::statusOf(command);
    // A status of 0 is turned into -1 as well, because onGetAccountInfo() passes this on as the
    // code, where 0 stands for success.
    return status == 200 || status == 0 ? -1 : status;
}

// The status of a portal reply's command, -1 when the reply holds none or
// its status is none the client can use (0 or none among them). Never posts
// the session-expiry notification.
int commandStatus(const BpDataLoaderResult& result) {
    const auto* command = records::command(parsed(result));
    if (command == nullptr) {
        return -1;
    }
    return records::commandStatusOf(command);
}

std::string portalUrl() {
    return BpProtocolAdapter::serviceUrl(BpService::Portal, kPortalPath).value_or("");
}

// The cookie values ("xdriveid", "sessionid") of the sessions sign-outs are
// ending. The service may have ended such a session while its answer is
// still on the way; a sign-in begun meanwhile starts a session of its own
// and carries none of them, though the facade holds them until the answer.
std::mutex gEndingLock;
// A multiset, because two sign-outs may be ending the same session at once. Each adds its own copy
// and takes out one, so the value stays listed until the last of them is done.
std::multiset<std::string> gEndingCookies;

// Looks at the cookies already on the request, so a "sessionid" added by hand has to be added
// before this call, as loginPondrelRequest() does.
void leaveOutEndingSessions(BpDataLoader& loader) {
    auto& request = *loader.urlLoader();
    std::lock_guard lock(gEndingLock);
    for (const char* key : {"xdriveid", "sessionid"}) {
        const auto& cookies = request.cookies();
        // The search starts afresh for each key, since a removal may invalidate iterators into the
        // list.
        auto it = std::find_if(cookies.begin(), cookies.end(),
                               [&](const auto& pair) { return pair.first == key; });
        if (it != cookies.end() && gEndingCookies.contains(it->second)) {
            request.removeCookieWithKey(key);
        }
    }
}

}  // namespace

// Takes back what this runner left in process-wide state: its log secrets and its cookies in
// gEndingCookies. This also covers a sign-out that was dropped before its last answer.
BpUserCenterImpl::~BpUserCenterImpl() {
    for (const auto& secret : mSecrets) {
        platform::removeLogSecret(secret);
    }
    forgetEndingSession();
}

// Removes one entry for each value this runner recorded. Erasing by iterator takes out a single
// copy, where erasing by value would also remove the copies of another sign-out. The find()
// succeeds because logout() adds to both lists under the same lock. Clearing the runner's own list
// makes a second call, from the destructor, do nothing.
void BpUserCenterImpl::forgetEndingSession() {
    std::lock_guard lock(gEndingLock);
    for (const auto& value : mEndingCookies) {
        gEndingCookies.erase(gEndingCookies.find(value));
    }
    mEndingCookies.clear();
}

// Reduces member service and loader codes to the few that loginRet() reports for the member step.
// 1, 2, 4 and 6 pass unchanged, 9 to 15 become 9, and the rest become -1: 12 gives 9, while 3, 0
// and negative connection codes give -1. The result is never 0, so a failure cannot look like a
// success.
int BpUserCenterImpl::changeErrCode(int code) {
    switch (code) {
        case 1:
        case 2:
        case 4:
        case 6:
            return code;
        default:
            return code >= 9 && code <= 15 ? 9 : -1;
    }
}

// Detaches the listener and undoes a sign-in caught halfway: if the member step went through but
// endLogin() has not run, the facade gets back the cloud session and the user it held before. The
// exchanges clear the flag and both saved pointers, so a second call restores nothing.
void BpUserCenterImpl::clearListener() {
    mListener = nullptr;
    if (std::exchange(mMemberAccepted, false)) {
        BpFeedBox::instance().setPondrel(std::exchange(mPreviousPondrel, nullptr));
        BpFeedBox::instance().setUser(std::exchange(mPreviousUser, nullptr));
    }
}

// To be called before the secret is put into a request, so that the log knows it by the time the
// request could be traced. It is noted here for the destructor, which takes it off the log's list
// again.
void BpUserCenterImpl::keepSecret(const std::string& secret) {
    platform::addLogSecret(secret);
    mSecrets.push_back(secret);
}

// Binds the loader's result to a member function of this runner. The callback holds the runner
// weakly, so a load under way does not keep it alive, and a result that arrives once the runner is
// gone or stopped is dropped. While a handler runs, the locked pointer keeps the runner alive.
void BpUserCenterImpl::target(const std::shared_ptr<BpDataLoader>& loader, Handler handler) {
    std::weak_ptr<BpRunner> weak = weak_from_this();
    loader->setTarget([weak, handler](const std::shared_ptr<BpDataLoaderResult>& result) {
        if (auto self = std::static_pointer_cast<BpUserCenterImpl>(weak.lock())) {
            if (self->isStopped()) {
                return;
            }
            // Released before the handler is called, because the handler may set the next loader
            // as the future through runNext(); released afterwards, that new one would be let go
            // instead.
            self->releaseFuture();
            ((*self).*handler)(*result);
        }
    });
}

namespace {

// A loader that runs once the device's unregistrations have been answered.
class AfterLetGo : public IBpFuture, public std::enable_shared_from_this<AfterLetGo> {
public:
    explicit AfterLetGo(std::shared_ptr<BpDataLoader> loader) : mLoader(std::move(loader)) {}
    // The wait holds this object weakly and looks at the flag only when the answers are in. If the
    // runner has cancelled or dropped its future by then, the loader is not run and the request is
    // not sent.
    void run() override {
        std::weak_ptr<AfterLetGo> weak = weak_from_this();
        BpSameUserPipeImpl::whenLetGoAnswered([weak] {
            if (auto self = weak.lock(); self && !self->mCancelled) {
                self->mLoader->run();
            }
        });
    }
    void cancel() override {
        // The flag goes first, so that a wait ending from now on does not start the loader;
        // cancelling the loader as well covers the case where it is already running.
        mCancelled = true;
        mLoader->cancel();
    }
    bool isCancelled() const override { return mCancelled || mLoader->isCancelled(); }

private:
    std::shared_ptr<BpDataLoader> mLoader;
    // Atomic, so that a cancel and the end of the wait may happen on different threads.
    std::atomic<bool> mCancelled{false};
};

}  // namespace

// Listener, user data, handler and future all have to be in place before runBox() takes the
// runner, since the load may start and answer from then on.
std::uint32_t BpUserCenterImpl::start(const std::shared_ptr<BpDataLoader>& loader, Handler handler,
                                      std::any userData,
                                      std::shared_ptr<UserCenterListener> listener,
                                      bool afterLetGo) {
    mListener = std::move(listener);
    // The runner gets its copy first and the loader takes the original by move; in the other order
    // the runner would be left with a moved-from value.
    setUserData(userData);
    loader->setUserData(std::move(userData));
    target(loader, handler);
    if (afterLetGo) {
        // The handler is bound to the inner loader, so the wrapper changes when the request is
        // sent but not how its result comes back.
        setFuture(std::make_shared<AfterLetGo>(loader));
    } else {
        setFuture(loader);
    }
    return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
}

// Continues the same runner with a further request, keeping its listener, user data and id. The
// loader is run directly and not through runBox(), because the runner is already under way. It
// becomes the runner's future before it starts, so the runner holds it throughout the load.
void BpUserCenterImpl::runNext(const std::shared_ptr<BpDataLoader>& loader, Handler handler) {
    loader->setUserData(mUserData);
    target(loader, handler);
    setFuture(loader);
    loader->run();
}

// --- sign-in ------------------------------------------------------------

std::uint32_t BpUserCenterImpl::login(const std::string& account, const std::string& password,
                                      const std::string& verifyCode,
                                      const std::optional<std::string>& verifyKey,
                                      std::any userData,
                                      std::shared_ptr<UserCenterListener> listener) {
    // The same uppercase code has to go into the hash and into the form, or the two would not
    // match. The hash is md5(md5(md5(password)) + code): for a typed "ab1x", "AB1X" is appended to
    // the twice hashed password before the outer round, and "AB1X" is sent as the verifycode
    // field.
    auto code = upper(verifyCode);
    auto hash = Util::md5(Util::md5(Util::md5(password)) + code);
    keepSecret(hash);
    auto loader = createDataLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Member, "/sec2login/").value_or(""));
    // The service reads the name as written: only what would change the
    // form is escaped, so a name cannot add fields.
    loader->setHttpMethodPostWithData("u=" + Util::formValue(account) + "&p=" + hash +
                                      "&verifycode=" + Util::stringByURLEncoding(code));
    leaveOutEndingSessions(*loader);
    // The VERIFY_KEY that getVerifyCodeResponse() read from the service and gave to the listener
    // can come back through here, so that the service can match the typed code to it.
    if (verifyKey) {
        loader->addCookieWithKey("VERIFY_KEY", *verifyKey);
    }
    return start(loader, &BpUserCenterImpl::loginResponse, std::move(userData),
                 std::move(listener));
}

// First step of the sign-in, read from the response headers and not from the body. A failed load
// or a refusal is reported twice: first as it came, through memberLoadFailed() or memberRefused(),
// then reduced by changeErrCode() through loginRet(). A login status of 12 thus arrives as 12 and
// then as 9.
void BpUserCenterImpl::loginResponse(const BpDataLoaderResult& result) {
    if (result.mErrCode != 0) {
        if (auto listener = mListener) {
            listener->memberLoadFailed(result.mErrCode, mUserData, getRunnerId());
        }
        endLogin(nullptr, changeErrCode(result.mErrCode), false);
        return;
    }
    auto user = User::createUserFromDictionary(&result.mHttpHeaders);
    if (!user || user->mCurLoginStatus != 0) {
        if (auto listener = mListener; listener && user) {
            listener->memberRefused(user->mCurLoginStatus, mUserData, getRunnerId());
        }
        // When the headers gave no user there is no status to report; the 0 passed in its place
        // comes out of changeErrCode() as -1.
        endLogin(nullptr, changeErrCode(user ? user->mCurLoginStatus : 0), false);
        return;
    }
    // The user id names the user's folder of the cache: one that cannot
    // (a path, "..") is a failed sign-in, not a session that fails later.
    if (!user->mUserId || !BpFileManager::isSafeUserId(*user->mUserId)) {
        platform::logf("cloud: the member service gave an unusable user id; sign-in refused");
        endLogin(nullptr, changeErrCode(0), false);
        return;
    }
    auto& box = BpFeedBox::instance();
    // Saved before the facade is changed, so that endLogin() or clearListener() can put both back.
    // mMemberAccepted tells them that there is something to restore, so the three belong together.
    mPreviousUser = box.getUser();
    mPreviousPondrel = box.getPondrel();
    mMemberAccepted = true;
    // The user goes in before a cloud session exists, because the next requests read the user id
    // and the session id from the facade.
    box.setUser(user);
    loginPondrelRequest();
}

// Second step: trades the member session for a cloud session. No key is set on the loader, so the
// document is framed under the facade's session id, which is already that of the new member.
void BpUserCenterImpl::loginPondrelRequest() {
    auto& box = BpFeedBox::instance();
    auto loader = createXmlLoader();
    loader->setUrl(portalUrl());
    loader->addCookieWithKey("sessionid", box.getSessionId().value_or(""));
    // The facade still holds the earlier cloud session here, so the loader may carry an "xdriveid"
    // that a sign-out is just ending.
    leaveOutEndingSessions(*loader);
    loader->setHttpMethodPostWithData(BpXmlBuilder::document(
        "login_req", "<Request" + attr("userid", box.getUserId()) +
                         attr("peerid", Util::getPeerId()) + attr("computer_name", "iOS") +
                         attr("login_key", box.getSessionId()) + "/>\n"));
    runNext(loader, &BpUserCenterImpl::onLoginPondrelResponse);
}

void BpUserCenterImpl::onLoginPondrelResponse(const BpDataLoaderResult& result) {
    if (result.mErrCode != 0) {
        endLogin(nullptr, result.mErrCode, false);
        return;
    }
    auto pondrel = std::make_shared<Pondrel>();
    int code = pondrel->getLoginResultFromDictionary(parsed(result));
    if (code != 0) {
        // A refused cloud sign-in is an error the page can tell apart.
        endLogin(nullptr, code, false);
        return;
    }
    // Has to be stored before the account request is built, since accountRequestLine() reads the
    // cloud session id from the facade.
    BpFeedBox::instance().setPondrel(pondrel);
    loginPondrelAccountRequest();
}

void BpUserCenterImpl::loginPondrelAccountRequest() {
    auto loader = createXmlLoader();
    loader->setUrl(portalUrl());
    loader->addCookieWithKey("sessionid", BpFeedBox::instance().getSessionId().value_or(""));
    loader->setHttpMethodPostWithData(BpXmlBuilder::document("account_req", accountRequestLine()));
    runNext(loader, &BpUserCenterImpl::onLoginPondrelAccountResponse);
}

// Last step, which fills the account's figures into the new cloud session. A load error here still
// undoes the whole sign-in, although both sessions were accepted; a reply that loaded ends it as a
// success, and the outcome of reading the figures is not looked at.
void BpUserCenterImpl::onLoginPondrelAccountResponse(const BpDataLoaderResult& result) {
    if (result.mErrCode != 0) {
        endLogin(nullptr, result.mErrCode, false);
        return;
    }
    auto& box = BpFeedBox::instance();
    if (auto pondrel = box.getPondrel()) {
        pondrel->getAccountResultFromPondrel(parsed(result));
    }
    endLogin(box.getUser(), 0, true);
}

// Each way through the sign-in ends here, apart from a runner that is stopped or detached. A
// failure before the member step was accepted restores nothing, because the facade has not been
// touched yet.
void BpUserCenterImpl::endLogin(const std::shared_ptr<User>& user, int code, bool succeeded) {
    if (!succeeded && mMemberAccepted) {
        // The member step went through but the cloud session did not: the
        // facade goes back to what it held, never to a member without a
        // cloud session.
        BpFeedBox::instance().setPondrel(mPreviousPondrel);
        BpFeedBox::instance().setUser(mPreviousUser);
    }
    // Cleared before the listener is called: a clearListener() from inside loginRet() then finds
    // the flag down and does not undo a finished sign-in.
    mPreviousUser = nullptr;
    mPreviousPondrel = nullptr;
    mMemberAccepted = false;
    // The local copy keeps the listener alive through the call even if it detaches itself
    // meanwhile. The other handlers do the same.
    if (auto listener = mListener) {
        listener->loginRet(user, code, mUserData, getRunnerId());
    }
    setRunnerStatus(succeeded ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
}

// --- sign-out -----------------------------------------------------------

std::uint32_t BpUserCenterImpl::logout(std::any userData,
                                       std::shared_ptr<UserCenterListener> listener) {
    // The sign-out ends the session of this moment, and only that one: a
    // member signed in while it is on its way keeps theirs.
    auto& box = BpFeedBox::instance();
    mLogoutUser = box.getUser();
    mLogoutPondrel = box.getPondrel();
    mLogoutSession = mLogoutUser ? mLogoutUser->mSessionId : std::nullopt;
    {
        // Both lists change under one lock: gEndingCookies is what other requests are checked
        // against, mEndingCookies what this runner has to take out again. A missing value goes
        // into neither.
        std::lock_guard lock(gEndingLock);
        for (const auto& value : {mLogoutSession, box.getXDriveId()}) {
            if (value) {
                mEndingCookies.push_back(*value);
                gEndingCookies.insert(*value);
            }
        }
    }
    auto loader = createXmlLoader();
    loader->setUrl(portalUrl());
    if (mLogoutSession) {
        loader->addCookieWithKey("sessionid", *mLogoutSession);
    }
    // Fixes the key now, because the request waits for the relay and the facade may hold another
    // session by the time it is sent. With no session the key is empty: the portal command then
    // ends with kNoSessionCode unsent, and the chain still goes on to the member step.
    loader->setSessionKey(mLogoutSession.value_or(std::string()));
    loader->setHttpMethodPostWithData(BpXmlBuilder::document("logout_req", accountRequestLine()));
    loader->setChangesService();
    // Built now, with the session as it is; sent once the relay has let the
    // device go, which needs the session this request ends.
    return start(loader, &BpUserCenterImpl::onLogoutPondrelResponse, std::move(userData),
                 std::move(listener), true);
}

// Goes on whatever the portal answered. The code and the status are kept for the final report, and
// the local cloud session is dropped even if the portal could not be reached.
void BpUserCenterImpl::onLogoutPondrelResponse(const BpDataLoaderResult& result) {
    mLogoutPortalCode = result.mErrCode;
    // A status is read only from a reply that loaded; after a load error it is 0 and the code
    // alone says what happened.
    mLogoutPortalStatus = result.mErrCode == 0 ? commandStatus(result) : 0;
    auto& box = BpFeedBox::instance();
    // Compares the objects, not their contents: the cloud session of a sign-in finished meanwhile
    // is a different object and stays. onLogoutMemberResponse() does the same for the user.
    if (box.getPondrel() == mLogoutPondrel) {
        box.setPondrel(nullptr);
    }
    mLogoutPondrel = nullptr;
    logoutMemberRequest();
}

void BpUserCenterImpl::logoutMemberRequest() {
    auto loader = createDataLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Member, "/unregister/").value_or(""));
    loader->setChangesService();
    // The cookies of the session signed out, never those of a newer one.
    loader->removeCookieWithKey("xdriveid");
    // A new loader starts with the facade's cookies, which may belong to a newer session by now.
    // Adding the key replaces that value; with no session to end, the cookie is taken off instead.
    if (mLogoutSession) {
        loader->addCookieWithKey("sessionid", *mLogoutSession);
    } else {
        loader->removeCookieWithKey("sessionid");
    }
    runNext(loader, &BpUserCenterImpl::onLogoutMemberResponse);
}

// Ends the sign-out locally whatever the member service answered, and the runner counts as
// succeeded. How the steps went is told by the three numbers given to the listener: the portal's
// load code, the portal's status and the load code of this step.
void BpUserCenterImpl::onLogoutMemberResponse(const BpDataLoaderResult& result) {
    auto& box = BpFeedBox::instance();
    if (box.getUser() == mLogoutUser) {
        box.setUser(nullptr);
    }
    mLogoutUser = nullptr;
    // Done before the listener is told, so that a sign-in begun from logoutLoaded() no longer
    // finds this session's cookies listed by this runner.
    forgetEndingSession();
    if (auto listener = mListener) {
        listener->logoutLoaded(mLogoutPortalCode, mLogoutPortalStatus, result.mErrCode, mUserData,
                               getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

// --- verification -------------------------------------------------------

std::uint32_t BpUserCenterImpl::checkVerifyCodeWithUser(
    const std::string& account, std::any userData, std::shared_ptr<UserCenterListener> listener) {
    auto loader = createDataLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Member, "/check/").value_or(""));
    loader->addArgWithKey("u", account);
    leaveOutEndingSessions(*loader);
    return start(loader, &BpUserCenterImpl::checkVerifyCodeResponse, std::move(userData),
                 std::move(listener));
}

void BpUserCenterImpl::checkVerifyCodeResponse(const BpDataLoaderResult& result) {
    auto listener = mListener;
    // The answer comes in the Set-Cookie header, so a reply without one has failed too. Both cases
    // end in checkVerifyCodeRet() with -1; memberLoadFailed() comes before it only when the load
    // itself went wrong.
    if (result.mErrCode != 0 || !setCookieOf(result)) {
        if (listener && result.mErrCode != 0) {
            listener->memberLoadFailed(result.mErrCode, mUserData, getRunnerId());
        }
        if (listener) {
            listener->checkVerifyCodeRet(-1, std::nullopt, std::nullopt, mUserData, getRunnerId());
        }
        setRunnerStatus(BpRunnerStatusFailed);
        return;
    }
    auto info = CheckInfo::createCheckInfoFromDictionary(&result.mHttpHeaders);
    if (listener) {
        // The code and the key are handed over as a pair or not at all. A result of 0 that lacks
        // one of them goes out as 0 with neither, so a listener has to test the values as well as
        // the number.
        if (info->mResult == 0 && info->mVerifycode && info->mVerifyKey) {
            listener->checkVerifyCodeRet(0, info->mVerifycode, info->mVerifyKey, mUserData,
                                         getRunnerId());
        } else {
            listener->checkVerifyCodeRet(info->mResult, std::nullopt, std::nullopt, mUserData,
                                         getRunnerId());
        }
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

std::uint32_t BpUserCenterImpl::getVerifyCode(std::any userData,
                                              std::shared_ptr<UserCenterListener> listener) {
    // The time in milliseconds makes the URL differ from one request to the next, so that a cached
    // reply to an earlier one is not taken for a new image.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto loader = createJsonLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Verify, "/image").value_or("") +
                   "?cachetime=" + std::to_string(static_cast<std::uint64_t>(now)));
    leaveOutEndingSessions(*loader);
    return start(loader, &BpUserCenterImpl::getVerifyCodeResponse, std::move(userData),
                 std::move(listener));
}

// The image is of use only together with its VERIFY_KEY, which login() and registerAccount() send
// back. If the key is missing or empty, the content is discarded and the runner fails.
void BpUserCenterImpl::getVerifyCodeResponse(const BpDataLoaderResult& result) {
    std::optional<std::string> key;
    if (auto header = setCookieOf(result); result.mErrCode == 0 && header) {
        key = records::cookieValue(*header, "VERIFY_KEY");
        if (key && key->empty()) {
            key.reset();
        }
    }
    auto listener = mListener;
    if (key) {
        if (listener) {
            listener->getVerifyCodeRet(result.mContent.value_or(""), key, 0, mUserData,
                                       getRunnerId());
        }
        setRunnerStatus(BpRunnerStatusSucceeded);
        return;
    }
    // The code may be 0 here, when the load went well but brought no key; the missing content and
    // key are what mark the failure.
    if (listener) {
        listener->getVerifyCodeRet(std::nullopt, std::nullopt, result.mErrCode, mUserData,
                                   getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusFailed);
}

std::uint32_t BpUserCenterImpl::getImageVerification(std::any userData,
                                                     std::shared_ptr<UserCenterListener> listener) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // UTC is needed because the format ends in a fixed "+0000". With a four-digit year the text
    // has 25 characters, 10 for the date, 8 for the time, 5 for the offset and two spaces, which
    // fits the 32 byte buffer. Two requests within one second get the same URL.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    auto loader = createDataLoader();
    loader->setUrl(
        BpProtocolAdapter::serviceUrl(BpService::Verify, "/image?t=MEA&cachetime=").value_or("") +
        Util::md5(text));
    return start(loader, &BpUserCenterImpl::onGetImgeVerification, std::move(userData),
                 std::move(listener));
}

// Unlike getVerifyCodeResponse(), this passes content, key and code on as they came and marks the
// runner succeeded in each case, so the listener has to check them itself.
void BpUserCenterImpl::onGetImgeVerification(const BpDataLoaderResult& result) {
    auto key = User::getVerifyKeyInCookies(setCookieOf(result));
    if (auto listener = mListener) {
        listener->getImageVerificationRet(result.mContent, key, result.mErrCode, mUserData,
                                          getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

// --- account ------------------------------------------------------------

std::uint32_t BpUserCenterImpl::getAccountInfo(const std::optional<std::string>&, std::any userData,
                                               std::shared_ptr<UserCenterListener> listener) {
    auto loader = createXmlLoader();
    loader->setUrl(portalUrl());
    // With no session the cookie is left out; if there is still none at sending time, the XML
    // loader finds no key and the command ends with kNoSessionCode.
    if (auto session = BpFeedBox::instance().getSessionId()) {
        loader->addCookieWithKey("sessionid", *session);
    }
    loader->setHttpMethodPostWithData(BpXmlBuilder::document("account_req", accountRequestLine()));
    return start(loader, &BpUserCenterImpl::onGetAccountInfo, std::move(userData),
                 std::move(listener));
}

// The listener gets either a record with code 0, or no record with the loader's error or the value
// of refusedStatus(): -1 or the portal's own status. The runner is marked succeeded in all these
// cases.
void BpUserCenterImpl::onGetAccountInfo(const BpDataLoaderResult& result) {
    std::shared_ptr<BpAccountInfo> info;
    int code = result.mErrCode;
    if (code == 0) {
        info = BpAccountInfo::createBpAccountInfoFromDictionary(parsed(result));
        if (!info) {
            code = refusedStatus(result);
        }
    }
    auto pondrel = BpFeedBox::instance().getPondrel();
    if (info && pondrel) {
        // Compared before anything is written, so that the notification goes out only when one of
        // the four figures really differs. Taking over a drive id does not count as a change.
        bool changed = pondrel->mAllSize.load() != info->mTotalSpace ||
                       pondrel->mUsedSize.load() != info->mUsedSpace ||
                       pondrel->mTotalBandwidth.load() != info->mTotalBandwidth ||
                       pondrel->mUsedBandwidth.load() != info->mUsedBandwidth;
        // A cloud session that came without its drive id takes it here.
        if (!pondrel->mXDriveID() && info->mCookie && !info->mCookie->empty()) {
            pondrel->setMXDriveID(info->mCookie);
        }
        if (changed) {
            pondrel->mAllSize = info->mTotalSpace;
            pondrel->mUsedSize = info->mUsedSpace;
            pondrel->mTotalBandwidth = info->mTotalBandwidth;
            pondrel->mUsedBandwidth = info->mUsedBandwidth;
            platform::NotificationCenter::defaultCenter().post(kPondrelDataInfoUpdatedNotification);
        }
    }
    if (auto listener = mListener) {
        listener->getAccountInfoRet(info, code, mUserData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

std::uint32_t BpUserCenterImpl::getBasicInfo(const std::optional<std::string>& userId,
                                             std::any userData,
                                             std::shared_ptr<UserCenterListener> listener) {
    auto loader = createJsonLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::UserInfo, "/aboutUser/getBasicInfo?")
                       .value_or(""));
    loader->addArgWithKey("userId", userId.value_or(""));
    return start(loader, &BpUserCenterImpl::onGetBasicInfo, std::move(userData),
                 std::move(listener));
}

// The record is built only from a reply that loaded. The runner's status follows the load code
// alone, so the listener still has to check that it got a record.
void BpUserCenterImpl::onGetBasicInfo(const BpDataLoaderResult& result) {
    std::shared_ptr<BasicInfo> info;
    if (result.mErrCode == 0) {
        info = BasicInfo::createBasicInfoFromDictionary(parsed(result));
    }
    if (auto listener = mListener) {
        listener->getBasicInfoRet(info, result.mErrCode, mUserData, getRunnerId());
    }
    setRunnerStatus(result.mErrCode == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
}

// --- registration -------------------------------------------------------

std::shared_ptr<BpJsonLoader> BpUserCenterImpl::registerLoader() {
    auto loader = createJsonLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Register, "/register?").value_or(""));
    return loader;
}

std::uint32_t BpUserCenterImpl::queryIsAvailableAccount(
    const std::optional<std::string>& account, int type, std::any userData,
    std::shared_ptr<UserCenterListener> listener) {
    // A refusal happens before a loader exists: nothing is queued and the listener is not called,
    // so the returned id is the caller's only sign of it. The other registration calls refuse in
    // the same way; registerAccount() also takes type 3.
    if (!account || (type != 1 && type != 2)) {
        return BpRefusedTaskId;
    }
    auto loader = registerLoader();
    loader->addArgWithKey("m", "checkBind");
    loader->addArgWithKey("type", std::to_string(type));
    loader->addArgWithKey("account", *account);
    return start(loader, &BpUserCenterImpl::onQueryIsAvaiableAccount, std::move(userData),
                 std::move(listener));
}

// Succeeded means here that an answer was passed on, even if it is a loader error; the number
// given to the listener tells the outcome. The other registration handlers keep to this too.
void BpUserCenterImpl::onQueryIsAvaiableAccount(const BpDataLoaderResult& result) {
    if (auto listener = mListener) {
        listener->queryIsAvailableAccountRet(registerResult(result), mUserData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

std::uint32_t BpUserCenterImpl::queryIsAvailablePassword(
    const std::optional<std::string>& password, std::any userData,
    std::shared_ptr<UserCenterListener> listener) {
    if (!password) {
        return BpRefusedTaskId;
    }
    // Two rounds, the same form registerAccount() sends; login() starts from this value too, then
    // adds the code and a third round.
    auto hash = Util::md5(Util::md5(*password));
    keepSecret(hash);
    auto loader = registerLoader();
    loader->addArgWithKey("m", "checkPassword");
    loader->addArgWithKey("psw", hash);
    return start(loader, &BpUserCenterImpl::onQueryIsAvaiablePassword, std::move(userData),
                 std::move(listener));
}

void BpUserCenterImpl::onQueryIsAvaiablePassword(const BpDataLoaderResult& result) {
    if (auto listener = mListener) {
        listener->queryIsAvailablePasswordRet(registerResult(result), mUserData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

std::uint32_t BpUserCenterImpl::sendVerifyCodeToMobile(
    const std::optional<std::string>& mobile, std::any userData,
    std::shared_ptr<UserCenterListener> listener) {
    if (!mobile) {
        return BpRefusedTaskId;
    }
    auto loader = registerLoader();
    loader->setChangesService();  // each try sends the person a message
    loader->addArgWithKey("m", "sendSms");
    loader->addArgWithKey("to", *mobile);
    loader->addArgWithKey("f", std::to_string(kRegisterFrom));
    return start(loader, &BpUserCenterImpl::onSendVerifyCodeToMobile, std::move(userData),
                 std::move(listener));
}

void BpUserCenterImpl::onSendVerifyCodeToMobile(const BpDataLoaderResult& result) {
    if (auto listener = mListener) {
        listener->sendVerifyCodeToMobileRet(registerResult(result), mUserData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}

std::uint32_t BpUserCenterImpl::registerAccount(const std::optional<std::string>& account,
                                                const std::optional<std::string>& password,
                                                const std::string& nickname, int type,
                                                const std::string& verifyCode,
                                                const std::optional<std::string>& verifyKey,
                                                std::any userData,
                                                std::shared_ptr<UserCenterListener> listener) {
    if (!account || !password || type < 1 || type > 3) {
        return BpRefusedTaskId;
    }
    // Of the password, only this hash and the number from calcPasswordPower() are put into the
    // form. The number has to be worked out here, from the plain text, because the service cannot
    // derive it from the hash.
    auto hash = Util::md5(Util::md5(*password));
    keepSecret(hash);
    // The texts go as written, but for what would change the form: none
    // can add or change a field.
    std::string body =
        "m=new&type=" + std::to_string(type) + "&account=" + Util::formValue(*account) +
        "&psw=" + hash + "&nickname=" + Util::formValue(nickname) +
        "&verifycode=" + Util::formValue(verifyCode) + "&f=" + std::to_string(kRegisterFrom) +
        "&psw2=" + std::to_string(User::calcPasswordPower(*password));
    // Type 1 is the one whose form names a verification type; it is the same "MEA" that
    // getImageVerification() puts into its image URL.
    if (type == 1) {
        body += "&verifytype=MEA";
    }
    auto loader = registerLoader();
    loader->setHttpMethodPostWithData(std::move(body));
    // Sent at most once. If the connection is lost after the form went out, registerResult()
    // passes the loader's code on, for example kAnswerLostCode, and the account may exist all the
    // same.
    loader->setChangesService();
    if (verifyKey) {
        loader->addCookieWithKey("VERIFY_KEY", *verifyKey);
    }
    return start(loader, &BpUserCenterImpl::onRegisterAccount, std::move(userData),
                 std::move(listener));
}

void BpUserCenterImpl::onRegisterAccount(const BpDataLoaderResult& result) {
    std::optional<std::string> number;
    // The number is looked up only in a reply that loaded and parsed, and separately from the
    // service's result, so it is the result that tells whether the registration was accepted.
    if (result.mErrCode == 0 && result.mParseResult) {
        number = records::jsonText(*result.mParseResult, "usernewno");
    }
    if (auto listener = mListener) {
        listener->registerAccountRet(number, registerResult(result), mUserData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}
