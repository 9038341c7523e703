#pragma once

#include <QSizeF>
#include <QString>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"

// The base of the full screens: a 44-point title layer over a content
// layer, with one grey activity indicator over the middle of the content.
class TwoLayerViewController : public kit::ViewController {
public:
    TwoLayerViewController();

    // The window's height in points (568 or 480).
    static double screenHeight();
    static bool isTallScreen() { return screenHeight() == 568; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    void setTitleLayerTitle(const QString& title);
    virtual void addViewBackground();
    virtual void addTitleBackground();
    virtual void addContentViewBackground() {}
    void showActivity();
    void hideActivity();

    kit::View* titleLayerView = nullptr;
    kit::ImageView* titleLayerViewBkg = nullptr;
    kit::ImageView* contentLayerViewBkg = nullptr;
    kit::View* contentLayerView = nullptr;
    QSizeF titleLayerViewSize;
    QSizeF contentLayerViewSize;
    kit::Label* titleLayerTitleLabel = nullptr;
    QString titleLayerTitleText;
    kit::ActivityIndicator* mActivityIndicator = nullptr;
    bool isLoading = false;
};
