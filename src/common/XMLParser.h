#pragma once

#include <functional>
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

    // Each element at the path (names from the root element down) goes to
    // the sink as it ends, as its dictionary, and is not kept in the
    // result: a document of thousands of such elements is read without
    // holding a tree of them all, many times the document's size. Elements
    // handed over before a later part of the document turns out not to be
    // well-formed have been handed over all the same.
    using ElementSink = std::function<void(nlohmann::json&& element)>;
    void setElementSink(std::vector<std::string> path, ElementSink sink);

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
    std::vector<std::string> sinkPath;
    ElementSink sink;
    // The names of the open elements while a sink is set.
    std::vector<std::string> openNames;
    // The element on its way to the sink, while it is open.
    std::optional<nlohmann::json> sunk;
};
