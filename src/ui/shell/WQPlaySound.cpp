/*
 * Makes sound objects and plays them, and brackets the image picker with notifications. Each
 * factory returns an object, never null, and its id settles what play() does: 0 is silent,
 * kVibrate only counts and logs, and any other id plays the loaded effect. The two counters are
 * shared by all sounds.
 */
#include "ui/shell/WQPlaySound.h"

#include <QSoundEffect>
#include <QUrl>

#include <atomic>
#include <filesystem>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "ui/kit/Art.h"
#include "ui/shell/ShellNotifications.h"

namespace {

std::atomic<int> gPlays{0};
std::atomic<int> gVibrations{0};
// Starts at 1 because 0 marks a sound that could not be loaded.
std::uint32_t gNextId = 1;

std::filesystem::path soundFolder() {
    auto folder = platform::settings()->ui.soundFolder;
    return folder.empty() ? kit::Art::resources() / "sounds" : std::filesystem::path(folder);
}

}  // namespace

// Defined here, where QSoundEffect is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
WQPlaySound::~WQPlaySound() = default;

std::unique_ptr<WQPlaySound> WQPlaySound::initForPlayingVibrate() {
    std::unique_ptr<WQPlaySound> s(new WQPlaySound);
    s->mSoundId = kVibrate;
    return s;
}

std::unique_ptr<WQPlaySound> WQPlaySound::fromFile(const std::string& path) {
    std::unique_ptr<WQPlaySound> s(new WQPlaySound);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file and throws nothing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return s;  // id 0: plays nothing
    }
    s->mEffect = std::make_unique<QSoundEffect>();
    s->mEffect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    if (s->mEffect->status() == QSoundEffect::Error) {
        platform::logf("Failed to create sound ");
        s->mEffect.reset();
        return s;
    }
    s->mSoundId = gNextId++;
    return s;
}

std::unique_ptr<WQPlaySound> WQPlaySound::initForPlayingSystemSoundEffectWith(
    const std::string& name, const std::string&) {
    // Our files are WAV whatever type the caller names.
    return fromFile((soundFolder() / (name + ".wav")).string());
}

std::unique_ptr<WQPlaySound> WQPlaySound::initForPlayingSoundEffectWith(const std::string& file) {
    return fromFile((soundFolder() / file).string());
}

void WQPlaySound::play() {
    if (mSoundId == 0) {
        return;
    }
    if (mSoundId == kVibrate) {
        ++gVibrations;
        platform::logf("vibrate");
        return;
    }
    // Counts requests to play, not sounds that were heard to the end.
    ++gPlays;
    if (mEffect) {
        mEffect->play();
    }
}

int WQPlaySound::playCount() {
    return gPlays;
}

int WQPlaySound::vibrateCount() {
    return gVibrations;
}

void presentImagePickerController(kit::ViewController& presenter,
                                  std::shared_ptr<kit::ViewController> controller, bool animated) {
    // Other controllers are presented without the notification. The test must come before the move
    // below, which empties the pointer.
    if (dynamic_cast<ImagePickerController*>(controller.get())) {
        platform::NotificationCenter::defaultCenter().post(kTakePhotoWillPresentNotification);
    }
    presenter.presentViewController(std::move(controller), animated);
}

void dismissImagePickerControllerAnimated(ImagePickerController& picker, bool animated) {
    picker.dismissViewController(animated);
    platform::NotificationCenter::defaultCenter().post(kTakePhotoDidEndNotification);
}
