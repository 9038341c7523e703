#include "ui/share/WBFloatingPanel.h"

#include "ui/kit/Runtime.h"

using kit::InterfaceOrientation;

InterfaceOrientation WBFloatingPanel::windowOrientation() {
    kit::Window* window = kit::Window::main();
    return window ? window->interfaceOrientation() : InterfaceOrientation::Portrait;
}

bool WBFloatingPanel::shouldRotate(InterfaceOrientation orientation,
                                   InterfaceOrientation previous) {
    if (orientation == previous) {
        return false;
    }
    return orientation == InterfaceOrientation::Portrait ||
           orientation == InterfaceOrientation::PortraitUpsideDown ||
           orientation == InterfaceOrientation::LandscapeRight ||
           orientation == InterfaceOrientation::LandscapeLeft;
}

double WBFloatingPanel::turnDuration(InterfaceOrientation orientation,
                                     InterfaceOrientation previous) {
    double duration = kit::Window::kRotationDuration;
    if (orientation == InterfaceOrientation::PortraitUpsideDown ||
        previous == InterfaceOrientation::PortraitUpsideDown) {
        duration *= 2;
    }
    return duration;
}

void WBFloatingPanel::stopObserving(platform::NotificationCenter::Id& observer) {
    if (observer != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        observer = 0;
    }
}
