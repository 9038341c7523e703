#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/UrlConnection.h"
#include "services/weibo/QOAEncoding.h"

// Form field name to the path of a local file, for multipart posts.
using QFiles = std::map<std::string, std::string>;

// The three shapes of request of the Tencent Weibo client. Each carries the
// client's time-out and reply bound; a URL text that is no http or https
// URL leaves the request without one, so that it fails when sent.
class QMutableURLRequest {
public:
    static platform::UrlRequest requestGet(std::string_view url, const std::string* queryString);
    static platform::UrlRequest requestPost(std::string_view url, std::string_view queryString);
    // A multipart POST: the form's fields, then each file; a file that
    // cannot be read gives a request without a URL.
    static platform::UrlRequest requestPostWithFile(const QFiles& files, std::string_view url,
                                                    std::string_view queryString);

    // "Boundary-" and a fresh UUID in upper-case hex.
    static std::string makeBoundary();
    // The multipart body for the boundary; none when a file cannot be read.
    static std::optional<std::string> multipartBody(const QFiles& files,
                                                    std::string_view queryString,
                                                    std::string_view boundary);
};
