#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Hands the memory that the allocator keeps free back to the system: every
// whole free page of every arena, leaving what is in use where it is.
//
// glibc keeps what a program frees: the top of a heap goes back only past a
// threshold (one it raises for itself once a large block has been freed),
// and freed pages below the top stay resident. After a burst of work (a
// flood of made-up peers starts and breaks off hundreds of requests at once)
// the heap's high-water mark therefore stays resident with next to nothing
// in use, and each burst that reaches further, or places its blocks
// elsewhere, raises it. malloc_trim(0) gives those pages back (it advises
// the kernel that they are unused; they are faulted in again, zeroed, when
// used anew), at the cost of a walk over the free blocks.
void releaseFreeMemory();

// Asks for releaseFreeMemory() on the main loop once the burst that asks is
// over: when the delay has passed without another ask. A flood that never
// pauses is answered five delays after its first ask, and so on. Any thread.
void releaseFreeMemoryAfter(std::chrono::milliseconds delay);

// Replaces what a release does (none: the allocator's own), for tests.
void setFreeMemoryRelease(std::function<void()> release);

}  // namespace platform
