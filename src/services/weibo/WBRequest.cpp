/*
 * Builds one HTTP request from ordered parameters, runs it on a platform connection and turns the
 * reply into a JSON value or a WBError. connect() puts the parameters into the URL or the body and
 * starts the connection with a Receiver that refers to the request weakly. The events come back
 * through that Receiver: a response opens the buffer, data fills it, and completion empties it and
 * passes the bytes on to be parsed. The delegate then gets a result or an error, provided it is
 * still set. A request can be connected again, which first drops the running connection.
 */
#include "services/weibo/WBRequest.h"

#include <cstdlib>

#include "platform/Settings.h"
#include "services/weibo/WBEncode.h"

// Hands the connection's events to the request while it lives; the request
// is held for the length of each call, so a delegate may drop it then.
class WBRequest::Receiver : public platform::UrlConnectionDelegate {
public:
    explicit Receiver(std::weak_ptr<WBRequest> request) : mRequest(std::move(request)) {}

    void connectionDidReceiveResponse(platform::UrlConnection& connection, int status,
                                      const platform::HeaderFields& headers) override {
        if (auto request = owner(connection)) {
            request->didReceiveResponse(status, headers);
        }
    }
    void connectionDidReceiveData(platform::UrlConnection& connection,
                                  std::string_view data) override {
        if (auto request = owner(connection)) {
            request->didReceiveData(data);
        }
    }
    void connectionDidComplete(platform::UrlConnection& connection, int error) override {
        if (auto request = owner(connection)) {
            request->didComplete(error);
        }
    }

private:
    std::shared_ptr<WBRequest> owner(platform::UrlConnection& connection) {
        auto request = mRequest.lock();
        // Events are matched by connection as well as by request, so a late event from a cancelled
        // or replaced connection cannot reach the buffer of the current one.
        if (!request || request->mConnection.get() != &connection) {
            return nullptr;
        }
        return request;
    }

    std::weak_ptr<WBRequest> mRequest;
};

// Goes through set(), so a name listed twice keeps its first place and its last value.
WBParams::WBParams(std::initializer_list<std::pair<std::string, WBParamValue>> entries) {
    for (const auto& [name, value] : entries) {
        set(name, value);
    }
}

void WBParams::set(const std::string& name, WBParamValue value) {
    for (auto& entry : mEntries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    mEntries.emplace_back(name, std::move(value));
}

// The pointer refers into the list and may dangle after the next set().
const WBParamValue* WBParams::find(const std::string& name) const {
    for (const auto& entry : mEntries) {
        if (entry.first == name) {
            return &entry.second;
        }
    }
    return nullptr;
}

// Null both for a missing name and for a value that is not text.
const std::string* WBParams::text(const std::string& name) const {
    const WBParamValue* value = find(name);
    return value != nullptr ? std::get_if<std::string>(value) : nullptr;
}

WBRequest::~WBRequest() {
    if (mConnection) {
        mConnection->cancel();
    }
}

std::shared_ptr<WBRequest> WBRequest::requestWithURL(
    std::string url, std::string httpMethod, WBParams params, int postDataType,
    std::vector<std::pair<std::string, std::string>> httpHeaderFields,
    WBRequestDelegate* delegate) {
    // The Passkey is private, so requests are created only here, under a shared_ptr, which
    // weak_from_this and shared_from_this rely on.
    auto request = std::make_shared<WBRequest>(Passkey{});
    request->url = std::move(url);
    request->httpMethod = std::move(httpMethod);
    request->params = std::move(params);
    request->postDataType = postDataType;
    request->httpHeaderFields = std::move(httpHeaderFields);
    request->delegate = delegate;
    return request;
}

std::shared_ptr<WBRequest> WBRequest::requestWithAccessToken(
    const std::string& accessToken, std::string url, std::string httpMethod, WBParams params,
    int postDataType, std::vector<std::pair<std::string, std::string>> httpHeaderFields,
    WBRequestDelegate* delegate) {
    // Replaces an "access_token" the caller may have put in the parameters.
    params.set("access_token", accessToken);
    return requestWithURL(std::move(url), std::move(httpMethod), std::move(params), postDataType,
                          std::move(httpHeaderFields), delegate);
}

std::string WBRequest::serializeURL(const std::string& url, const WBParams& params,
                                    const std::string& httpMethod) {
    // The comparison is exact: "get" in lower case would leave the parameters out of the URL.
    if (httpMethod != "GET") {
        return url;
    }
    std::string query = stringFromDictionary(params);
    if (query.empty()) {
        return url;
    }
    // With b=2, "/x" becomes "/x?b=2" and "/x?a=1" becomes "/x?a=1&b=2".
    return url + (url.find('?') != std::string::npos ? "&" : "?") + query;
}

std::string WBRequest::stringFromDictionary(const WBParams& params) {
    std::string text;
    for (const auto& [name, value] : params.entries()) {
        const auto* string = std::get_if<std::string>(&value);
        // Skipped before the separator is written, so a left-out value leaves no stray "&".
        if (string == nullptr) {
            continue;
        }
        if (!text.empty()) {
            text += '&';
        }
        text += name;
        text += '=';
        text += WBUtil::URLEncodedString(*string);
    }
    return text;
}

void WBRequest::appendUTF8Body(std::string& body, std::string_view dataString) {
    body.append(dataString);
}

std::string WBRequest::postBody() const {
    if (postDataType == kWBRequestPostDataTypeNone) {
        return {};
    }
    // Any type other than none and multipart is treated as a URL-encoded form.
    if (postDataType != kWBRequestPostDataTypeMultipart) {
        return stringFromDictionary(params);
    }
    const std::string boundary = kBoundary;
    const std::string delimiter = "--" + boundary + "\r\n";
    const std::string closing = "--" + boundary + "--\r\n";
    // Text and JSON parts go before images and raw bytes, whatever the order of the parameters;
    // each group keeps its own order. The pointers refer into params, which stays unchanged here.
    std::vector<const std::pair<std::string, WBParamValue>*> texts;
    std::vector<const std::pair<std::string, WBParamValue>*> data;
    for (const auto& entry : params.entries()) {
        if (std::holds_alternative<std::string>(entry.second) ||
            std::holds_alternative<nlohmann::json>(entry.second)) {
            texts.push_back(&entry);
        } else {
            data.push_back(&entry);
        }
    }
    std::string body;
    // Opens the first part, or ends the body at once when there are no parameters.
    appendUTF8Body(body, texts.empty() && data.empty() ? closing : delimiter);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& [name, value] = *texts[i];
        appendUTF8Body(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
        if (const auto* string = std::get_if<std::string>(&value)) {
            appendUTF8Body(body, *string);
        } else {
            // JSON text keeps its quotes here: the JSON string "a" is sent as three characters,
            // unlike a plain text parameter.
            appendUTF8Body(body, std::get<nlohmann::json>(value).dump());
        }
        appendUTF8Body(body, "\r\n");
        // Each text part also writes the delimiter that opens the next part, so the last one may
        // close the body only when no data follows. With one text and one image, the text ends
        // with the delimiter that opens the image part.
        appendUTF8Body(body, i + 1 == texts.size() && data.empty() ? closing : delimiter);
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto& [name, value] = *data[i];
        // The first data part was already opened by the code above; later ones first end the
        // previous part's bytes with a line break.
        if (i > 0) {
            appendUTF8Body(body, "\r\n" + delimiter);
        }
        if (const auto* image = std::get_if<std::shared_ptr<const platform::Image>>(&value)) {
            appendUTF8Body(body, "Content-Disposition: form-data; name=\"" + name +
                                     "\"; filename=\"file.png\"\r\n");
            appendUTF8Body(body,
                           "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n");
            // A null image, or one that cannot be encoded, still sends its part, with an empty
            // content.
            if (*image) {
                body += (*image)->encodePng().value_or(std::string());
            }
        } else {
            appendUTF8Body(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n");
            appendUTF8Body(
                body, "Content-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\n");
            body += std::get<WBParamData>(value).bytes;
        }
    }
    // Data bytes carry no line break of their own, so one is needed before the closing boundary.
    // Without data parts the body is already closed.
    if (!data.empty()) {
        appendUTF8Body(body, "\r\n" + closing);
    }
    return body;
}

void WBRequest::connect() {
    // Makes a second connect() start afresh, with no old connection or leftover bytes.
    disconnect();
    auto settings = platform::settings();
    platform::UrlRequest request(serializeURL(url, params, httpMethod));
    request.timeout = std::chrono::milliseconds(settings->sinaWeibo.requestTimeoutMs);
    request.maxResponseBytes = settings->sinaWeibo.maxReplyBytes;
    request.trustedCertificates = settings->sinaWeibo.trustedCertificates;
    // Only an exact "POST" gets a body; for other methods the post data type has no effect.
    if (httpMethod == "POST") {
        request.method = platform::UrlRequest::Method::Post;
        if (postDataType == kWBRequestPostDataTypeMultipart) {
            request.setValue("Content-Type",
                             std::string("multipart/form-data; boundary=") + kBoundary);
        } else if (postDataType == kWBRequestPostDataTypeNormal) {
            request.setValue("Content-Type", "application/x-www-form-urlencoded");
        }
        request.setBody(postBody());
    }
    for (const auto& [field, value] : httpHeaderFields) {
        request.setValue(field, value);
    }
    // The receiver holds the request weakly; a strong reference would form a cycle, as the request
    // owns the receiver, and dropping the request would no longer cancel its connection.
    mReceiver = std::make_shared<Receiver>(weak_from_this());
    mConnection = platform::UrlConnection::start(std::move(request), mReceiver);
}

void WBRequest::disconnect() {
    if (mConnection) {
        // Moved out first, so mConnection is already null while cancel() runs and an event raised
        // by it fails the Receiver's check.
        auto connection = std::move(mConnection);
        connection->cancel();
    }
    mReceiver.reset();
    mResponseData.reset();
}

void WBRequest::didReceiveResponse(int status, const platform::HeaderFields& headers) {
    // Starts an empty buffer, so bytes gathered before a further response are discarded. The
    // status is only passed on; whether the request succeeded is decided by the connection error
    // and the reply's content.
    mResponseData.emplace();
    if (delegate != nullptr) {
        delegate->requestDidReceiveResponse(*this, status, headers);
    }
}

void WBRequest::didReceiveData(std::string_view data) {
    if (!mResponseData) {
        mResponseData.emplace();
    }
    mResponseData->append(data);
}

void WBRequest::didComplete(int error) {
    // The bytes are taken out and the connection state cleared before the delegate is called, so
    // the delegate sees a request that is no longer connected and may call connect() again without
    // the new state being wiped afterwards.
    std::string data = mResponseData.value_or(std::string());
    mConnection.reset();
    mReceiver.reset();
    mResponseData.reset();
    // On a connection error the bytes received so far are dropped unparsed.
    if (error != 0) {
        failedWithError(WBError{kWBURLErrorDomain, error, nlohmann::json::object()});
        return;
    }
    handleResponseData(data);
}

void WBRequest::handleResponseData(const std::string& data) {
    // Keeps the request alive while its delegate may release it. The delegate is tested again
    // after the raw-data call, since that call may clear it; the reply is then parsed but reported
    // to nobody.
    auto self = shared_from_this();
    if (delegate != nullptr) {
        delegate->requestDidReceiveRawData(*this, data);
    }
    std::optional<WBError> error;
    nlohmann::json result = parseJSONData(data, &error);
    if (error) {
        failedWithError(*error);
        return;
    }
    if (delegate != nullptr) {
        // Reached by a body that is the literal null, which is handed over as text. An empty body
        // is not valid JSON and has already gone out as an error.
        if (result.is_null()) {
            delegate->requestDidFinishLoadingWithResult(*this, WBRequestResult(data));
        } else {
            delegate->requestDidFinishLoadingWithResult(*this, WBRequestResult(std::move(result)));
        }
    }
}

void WBRequest::failedWithError(const WBError& error) {
    if (delegate != nullptr) {
        delegate->requestDidFailWithError(*this, error);
    }
}

namespace {

// The integer value of a reply field as the service may write it: a number,
// or a text that starts with one.
long long wbRequestIntegerOf(const nlohmann::json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Converting a double beyond the range of long long is undefined, so such values give 0,
        // as does NaN, which fails both comparisons. Within the limits the fraction is cut: 200.9
        // gives 200.
        return number > -1e18 && number < 1e18 ? static_cast<long long>(number) : 0;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        // Reads the leading number: "200 OK" gives 200, and a text without one gives 0.
        return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    // Null, arrays and objects give 0, so an "error_code" of such a kind counts as an error.
    return 0;
}

}  // namespace

nlohmann::json WBRequest::parseJSONData(const std::string& data, std::optional<WBError>* error) {
    // The false turns off exceptions; bad input comes back as a discarded value instead.
    nlohmann::json result = nlohmann::json::parse(data, nullptr, false);
    if (result.is_discarded()) {
        if (error != nullptr) {
            *error =
                errorWithCode(WBError::kSDKError, {{kWBSDKErrorCodeKey, WBError::kParseError}});
        }
        // Without an error pointer, a caller cannot tell this from a reply that is a literal null.
        return nullptr;
    }
    if (result.is_object()) {
        auto code = result.find("error_code");
        // Both 200 and "200" pass as success. A code of 100, say, gives a service error carrying
        // the whole reply, and the parsed value is still returned, so callers must look at the
        // error first.
        if (code != result.end() && wbRequestIntegerOf(*code) != 200 && error != nullptr) {
            *error = errorWithCode(WBError::kServiceError, result);
        }
    }
    return result;
}

// For errors found in the reply; connection failures get their own domain in didComplete.
WBError WBRequest::errorWithCode(int code, nlohmann::json userInfo) {
    return WBError{kWBSDKErrorDomain, code, std::move(userInfo)};
}
