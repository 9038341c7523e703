#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "peer/processor/TpProcessorParserResult.h"

class TpDevice;
class TpPeer;
class TpServerResponse;
class TpShakeFile;

// The peer command documents: written as text from fixed line templates,
// every line ended by CR LF and the whole sent as UTF-8, and read with the
// common XML reader (no network, no DTD, no entity substitution, a size
// cap). Class operations only; they may run on any thread.
class TpProcessorParser {
public:
    TpProcessorParser() = delete;

    static constexpr std::string_view kServerInfoReq = "server_info_req";
    static constexpr std::string_view kServerInfoResp = "server_info_resp";
    static constexpr std::string_view kSendFileReq = "send_file_req";
    static constexpr std::string_view kSendFileResp = "send_file_resp";

    // The envelope's head and tail.
    static std::string createXmlStringWithCommand(std::string_view command);
    static std::string& endXmlString(std::string& text);

    // "server_info_req" describing the device (the local peer, as callers
    // pass it).
    static std::string xmlStringFromDeviceRequest(const std::shared_ptr<TpDevice>& device);
    // "server_info_resp" describing the local peer of the device's context.
    static std::string responseStringForRequestDevice(const std::shared_ptr<TpDevice>& device);
    // "send_file_req" of type 0 for local files and their sizes.
    static std::string xmlSendFileFromFilePathsRequest(const std::vector<std::string>& paths,
                                                       const std::vector<std::uint64_t>& sizes);
    // "send_file_req" of type 2 for share entries.
    static std::string xmlShareFileFromListRequest(
        const std::vector<std::shared_ptr<TpShakeFile>>& entries);
    // "send_file_resp" with the transaction id; the first argument is not
    // used.
    static std::string xmlStringFromSendFileResponse(const std::shared_ptr<TpDevice>& device,
                                                     const Text& transactionId);

    // Type 1, 2 or 0 (never none).
    static std::shared_ptr<TpProcessorParserResult> parseRequestXml(std::string_view body);
    // Type 3, 4 or 0 (never none).
    static std::shared_ptr<TpProcessorParserResult> parseReponseXml(std::string_view body);
    // The nested dictionaries of the document; none when it is not
    // well-formed or too large.
    static std::optional<nlohmann::json> parseXml(std::string_view body);
    // The peer of a document's "hostinfo".
    static std::shared_ptr<TpPeer> deviceFromServerInfo(std::string_view body);
    // The peer id a document's "hostinfo" names, read without storing its
    // avatar; none when it names none.
    static Text hostInfoPeerId(std::string_view body);

    // Puts the device's host information into the reply's cookies.
    static void addCookiesToResponse(TpServerResponse& response,
                                     const std::shared_ptr<TpDevice>& device);
    // Nothing reads the transaction id of a request: always none.
    static Text getTransactionIdFromDictionary(const std::map<std::string, std::string>& cookies);
};
