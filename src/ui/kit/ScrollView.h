#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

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
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

// Content larger than the view, moved by dragging: paging, bounce at the
// edges and deceleration run on the platform clock.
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
    void setShowsIndicators(bool on) { mShowsIndicators = on; }
    void setScrollEnabled(bool on) { mScrollEnabled = on; }
    bool isDragging() const { return mDragging; }
    bool isDecelerating() const { return mDecelerating; }
    void setDelegate(ScrollViewDelegate* delegate) { mDelegate = delegate; }

    QPointF minimumOffset() const;
    QPointF maximumOffset() const;
    // How long settling animations take.
    static constexpr double kSettleSeconds = 0.3;
    // Fraction of the speed kept per millisecond while decelerating.
    static constexpr double kDecelerationRate = 0.998;

    void layoutSubviews() override;
    void draw(QPainter& painter) override;

protected:
    virtual void didScroll() {}

private:
    void onPan(PanGestureRecognizer& pan);
    void animateTo(const QPointF& target, double seconds, bool decelerating);
    void stopAnimation();
    QPointF clampOffset(const QPointF& offset) const;
    void applyOffset(const QPointF& offset);

    View* mContent = nullptr;
    QSizeF mContentSize;
    QPointF mOffset;
    QMarginsF mInset;
    bool mPaging = false;
    bool mBounces = true;
    bool mShowsIndicators = true;
    bool mScrollEnabled = true;
    bool mDragging = false;
    bool mDecelerating = false;
    QPointF mDragStartOffset;
    ScrollViewDelegate* mDelegate = nullptr;
    Timer mTimer;
    platform::Clock::time_point mAnimStart;
    QPointF mAnimFrom, mAnimTo;
    double mAnimSeconds = 0;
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
