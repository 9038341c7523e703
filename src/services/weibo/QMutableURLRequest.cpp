/*
 * Builds the GET, form POST and multipart POST requests that the HTTP classes send. Each builder
 * starts from one base request, which holds the checked URL, the time-out and the reply limit, and
 * then adds its method, headers and body. Failure is not reported separately: the request comes
 * back with an empty URL.
 */
#include "services/weibo/QMutableURLRequest.h"

#include <array>
#include <random>

#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "services/weibo/WBEncode.h"

namespace {

platform::UrlRequest qmutableBaseRequest(std::string_view url) {
    auto settings = platform::settings();
    platform::UrlRequest request;
    // Without a usable URL request.url keeps its default, and the rest of the request is still
    // filled in.
    if (auto smart = QAdditions::smartURLForString(url)) {
        request.url = *smart;
    }
    request.timeout = platform::ms(settings->tencentWeibo.requestTimeoutMs);
    request.maxResponseBytes = settings->tencentWeibo.replyMaxBytes;
    // A reply that points elsewhere is the reply; the signed request is not
    // carried to another address.
    request.followRedirects = false;
    return request;
}

}  // namespace

platform::UrlRequest QMutableURLRequest::requestGet(std::string_view url,
                                                    const std::string* queryString) {
    std::string full(url);
    if (queryString != nullptr) {
        full += "?" + *queryString;
    }
    auto request = qmutableBaseRequest(full);
    request.method = platform::UrlRequest::Method::Get;
    return request;
}

platform::UrlRequest QMutableURLRequest::requestPost(std::string_view url,
                                                     std::string_view queryString) {
    auto request = qmutableBaseRequest(url);
    request.method = platform::UrlRequest::Method::Post;
    request.setValue("Content-Type", "application/x-www-form-urlencoded");
    // The text is sent as it stands, so it must already be form-encoded, as the query of
    // QOauth::Signed is.
    request.setBody(std::string(queryString));
    return request;
}

std::string QMutableURLRequest::makeBoundary() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (auto& byte : bytes) {
        // Keeps the low eight bits of each draw. The body is not searched for the boundary; 128
        // random bits make a clash with file content very unlikely.
        byte = static_cast<unsigned char>(device());
    }
    return "Boundary-" + WBUtil::GUIDStringFromBytes(bytes);
}

std::optional<std::string> QMutableURLRequest::multipartBody(const QFiles& files,
                                                             std::string_view queryString,
                                                             std::string_view boundary) {
    // The line break in front belongs to the delimiter and not to the value before it. For the
    // boundary "B" this is CR LF, "--B", CR LF.
    std::string delimiter = "\r\n--" + std::string(boundary) + "\r\n";
    std::string body;
    // Values are written decoded, since multipart fields are not percent-encoded: "a=x%20y" gives
    // the field a with "x y". Pieces the parser skips are left out of the body, and fields follow
    // the map's name order, not the query's.
    for (const auto& [name, value] : QAdditions::parseURLQueryString(queryString)) {
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value;
    }
    body += delimiter;
    for (const auto& [field, path] : files) {
        auto bytes = platform::readFile(path);
        // One unreadable file drops the whole body, so no post goes out with some of its files
        // left out.
        if (!bytes) {
            return std::nullopt;
        }
        // Only the last path component is sent: "/tmp/a.png" gives "a.png", and a path without a
        // slash is used whole.
        std::size_t slash = path.rfind('/');
        std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        // A quote or a line end in the name would end the header early.
        for (char& c : fileName) {
            if (c == '"' || c == '\r' || c == '\n') {
                c = '_';
            }
        }
        body += "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
                "\"\r\nContent-Type: \"application/octet-stream\"\r\n\r\n";
        body += *bytes;
        body += delimiter;
    }
    return body;
}

platform::UrlRequest QMutableURLRequest::requestPostWithFile(const QFiles& files,
                                                             std::string_view url,
                                                             std::string_view queryString) {
    auto request = qmutableBaseRequest(url);
    request.method = platform::UrlRequest::Method::Post;
    std::string boundary = makeBoundary();
    // The header and the body must use the same boundary string, which is why it is made once and
    // passed on.
    request.setValue("Content-Type", "multipart/form-data; boundary=" + boundary);
    auto body = multipartBody(files, queryString, boundary);
    if (!body) {
        // Clearing the URL carries the failure through a return type that has no room for an
        // error; no body is set.
        request.url.clear();
        return request;
    }
    // UrlRequest announces the body's own length as Content-Length.
    request.setBody(std::move(*body));
    return request;
}
