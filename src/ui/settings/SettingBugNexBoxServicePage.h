#pragma once

#include <vector>

#include "ui/shell/TwoLayerViewController.h"

// "购买流量": what the purchase of cloud traffic and space holds, and the
// button that starts it in the store.
class SettingBugNexBoxServicePage : public TwoLayerViewController {
public:
    // The one product the application knows.
    static constexpr const char* kProductIdentifier = "test_tavrel_zandrovek_1_1";

    void viewDidLoad() override;
    void initContentView();
    void backbtnPress();
    // Starts the purchase and leaves the page.
    void finishbtnPress();

    kit::Button* mBackButton = nullptr;
    kit::Button* mFinishButton = nullptr;
    std::vector<kit::Label*> mLabels;
};
