#pragma once

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "ui/kit/View.h"

// Stand-ins for what the send pickers use from work that comes later: the
// letter animation of the nearby-transfer screens and the camera.

// Plays a short stand-in of the letter flying to the device over the
// content view, then calls didStop. Starts nothing (and never calls
// didStop) when the type text is empty, there is no file or no view.
class LetterAnimationStandIn : public std::enable_shared_from_this<LetterAnimationStandIn> {
public:
    static constexpr int kDurationMs = 600;
    bool start(const std::string& devName, const std::string& devType, int fileCount,
               kit::View* contentView, std::function<void()> didStop);
    bool isRunning() const { return mRunning; }

private:
    QPointer<kit::View> mLetter;
    bool mRunning = false;
};

// What the camera gives the pickers: a photo or a recorded movie file.
struct CameraShot {
    std::optional<platform::Image> photo;
    std::filesystem::path movie;
};

// The camera as the pickers see it, scripted: tests (or the camera service
// when it comes) set what a shot gives. Unavailable by default.
class PickerCamera {
public:
    static PickerCamera& shared();
    bool isSourceTypeAvailable() const { return static_cast<bool>(mNext); }
    // Scripts the next shot; empty makes the camera unavailable.
    void script(std::function<std::optional<CameraShot>()> next) { mNext = std::move(next); }
    // The shot, or nothing when the user cancelled.
    std::optional<CameraShot> take() { return mNext ? mNext() : std::nullopt; }
    // Photos saved into the library by the pickers, in order.
    std::function<void(const platform::Image&)> saveToLibrary;

private:
    std::function<std::optional<CameraShot>()> mNext;
};
