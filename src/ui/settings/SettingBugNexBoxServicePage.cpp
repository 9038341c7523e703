/*
 * Shows the terms of the purchase as fixed labels and starts it from the button in the title
 * layer. A press hands the product identifier to a payment controller and leaves the page without
 * waiting, so the store's answer goes to the process's payment observer and not to this page.
 */
#include "ui/settings/SettingBugNexBoxServicePage.h"

#include "ui/kit/Fonts.h"
#include "ui/settings/PaymentViewController.h"
#include "ui/settings/SettingsLook.h"

void SettingBugNexBoxServicePage::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("购买流量"));
    settings_look::styleTitle(*this);
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { backbtnPress(); });
    mFinishButton =
        settings_look::addSaveButton(*this, QRectF(270, 3, 38, 38), [this] { finishbtnPress(); });
    initContentView();
}

void SettingBugNexBoxServicePage::initContentView() {
    struct Line {
        double x, y, width;
        const char* text;
    };
    // The lines stand 50 apart, from 34 to 284, and each label is 40 high, which leaves a gap of
    // 10.
    static constexpr Line kLines[] = {
        {40, 34, 240, "商品名称：TavrelZandrovek流量"},
        {110, 84, 200, "月流量100G"},
        {40, 134, 240, "商品描述：价格12月"},
        {110, 184, 200, "此流量适用于所有Zandrovek客户端"},
        {40, 234, 240, "付款金额：12元"},
        {110, 284, 200, "需要用户二次确认购买"},
    };
    for (const auto& line : kLines) {
        auto* label =
            new kit::Label(QRectF(line.x, line.y, line.width, 40), QString::fromUtf8(line.text));
        label->setFont(kit::Fonts::system(14));
        // A line longer than its label (our product's name is longer than
        // the label was drawn for) shrinks a little rather than being cut.
        label->setAdjustsFontSizeToFitWidth(true, 12);
        label->setTextColor(Qt::black);
        contentLayerView->addSubview(label);
        mLabels.push_back(label);
    }
}

void SettingBugNexBoxServicePage::backbtnPress() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void SettingBugNexBoxServicePage::finishbtnPress() {
    // The payment controller keeps itself alive through its store request.
    auto payment = std::make_shared<PaymentViewController>();
    // When the device takes no payments, this returns without a request and the controller ends
    // with this method. The page closes either way.
    payment->setPayment(kProductIdentifier);
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
