#pragma once

#include "ui/kit/Controls.h"

// The host of the device guide removes it when asked.
class DeviceGuideControllerRequestSuperViewExitDelegate {
public:
    virtual ~DeviceGuideControllerRequestSuperViewExitDelegate() = default;
    virtual void DeviceGuideControllerSuperViewExit() {}
};

// A full-screen view that explains how devices connect, with a box to
// tick so that it is not shown again (nothing reads it) and a start button.
// Nothing in the application shows it.
class DeviceGuideController : public kit::View {
public:
    static constexpr const char* kShowAgainKey = "DeviceGuideValue";

    DeviceGuideController();
    void makeUI();
    void backbtnPress();
    void checkboxClick();
    void sendbtnPress();

    DeviceGuideControllerRequestSuperViewExitDelegate* mDelegate = nullptr;
    kit::Button* mBackButton = nullptr;
    kit::Button* mCheckBox = nullptr;
    kit::Button* mStartButton = nullptr;
};
