/*
 * Assembles the XML command text sent to the portal, with attribute values escaped by
 * Util::stringByEscape.
 */
#include "cloud/BpXmlBuilder.h"

#include "cloud/Util.h"

std::string BpXmlBuilder::stringForEscape(std::string_view text) {
    return Util::stringByEscape(text);
}

std::string BpXmlBuilder::attribute(std::string_view name, std::string_view value) {
    std::string out;
    // The 4 covers the space, the equals sign and two quotes; escaping may still grow the text.
    out.reserve(name.size() + value.size() + 4);
    out += ' ';
    out += name;
    out += "=\"";
    out += Util::stringByEscape(value);
    out += '"';
    return out;
}

std::string BpXmlBuilder::document(std::string_view type, std::string_view request) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    doc += "<Pondrel version=\"1.0\" device=\"iOS\">\n";
    doc += "<Command type=\"";
    doc += type;
    doc += "\">\n";
    // Inserted as it stands, so callers must have escaped its values already.
    doc += request;
    doc += "</Command>\n";
    doc += "</Pondrel>\r\n";
    return doc;
}
