#pragma once

#include "ui/shell/TwoLayerViewController.h"

// A still page that explains how to move files between the desktop client
// and the phone, and between two phones. Only the device grid opens it.
class TransferGuideView : public TwoLayerViewController {
public:
    void viewDidLoad() override;
    kit::Button* mBackButton = nullptr;
};
