#pragma once

#include <memory>

#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"

class TpRerave;

// The owner of the no-device panel schedules its search tick again.
class DeviceeSearchFailViewRunTimerDelegate {
public:
    virtual ~DeviceeSearchFailViewRunTimerDelegate() = default;
    virtual void DeviceeSearchFailViewRunTimer() = 0;
};

// The panel laid over a device list after a long search found nothing: it
// offers to switch the transfer discovery on, to search again or to cancel;
// whichever the user picks, the owner's ticks restart and the panel goes.
class DeviceSearchFailView : public kit::View, public KSAlertViewDelegate {
public:
    static constexpr int kConfirmTag = 1;
    // The discovery type the discovery button asks the engine for.
    static constexpr unsigned kDiscoverType = 1;

    explicit DeviceSearchFailView(std::shared_ptr<TpRerave> rerave = nullptr);
    ~DeviceSearchFailView() override;

    void makeUI();
    void setMDelegate(DeviceeSearchFailViewRunTimerDelegate* delegate) { mDelegate = delegate; }
    DeviceeSearchFailViewRunTimerDelegate* getMDelegate() const { return mDelegate; }

    void bluetoochbtnPress();
    void tryagainbtnPress();
    void cancelbtnPress();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    kit::Button* mBluetoothButton = nullptr;
    kit::Button* mTryAgainButton = nullptr;
    kit::Button* mCancelButton = nullptr;
    std::shared_ptr<KSAlertView> mAlert;

private:
    // Tells the owner and leaves its view; the panel is deleted later on
    // the main loop (it may be inside one of its own buttons' actions).
    void finish();
    DeviceeSearchFailViewRunTimerDelegate* mDelegate = nullptr;
    std::shared_ptr<TpRerave> mRerave;
};
