#pragma once

#include <QDateTime>

#include <optional>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

class RefreshViewDelegate {
public:
    virtual ~RefreshViewDelegate() = default;
    virtual void refreshViewDidCallBack() = 0;
};

// The header above a list that reloads it when pulled down beyond 50
// points and let go. Its owner forwards three scroll events to it.
class RefreshView : public kit::View {
public:
    static constexpr double kThreshold = 50;

    RefreshView();
    void setupWithOwner(kit::ScrollView* owner, RefreshViewDelegate* delegate);
    void startLoading();
    void stopLoading();
    void scrollViewWillBeginDragging(kit::ScrollView& scrollView);
    void scrollViewDidScroll(kit::ScrollView& scrollView);
    void scrollViewDidEndDragging(kit::ScrollView& scrollView, bool willDecelerate);

    kit::ImageView* refreshArrowImageView = nullptr;
    kit::ImageView* refreshStatusImageView = nullptr;
    kit::Label* refreshLastUpdatedTimeLabel = nullptr;
    kit::ActivityIndicator* refreshIndicator = nullptr;
    kit::ScrollView* owner = nullptr;
    RefreshViewDelegate* delegate = nullptr;
    bool isLoading = false;
    // Local wall time of the last drag begun while idle.
    std::optional<QDateTime> lastUpdateDate;
};
