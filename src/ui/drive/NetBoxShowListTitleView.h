#pragma once

#include "platform/NotificationCenter.h"
#include "ui/kit/Controls.h"
#include "ui/shell/DrawingHelpers.h"

// Told when the account view hid itself.
class NetBoxShowListTitleViewDelegate {
public:
    virtual ~NetBoxShowListTitleViewDelegate() = default;
    virtual void titleViewDidHidden() = 0;
};

// The panel that drops over the cloud drive page: whose drive it is, and
// gauges of the used space and traffic against the account's quota. A tap
// anywhere hides it.
class NetBoxShowListTitleView : public kit::View {
public:
    // Width of a full gauge bar.
    static constexpr double kBarWidth = 220;

    explicit NetBoxShowListTitleView(const QRectF& frame);
    ~NetBoxShowListTitleView() override;

    void makeUI();
    void updatePondrelInfo();
    void clickTap();
    void setMDelegate(NetBoxShowListTitleViewDelegate* delegate) { mDelegate = delegate; }

    kit::Label* mTitleLabel = nullptr;
    kit::Label* mSpaceLabel = nullptr;
    ResizableImageView* mSpaceProgressView = nullptr;
    kit::Label* mFlowLabel = nullptr;
    ResizableImageView* mFlowProgressView = nullptr;
    NetBoxShowListTitleViewDelegate* mDelegate = nullptr;

private:
    std::vector<platform::NotificationCenter::Id> mObservers;
};
