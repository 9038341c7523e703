/*
 * Builds a feedback report as query text, encodes it in base64, escapes it and posts it as the
 * single form field "c". commitFeedback() stores the listener, sets up the loader and starts the
 * command; the loader's callback then leads to onFeedbackResponse(), which notifies the listener
 * once and marks the command as succeeded.
 */
#include "cloud/feedback/BpUserFeedbackImpl.h"

#include <net/if.h>

#include "cloud/Util.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "common/ks_base64.h"
#include "common/ks_common.h"
#include "platform/SystemInfo.h"

namespace {

constexpr const char* kFeedbackPath = "/accordServer";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since that would match at every
// position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string BpUserFeedbackImpl::GetIPAddresses() {
    // The interface list in the kernel's order: the loopback need not come
    // first, so it is skipped by its flag rather than by its place.
    for (const IpSlot& slot : ::GetIPAddresses()) {
        if ((slot.flags & IFF_LOOPBACK) == 0) {
            return slot.ipName;
        }
    }
    // Reached when the list is empty or holds nothing but loopback entries.
    return "0.0.0.0";
}

std::string BpUserFeedbackImpl::queryText(const std::string& text, const std::string& qq,
                                          const std::string& mail) {
    std::string os = platform::systemVersion() + "_" + platform::systemName();
    return "request=userreport&qq=" + qq + "&mail=" + mail + "&desc=" + text +
           "&Mirvolversion=2.0&osversion=" + os + "&peerid=" + Util::getPeerId() +
           "&productid=25&ip=" + GetIPAddresses() + "&type=1";
}

std::string BpUserFeedbackImpl::base64StringFromData(std::string_view data) {
    return ks_base64_encode(data);
}

std::string BpUserFeedbackImpl::stringByEscape(std::string_view text) {
    std::string escaped(text);
    // A bare "+" in a form body is read as a space and would damage the base64: "ab+/" has to
    // travel as "ab%2B/".
    replaceAll(escaped, "+", "%2B");
    replaceAll(escaped, "&", "%26");
    return escaped;
}

std::string BpUserFeedbackImpl::body(const std::string& text, const std::string& qq,
                                     const std::string& mail) {
    return "c=" + stringByEscape(base64StringFromData(queryText(text, qq, mail)));
}

std::uint32_t BpUserFeedbackImpl::commitFeedback(const std::string& text, const std::string& qq,
                                                 const std::string& mail, std::any userData,
                                                 std::shared_ptr<UserFeedbackListener> listener) {
    mListener = std::move(listener);
    // Has to come before the std::move(userData) below, which leaves the variable without its
    // value.
    setUserData(userData);
    auto loader = createJsonLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Feedback, kFeedbackPath).value_or(""));
    loader->setHttpMethodPostWithData(body(text, qq, mail));
    loader->setChangesService();
    loader->setUserData(std::move(userData));
    // The callback holds the command weakly, so the loader does not keep it alive. A reply that
    // comes after the command is gone is dropped.
    std::weak_ptr<BpRunner> weak = weak_from_this();
    loader->setTarget([weak](const std::shared_ptr<BpDataLoaderResult>& result) {
        if (auto self = std::static_pointer_cast<BpUserFeedbackImpl>(weak.lock())) {
            self->onFeedbackResponse(*result);
        }
    });
    setFuture(loader);
    return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
}

void BpUserFeedbackImpl::onFeedbackResponse(const BpDataLoaderResult& result) {
    // A stopped command ends here without telling its listener.
    if (isStopped()) {
        return;
    }
    releaseFuture();
    // Both members are emptied before the listener is called, so a second reply would find nobody
    // to notify, and the listener's references are released when this method returns.
    auto listener = std::exchange(mListener, nullptr);
    auto userData = std::exchange(mUserData, std::any());
    if (listener) {
        listener->commitFeedbackRet(result.mErrCode, userData, getRunnerId());
    }
    setRunnerStatus(BpRunnerStatusSucceeded);
}
