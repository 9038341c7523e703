#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Image.h"
#include "platform/UrlConnection.h"
#include "services/weibo/WBError.h"

class WBRequest;

// Raw bytes as a parameter (sent in a multipart body as content/unknown).
struct WBParamData {
    std::string bytes;
};
// A parameter's value: text, an image (sent as PNG), raw bytes, or any
// other value, which forms and queries leave out and a multipart body
// writes as its text description.
using WBParamValue =
    std::variant<std::string, std::shared_ptr<const platform::Image>, WBParamData, nlohmann::json>;

// Request parameters in the order they were first set.
class WBParams {
public:
    WBParams() = default;
    WBParams(std::initializer_list<std::pair<std::string, WBParamValue>> entries);

    // Sets the value, keeping the name's place when it is already there.
    void set(const std::string& name, WBParamValue value);
    const WBParamValue* find(const std::string& name) const;
    const std::string* text(const std::string& name) const;
    const std::vector<std::pair<std::string, WBParamValue>>& entries() const { return mEntries; }
    bool empty() const { return mEntries.empty(); }

private:
    std::vector<std::pair<std::string, WBParamValue>> mEntries;
};

// A finished request's result: the parsed reply, or the raw body when
// parsing gave nothing (JSON null).
using WBRequestResult = std::variant<nlohmann::json, std::string>;

class WBRequestDelegate {
public:
    virtual ~WBRequestDelegate() = default;
    virtual void requestDidReceiveResponse(WBRequest&, int /*status*/,
                                           const platform::HeaderFields& /*headers*/) {}
    // The whole body, before it is parsed.
    virtual void requestDidReceiveRawData(WBRequest&, const std::string& /*data*/) {}
    virtual void requestDidFinishLoadingWithResult(WBRequest&, const WBRequestResult& /*result*/) {}
    virtual void requestDidFailWithError(WBRequest&, const WBError& /*error*/) {}
};

// One HTTP request to the Sina Weibo service: parameters as a query (GET),
// a URL-encoded form or a multipart form (POST), sent on the run loop of
// the thread that connects it, its JSON reply parsed and service errors
// turned into error values. Dropping the request cancels its connection.
class WBRequest : public std::enable_shared_from_this<WBRequest> {
    struct Passkey {};

public:
    enum PostDataType {
        kWBRequestPostDataTypeNone = 0,
        kWBRequestPostDataTypeNormal = 1,
        kWBRequestPostDataTypeMultipart = 2
    };
    static constexpr const char* kBoundary = "734fqxvxjpxyxerigkfi60qtexhc260c70kakqnjjmnl5sg";

    explicit WBRequest(Passkey) {}
    ~WBRequest();
    WBRequest(const WBRequest&) = delete;
    WBRequest& operator=(const WBRequest&) = delete;

    static std::shared_ptr<WBRequest> requestWithURL(
        std::string url, std::string httpMethod, WBParams params, int postDataType,
        std::vector<std::pair<std::string, std::string>> httpHeaderFields,
        WBRequestDelegate* delegate);
    // The same with "access_token" = the token added to the parameters.
    static std::shared_ptr<WBRequest> requestWithAccessToken(
        const std::string& accessToken, std::string url, std::string httpMethod, WBParams params,
        int postDataType, std::vector<std::pair<std::string, std::string>> httpHeaderFields,
        WBRequestDelegate* delegate);

    // For "GET" the URL with "&" (when it has a query) or "?" and the
    // encoded parameters; for any other method the URL unchanged.
    static std::string serializeURL(const std::string& url, const WBParams& params,
                                    const std::string& httpMethod);
    // The text parameters as name=value pairs joined by "&", values
    // percent-encoded, names as they are, in the parameters' order.
    static std::string stringFromDictionary(const WBParams& params);
    static void appendUTF8Body(std::string& body, std::string_view dataString);

    void connect();
    // Cancels a running connection and drops the bytes received.
    void disconnect();
    bool isConnected() const { return mConnection != nullptr; }

    // The body this request sends, by its post data type.
    std::string postBody() const;

    std::string url;
    std::string httpMethod = "GET";
    WBParams params;
    int postDataType = kWBRequestPostDataTypeNone;
    std::vector<std::pair<std::string, std::string>> httpHeaderFields;
    WBRequestDelegate* delegate = nullptr;

    // Parses a reply: the parsed value, and an error when the bytes are not
    // JSON (101/"200") or the reply map carries an "error_code" other than
    // 200 (100).
    static nlohmann::json parseJSONData(const std::string& data, std::optional<WBError>* error);
    static WBError errorWithCode(int code, nlohmann::json userInfo);

private:
    class Receiver;
    friend class Receiver;

    void didReceiveResponse(int status, const platform::HeaderFields& headers);
    void didReceiveData(std::string_view data);
    void didComplete(int error);
    void handleResponseData(const std::string& data);
    void failedWithError(const WBError& error);

    std::shared_ptr<platform::UrlConnection> mConnection;
    std::shared_ptr<Receiver> mReceiver;
    std::optional<std::string> mResponseData;
};
