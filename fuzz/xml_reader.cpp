// The XML reader into dictionaries on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::XmlError error;
    auto result = XMLParser::dictionaryForXMLData(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (result) {
        // A result holds exactly one root, and its texts are valid UTF-8.
        if (!result->is_object() || result->size() != 1) {
            std::abort();
        }
        (void)result->dump();
    } else if (error.message.empty()) {
        std::abort();
    }
    return 0;
}
