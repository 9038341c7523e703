#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/View.h"

namespace kit {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
        (void)willDecelerate;
    }
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    // Zooming: the view that zooms (none: the scroll view does not zoom),
    // then the start of a pinch or of an animated zoom, each step, and the
    // end with the scale reached (after any bounce back into the limits).
    virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* view) { (void)view; }
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View* view, double scale) {
        (void)view;
        (void)scale;
    }
};

// Content larger than the view, moved by dragging: paging, bounce at the
// edges, deceleration and zooming run on the platform clock.
class ScrollView : public View {
public:
    explicit ScrollView(const QRectF& frame = {});
    ~ScrollView() override;

    // Subviews go into the scrolled content.
    void addSubview(View* child) override;
    View* contentView() const { return mContent; }

    QSizeF contentSize() const { return mContentSize; }
    void setContentSize(const QSizeF& size);
    QPointF contentOffset() const { return mOffset; }
    void setContentOffset(const QPointF& offset, bool animated = false);
    QMarginsF contentInset() const { return mInset; }
    void setContentInset(const QMarginsF& inset);
    bool isPagingEnabled() const { return mPaging; }
    void setPagingEnabled(bool on) { mPaging = on; }
    bool bounces() const { return mBounces; }
    void setBounces(bool on) { mBounces = on; }
    void setShowsIndicators(bool on) { mShowsVertical = mShowsHorizontal = on; }
    bool showsVerticalScrollIndicator() const { return mShowsVertical; }
    void setShowsVerticalScrollIndicator(bool on) { mShowsVertical = on; }
    bool showsHorizontalScrollIndicator() const { return mShowsHorizontal; }
    void setShowsHorizontalScrollIndicator(bool on) { mShowsHorizontal = on; }
    void setScrollEnabled(bool on) { mScrollEnabled = on; }
    bool isScrollEnabled() const { return mScrollEnabled; }
    bool isDragging() const { return mDragging; }
    bool isDecelerating() const { return mDecelerating; }
    void setDelegate(ScrollViewDelegate* delegate) { mDelegate = delegate; }
    ScrollViewDelegate* delegate() const { return mDelegate; }

    // Fraction of the speed a flung scroll view keeps per millisecond.
    static constexpr double kDecelerationRateNormal = 0.998;
    static constexpr double kDecelerationRateFast = 0.99;
    static constexpr double kDecelerationRate = kDecelerationRateNormal;
    double decelerationRate() const { return mDecelerationRate; }
    void setDecelerationRate(double rate) { mDecelerationRate = std::clamp(rate, 0.5, 0.9999); }

    // Zooming: the delegate's view for zooming is scaled about the pinch
    // (two touches, or Ctrl+wheel with a mouse) between the limits; the
    // content size follows the zoomed view's frame.
    double zoomScale() const { return mZoomScale; }
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return mMinimumZoom; }
    void setMinimumZoomScale(double scale) { mMinimumZoom = scale; }
    double maximumZoomScale() const { return mMaximumZoom; }
    void setMaximumZoomScale(double scale) { mMaximumZoom = scale; }
    // A pinch may go past the limits and springs back when it ends;
    // without this it stops at them.
    bool bouncesZoom() const { return mBouncesZoom; }
    void setBouncesZoom(bool on) { mBouncesZoom = on; }
    // Zooms so that the rectangle (in the zoomed view's own coordinates)
    // fills the view as far as the limits allow, centred.
    void zoomToRect(const QRectF& rect, bool animated);
    bool isZooming() const { return mZooming; }
    bool isZoomBouncing() const { return mZoomBouncing; }
    PinchGestureRecognizer* pinchGestureRecognizer() const { return mPinch.get(); }
    PanGestureRecognizer* panGestureRecognizer() const { return mPan.get(); }
    // How much one wheel step (a notch) with Ctrl zooms.
    static constexpr double kWheelZoomStep = 1.25;

    QPointF minimumOffset() const;
    QPointF maximumOffset() const;
    // How long settling animations take.
    static constexpr double kSettleSeconds = 0.3;
    // How long animated zooms take.
    static constexpr double kZoomSeconds = 0.3;

    void layoutSubviews() override;
    void draw(QPainter& painter) override;

protected:
    virtual void didScroll() {}
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    void onPan(PanGestureRecognizer& pan);
    void onPinch(PinchGestureRecognizer& pinch);
    void animateTo(const QPointF& target, double seconds, bool decelerating);
    // Runs a step function on the clock until it says it is done.
    void run(std::function<bool(double ms)> step, std::function<void()> done);
    void stopAnimation();
    QPointF clampOffset(const QPointF& offset) const;
    QPointF clampOffsetFor(const QSizeF& contentSize, const QPointF& offset) const;
    void applyOffset(const QPointF& offset);
    View* zoomView();
    // Scales the zoomed view and moves the content so that the point of the
    // zoomed view at `anchor` (its own coordinates) shows at `at` (this
    // view's coordinates).
    void applyZoom(double scale, const QPointF& anchor, const QPointF& at);
    void applyZoomAt(double scale, const QPointF& offset);
    void animateZoom(double scale, const QPointF& offset, bool tellBegin);
    double clampScale(double scale) const;
    bool panShouldBegin(PanGestureRecognizer& pan);

    View* mContent = nullptr;
    QSizeF mContentSize;
    QPointF mOffset;
    QMarginsF mInset;
    bool mPaging = false;
    bool mBounces = true;
    bool mShowsVertical = true;
    bool mShowsHorizontal = true;
    bool mScrollEnabled = true;
    bool mDragging = false;
    bool mDecelerating = false;
    double mDecelerationRate = kDecelerationRateNormal;
    QPointF mDragStartOffset;
    ScrollViewDelegate* mDelegate = nullptr;
    Timer mTimer;
    platform::Clock::time_point mAnimStart;
    std::shared_ptr<std::function<bool(double)>> mStep;
    std::shared_ptr<std::function<void()>> mDone;
    std::shared_ptr<PanGestureRecognizer> mPan;
    std::shared_ptr<PinchGestureRecognizer> mPinch;
    double mZoomScale = 1;
    double mMinimumZoom = 1;
    double mMaximumZoom = 1;
    bool mBouncesZoom = true;
    bool mZooming = false;
    bool mZoomBouncing = false;
    double mPinchStartScale = 1;
    QPointF mPinchAnchor;
};

struct IndexPath {
    int section = 0;
    int row = 0;
    bool operator==(const IndexPath&) const = default;
    auto operator<=>(const IndexPath&) const = default;
};

class TableView;

// How a row looks while it is pressed or selected.
enum class SelectionStyle { None, Blue, Gray };

// One row; tables keep cells that leave the screen for reuse.
class TableViewCell : public View {
public:
    // How long a row's highlight takes to fade when it is deselected with
    // animation.
    static constexpr double kDeselectDuration = 0.25;

    explicit TableViewCell(const std::string& reuseIdentifier);
    const std::string& reuseIdentifier() const { return mReuseIdentifier; }
    View* contentView() const { return mContentView; }
    class Label* textLabel();
    bool isEditing() const { return mEditing; }
    virtual void setEditing(bool editing, bool animated);

    // Pressed (highlighted) and selected rows show the selected background
    // under their content, unless their style is None. Without a view of
    // their own, Blue shows a blue gradient and Gray a light grey.
    SelectionStyle selectionStyle() const { return mSelectionStyle; }
    void setSelectionStyle(SelectionStyle style);
    void setSelectedBackgroundView(View* view);
    View* selectedBackgroundView() const { return mSelectedBackground; }
    // Whether the selected background shows now.
    bool showsSelection() const;
    bool isHighlighted() const { return mHighlighted; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isSelected() const { return mSelected; }
    virtual void setSelected(bool selected, bool animated = false);
    virtual void prepareForReuse() {}
    void layoutSubviews() override;

private:
    void updateSelection(bool animated);
    std::string mReuseIdentifier;
    View* mContentView = nullptr;
    class Label* mTextLabel = nullptr;
    View* mSelectedBackground = nullptr;
    bool mOwnBackground = false;
    SelectionStyle mSelectionStyle = SelectionStyle::Blue;
    bool mEditing = false;
    bool mSelected = false;
    bool mHighlighted = false;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView&) { return 1; }
    virtual int numberOfRows(TableView&, int section) = 0;
    virtual TableViewCell* cellForRow(TableView&, const IndexPath&) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual double heightForRow(TableView&, const IndexPath&) { return 44; }
    virtual double heightForHeader(TableView&, int section) {
        (void)section;
        return 0;
    }
    virtual View* viewForHeader(TableView&, int section) {
        (void)section;
        return nullptr;
    }
    virtual void didSelectRow(TableView&, const IndexPath&) {}
};

// Sections of rows with headers, made of reusable cells, and an edit mode.
class TableView : public ScrollView, public ScrollViewDelegate {
public:
    explicit TableView(const QRectF& frame = {});
    ~TableView() override;

    void setDataSource(TableViewDataSource* source) { mSource = source; }
    void setTableDelegate(TableViewDelegate* delegate) { mTableDelegate = delegate; }
    // Forwarded scroll events for the table's owner.
    void setScrollDelegate(ScrollViewDelegate* delegate) { mScrollDelegate = delegate; }
    void reloadData();
    TableViewCell* dequeueReusableCell(const std::string& identifier);
    TableViewCell* cellForRow(const IndexPath& path) const;
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForRowAt(const QPointF& contentPoint) const;
    QRectF rectForRow(const IndexPath& path) const;
    int numberOfRows(int section) const;
    bool isEditing() const { return mEditing; }
    void setEditing(bool editing, bool animated);
    // The selected row: a tap selects its row before the delegate hears of
    // it; reloading forgets the selection.
    std::optional<IndexPath> indexPathForSelectedRow() const { return mSelectedPath; }
    void selectRow(const IndexPath& path, bool animated);
    void deselectRow(const IndexPath& path, bool animated);

    void scrollViewDidScroll(ScrollView&) override;
    void scrollViewWillBeginDragging(ScrollView& s) override;
    void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override;
    void scrollViewDidEndDecelerating(ScrollView& s) override;

private:
    class RowPress;
    void layoutVisible();
    void onTap(GestureRecognizer& tap);
    // Whether the tap is one a button in a row acts on by itself.
    bool tapTakenByRowButton(const GestureRecognizer& tap) const;
    // The row under a touch shows its highlight until the touch ends or
    // turns into a scroll.
    void pressRow(const QPointF& scene);
    void releasePress();

    TableViewDataSource* mSource = nullptr;
    TableViewDelegate* mTableDelegate = nullptr;
    ScrollViewDelegate* mScrollDelegate = nullptr;
    struct Row {
        IndexPath path;
        QRectF rect;
    };
    std::vector<Row> mRows;
    std::vector<std::pair<int, QRectF>> mHeaders;
    std::map<IndexPath, TableViewCell*> mVisible;
    std::map<int, View*> mHeaderViews;
    std::multimap<std::string, TableViewCell*> mPool;
    bool mEditing = false;
    std::optional<IndexPath> mSelectedPath;
    std::optional<IndexPath> mPressedPath;
};

}  // namespace kit
