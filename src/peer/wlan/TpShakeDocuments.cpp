/*
 * Translates between the pairing's records and its XML documents, in which a root holds a Command
 * with a type and a seq, and the Command may hold a Request or Response. For writing, TpXMLBuilder
 * fills a libxml2 tree through Document and dumps it as UTF-8. For reading, TpXMLParser has
 * TreeBuilder turn parser events into Elements, then picks a Parse function by the Command's type
 * and returns its record and command number. The builder's basic info must be set with
 * initWithInfo before a match request can carry it.
 */
#include "peer/wlan/TpShakeDocuments.h"

#include <libxml/tree.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "peer/processor/TextNumbers.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "platform/XmlEventReader.h"
#include "platform/XmlMessages.h"

namespace {

// ---- Writing -------------------------------------------------------------

const xmlChar* xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Attribute text libxml2 can write as well-formed XML: bytes that are not
// UTF-8 and control characters XML cannot carry become "?".
std::string attributeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            bool allowed = b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
            out.push_back(allowed ? static_cast<char>(b) : '?');
            ++i;
            continue;
        }
        // The lead byte tells how long the sequence should be. A stray continuation byte, 0x80 to
        // 0xBF, gets 1 and so ends up as "?".
        std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        std::string_view sequence = text.substr(i, length);
        // The size test catches a sequence cut off by the end of the text, where substr returns
        // fewer bytes than asked.
        if (length > 1 && sequence.size() == length && platform::isUtf8(sequence)) {
            out.append(sequence);
            i += length;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

// The width counts a terminator as a C buffer would, so a width of 20 gives a limit of 19. It must
// be at least 1, because 0 - 1 would wrap to no limit at all.
std::string cut(std::string_view text, std::size_t width) {
    return std::string(platform::cutUtf8(text, width - 1));
}

// xmlFreeDoc frees the nodes along with the document, so no xmlNodePtr may be used after its
// Document is gone.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// One document under construction: root "Kestrova", its "Command".
class Document {
public:
    // The comma expression routes libxml2's messages to the log before the first libxml2 call made
    // here. The Command node is created in the body because it needs the root as its parent.
    Document(const char* type, std::string_view seq)
        : mDoc((platform::routeXmlMessagesToLog(), xmlNewDoc(xml("1.0")))) {
        xmlNodePtr root = xmlNewNode(nullptr, xml("Kestrova"));
        xmlDocSetRootElement(mDoc.get(), root);
        set(root, "version", "1.0");
        mCommand = xmlNewChild(root, nullptr, xml("Command"), nullptr);
        set(mCommand, "type", type);
        set(mCommand, "seq", seq);
    }

    xmlNodePtr command() const { return mCommand; }

    // Status and message belong to the Command itself, which is where the Parse functions look for
    // them in the relay's replies too.
    void reply(int status, std::string_view message) {
        set(mCommand, "status", std::to_string(status));
        set(mCommand, "message", message);
    }

    // The new node belongs to its parent, and through it to the document; the caller must not free
    // it.
    static xmlNodePtr child(xmlNodePtr parent, const char* name) {
        return xmlNewChild(parent, nullptr, xml(name), nullptr);
    }

    // xmlNewProp appends without looking for an attribute of the same name, so set each name once
    // per node. The cleaned text holds no NUL, which would end the C string early, and libxml2
    // escapes characters such as & and < when the document is dumped.
    static void set(xmlNodePtr node, const char* name, std::string_view value) {
        std::string text = attributeText(value);
        xmlNewProp(node, xml(name), xml(text.c_str()));
    }

    int write(std::string* out) const {
        xmlChar* bytes = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(mDoc.get(), &bytes, &size, "UTF-8");
        // The buffer stays null when the dump fails. The caller then gets an empty string and 0;
        // otherwise the result is the size in bytes. A buffer that was returned is libxml2's and
        // goes back through xmlFree.
        if (bytes == nullptr) {
            out->clear();
            return 0;
        }
        out->assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        xmlFree(bytes);
        return size;
    }

private:
    std::unique_ptr<xmlDoc, DocFree> mDoc;
    xmlNodePtr mCommand;
};

int buildReply(std::string* xml, const char* type, std::string_view seq, int status,
               std::string_view message) {
    if (xml == nullptr) {
        return 0;
    }
    Document doc(type, seq);
    doc.reply(status, message);
    return doc.write(xml);
}

// ---- Reading -------------------------------------------------------------

struct Element {
    std::string name;
    platform::XmlEventHandler::Attributes attributes;
    std::vector<std::unique_ptr<Element>> children;

    // Null means the attribute is absent, which lets a caller tell that from an empty value. The
    // pointer is into this element and lives no longer than it.
    const std::string* attribute(std::string_view key) const {
        for (const auto& [name, value] : attributes) {
            if (name == key) {
                return &value;
            }
        }
        return nullptr;
    }
    std::string text(std::string_view key, std::size_t width) const {
        const std::string* value = attribute(key);
        return value ? cut(*value, width) : std::string();
    }
    std::string text(std::string_view key) const {
        const std::string* value = attribute(key);
        return value ? *value : std::string();
    }
    // A missing attribute reads as 0, so the result does not tell it from a written "0".
    int number(std::string_view key) const {
        const std::string* value = attribute(key);
        return value ? intValueOfText(*value) : 0;
    }
    long long size(std::string_view key) const {
        const std::string* value = attribute(key);
        if (value == nullptr) {
            return 0;
        }
        std::uint64_t n = unsignedValueOfText(*value);
        // Clamped because the value may exceed the signed range: 2^63 becomes 2^63 - 1 instead of
        // turning negative.
        return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<long long>(n);
    }
    const Element* firstChild() const { return children.empty() ? nullptr : children[0].get(); }
};

// Builds the element tree; character data (blank or not) is not kept.
class TreeBuilder : public platform::XmlEventHandler {
public:
    std::unique_ptr<Element> root;

    void startElement(std::string_view name, const Attributes& attributes) override {
        auto element = std::make_unique<Element>();
        element->name = name;
        element->attributes = attributes;
        // Taken before the move below empties the unique_ptr. The element itself stays at its
        // address when the vector of children grows, so the pointers in mOpen remain good.
        Element* raw = element.get();
        if (mOpen.empty()) {
            root = std::move(element);
        } else {
            mOpen.back()->children.push_back(std::move(element));
        }
        mOpen.push_back(raw);
    }
    // Relies on the reader pairing each end with an earlier start, as pop_back on an empty vector
    // is undefined.
    void endElement(std::string_view) override { mOpen.pop_back(); }
    void characters(std::string_view) override {}

private:
    // The path from the root to the innermost open element, without ownership. For a root holding
    // a Command it grows to two entries; a new element becomes a child of the last.
    std::vector<Element*> mOpen;
};

// The Command's first child when it has the expected name.
const Element* body(const Element& command, std::string_view name) {
    // Later children are not searched. When the first has another name the caller gets null and
    // leaves the body's fields at their defaults.
    const Element* first = command.firstChild();
    return first != nullptr && first->name == name ? first : nullptr;
}

std::vector<std::shared_ptr<TpDeviceCell>> devices(const Element& list, bool peerIdFromName) {
    std::vector<std::shared_ptr<TpDeviceCell>> out;
    for (const auto& element : list.children) {
        if (element->name != "pair_dev") {
            continue;
        }
        auto device =
            std::make_shared<TpDeviceCell>(element->text("dev_id", 40), element->number("ability"));
        std::string name = element->text("dev_name", 60);
        device->setMDeviceName(name);
        // With peerIdFromName the cut device name doubles as the peer id and a peer_id attribute
        // is ignored. Otherwise the id is set just when the attribute exists, so a missing one
        // leaves the device's initial value.
        if (peerIdFromName) {
            device->setMPeerId(name);
        } else if (element->attribute("peer_id") != nullptr) {
            device->setMPeerId(element->text("peer_id", 20));
        }
        out.push_back(std::move(device));
    }
    return out;
}

// Collects the direct children called name, in document order. Fill reads the attributes, since
// each kind of document stores them differently.
template <typename Fill>
std::vector<std::shared_ptr<TpFileCell>> files(const Element& list, std::string_view name,
                                               Fill fill) {
    std::vector<std::shared_ptr<TpFileCell>> out;
    for (const auto& element : list.children) {
        if (element->name == name) {
            auto file = std::make_shared<TpFileCell>();
            fill(*element, *file);
            out.push_back(std::move(file));
        }
    }
    return out;
}

void readFileElements(const Element& element, TpFileCell& file) {
    file.file_id = element.text("file_id", 20);
    file.file_name = element.text("file_name");
    file.file_size = element.size("file_size");
}

MAResqInfo ParseMAResq(const Element& command) {
    MAResqInfo info;
    info.seq = command.text("seq", 20);
    info.status = command.number("status");
    // Status and message are read ahead of the body, so a reply without a Response still reports
    // its outcome.
    info.message = command.text("message", 40);
    if (const Element* response = body(command, "Response")) {
        info.dev_id = response->text("dev_id", 40);
        // The announced number is stored as received and not compared with the devices found, so
        // use the vector's size when walking them.
        info.pair_dev_num = response->number("pair_dev_num");
        info.devices = devices(*response, false);
    }
    return info;
}

PDLReqInfo ParsePDLReq(const Element& command) {
    PDLReqInfo info;
    info.seq = command.text("seq", 20);
    if (const Element* request = body(command, "Request")) {
        info.pair_dev_num = request->number("pair_dev_num");
        info.devices = devices(*request, true);
    }
    return info;
}

SRFResqInfo ParseSRFResq(const Element& command) {
    SRFResqInfo info;
    info.seq = command.text("seq", 20);
    info.status = command.number("status");
    info.message = command.text("message", 40);
    if (const Element* response = body(command, "Response")) {
        info.file_id_num = response->number("file_id_num");
        // Here "file_id" is the name of the element, and the id itself is in its "id" attribute.
        // The other lists keep it in a "file_id" attribute.
        info.files = files(*response, "file_id", [](const Element& element, TpFileCell& file) {
            file.file_id = element.text("id", 20);
        });
    }
    return info;
}

PFLRReqInfo ParsePFLRReq(const Element& command) {
    PFLRReqInfo info;
    info.seq = command.text("seq", 20);
    if (const Element* request = body(command, "Request")) {
        info.send_dev_name = request->text("send_dev_name", 40);
        info.send_dev_id = request->text("send_dev_id", 20);
        info.file_elem_num = request->number("file_elem_num");
        info.files = files(*request, "file_elem", readFileElements);
    }
    return info;
}

RSSReqInfo ParseRSSReq(const Element& command) {
    RSSReqInfo info;
    info.seq = command.text("seq", 20);
    // pair_result is an attribute of the Command, not of the Request, so it is filled even when
    // there is no Request.
    info.pair_result = command.number("pair_result");
    if (const Element* request = body(command, "Request")) {
        info.session_id = request->text("session_id", 30);
        info.upload_url = request->text("upload_url", 512);
    }
    return info;
}

RSRReqInfo ParseRSRReq(const Element& command) {
    RSRReqInfo info;
    info.seq = command.text("seq", 20);
    info.pair_result = command.number("pair_result");
    if (const Element* request = body(command, "Request")) {
        info.session_id = request->text("session_id", 20);
        info.download_url_num = request->number("download_url_num");
        info.files = files(*request, "file_url", [](const Element& element, TpFileCell& file) {
            file.file_id = element.text("file_id", 20);
            file.url = element.text("url");
        });
    }
    return info;
}

}  // namespace

// Writes the digits one by one, cutting off rather than rounding, and stops at maxDigits or once
// the remainder is at most 0.000001. For 0.1f the first digit is 1 and about 0.000000015 remains,
// which gives "0.1"; 116.4f with ten digits gives "116.4000015258". NaN and the infinities become
// "0.0".
std::string shakeFloatText(float value, int maxDigits) {
    if (!std::isfinite(value)) {
        return "0.0";
    }
    // Long double holds every step exactly: the float's 24 bits plus the
    // growth of ten multiplications by 10 fit its 64-bit mantissa.
    long double rest = std::fabs(static_cast<long double>(value));
    long double whole = std::floor(rest);
    rest -= whole;
    // The largest float has 39 digits before the point, so with sign, point and terminator 64
    // bytes are enough. The sign is taken from value because whole is 0 for -0.5; negative zero
    // gets none.
    char head[64];
    std::snprintf(head, sizeof head, "%s%.0Lf.", std::signbit(value) && value != 0 ? "-" : "",
                  whole);
    std::string out = head;
    int digits = 0;
    // The body runs before the test, so a whole number still gets one decimal: 2 becomes "2.0".
    do {
        rest *= 10;
        long double digit = std::floor(rest);
        rest -= digit;
        out.push_back(static_cast<char>('0' + static_cast<int>(digit)));
        ++digits;
    } while (digits < maxDigits && rest > 0.000001L);
    return out;
}

void TpXMLBuilder::initWithInfo(std::string_view peerId, std::string_view deviceName, int clientVer,
                                std::string_view devModel, int ability) {
    // The first call wins. Later calls change nothing, even with other values.
    if (mBasicInfo.filled == 1) {
        return;
    }
    mBasicInfo.peer_id = cut(peerId, 20);
    mBasicInfo.device_name = cut(deviceName, 60);
    mBasicInfo.client_ver = std::to_string(clientVer);
    mBasicInfo.dev_model = cut(devModel, 40);
    mBasicInfo.ability = std::to_string(ability);
    mBasicInfo.filled = 1;
}

// Combines the stored basic info with the values that come with each call. Returns the byte count
// of the document, or 0 for a null target or a failed dump.
int TpXMLBuilder::BuildMAReqXml(std::string* xml, std::string_view seq, float longitude,
                                float latitude, float accuracy, std::string_view devId) const {
    if (xml == nullptr) {
        return 0;
    }
    Document doc("match_pair_req", seq);
    xmlNodePtr request = Document::child(doc.command(), "Request");
    Document::set(request, "dev_name", mBasicInfo.device_name);
    // Coordinates get up to ten decimals and the accuracy below up to four; shorter values end
    // sooner.
    Document::set(request, "longitude", shakeFloatText(longitude, 10));
    Document::set(request, "latitude", shakeFloatText(latitude, 10));
    Document::set(request, "accuracy", shakeFloatText(accuracy, 4));
    Document::set(request, "peer_id", mBasicInfo.peer_id);
    Document::set(request, "client_ver", mBasicInfo.client_ver);
    Document::set(request, "dev_model", mBasicInfo.dev_model);
    Document::set(request, "ability", mBasicInfo.ability);
    Document::set(request, "dev_id", devId);
    return doc.write(xml);
}

int TpXMLBuilder::BuildPDLResqXml(std::string* xml, std::string_view seq, int status,
                                  std::string_view message) const {
    return buildReply(xml, "push_dev_list_resq", seq, status, message);
}

int TpXMLBuilder::BuildSRFReqXml(std::string* xml, std::string_view seq, std::string_view recvDevId,
                                 int num,
                                 const std::vector<std::shared_ptr<TpFileCell>>& fileList) const {
    if (xml == nullptr) {
        return 0;
    }
    Document doc("select_recver_file_req", seq);
    xmlNodePtr request = Document::child(doc.command(), "Request");
    Document::set(request, "recv_dev_id", recvDevId);
    // num is written as given and not checked against fileList, so the caller must keep the two
    // equal. The entries must not be null, as the loop dereferences each.
    Document::set(request, "file_elem_num", std::to_string(num));
    for (const auto& file : fileList) {
        xmlNodePtr element = Document::child(request, "file_elem");
        // Sent empty: the ids arrive in the relay's select_recver_file_resq, which ParseSRFResq
        // reads.
        Document::set(element, "file_id", "");
        Document::set(element, "file_name", file->file_name);
        Document::set(element, "file_size", std::to_string(file->file_size));
    }
    return doc.write(xml);
}

int TpXMLBuilder::BuildPFLRResqXml(std::string* xml, std::string_view seq, int status,
                                   std::string_view message, std::string_view sendDevId) const {
    if (xml == nullptr) {
        return 0;
    }
    Document doc("push_file_list_recver_resq", seq);
    doc.reply(status, message);
    // This reply names the sending device in a Response body, so it cannot go through buildReply,
    // which writes none.
    xmlNodePtr response = Document::child(doc.command(), "Response");
    Document::set(response, "send_dev_id", sendDevId);
    return doc.write(xml);
}

int TpXMLBuilder::BuildRSSResqXml(std::string* xml, std::string_view seq, int status,
                                  std::string_view message) const {
    return buildReply(xml, "return_succ_sender_resq", seq, status, message);
}

int TpXMLBuilder::BuildRSRResqXml(std::string* xml, std::string_view seq, int status,
                                  std::string_view message) const {
    return buildReply(xml, "return_succ_recver_resq", seq, status, message);
}

int TpXMLBuilder::CreateXml(std::string* /*xml*/) {
    Document doc("match_pair_req", "151511515");
    xmlNodePtr request = Document::child(doc.command(), "Request");
    for (const char* name : {"dev_name", "longitude", "latitude", "accuracy", "peer_id",
                             "client_ver", "dev_model", "ability", "dev_id"}) {
        Document::set(request, name, name);
    }
    std::string discarded;
    doc.write(&discarded);
    return 1;
}

int TpXMLParser::ParseXml(std::string_view text, TpShakeRecord* record) {
    // Starts as monostate and stays so for empty or unparsable text, another root, a first child
    // other than Command, or an unknown type. The result is then 0, and a given record is
    // overwritten with the empty state.
    TpShakeRecord parsed;
    TreeBuilder tree;
    std::size_t maxInput = static_cast<std::size_t>(platform::settings()->codec.xmlMaxInput);
    if (!text.empty() && platform::XmlEventReader::parse(text, tree, maxInput, nullptr) &&
        tree.root && tree.root->name == "Kestrova") {
        const Element* command = tree.root->firstChild();
        if (command != nullptr && command->name == "Command") {
            // Read without a width limit, so a longer type that merely begins like a known one
            // does not match.
            std::string type = command->text("type");
            if (type == "match_pair_resq") {
                parsed = ParseMAResq(*command);
            } else if (type == "push_dev_list_req") {
                parsed = ParsePDLReq(*command);
            } else if (type == "select_recver_file_resq") {
                parsed = ParseSRFResq(*command);
            } else if (type == "push_file_list_recver_req") {
                parsed = ParsePFLRReq(*command);
            } else if (type == "return_succ_sender_req") {
                parsed = ParseRSSReq(*command);
            } else if (type == "return_succ_recver_req") {
                parsed = ParseRSRReq(*command);
            }
        }
    }
    // Must run before parsed is moved into the record below. The number comes from the kCommand
    // constant of whichever record type is held, so a new record type needs one as well as a
    // branch above.
    int number = std::visit(
        [](const auto& info) {
            if constexpr (std::is_same_v<std::decay_t<decltype(info)>, std::monostate>) {
                return 0;
            } else {
                return std::decay_t<decltype(info)>::kCommand;
            }
        },
        parsed);
    // A null record is allowed for a caller that wants just the command number.
    if (record != nullptr) {
        *record = std::move(parsed);
    }
    return number;
}
