/*
 * Builds the XML documents that peers exchange as commands and replies, and reads received ones
 * back into peers, file groups or ids. Each builder opens a document with
 * createXmlStringWithCommand, appends its body and closes it with endXmlString. The readers parse
 * the body into JSON, step down to the Command element through null-tolerant lookups and let its
 * type text decide what is extracted. Reading host information goes through TpPeerInfo and may
 * therefore store an avatar. Values missing from a device are written as "(null)" in most document
 * attributes but left out of the response cookies.
 */
#include "peer/processor/TpProcessorParser.h"

#include "common/XMLParser.h"
#include "peer/PeerFileName.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/processor/XmlFormatMake.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

// A starting reservation that saves reallocations, not a limit; a document with an avatar or many
// files grows past it.
constexpr std::size_t kDocumentCapacity = 1024;
// Avatars this small are neither sent nor stored.
constexpr std::uint64_t kMinAvatarBytes = 65;
constexpr const char* kServerType = "kes_trova";
// These two go into the offer's "type" attribute and tell its kinds apart: 0 for files given by
// local path, 2 for shared entries that carry a download URL.
constexpr int kLocalFilesType = 0;
constexpr int kShareType = 2;

// A text as the documents write one: "(null)" when missing.
std::string field(const std::shared_ptr<TpDevice>& device, Text (TpDevice::*getter)() const) {
    return textOrNull(device ? ((*device).*getter)() : std::nullopt);
}

// Unlike field, this gives "" for a missing text; a caller that wants "(null)" has to apply
// textOrNull first.
std::string escaped(const Text& text) {
    return XmlFormatMake::stringByEscape(text).value_or("");
}

// A file's name in an offer: tab and line ends as character references
// beside the five entities, so that the receiver reads the name the
// upload's path will carry.
std::string escapedName(const Text& name) {
    return platform::xmlAttributeEscaped(textOrNull(name));
}

// An "&" that already starts an entity is escaped as well, so that parsing gives back exactly the
// original URL: "a?x=1&y=2" is written "a?x=1&amp;y=2", and "&amp;" becomes "&amp;amp;".
std::string escapedAmpersands(const Text& text) {
    std::string out;
    for (char c : textOrNull(text)) {
        if (c == '&') {
            out += "&amp;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The avatar's base64, when the file can be read and holds more than 64
// bytes (and no more than the avatars peers store).
std::string avatarText(const Text& path) {
    if (!path) {
        return {};
    }
    // The size is checked before reading, so an oversized file is never loaded just to be dropped.
    std::uint64_t size = TpFileManager::getFileSize(path);
    if (size < kMinAvatarBytes || size > platform::settings()->peer.avatarMaxBytes) {
        return {};
    }
    auto bytes = platform::readFile(*path);
    // Checked again because the file may have been removed or cut short since its size was taken.
    if (!bytes || bytes->size() < kMinAvatarBytes) {
        return {};
    }
    return HTTPTools::base64StringFromData(*bytes);
}

// Null at any step, whether device, context or current peer, gives null, so callers need a single
// check.
std::shared_ptr<TpPeer> localPeerOf(const std::shared_ptr<TpDevice>& device) {
    auto context = device ? device->getContext() : nullptr;
    return context ? context->getCurrentPeer() : nullptr;
}

// The "hostinfo" request body describing the device. The request's start
// tag has five blanks before peer_id, the reply's one.
std::string hostInfoBody(const std::shared_ptr<TpDevice>& device, bool request,
                         const Text& avatarPath) {
    std::string body = "<Request>\r\n";
    body += "<hostinfo server_type=\"";
    body += kServerType;
    // Each literal closes the quote of the value before it, so an attribute added in between must
    // keep that pattern. The ks_auth line closes its own quote because the gap after it varies. A
    // null device still gives a complete element, with "(null)" texts, an empty device_name and
    // product_id 0.
    body += "\" ip=\"" + field(device, &TpDevice::getIp);
    body += "\" ks_port=\"" + field(device, &TpDevice::getPort);
    body += "\" ks_auth=\"" + field(device, &TpDevice::getAuth) + "\"";
    body += request ? "     " : " ";
    body += "peer_id=\"" + field(device, &TpDevice::getPeerId);
    body += "\" device_name=\"" +
            escaped(TpPeerInfo::encodeDeviceName(device ? device->getDeviceName() : std::nullopt));
    body += "\" os_version=\"" + field(device, &TpDevice::getOsVersion);
    // The attribute name is written without its second "s"; readers look
    // for "sw_version", which only the cookie carries.
    body += "\" sw_verion=\"" + field(device, &TpDevice::getUiVersion);
    body += "\" product_id=\"" + std::to_string(device ? device->getProductType() : 0) + "\">\r\n";
    // The icon element is written even without a usable avatar, and is then empty.
    body += "<icon type=\"jpg\">" + avatarText(avatarPath) + "</icon>\r\n";
    body += "</hostinfo>\r\n";
    body += "</Request>\r\n";
    return body;
}

// Accepts null and returns null for a missing key, so lookups can be nested without checks in
// between. The pointer leads into the given dictionary and is valid only while that document
// lives.
const nlohmann::json* child(const nlohmann::json* dictionary, const char* key) {
    if (dictionary == nullptr || !dictionary->is_object()) {
        return nullptr;
    }
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &*found;
}

// Kestrova → Command of a parsed document, with its type text.
const nlohmann::json* command(const std::optional<nlohmann::json>& document, std::string* type) {
    const nlohmann::json* cmd = child(document ? &*document : nullptr, "Kestrova");
    cmd = child(cmd, "Command");
    const nlohmann::json* typeText = child(cmd, "type");
    // A Command without a type text counts as no command at all; the caller's type string is then
    // left as it was.
    if (typeText == nullptr || !typeText->is_string()) {
        return nullptr;
    }
    *type = typeText->get<std::string>();
    return cmd;
}

std::shared_ptr<TpPeer> hostInfoPeer(const nlohmann::json* cmd) {
    // Host information sits under "Request" in replies too, since hostInfoBody writes both
    // directions, so one lookup serves both.
    const nlohmann::json* hostinfo = child(child(cmd, "Request"), "hostinfo");
    return hostinfo != nullptr ? TpPeerInfo::createPeerFromDictionary(*hostinfo) : nullptr;
}

}  // namespace

// Leaves the Kestrova and Command elements open; every document begun here has to be finished with
// endXmlString.
std::string TpProcessorParser::createXmlStringWithCommand(std::string_view commandName) {
    std::string text;
    text.reserve(kDocumentCapacity);
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    text += "<Kestrova version=\"1.0\">\r\n";
    text += "<Command type=\"";
    text += commandName;
    text += "\">\r\n";
    return text;
}

// Appends in place and returns the same string, so the result may be ignored, as
// xmlStringFromDeviceRequest does, or returned by value from a builder.
std::string& TpProcessorParser::endXmlString(std::string& text) {
    text += "</Command>\r\n";
    text += "</Kestrova>";
    return text;
}

std::string TpProcessorParser::xmlStringFromDeviceRequest(const std::shared_ptr<TpDevice>& device) {
    auto local = localPeerOf(device);
    // The device is the local one when it is the same object or has the same peer id. The id must
    // be present, otherwise two devices without ids would pass as equal.
    bool isLocal = device && local &&
                   (local.get() == device.get() ||
                    (local->getPeerId() && local->getPeerId() == device->getPeerId()));
    // The local device's picture is looked up by peer id in the avatar store, while another device
    // brings its own icon path.
    Text avatar = isLocal ? TpFileManager().getAvatarPath(local->getPeerId())
                          : (device ? device->getIconPath() : std::nullopt);
    std::string text = createXmlStringWithCommand(kServerInfoReq);
    text += hostInfoBody(device, true, avatar);
    endXmlString(text);
    platform::traceLine(text);
    return text;
}

std::string TpProcessorParser::responseStringForRequestDevice(
    const std::shared_ptr<TpDevice>& device) {
    // The reply describes the local peer of the device's context, not the device passed in, which
    // only serves to reach that context.
    std::shared_ptr<TpDevice> local = localPeerOf(device);
    Text avatar = local ? TpFileManager().getAvatarPath(local->getPeerId()) : std::nullopt;
    std::string text = createXmlStringWithCommand(kServerInfoResp);
    text += hostInfoBody(local, false, avatar);
    return endXmlString(text);
}

std::string TpProcessorParser::xmlSendFileFromFilePathsRequest(
    const std::vector<std::string>& paths, const std::vector<std::uint64_t>& sizes) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A path without a matching size counts as 0 here and in its own element below, so the
        // total agrees with the listed sizes: two paths with sizes {10} give file_num 2,
        // total_size 10 and a second file of size 0.
        total += i < sizes.size() ? sizes[i] : 0;
    }
    // The names the send group gives its files, each file's own.
    std::vector<std::string> names = offeredNames(paths);
    std::string text = createXmlStringWithCommand(kSendFileReq);
    text += "<Request file_num=\"" + std::to_string(paths.size()) + "\" total_size=\"" +
            std::to_string(total) + "\" type=\"" + std::to_string(kLocalFilesType) + "\"> \r\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The category comes from the real path and the name from the offered names, which need
        // not match the file's name on disk.
        text += "<file catolog=\"" + TpFileManager::categoryStringOfFile(paths[i]) + "\" name=\"" +
                escapedName(names[i]) + "\" size=\"" +
                std::to_string(i < sizes.size() ? sizes[i] : 0) + "\" />\r\n";
    }
    text += "</Request>\r\n";
    return endXmlString(text);
}

std::string TpProcessorParser::xmlShareFileFromListRequest(
    const std::vector<std::shared_ptr<TpShakeFile>>& entries) {
    std::uint64_t total = 0;
    // A null entry is not skipped: it adds nothing to the total but still counts in file_num and
    // gets an element with "(null)" texts and size 0, which keeps the count equal to the elements
    // written.
    for (const auto& entry : entries) {
        total += entry ? entry->mFileSize() : 0;
    }
    std::string text = createXmlStringWithCommand(kSendFileReq);
    text += "<Request file_num=\"" + std::to_string(entries.size()) + "\" total_size=\"" +
            std::to_string(total) + "\" type=\"" + std::to_string(kShareType) + "\"> \r\n";
    for (const auto& entry : entries) {
        // A shared entry has no local path here, so its name also decides the category.
        Text name = entry ? entry->mCategoryName() : std::nullopt;
        // Only "&" is escaped in the URL: it is the one character of a
        // download URL that the document cannot carry as it is.
        text += "<file catolog=\"" + TpFileManager::categoryStringOfFile(name) + "\" name=\"" +
                escapedName(name) + "\" url=\"" +
                escapedAmpersands(entry ? entry->mUrl() : std::nullopt) + "\" size=\"" +
                std::to_string(entry ? entry->mFileSize() : 0) + "\" />\r\n";
    }
    text += "</Request>\r\n";
    return endXmlString(text);
}

std::string TpProcessorParser::xmlStringFromSendFileResponse(
    const std::shared_ptr<TpDevice>& /*device*/, const Text& transactionId) {
    std::string text = createXmlStringWithCommand(kSendFileResp);
    text += "<Response transaction_id=\"" + escaped(textOrNull(transactionId)) + "\" />\r\n";
    return endXmlString(text);
}

std::optional<nlohmann::json> TpProcessorParser::parseXml(std::string_view body) {
    return XMLParser::dictionaryForXMLData(body, nullptr);
}

// The result itself is never null. A body that does not parse, has no typed Command or carries a
// type not handled here comes back with mType as constructed.
std::shared_ptr<TpProcessorParserResult> TpProcessorParser::parseRequestXml(std::string_view body) {
    auto result = std::make_shared<TpProcessorParserResult>();
    auto document = parseXml(body);
    std::string type;
    const nlohmann::json* cmd = command(document, &type);
    if (cmd == nullptr) {
        return result;
    }
    if (type == kServerInfoReq) {
        result->mType = TpProcessorParserResult::kServerInfoReq;
        // mType is set even when the content is unusable, so a caller has to check mResult for a
        // null pointer as well as the type.
        result->mResult = hostInfoPeer(cmd);
    } else if (type == kSendFileReq) {
        result->mType = TpProcessorParserResult::kSendFileReq;
        const nlohmann::json* request = child(cmd, "Request");
        result->mResult = request != nullptr
                              ? TpShakeFileGroup::createShareFileGroupFromDictionary(*request)
                              : nullptr;
    }
    return result;
}

// Only the two reply types are recognised; a request document that arrives as an answer leaves
// mType as constructed.
std::shared_ptr<TpProcessorParserResult> TpProcessorParser::parseReponseXml(std::string_view body) {
    auto result = std::make_shared<TpProcessorParserResult>();
    auto document = parseXml(body);
    std::string type;
    const nlohmann::json* cmd = command(document, &type);
    if (cmd == nullptr) {
        return result;
    }
    if (type == kServerInfoResp) {
        result->mType = TpProcessorParserResult::kServerInfoResp;
        result->mResult = hostInfoPeer(cmd);
    } else if (type == kSendFileResp) {
        result->mType = TpProcessorParserResult::kSendFileResp;
        const nlohmann::json* id = child(child(cmd, "Request"), "transaction_id");
        result->mResult = id != nullptr && id->is_string() ? Text(id->get<std::string>()) : Text();
    }
    return result;
}

// Accepts host information from a request or a reply alike, because the type text is read but not
// compared; it must still be present. Building the peer may also store the avatar the document
// carries.
std::shared_ptr<TpPeer> TpProcessorParser::deviceFromServerInfo(std::string_view body) {
    auto document = parseXml(body);
    std::string type;
    return hostInfoPeer(command(document, &type));
}

// Reads the id without building a peer, so no avatar is written, and a caller can learn whose
// answer this is before taking anything from it. The text is returned as received, without the
// safety check that createPeerFromDictionary applies.
Text TpProcessorParser::hostInfoPeerId(std::string_view body) {
    auto document = parseXml(body);
    std::string type;
    // The pointer leads into document, so the id is copied into the returned Text before document
    // goes out of scope.
    const nlohmann::json* id =
        child(child(child(command(document, &type), "Request"), "hostinfo"), "peer_id");
    return id != nullptr && id->is_string() ? Text(id->get<std::string>()) : std::nullopt;
}

void TpProcessorParser::addCookiesToResponse(TpServerResponse& response,
                                             const std::shared_ptr<TpDevice>& device) {
    // A missing value adds no cookie and does not clear one the response already has under that
    // key; a present value replaces it.
    auto put = [&](const char* key, const Text& value) {
        if (value) {
            response.mCookies[key] = *value;
        }
    };
    auto text = [&](Text (TpDevice::*getter)() const) {
        return device ? ((*device).*getter)() : std::nullopt;
    };
    put("server_type", kServerType);
    put("peer_id", text(&TpDevice::getPeerId));
    put("ks_auth", text(&TpDevice::getAuth));
    // Without this check a missing name would be sent as an empty device_name cookie, because its
    // encoded form is "" rather than none.
    if (Text name = text(&TpDevice::getDeviceName)) {
        put("device_name", TpPeerInfo::encodeDeviceName(name));
    }
    put("ip", text(&TpDevice::getIp));
    put("os_version", text(&TpDevice::getOsVersion));
    put("ks_port", text(&TpDevice::getPort));
    put("sw_version", text(&TpDevice::getUiVersion));
    // Sent in replies only: setCookiesWithDevice does not write this key and createPeerFromCookies
    // does not read it.
    put("user_name", text(&TpDevice::getUserName));
    put("product_id", device ? std::to_string(device->getProductType()) : "0");
}

Text TpProcessorParser::getTransactionIdFromDictionary(
    const std::map<std::string, std::string>& /*cookies*/) {
    return std::nullopt;
}
