#include "peer/task/TpToken.h"

#include <chrono>
#include <functional>
#include <random>

#include "platform/Clock.h"

TpToken::TpToken(Text peerId) : TpToken(std::move(peerId), std::nullopt) {}

TpToken::TpToken(Text peerId, Text transactionId)
    : mPeer(std::move(peerId)),
      mInner(transactionId ? std::move(*transactionId) : generate(mPeer)) {}

std::size_t TpToken::hash() const {
    return std::hash<std::string>{}(mInner);
}

std::string TpToken::generate(const Text& peerId) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> below1000(0, 999);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
            .count();
    return textOrNull(peerId) + "_" + std::to_string(seconds) + "_" +
           std::to_string(below1000(random));
}
