#pragma once

#include "ui/shell/TwoLayerViewController.h"

// A page of the settings' kind with nothing of its own: the two layers of
// its base and no title. Nothing in the application opens it.
class LogoutViewController : public TwoLayerViewController {
public:
    LogoutViewController() = default;
    ~LogoutViewController() override = default;

    void viewDidLoad() override;
};
