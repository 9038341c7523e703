#pragma once

#include <string>

namespace platform {

// Applies the settings overrides a program was given (its --settings): a
// JSON object, or the name of a file that holds one. Nothing given applies
// nothing. False, with the reason in *error, when the file cannot be read
// or the overrides do not fit the settings.
bool applyGivenSettings(const std::string& given, std::string* error);

}  // namespace platform
