/*
 * Builds a screen as a root view holding a title layer on top and a content layer below it. The
 * layer sizes are chosen in the constructor, loadView makes the root, and viewDidLoad fills it,
 * calling the virtual background methods at the points where their layers exist. The title text is
 * stored apart from its label, so it can be set before the views are loaded. The activity
 * indicator is made on demand and destroyed when hidden.
 */
#include "ui/shell/TwoLayerViewController.h"

#include "platform/Settings.h"
#include "ui/kit/Fonts.h"

using namespace kit;

// The live window decides; the configured height serves only while there is no main window.
double TwoLayerViewController::screenHeight() {
    if (auto* w = Window::main()) {
        return w->size().height();
    }
    return platform::settings()->ui.screenHeight;
}

TwoLayerViewController::TwoLayerViewController() {
    titleLayerViewSize = QSizeF(320, 44);
    // With the 44-point title these add up to the root heights in loadView: 44 + 504 = 548 and 44
    // + 416 = 460. Only a height of exactly 568 counts as tall.
    contentLayerViewSize = isTallScreen() ? QSizeF(320, 504) : QSizeF(320, 416);
}

void TwoLayerViewController::loadView() {
    auto* root = new View(QRectF(0, 0, 320, isTallScreen() ? 548 : 460));
    root->setAutoresizesSubviews(true);
    setView(root);
}

void TwoLayerViewController::viewDidLoad() {
    addViewBackground();
    titleLayerView = new View(QRectF(QPointF(0, 0), titleLayerViewSize));
    view()->addSubview(titleLayerView);
    titleLayerView->setClipsToBounds(true);
    titleLayerView->setAutoresizingMask(FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin);
    // Called once the title layer exists, for it reads its bounds, and before the label is added,
    // so that the picture lies beneath the text.
    addTitleBackground();

    titleLayerTitleLabel = new Label(QRectF(0, 0, 175, 24));
    titleLayerTitleLabel->setCenter(
        QPointF(titleLayerViewSize.width() / 2, titleLayerViewSize.height() / 2));
    titleLayerTitleLabel->setLineBreakMode(LineBreak::TruncateMiddle);
    titleLayerTitleLabel->setFont(Fonts::system(18));
    titleLayerTitleLabel->setTextAlignment(TextAlignment::Center);
    titleLayerView->addSubview(titleLayerTitleLabel);

    contentLayerView =
        new View(QRectF(QPointF(0, titleLayerViewSize.height()), contentLayerViewSize));
    view()->addSubview(contentLayerView);
    contentLayerView->setAutoresizesSubviews(true);
    contentLayerView->setAutoresizingMask(FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin |
                                          FlexibleHeight | FlexibleBottomMargin);
    addContentViewBackground();

    // Applies a title given before loading, when there was no label to take it.
    titleLayerTitleLabel->setText(titleLayerTitleText);
    titleLayerTitleLabel->setTextColor(QColor(79, 79, 79));
}

void TwoLayerViewController::viewDidUnload() {
    titleLayerTitleLabel = nullptr;
    titleLayerView = nullptr;
    contentLayerView = nullptr;
    // The stored title goes too, so it must be set again after a reload.
    titleLayerTitleText.clear();
    contentLayerViewBkg = nullptr;
    titleLayerViewBkg = nullptr;
    mActivityIndicator = nullptr;
    isLoading = false;
}

void TwoLayerViewController::setTitleLayerTitle(const QString& title) {
    if (titleLayerTitleLabel) {
        titleLayerTitleLabel->setText(title);
    }
    titleLayerTitleText = title;
}

void TwoLayerViewController::addViewBackground() {
    view()->setBackgroundPattern("layer_bg.png");
}

void TwoLayerViewController::addTitleBackground() {
    titleLayerViewBkg = new ImageView(titleLayerView->bounds(), "layer_title.png");
    titleLayerViewBkg->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    titleLayerView->addSubview(titleLayerViewBkg);
}

void TwoLayerViewController::showActivity() {
    // A repeated call reuses the indicator that is already there.
    if (!mActivityIndicator) {
        mActivityIndicator = new ActivityIndicator(ActivityIndicator::Style::Gray);
        // The indicator is added to the root view, not the content layer, so the title's height is
        // added: on a tall screen the centre is (160, 296), from 504 / 2 + 44.
        mActivityIndicator->setCenter(
            QPointF(contentLayerViewSize.width() / 2,
                    contentLayerViewSize.height() / 2 + titleLayerViewSize.height()));
    }
    isLoading = true;
    view()->addSubview(mActivityIndicator);
    mActivityIndicator->startAnimating();
}

void TwoLayerViewController::hideActivity() {
    if (mActivityIndicator && mActivityIndicator->isAnimating()) {
        mActivityIndicator->stopAnimating();
        delete mActivityIndicator;
        // Cleared so that the next showActivity() makes a new indicator and does not touch the
        // deleted one.
        mActivityIndicator = nullptr;
        isLoading = false;
    }
}
