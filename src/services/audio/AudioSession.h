#pragma once

#include <cstdint>
#include <vector>

#include "services/audio/AudioTypes.h"

// The process's audio session: who is told of interruptions (a call) and of
// route changes (headphones pulled out), the category and whether the
// session is active, and what the hardware offers. The device's side (and
// tests) report interruptions and route changes through it.
class AudioSession {
public:
    using InterruptionListener = void (*)(void* clientData, std::uint32_t state);
    using PropertyListener = void (*)(void* clientData, std::uint32_t property,
                                      std::uint32_t dataSize, const void* data);

    static constexpr std::uint32_t kAudioSessionBeginInterruption = 1;
    static constexpr std::uint32_t kAudioSessionEndInterruption = 0;
    static constexpr std::uint32_t kAudioSessionProperty_AudioRouteChange = audioFourCC("roch");
    static constexpr std::uint32_t kAudioSessionProperty_AudioInputAvailable = audioFourCC("aiav");
    static constexpr std::uint32_t kAudioSessionCategory_PlayAndRecord = audioFourCC("plar");
    static constexpr std::int32_t kAudioSessionRouteChangeReason_NewDeviceAvailable = 1;
    static constexpr std::int32_t kAudioSessionRouteChangeReason_OldDeviceUnavailable = 2;
    static constexpr std::int32_t kAudioSessionRouteChangeReason_CategoryChange = 3;
    // The key of the reason in a route change's dictionary (the listener's
    // data is a const nlohmann::json*).
    static constexpr const char* kAudioSession_AudioRouteChangeKey_Reason =
        "OutputDeviceDidChange_Reason";

    static AudioSession& shared();

    OSStatus initialize(InterruptionListener listener, void* clientData);
    OSStatus addPropertyListener(std::uint32_t property, PropertyListener listener,
                                 void* clientData);
    // Forgets every listener of the client (a screen that goes).
    void removeClient(void* clientData);
    OSStatus setCategory(std::uint32_t category);
    std::uint32_t category() const { return mCategory; }
    OSStatus setActive(bool active);
    bool isActive() const { return mActive; }
    OSStatus currentHardwareSampleRate(double& rate) const;
    OSStatus currentHardwareInputNumberChannels(std::uint32_t& channels) const;
    OSStatus audioInputAvailable(std::uint32_t& available) const;

    // The device's side: a call began or ended; the output route changed.
    void interrupt(std::uint32_t state);
    void routeChanged(std::int32_t reason);

    // Failures the device may answer with (tests set them): the next
    // initialize, setCategory and setActive answer these when not noErr.
    OSStatus failInitialize = noErr;
    OSStatus failCategory = noErr;
    OSStatus failActive = noErr;

private:
    struct Interruption {
        InterruptionListener listener;
        void* client;
    };
    struct Property {
        std::uint32_t property;
        PropertyListener listener;
        void* client;
    };
    std::vector<Interruption> mInterruptionListeners;
    std::vector<Property> mPropertyListeners;
    std::uint32_t mCategory = 0;
    bool mActive = false;
};
