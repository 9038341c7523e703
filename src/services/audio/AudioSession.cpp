/*
 * Keeps the process's audio session state in memory and passes interruptions and route changes on
 * to listeners, each registered under a client pointer. A client must come through initialize
 * before addPropertyListener accepts it, and removeClient drops both kinds of listener. What the
 * hardware offers is read from the shared microphone's preferred format. Listeners run
 * synchronously inside interrupt and routeChanged, on the calling thread, and no lock guards the
 * lists.
 */
#include "services/audio/AudioSession.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/Services.h"

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

OSStatus AudioSession::initialize(InterruptionListener listener, void* clientData) {
    if (failInitialize != noErr) {
        return failInitialize;
    }
    // Dropping the client first makes a repeated initialize replace its listener instead of
    // doubling it. Its property listeners go as well, so they have to be added again afterwards.
    removeClient(clientData);
    mInterruptionListeners.push_back({listener, clientData});
    return noErr;
}

OSStatus AudioSession::addPropertyListener(std::uint32_t property, PropertyListener listener,
                                           void* clientData) {
    bool known = std::any_of(mInterruptionListeners.begin(), mInterruptionListeners.end(),
                             [clientData](const auto& i) { return i.client == clientData; });
    if (!known) {
        return kAudioSessionNotInitialized;
    }
    mPropertyListeners.push_back({property, listener, clientData});
    return noErr;
}

void AudioSession::removeClient(void* clientData) {
    std::erase_if(mInterruptionListeners,
                  [clientData](const auto& i) { return i.client == clientData; });
    std::erase_if(mPropertyListeners,
                  [clientData](const auto& p) { return p.client == clientData; });
}

OSStatus AudioSession::setCategory(std::uint32_t category) {
    if (failCategory != noErr) {
        return failCategory;
    }
    mCategory = category;
    return noErr;
}

OSStatus AudioSession::setActive(bool active) {
    if (failActive != noErr) {
        return failActive;
    }
    mActive = active;
    return noErr;
}

OSStatus AudioSession::currentHardwareSampleRate(double& rate) const {
    rate = platform::Microphone::shared()->preferredFormat().sampleRate;
    return noErr;
}

OSStatus AudioSession::currentHardwareInputNumberChannels(std::uint32_t& channels) const {
    channels =
        static_cast<std::uint32_t>(platform::Microphone::shared()->preferredFormat().channels);
    return noErr;
}

OSStatus AudioSession::audioInputAvailable(std::uint32_t& available) const {
    available = 1;
    return noErr;
}

void AudioSession::interrupt(std::uint32_t state) {
    // A listener may call initialize or removeClient, which would invalidate iterators into the
    // member list, so the loop walks a copy.
    auto listeners = mInterruptionListeners;
    for (const auto& l : listeners) {
        l.listener(l.client, state);
    }
}

void AudioSession::routeChanged(std::int32_t reason) {
    // The dictionary lives only for this call, so a listener that needs the reason later must copy
    // it.
    nlohmann::json change = {{kAudioSession_AudioRouteChangeKey_Reason, reason}};
    auto listeners = mPropertyListeners;
    for (const auto& l : listeners) {
        if (l.property == kAudioSessionProperty_AudioRouteChange) {
            l.listener(l.client, l.property, sizeof(&change), &change);
        }
    }
}
