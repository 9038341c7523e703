#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "peer/wlan/TpShakeCells.h"

// The command documents spoken with the pairing relay: root "Kestrova"
// version "1.0", a "Command" element with type and seq, and for most
// commands one "Request" or "Response" child with a list of elements.
//
// The number beside a text field of these records is the field's width in
// bytes, its terminating NUL included, as a byte array of that size holds
// a text: a text read into the field, or given for it, keeps at most
// width - 1 bytes, cut without splitting a UTF-8 sequence.

// Received "match_pair_resq".
struct MAResqInfo {
    static constexpr int kCommand = 1;
    std::string seq;  // 20
    int status = 0;
    std::string message;  // 40
    std::string dev_id;   // 40
    int pair_dev_num = 0;
    std::vector<std::shared_ptr<TpDeviceCell>> devices;
};

// Received "push_dev_list_req".
struct PDLReqInfo {
    static constexpr int kCommand = 2;
    std::string seq;  // 20
    int pair_dev_num = 0;
    std::vector<std::shared_ptr<TpDeviceCell>> devices;
};

// Received "select_recver_file_resq".
struct SRFResqInfo {
    static constexpr int kCommand = 3;
    std::string seq;  // 20
    int status = 0;
    std::string message;  // 40
    int file_id_num = 0;
    std::vector<std::shared_ptr<TpFileCell>> files;
};

// Received "push_file_list_recver_req".
struct PFLRReqInfo {
    static constexpr int kCommand = 4;
    std::string seq;            // 20
    std::string send_dev_name;  // 40
    std::string send_dev_id;    // 20
    int file_elem_num = 0;
    std::vector<std::shared_ptr<TpFileCell>> files;
};

// Received "return_succ_sender_req".
struct RSSReqInfo {
    static constexpr int kCommand = 5;
    std::string seq;  // 20
    int pair_result = 0;
    std::string session_id;  // 30
    std::string upload_url;  // 512
};

// Received "return_succ_recver_req".
struct RSRReqInfo {
    static constexpr int kCommand = 6;
    std::string seq;  // 20
    int pair_result = 0;
    std::string session_id;  // 20
    int download_url_num = 0;
    std::vector<std::shared_ptr<TpFileCell>> files;
};

// What a received document held; monostate for none.
using TpShakeRecord = std::variant<std::monostate, MAResqInfo, PDLReqInfo, SRFResqInfo, PFLRReqInfo,
                                   RSSReqInfo, RSRReqInfo>;

// This device as the documents describe it.
struct BasicInfoXMLBuilder {
    std::string peer_id;      // 20
    std::string device_name;  // 60
    std::string client_ver;   // 40, decimal
    std::string dev_model;    // 40
    std::string ability;      // 10, decimal
    unsigned short filled = 0;
};

// A float as the documents write it: the integer part, ".", then fraction
// digits one at a time until maxDigits are written or what remains is
// within 0.000001 of zero; at least one digit.
std::string shakeFloatText(float value, int maxDigits);

// Builds the documents this device sends. Every Build operation stores the
// document in *xml and returns its length in bytes; it returns 0 and builds
// nothing when xml is missing.
class TpXMLBuilder {
public:
    // Fills the description once; later calls change nothing.
    void initWithInfo(std::string_view peerId, std::string_view deviceName, int clientVer,
                      std::string_view devModel, int ability);
    const BasicInfoXMLBuilder& basic_info() const { return mBasicInfo; }

    int BuildMAReqXml(std::string* xml, std::string_view seq, float longitude, float latitude,
                      float accuracy, std::string_view devId) const;
    int BuildPDLResqXml(std::string* xml, std::string_view seq, int status,
                        std::string_view message) const;
    int BuildSRFReqXml(std::string* xml, std::string_view seq, std::string_view recvDevId, int num,
                       const std::vector<std::shared_ptr<TpFileCell>>& fileList) const;
    int BuildPFLRResqXml(std::string* xml, std::string_view seq, int status,
                         std::string_view message, std::string_view sendDevId) const;
    int BuildRSSResqXml(std::string* xml, std::string_view seq, int status,
                        std::string_view message) const;
    int BuildRSRResqXml(std::string* xml, std::string_view seq, int status,
                        std::string_view message) const;

    // Builds a fixed sample request and discards it; 1.
    static int CreateXml(std::string* xml);

private:
    BasicInfoXMLBuilder mBasicInfo;
};

// Reads the documents the relay sends.
class TpXMLParser {
public:
    TpXMLParser() = delete;

    // The command number (1 to 6) with its record stored in *record, or 0
    // with the slot cleared: a text that is not a well-formed document,
    // whose root is not "Kestrova" or whose first child is not "Command",
    // or an unknown type.
    static int ParseXml(std::string_view text, TpShakeRecord* record);
};
