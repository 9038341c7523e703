/*
 * Collects the child objects of a given name from a parsed reply, skipping array items that are
 * not objects. The pointers lead into element, which must outlive the list and stay unchanged.
 */
#include "cloud/RecordLists.h"

namespace records {

std::vector<const nlohmann::json*> childList(const nlohmann::json* element, std::string_view name) {
    std::vector<const nlohmann::json*> list;
    if (element == nullptr || !element->is_object()) {
        return list;
    }
    auto it = element->find(name);
    if (it == element->end()) {
        return list;
    }
    if (it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_object()) {
                list.push_back(&item);
            }
        }
    } else if (it->is_object()) {
        list.push_back(&*it);
    }
    return list;
}

}  // namespace records
