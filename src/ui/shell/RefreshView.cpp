/*
 * Runs a pull-to-refresh header from the scroll events its owner forwards. A drag begun while idle
 * notes the time, scrolling swaps the hint and turns the arrow, and letting go beyond the
 * threshold calls the delegate. That callback does not itself enter the loading state:
 * startLoading and stopLoading do, and they have to be called around the reload.
 */
#include "ui/shell/RefreshView.h"

#include "platform/Clock.h"
#include "ui/kit/Fonts.h"

using namespace kit;

// A frame at y -50 that is 50 high ends where the list's content begins, so the header stays out
// of sight until the list is pulled down.
RefreshView::RefreshView() : View(QRectF(0, -kThreshold, 320, kThreshold)) {
    refreshArrowImageView = new ImageView(QRectF(50, 8, 15, 34), "pulldown_refresh_downarrow.png");
    addSubview(refreshArrowImageView);
    refreshStatusImageView = new ImageView(QRectF(135, 8, 73, 13), "pulldown_refresh_tips.png");
    addSubview(refreshStatusImageView);
    refreshLastUpdatedTimeLabel = new Label(QRectF(80, 26, 184, 24));
    refreshLastUpdatedTimeLabel->setTextAlignment(TextAlignment::Center);
    refreshLastUpdatedTimeLabel->setFont(Fonts::system(10));
    refreshLastUpdatedTimeLabel->setTextColor(QColor(180, 180, 180));
    addSubview(refreshLastUpdatedTimeLabel);
    refreshIndicator = new ActivityIndicator(ActivityIndicator::Style::Gray);
    refreshIndicator->setFrame(QRectF(52, 12, 25, 25));
    addSubview(refreshIndicator);
}

void RefreshView::setupWithOwner(ScrollView* scrollView, RefreshViewDelegate* d) {
    owner = scrollView;
    delegate = d;
    setFrame(QRectF(0, -kThreshold, 320, kThreshold));
    refreshIndicator->stopAnimating();
}

void RefreshView::startLoading() {
    if (isLoading) {
        return;
    }
    isLoading = true;
    refreshStatusImageView->setImageName("pulldown_refreshing.png");
    refreshArrowImageView->setHidden(true);
    refreshIndicator->startAnimating();
}

void RefreshView::stopLoading() {
    if (!isLoading) {
        return;
    }
    isLoading = false;
    refreshArrowImageView->setRotation(0);
    // The block copies the list pointer instead of capturing this, so it uses nothing of the
    // header when it runs. Without an owner the scroll reset is skipped.
    ScrollView* list = owner;
    View::animate(0.3, [list] {
        if (list) {
            list->setContentInset(QMarginsF());
            list->setContentOffset(QPointF(0, 0));
        }
    });
    // The time shown is the start of the last idle drag, where lastUpdateDate is set. If loading
    // was started before any drag, the label is blank.
    refreshLastUpdatedTimeLabel->setText(
        lastUpdateDate ? QString::fromUtf8("上次更新时间：%1")
                             .arg(lastUpdateDate->toString("yyyy-MM-dd HH:mm:ss"))
                       : QString());
    refreshStatusImageView->setImageName("pulldown_refresh_tips.png");
    refreshArrowImageView->setHidden(false);
    refreshIndicator->stopAnimating();
}

void RefreshView::scrollViewWillBeginDragging(ScrollView&) {
    if (!isLoading) {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       platform::wallNow().time_since_epoch())
                       .count();
        lastUpdateDate = QDateTime::fromMSecsSinceEpoch(now).toLocalTime();
    }
}

void RefreshView::scrollViewDidScroll(ScrollView& s) {
    double y = s.contentOffset().y();
    if (!isLoading) {
        // A negative offset means the list is pulled down. At -30 the tips picture shows with the
        // arrow unturned; at -60 the release picture shows with the arrow turned by 3.14, half a
        // turn in radians.
        if (y < 0) {
            View::animate(View::kDefaultDuration, [this, y] {
                bool beyond = y < -kThreshold;
                refreshStatusImageView->setImageName(beyond ? "pulldown_refresh_release.png"
                                                            : "pulldown_refresh_tips.png");
                refreshArrowImageView->setRotation(beyond ? 3.14 : 0);
            });
        }
        return;
    }
    // While loading, a top inset of 50 keeps the header in view near the top and is dropped once
    // the list scrolls into its content: offset -30 sets 50, offset 20 sets 0, and offset -80
    // leaves the inset as it was.
    if (y > 0) {
        s.setContentInset(QMarginsF());
    } else if (y >= -kThreshold) {
        s.setContentInset(QMarginsF(0, kThreshold, 0, 0));
    }
}

void RefreshView::scrollViewDidEndDragging(ScrollView& s, bool) {
    if (isLoading) {
        return;
    }
    s.setContentInset(QMarginsF());
    // The comparison is strict, as in scrollViewDidScroll, so the release hint and the callback
    // agree: exactly -50 does nothing, -51 calls the delegate.
    if (s.contentOffset().y() < -kThreshold && delegate) {
        delegate->refreshViewDidCallBack();
    }
}
