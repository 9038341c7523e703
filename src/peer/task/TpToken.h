#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/Text.h"

// The identity of a transfer task or of a peer command: the token string
// (a task's id, the "transaction_id" cookie) and the peer it is with.
// Tokens have no value equality: the task manager compares token objects
// by identity (a task and its copies share one), the controller compares
// their strings. Read-only after construction.
class TpToken {
public:
    // Generates the token string for the peer.
    explicit TpToken(Text peerId);
    // Keeps the given string, or generates one when there is none.
    TpToken(Text peerId, Text transactionId);
    TpToken(const TpToken&) = delete;
    TpToken& operator=(const TpToken&) = delete;

    const std::string& mInnerToken() const { return mInner; }
    const Text& mPeerId() const { return mPeer; }
    std::size_t hash() const;

    // Peer id, unix seconds and a random number below 1000, joined by "_".
    static std::string generate(const Text& peerId);
    // A new token for the peer whose text `held` says no live task or
    // command holds: a thousand numbers a second are all there are, so the
    // number is drawn once and the ones after it are taken in turn while
    // they are held. Only when every number of the second is held does a
    // held text come back.
    static std::shared_ptr<TpToken> newUnheld(
        Text peerId, const std::function<bool(const std::string& text)>& held);

private:
    const Text mPeer;
    const std::string mInner;
};
