// Stand-in for the cloud sign-in page.
#pragma once

#include "ui/shell/TwoLayerViewController.h"

// Stands in for the cloud sign-in page until the account screens arrive: a
// titled page that logs that it was opened.
class SignInPageStandIn : public TwoLayerViewController {
public:
    void viewDidLoad() override;
    static int openedCount();
};
