#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/box/BpBox.h"
#include "cloud/feedback/UserFeedbackListener.h"

// Sends the user's feedback report to the feedback service. The reply's
// body is not read: the listener hears whether the exchange completed.
class BpUserFeedbackImpl : public BpBox {
public:
    std::uint32_t commitFeedback(const std::string& text, const std::string& qq,
                                 const std::string& mail, std::any userData,
                                 std::shared_ptr<UserFeedbackListener> listener);

    // The device's address on the network: the first up IPv4 interface of
    // the system's list that is not a loopback, or "0.0.0.0".
    static std::string GetIPAddresses();
    // The report's query text, before it is encoded.
    static std::string queryText(const std::string& text, const std::string& qq,
                                 const std::string& mail);
    // Standard padded base64 of the bytes; no bytes give the empty text.
    static std::string base64StringFromData(std::string_view data);
    // "+" as "%2B" and then "&" as "%26"; "/" and "=" stay.
    static std::string stringByEscape(std::string_view text);
    // The request body: "c=" and the escaped base64 of the query text.
    static std::string body(const std::string& text, const std::string& qq,
                            const std::string& mail);

protected:
    void clearListener() override { mListener = nullptr; }

private:
    void onFeedbackResponse(const BpDataLoaderResult& result);

    std::shared_ptr<UserFeedbackListener> mListener;
};
