#pragma once

#include <climits>

namespace platform {

// The descriptors the process may open (ulimit -n), and how many of them
// are free: the numbers below the limit that no open descriptor takes.
struct DescriptorCount {
    long limit = LONG_MAX;  // no limit
    long free = LONG_MAX;
};

// Counted now. Every one counts as free when the open ones cannot be listed
// for another reason than a want of descriptors.
DescriptorCount countDescriptors();

}  // namespace platform
