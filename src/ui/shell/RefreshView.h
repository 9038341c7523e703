#pragma once

#include <QDateTime>

#include <optional>
#include <utility>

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

// An owner screen's list: a clear table of that frame in the parent, with
// the screen as its data source and its table and scroll delegate, and a
// new header set up with the table and the screen and added to the table.
template <class Screen>
std::pair<kit::TableView*, RefreshView*> addRefreshingTable(kit::View* parent, const QRectF& frame,
                                                            Screen* screen) {
    auto* table = new kit::TableView(frame);
    table->setBackgroundColor(Qt::transparent);
    table->setDataSource(screen);
    table->setTableDelegate(screen);
    table->setScrollDelegate(screen);
    parent->addSubview(table);
    auto* header = new RefreshView();
    header->setupWithOwner(table, screen);
    table->addSubview(header);
    return {table, header};
}
