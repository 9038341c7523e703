#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/kit/Controller.h"

class QSoundEffect;

// One short sound: the vibration (a logged event here, as there is no
// motor), or a sound file of the application's own.
class WQPlaySound {
public:
    static constexpr std::uint32_t kVibrate = 4095;

    static std::unique_ptr<WQPlaySound> initForPlayingVibrate();
    // The interface's built-in sounds ("Tock", "aiff") are the project's own
    // synthesized files under resources/sounds.
    static std::unique_ptr<WQPlaySound> initForPlayingSystemSoundEffectWith(
        const std::string& name, const std::string& type);
    static std::unique_ptr<WQPlaySound> initForPlayingSoundEffectWith(const std::string& file);
    ~WQPlaySound();

    void play();
    std::uint32_t soundID() const { return mSoundId; }
    // How many times anything was played or vibrated (tests).
    static int playCount();
    static int vibrateCount();

private:
    WQPlaySound() = default;
    static std::unique_ptr<WQPlaySound> fromFile(const std::string& path);
    std::uint32_t mSoundId = 0;
    std::unique_ptr<QSoundEffect> mEffect;
};

// Image pickers are presented and dismissed through these two, which tell
// the upload status bar to step aside meanwhile.
class ImagePickerController : public kit::ViewController {};

void presentImagePickerController(kit::ViewController& presenter,
                                  std::shared_ptr<kit::ViewController> controller, bool animated);
void dismissImagePickerControllerAnimated(ImagePickerController& picker, bool animated);
