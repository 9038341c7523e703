/*
 * Keeps one opener for the whole process in a function-local static; install replaces it, and
 * current lends a raw pointer that callers must check for null.
 */
#include "ui/shell/ScreenOpener.h"

#include "platform/Log.h"

namespace {

std::shared_ptr<ScreenOpener>& installed() {
    static std::shared_ptr<ScreenOpener> opener;
    return opener;
}

}  // namespace

ScreenOpener* ScreenOpener::current() {
    auto* opener = installed().get();
    if (opener == nullptr) {
        platform::logf("no screen opener is installed: the screen is not opened");
    }
    return opener;
}

void ScreenOpener::install(std::shared_ptr<ScreenOpener> opener) {
    installed() = std::move(opener);
}
