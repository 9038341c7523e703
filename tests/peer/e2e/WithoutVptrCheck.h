#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

// The environment (NAME=VALUE entries) of a device that runs out of
// descriptors for real: under UndefinedBehaviorSanitizer its vptr check is
// left out, since the check needs a descriptor of its own and without one
// takes any object for a wrong one.
inline std::vector<std::string> withoutVptrCheck() {
#ifdef KESTROVA_NO_VPTR_CHECK
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
    return {"LD_PRELOAD=" KESTROVA_NO_VPTR_CHECK,
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
#else
    return {};
#endif
}

}  // namespace e2e
