/*
 * Holds one process-wide set of hooks, replaced and copied out under a mutex, so a copy can be
 * called unlocked.
 */
#include "peer/task/TpTaskHooks.h"

#include <mutex>

namespace {

std::mutex gMutex;

TpTaskHooks& slot() {
    static TpTaskHooks hooks;
    return hooks;
}

}  // namespace

void TpTaskHooks::install(TpTaskHooks hooks) {
    std::scoped_lock lock(gMutex);
    slot() = std::move(hooks);
}

TpTaskHooks TpTaskHooks::current() {
    std::scoped_lock lock(gMutex);
    return slot();
}
