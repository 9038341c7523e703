/*
 * Answers from the kernel's uname and from a constant fixed at build; when uname fails, the
 * system's name and version are empty strings.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>

namespace platform {

namespace {

constexpr const char* kBundleVersion = "1.0";

}  // namespace

std::string systemVersion() {
    utsname name{};
    if (::uname(&name) != 0) {
        return "";
    }
    return name.release;
}

std::string systemName() {
    utsname name{};
    if (::uname(&name) != 0) {
        return "";
    }
    return name.sysname;
}

std::string bundleVersion() {
    return kBundleVersion;
}

}  // namespace platform
