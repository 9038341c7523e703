#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace records {

// Every child element of that name, in reply order: one element and a
// repeated element alike. Empty when there is none.
std::vector<const nlohmann::json*> childList(const nlohmann::json* element, std::string_view name);

}  // namespace records
