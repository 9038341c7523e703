#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/kit/Controller.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/View.h"

// What the Sina Weibo panels that float over the window do alike: each
// stays alive while it is on the window, follows the interface orientation
// and fades out as it hides. A Panel has view(), previousOrientation,
// currentOrientation(), shouldRotateToOrientation(), sizeToFitOrientation(),
// deviceOrientationDidChange() and hideAndCleanUp().
class WBFloatingPanel {
public:
    static constexpr double kFadeDuration = 0.3;

    // The window's interface orientation; portrait without a window.
    static kit::InterfaceOrientation windowOrientation();
    // Whether a panel laid out for previous turns to the orientation: one
    // of the four, and another than previous.
    static bool shouldRotate(kit::InterfaceOrientation orientation,
                             kit::InterfaceOrientation previous);

    // Lays the panel out for the window's orientation and puts its view,
    // opaque, on the window; the panel lives until it is released.
    template <class Panel>
    static void putOn(kit::Window& window, Panel& panel) {
        panel.view()->setAlpha(1);
        panel.sizeToFitOrientation(panel.currentOrientation());
        window.addSubview(panel.view());
        auto& shown = panels<Panel>();
        // Panels whose window went with them are no longer on screen.
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [](const auto& other) { return other->view() == nullptr; }),
                    shown.end());
        auto self = panel.shared_from_this();
        if (std::find(shown.begin(), shown.end(), self) == shown.end()) {
            shown.push_back(self);
        }
    }
    template <class Panel>
    static void release(const std::shared_ptr<Panel>& panel) {
        auto& shown = panels<Panel>();
        shown.erase(std::remove(shown.begin(), shown.end(), panel), shown.end());
    }

    // Cleans the panel up, when animated once its view faded out.
    template <class Panel>
    static void hide(Panel& panel, bool animated) {
        if (!animated) {
            panel.hideAndCleanUp();
            return;
        }
        std::weak_ptr<Panel> weak = panel.weak_from_this();
        kit::View::animate(
            kFadeDuration, [&panel] { panel.view()->setAlpha(0); },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->hideAndCleanUp();
                }
            });
    }

    // Tells the panel of each turn of the device while it lives.
    template <class Panel>
    static platform::NotificationCenter::Id observeOrientation(Panel& panel) {
        std::weak_ptr<Panel> weak = panel.weak_from_this();
        return platform::NotificationCenter::defaultCenter().addObserver(
            kDeviceOrientationDidChangeNotification, nullptr,
            [weak](const platform::Notification&) {
                if (auto self = weak.lock()) {
                    self->deviceOrientationDidChange();
                }
            });
    }
    static void stopObserving(platform::NotificationCenter::Id& observer);

    // Lays the panel out again when the window turned to another of the
    // four orientations, inside an animation as long as the window's
    // rotation (twice that for a half turn) with the ease-in-out curve.
    template <class Panel>
    static void followOrientation(Panel& panel) {
        kit::InterfaceOrientation orientation = panel.currentOrientation();
        if (!panel.shouldRotateToOrientation(orientation)) {
            return;
        }
        kit::View::animate(
            turnDuration(orientation, panel.previousOrientation),
            [&panel, orientation] { panel.sizeToFitOrientation(orientation); }, {}, 0,
            kit::Curve::EaseInOut);
    }

private:
    static double turnDuration(kit::InterfaceOrientation orientation,
                               kit::InterfaceOrientation previous);

    template <class Panel>
    static std::vector<std::shared_ptr<Panel>>& panels() {
        static std::vector<std::shared_ptr<Panel>> shown;
        return shown;
    }
};
