/*
 * Builds nested JSON objects from the events of an XML reader. objectWithData clears the state and
 * runs the reader, which calls startElement, characters and endElement back on this object, and
 * then hands out mResult. The top of dictionaryStack is the element being filled: startElement
 * pushes it and endElement pops it. With a sink set, an element at its path is built in sunk
 * beside the tree, so setElementSink has to be called before the parse.
 */
#include "common/XMLParser.h"

#include "platform/Settings.h"

namespace {

constexpr const char* kTextKey = "text";

}  // namespace

XMLParser::XMLParser(platform::XmlError* errorPointer, platform::XmlControls controls)
    : errorPointer(errorPointer), controls(controls) {}

void XMLParser::setElementSink(std::vector<std::string> path, ElementSink elementSink) {
    sinkPath = std::move(path);
    sink = std::move(elementSink);
}

std::optional<nlohmann::json> XMLParser::objectWithData(std::string_view data) {
    mResult = nlohmann::json::object();
    dictionaryStack.clear();
    textInProgress.clear();
    openNames.clear();
    sunk.reset();
    bool ok = platform::XmlEventReader::parse(data, *this, platform::settings()->codec.xmlMaxInput,
                                              errorPointer, controls);
    // A failed parse can stop with elements still open, so the pointers into mResult and sunk are
    // dropped before either goes away.
    dictionaryStack.clear();
    textInProgress.clear();
    openNames.clear();
    sunk.reset();
    if (!ok) {
        mResult = nullptr;
        return std::nullopt;
    }
    return std::move(mResult);
}

std::optional<nlohmann::json> XMLParser::dictionaryForXMLData(std::string_view data,
                                                              platform::XmlError* error,
                                                              platform::XmlControls controls) {
    return XMLParser(error, controls).objectWithData(data);
}

std::optional<nlohmann::json> XMLParser::dictionaryForXMLString(std::string_view text,
                                                                platform::XmlError* error) {
    return dictionaryForXMLData(text, error);
}

void XMLParser::startElement(std::string_view name, const Attributes& attributes) {
    nlohmann::json& parent = dictionaryStack.empty() ? mResult : *dictionaryStack.back();
    nlohmann::json child = nlohmann::json::object();
    for (const auto& [key, value] : attributes) {
        child[key] = value;
    }
    if (sink) {
        openNames.emplace_back(name);
        // The whole path is compared: for the path a, b a further b inside a/b has the names a, b,
        // b and becomes an ordinary child of the sunk element.
        if (openNames == sinkPath) {
            sunk = std::move(child);
            dictionaryStack.push_back(&*sunk);
            return;
        }
    }
    std::string key(name);
    auto found = parent.find(key);
    nlohmann::json* placed = nullptr;
    if (found == parent.end()) {
        placed = &(parent[key] = std::move(child));
    } else if (found->is_array()) {
        found->push_back(std::move(child));
        placed = &found->back();
    } else {
        // The second child of a name turns the single value into an array of both; a third takes
        // the branch above. An attribute of that name counts as the first entry.
        nlohmann::json first = std::move(*found);
        *found = nlohmann::json::array();
        found->push_back(std::move(first));
        found->push_back(std::move(child));
        placed = &found->back();
    }
    dictionaryStack.push_back(placed);
}

void XMLParser::endElement(std::string_view) {
    if (dictionaryStack.empty()) {
        return;
    }
    if (!textInProgress.empty()) {
        (*dictionaryStack.back())[kTextKey] = std::move(textInProgress);
        textInProgress.clear();
    }
    dictionaryStack.pop_back();
    if (sink) {
        if (sunk && openNames == sinkPath) {
            // Moved out and reset first, so sunk is already empty while the sink runs.
            nlohmann::json element = std::move(*sunk);
            sunk.reset();
            sink(std::move(element));
        }
        openNames.pop_back();
    }
}

void XMLParser::characters(std::string_view text) {
    textInProgress.append(text);
}
