#pragma once

#include <optional>
#include <string>

#include "cloud/loader/BpDataLoader.h"
#include "common/XMLParser.h"

// A command to the cloud portal: the XML document goes out as one gzip
// member encrypted with AES-128-ECB (PKCS#7) under the raw MD5 digest of the
// member session id, and the reply comes back the same way.
//
// Without a member session id nothing is sent: the exchange ends with
// kNoSessionCode. A 200 reply that does not decrypt, inflate or parse ends
// with kUnreadableCode, never as an empty success.
class BpXmlLoader : public BpDataLoader {
public:
    static constexpr int kNoSessionCode = platform::UrlError::UserAuthenticationRequired;
    static constexpr int kUnreadableCode = platform::UrlError::CannotDecodeContentData;

    // The plain UTF-8 document.
    void setHttpMethodPostWithData(std::string data) override;
    // The member session id the document is enciphered with and its reply
    // read under, in place of the facade's of the moment it is sent and
    // answered: for a command that belongs to one session even when
    // another is signed in meanwhile. Empty: nothing is sent.
    void setSessionKey(std::string sessionId) { mSessionKey = std::move(sessionId); }
    std::optional<nlohmann::json> parse(const std::string& body, std::string* error) override;
    // The reply's elements at the path go to the sink as it is parsed, on
    // the thread that parses it, and are left out of the parse result.
    void setElementSink(std::vector<std::string> path, XMLParser::ElementSink sink);

    // The encrypted frame of a document, and the document of a frame.
    static std::optional<std::string> encodeFrame(std::string_view document,
                                                  std::string_view sessionId);
    static std::optional<std::string> decodeFrame(std::string_view frame,
                                                  std::string_view sessionId);
    // The reply of a frame under the session key, as nested dictionaries.
    static std::optional<nlohmann::json> parseFrame(const std::string& body,
                                                    std::string_view sessionId, std::string* error,
                                                    const std::vector<std::string>& sinkPath = {},
                                                    const XMLParser::ElementSink& sink = {});

protected:
    Parser parser() const override;
    int prepareRequest() override;
    int checkedCode(int code, const std::optional<nlohmann::json>& parsed) const override;

private:
    std::optional<std::string> sessionKey() const;

    std::optional<std::string> mDocument;
    std::optional<std::string> mSessionKey;
    std::vector<std::string> mSinkPath;
    XMLParser::ElementSink mSink;
};
