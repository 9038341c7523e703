#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/XmlEventReader.h"

// Reads an XML document into nested dictionaries: the root element's name
// mapped to its dictionary; an element's dictionary holds its attributes,
// its children under their names (an array from the second child of a name
// on), and its character data under "text".
class XMLParser : private platform::XmlEventHandler {
public:
    // A parse error is stored in *errorPointer when it is given.
    explicit XMLParser(platform::XmlError* errorPointer,
                       platform::XmlControls controls = platform::XmlControls::Refused);

    // The dictionary of the document, or nothing when it is not well-formed
    // (or larger than the codec.xmlMaxInput setting).
    std::optional<nlohmann::json> objectWithData(std::string_view data);

    static std::optional<nlohmann::json> dictionaryForXMLData(
        std::string_view data, platform::XmlError* error,
        platform::XmlControls controls = platform::XmlControls::Refused);
    static std::optional<nlohmann::json> dictionaryForXMLString(std::string_view text,
                                                                platform::XmlError* error);

private:
    void startElement(std::string_view name, const Attributes& attributes) override;
    void endElement(std::string_view name) override;
    void characters(std::string_view text) override;

    platform::XmlError* errorPointer;
    platform::XmlControls controls;
    nlohmann::json mResult;
    // The open elements, innermost last; the result dictionary is not on it.
    // The pointers stay valid: an element is only ever added to the array of
    // its parent's children after every earlier sibling has ended.
    std::vector<nlohmann::json*> dictionaryStack;
    std::string textInProgress;
};
