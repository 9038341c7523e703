#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A parse failure: libxml2's error code (or kTooLarge), position and text.
struct XmlError {
    static constexpr int kTooLarge = -1;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
};

// What the event reader reports, in document order. Names are as written,
// prefixes included; attribute values and character data arrive with
// character and predefined entity references decoded.
class XmlEventHandler {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    virtual ~XmlEventHandler() = default;
    virtual void startElement(std::string_view name, const Attributes& attributes) = 0;
    virtual void endElement(std::string_view name) = 0;
    // Character data, whitespace between elements included; CDATA sections,
    // comments and processing instructions are not reported.
    virtual void characters(std::string_view text) = 0;
};

// What the reader makes of a C0 control character other than TAB, LF and
// CR, raw or as a character reference, which XML 1.0 allows nowhere.
enum class XmlControls {
    Refused,  // the document is not well-formed
    // Taken as they are in attribute values and character data: a service
    // that writes a name holding one as it was stored still lists the rest.
    Taken,
};

// An event-driven XML reader for documents from peers and servers: no
// network access, no DTD loading, no entity declarations taken (a
// reference to a declared entity is an error), no namespace processing, and
// libxml2's own depth and size limits.
class XmlEventReader {
public:
    XmlEventReader() = delete;

    // True when the document is well-formed. A document larger than
    // maxInput bytes is refused unread. On failure the first fatal error is
    // stored in error when given.
    static bool parse(std::string_view document, XmlEventHandler& handler, std::size_t maxInput,
                      XmlError* error, XmlControls controls = XmlControls::Refused);
};

}  // namespace platform
