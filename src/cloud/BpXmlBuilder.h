#pragma once

#include <string>
#include <string_view>

// Pieces of the cloud command documents.
class BpXmlBuilder {
public:
    BpXmlBuilder() = delete;

    // The same escape as Util::stringByEscape.
    static std::string stringForEscape(std::string_view text);
    // ' name="value"' with the value escaped, for building request lines.
    static std::string attribute(std::string_view name, std::string_view value);
    // The portal command document around a request: lines end with LF, the
    // last with CR LF.
    static std::string document(std::string_view type, std::string_view request);
};
