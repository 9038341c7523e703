/*
 * Turns a plain XML command into an encrypted request body, and an encrypted reply back into
 * nested values. The document is held as given until prepareRequest() picks the session key,
 * frames the document and hands the frame to the base loader as its POST body. Replies go through
 * parseFrame(), reached from parse() or from the function that parser() returns; it undoes the
 * framing in reverse order and then reads the XML. Both directions take their key from
 * sessionKey().
 */
#include "cloud/loader/BpXmlLoader.h"

#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "common/GzipUtility.h"
#include "common/XMLParser.h"
#include "common/zipmem.h"
#include "platform/Log.h"
#include "platform/Settings.h"

void BpXmlLoader::setHttpMethodPostWithData(std::string data) {
    // Kept plain until prepareRequest(), because the frame depends on a session id that may still
    // change before sending.
    mDocument = std::move(data);
}

std::optional<std::string> BpXmlLoader::encodeFrame(std::string_view document,
                                                    std::string_view sessionId) {
    if (sessionId.empty()) {
        return std::nullopt;
    }
    // Compression has to come first, since enciphered bytes hardly shrink; decodeFrame() deciphers
    // and then inflates.
    auto member = GzipUtility::compressDataEx(document);
    if (!member) {
        return std::nullopt;
    }
    return Util::dataByAes(*member, sessionId);
}

std::optional<std::string> BpXmlLoader::decodeFrame(std::string_view frame,
                                                    std::string_view sessionId) {
    auto member = Util::dataByunAes(frame, sessionId);
    if (!member) {
        return std::nullopt;
    }
    // A reply inflates to no more than a reply document may be.
    std::string document;
    if (!unzipmem(*member, document, platform::settings()->cloud.replyMaxDocumentBytes).valid()) {
        return std::nullopt;
    }
    return document;
}

std::optional<std::string> BpXmlLoader::sessionKey() const {
    // The optional is tested, not its text: an empty key set for this command still wins over the
    // facade's and makes prepareRequest() refuse.
    return mSessionKey ? mSessionKey : BpFeedBox::instance().getSessionId();
}

int BpXmlLoader::prepareRequest() {
    setHeaderFieldWithKey("Accept-Encoding", "");
    setHeaderFieldWithKey("Content-Encoding", "");
    if (!mDocument) {
        return 0;  // stays a GET without a body
    }
    platform::traceLine("cloud: request " + *mDocument);
    auto session = sessionKey();
    if (!session || session->empty()) {
        platform::logf("cloud: no member session id; the command is not sent");
        return kNoSessionCode;
    }
    auto frame = encodeFrame(*mDocument, *session);
    if (!frame) {
        platform::logf("cloud: the command could not be framed; it is not sent");
        return kUnreadableCode;
    }
    // The qualified call matters: this class's own override would store the frame as a new
    // document and leave the base loader without a body.
    BpDataLoader::setHttpMethodPostWithData(std::move(*frame));
    return 0;
}

std::optional<nlohmann::json> BpXmlLoader::parse(const std::string& body, std::string* error) {
    auto session = sessionKey();
    return parseFrame(body, session.value_or(std::string()), error, mSinkPath, mSink);
}

void BpXmlLoader::setElementSink(std::vector<std::string> path, XMLParser::ElementSink sink) {
    mSinkPath = std::move(path);
    mSink = std::move(sink);
}

BpDataLoader::Parser BpXmlLoader::parser() const {
    // The key of the moment the reply arrived, unless the command has its own.
    std::string session = sessionKey().value_or(std::string());
    // Captures copies and not this, so the function does not depend on the loader's later state or
    // lifetime.
    return [session, path = mSinkPath, sink = mSink](const std::string& body) {
        return parseFrame(body, session, nullptr, path, sink);
    };
}

std::optional<nlohmann::json> BpXmlLoader::parseFrame(const std::string& body,
                                                      std::string_view session, std::string* error,
                                                      const std::vector<std::string>& sinkPath,
                                                      const XMLParser::ElementSink& sink) {
    auto document = decodeFrame(body, session);
    if (!document) {
        if (error != nullptr) {
            *error = "the reply does not decrypt or inflate";
        }
        return std::nullopt;
    }
    platform::traceLine("cloud: reply " + *document);
    platform::XmlError xmlError;
    // A name the service stored with a control character comes back holding
    // it: the one name, not the whole reply, is what the user cannot read.
    XMLParser reader(&xmlError, platform::XmlControls::Taken);
    if (sink) {
        reader.setElementSink(sinkPath, sink);
    }
    auto parsed = reader.objectWithData(*document);
    if (!parsed && error != nullptr) {
        *error = "the reply is not XML";
    }
    return parsed;
}

int BpXmlLoader::checkedCode(int code, const std::optional<nlohmann::json>& parsed) const {
    // An error code already there is kept; 0 without a parse result becomes kUnreadableCode.
    return (code == 0 && !parsed) ? kUnreadableCode : code;
}
