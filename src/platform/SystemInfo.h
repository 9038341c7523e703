#pragma once

#include <string>

namespace platform {

// What the device and the application say of themselves to peers.

// The operating system's version: the kernel release.
std::string systemVersion();

// The operating system's name ("Linux").
std::string systemName();

// The application's build version.
std::string bundleVersion();

}  // namespace platform
