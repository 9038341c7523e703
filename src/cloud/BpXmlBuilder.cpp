#include "cloud/BpXmlBuilder.h"

#include "cloud/Util.h"

std::string BpXmlBuilder::stringForEscape(std::string_view text) {
    return Util::stringByEscape(text);
}

std::string BpXmlBuilder::attribute(std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(name.size() + value.size() + 4);
    out += ' ';
    out += name;
    out += "=\"";
    out += Util::stringByEscape(value);
    out += '"';
    return out;
}
