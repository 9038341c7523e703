#pragma once

#include <string>

namespace platform {

// Applies the settings overrides a program was given (its --settings): a
// JSON object, or the name of a file that holds one. Nothing given applies
// nothing. Stricter than the settings file: false, nothing applied, with
// the reason in *error, when the file cannot be read, the text is not JSON
// (where it stops said), or a value does not fit its setting (each named).
bool applyGivenSettings(const std::string& given, std::string* error);

}  // namespace platform
