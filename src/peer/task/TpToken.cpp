/*
 * Builds tokens as text made of peer id, wall-clock second and a number below 1000. A token keeps
 * the text it is given or generates its own, while newUnheld tries the numbers of one second until
 * the caller's check lets one through.
 */
#include "peer/task/TpToken.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

#include "platform/Clock.h"

TpToken::TpToken(Text peerId) : TpToken(std::move(peerId), std::nullopt) {}

// mPeer is declared before mInner and so is set first; generate must read mPeer, because peerId
// has been moved from by then.
TpToken::TpToken(Text peerId, Text transactionId)
    : mPeer(std::move(peerId)),
      mInner(transactionId ? std::move(*transactionId) : generate(mPeer)) {}

std::size_t TpToken::hash() const {
    return std::hash<std::string>{}(mInner);
}

namespace {

constexpr int kNumbers = 1000;

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
        .count();
}

int drawNumber() {
    // One generator per thread, so drawing needs no lock.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> belowNumbers(0, kNumbers - 1);
    return belowNumbers(random);
}

std::string tokenText(const Text& peerId, std::int64_t seconds, int number) {
    return textOrNull(peerId) + "_" + std::to_string(seconds) + "_" + std::to_string(number);
}

}  // namespace

std::string TpToken::generate(const Text& peerId) {
    return tokenText(peerId, wallSeconds(), drawNumber());
}

std::shared_ptr<TpToken> TpToken::newUnheld(
    Text peerId, const std::function<bool(const std::string& text)>& held) {
    // The second is read once, so that the walk tries every number of it.
    const std::int64_t seconds = wallSeconds();
    const int first = drawNumber();
    // A first number of 998 gives 998, 999, 0, 1 and so on up to 997, each number once.
    for (int step = 0; step < kNumbers; ++step) {
        std::string text = tokenText(peerId, seconds, (first + step) % kNumbers);
        if (!held(text)) {
            return std::make_shared<TpToken>(std::move(peerId), std::move(text));
        }
    }
    std::string text = tokenText(peerId, seconds, first);
    return std::make_shared<TpToken>(std::move(peerId), std::move(text));
}
