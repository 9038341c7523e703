#include "ui/kit/ScrollView.h"

#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"

namespace kit {

ScrollView::ScrollView(const QRectF& frame) : View(frame) {
    setClipsToBounds(true);
    mContent = new View(QRectF(0, 0, frame.width(), frame.height()));
    View::addSubview(mContent);
    auto pan = std::make_shared<PanGestureRecognizer>(
        [this](GestureRecognizer& g) { onPan(static_cast<PanGestureRecognizer&>(g)); });
    addGestureRecognizer(pan);
}

ScrollView::~ScrollView() = default;

void ScrollView::addSubview(View* child) {
    mContent->addSubview(child);
}

void ScrollView::setContentSize(const QSizeF& size) {
    mContentSize = size;
    mContent->setFrame(QRectF(-mOffset, QSizeF(std::max(size.width(), frame().width()),
                                               std::max(size.height(), frame().height()))));
}

QPointF ScrollView::minimumOffset() const {
    return {-mInset.left(), -mInset.top()};
}

QPointF ScrollView::maximumOffset() const {
    QPointF min = minimumOffset();
    return {std::max(min.x(), mContentSize.width() + mInset.right() - frame().width()),
            std::max(min.y(), mContentSize.height() + mInset.bottom() - frame().height())};
}

QPointF ScrollView::clampOffset(const QPointF& o) const {
    QPointF min = minimumOffset();
    QPointF max = maximumOffset();
    return {std::clamp(o.x(), min.x(), max.x()), std::clamp(o.y(), min.y(), max.y())};
}

void ScrollView::setContentInset(const QMarginsF& inset) {
    mInset = inset;
}

void ScrollView::applyOffset(const QPointF& offset) {
    mOffset = offset;
    mContent->setFrame(QRectF(-offset, mContent->frame().size()));
    update();
    didScroll();
    if (mDelegate) {
        mDelegate->scrollViewDidScroll(*this);
    }
}

void ScrollView::setContentOffset(const QPointF& offset, bool animated) {
    stopAnimation();
    if (animated) {
        animateTo(offset, kSettleSeconds, false);
    } else {
        applyOffset(offset);
    }
}

void ScrollView::stopAnimation() {
    mTimer.invalidate();
    mDecelerating = false;
}

void ScrollView::animateTo(const QPointF& target, double seconds, bool decelerating) {
    mAnimStart = platform::now();
    mAnimFrom = mOffset;
    mAnimTo = target;
    mAnimSeconds = seconds;
    mDecelerating = decelerating;
    mTimer.start(std::chrono::milliseconds(8), true, [this] {
        double t = std::chrono::duration<double>(platform::now() - mAnimStart).count() /
                   std::max(mAnimSeconds, 1e-6);
        t = std::min(t, 1.0);
        double eased = 1 - (1 - t) * (1 - t) * (1 - t);  // ease out
        applyOffset(mAnimFrom + (mAnimTo - mAnimFrom) * eased);
        if (t >= 1) {
            bool wasDecelerating = mDecelerating;
            stopAnimation();
            if (mDelegate) {
                if (wasDecelerating) {
                    mDelegate->scrollViewDidEndDecelerating(*this);
                } else {
                    mDelegate->scrollViewDidEndScrollingAnimation(*this);
                }
            }
        }
    });
}

void ScrollView::onPan(PanGestureRecognizer& pan) {
    if (!mScrollEnabled) {
        return;
    }
    using State = GestureRecognizer::State;
    if (pan.state() == State::Began) {
        stopAnimation();
        mDragging = true;
        mDragStartOffset = mOffset;
        if (mDelegate) {
            mDelegate->scrollViewWillBeginDragging(*this);
        }
    }
    if (pan.state() == State::Began || pan.state() == State::Changed) {
        QPointF wanted = mDragStartOffset - pan.translation();
        if (mContentSize.width() <= frame().width() && !mPaging) {
            wanted.setX(mOffset.x());
        }
        QPointF clamped = clampOffset(wanted);
        // Beyond the edges the content follows at half the finger's pace.
        QPointF over = wanted - clamped;
        applyOffset(mBounces ? clamped + over / 2 : clamped);
        return;
    }
    if (pan.state() != State::Ended) {
        return;
    }
    mDragging = false;
    QPointF v = pan.velocity();
    QPointF target;
    bool settle = true;
    if (mPaging) {
        double w = frame().width();
        double h = frame().height();
        double page = mDragStartOffset.x() / w;
        double next = std::round(mOffset.x() / w);
        if (std::abs(v.x()) > 300) {
            next = v.x() < 0 ? std::floor(page) + 1 : std::ceil(page) - 1;
        }
        double pageY = std::round(mOffset.y() / h);
        target =
            clampOffset(QPointF(next * w, mContentSize.height() > h ? pageY * h : mOffset.y()));
    } else {
        // Exponential deceleration: the run is the speed over (1 - rate) per ms.
        QPointF free = mOffset - v / (1000.0 * (1 - kDecelerationRate));
        target = clampOffset(free);
        settle = target != free;
    }
    bool moves = QLineF(target, mOffset).length() > 0.5;
    if (mDelegate) {
        mDelegate->scrollViewDidEndDragging(*this, moves);
    }
    if (moves) {
        animateTo(target, settle ? kSettleSeconds : 0.6, true);
    }
}

void ScrollView::layoutSubviews() {
    setContentSize(mContentSize);
}

void ScrollView::draw(QPainter& painter) {
    if (!mShowsIndicators || !(mDragging || mDecelerating)) {
        return;
    }
    double h = frame().height();
    if (mContentSize.height() > h) {
        double len = std::max(20.0, h * h / mContentSize.height());
        double y = (h - len) * std::clamp(mOffset.y() / (mContentSize.height() - h), 0.0, 1.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.drawRoundedRect(QRectF(frame().width() - 5, y, 3, len), 1.5, 1.5);
    }
}

TableViewCell::TableViewCell(const std::string& reuseIdentifier)
    : View(QRectF(0, 0, 320, 44)), mReuseIdentifier(reuseIdentifier) {
    setBackgroundColor(Qt::white);
    mContentView = new View(bounds());
    mContentView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mContentView->setUserInteractionEnabled(false);
    addSubview(mContentView);
}

Label* TableViewCell::textLabel() {
    if (!mTextLabel) {
        mTextLabel = new Label(QRectF(15, 0, frame().width() - 30, frame().height()));
        mTextLabel->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        mContentView->addSubview(mTextLabel);
    }
    return mTextLabel;
}

void TableViewCell::setEditing(bool editing, bool animated) {
    (void)animated;
    mEditing = editing;
}

namespace {

// The selected background of a row that has none of its own.
class SelectionFill : public View {
public:
    explicit SelectionFill(SelectionStyle style) : mStyle(style) {
        setUserInteractionEnabled(false);
    }
    void draw(QPainter& painter) override {
        QRectF r = bounds();
        if (mStyle == SelectionStyle::Gray) {
            painter.fillRect(r, QColor(217, 217, 217));
            return;
        }
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, QColor(5, 140, 245));
        gradient.setColorAt(1, QColor(1, 93, 230));
        painter.fillRect(r, gradient);
    }
    SelectionStyle style() const { return mStyle; }

private:
    SelectionStyle mStyle;
};

}  // namespace

void TableViewCell::setSelectionStyle(SelectionStyle style) {
    if (style == mSelectionStyle) {
        return;
    }
    mSelectionStyle = style;
    if (mOwnBackground && mSelectedBackground) {
        // The default fill follows the style.
        delete mSelectedBackground;
        mSelectedBackground = nullptr;
        mOwnBackground = false;
    }
    updateSelection(false);
}

void TableViewCell::setSelectedBackgroundView(View* view) {
    if (view == mSelectedBackground) {
        return;
    }
    delete mSelectedBackground;
    mSelectedBackground = view;
    mOwnBackground = false;
    if (view) {
        view->setUserInteractionEnabled(false);
        view->setHidden(true);
        insertSubviewBelow(view, mContentView);
    }
    updateSelection(false);
}

bool TableViewCell::showsSelection() const {
    return mSelectionStyle != SelectionStyle::None && mSelectedBackground &&
           !mSelectedBackground->isHidden() && mSelectedBackground->alpha() > 0;
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    mHighlighted = highlighted;
    updateSelection(animated);
}

void TableViewCell::setSelected(bool selected, bool animated) {
    mSelected = selected;
    updateSelection(animated);
}

void TableViewCell::updateSelection(bool animated) {
    const bool show = (mHighlighted || mSelected) && mSelectionStyle != SelectionStyle::None;
    if (show && !mSelectedBackground) {
        mSelectedBackground = new SelectionFill(mSelectionStyle);
        mOwnBackground = true;
        insertSubviewBelow(mSelectedBackground, mContentView);
    }
    View* background = mSelectedBackground;
    if (!background) {
        return;
    }
    if (show) {
        background->setFrame(bounds());
        background->setHidden(false);
        background->setAlpha(1);
        return;
    }
    if (background->isHidden()) {
        return;
    }
    if (!animated) {
        background->setHidden(true);
        return;
    }
    QPointer<View> fading(background);
    QPointer<TableViewCell> self(this);
    View::animate(
        kDeselectDuration, [fading] { fading->setAlpha(0); },
        [fading, self](bool) {
            // Pressed or selected again meanwhile: it stays.
            if (fading && self && !(self->mHighlighted || self->mSelected)) {
                fading->setHidden(true);
                fading->setAlpha(1);
            }
        });
}

void TableViewCell::layoutSubviews() {
    mContentView->setFrame(bounds());
    if (mSelectedBackground) {
        mSelectedBackground->setFrame(bounds());
    }
}

// Follows a touch on the table without ever taking it: the row under it
// is highlighted until the touch ends, moves away or becomes a scroll.
class TableView::RowPress : public GestureRecognizer {
public:
    RowPress() : GestureRecognizer(nullptr) {}
    void touchBegan(const QPointF& scene) override {
        mStart = mNow = scene;
        if (auto* t = table()) {
            t->pressRow(scene);
        }
    }
    void touchMoved(const QPointF& scene) override {
        mNow = scene;
        if (QLineF(mStart, mNow).length() > TapGestureRecognizer::kSlop) {
            release();
        }
    }
    void touchEnded(const QPointF&) override { release(); }
    void reset() override {
        GestureRecognizer::reset();
        release();
    }

private:
    // None once the table is gone (a tap may close its screen).
    TableView* table() const { return static_cast<TableView*>(view()); }
    void release() {
        if (auto* t = table()) {
            t->releasePress();
        }
    }
};

TableView::TableView(const QRectF& frame) : ScrollView(frame) {
    setBackgroundColor(Qt::white);
    setDelegate(this);
    auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { onTap(g); });
    addGestureRecognizer(tap);
    addGestureRecognizer(std::make_shared<RowPress>());
}

TableView::~TableView() {
    for (auto& [id, cell] : mPool) {
        delete cell;
    }
}

int TableView::numberOfRows(int section) const {
    int n = 0;
    for (const auto& r : mRows) {
        n += r.path.section == section;
    }
    return n;
}

void TableView::reloadData() {
    for (auto& [path, cell] : mVisible) {
        cell->removeFromSuperview();
        mPool.emplace(cell->reuseIdentifier(), cell);
    }
    mVisible.clear();
    mSelectedPath.reset();
    mPressedPath.reset();
    for (auto& [s, v] : mHeaderViews) {
        delete v;
    }
    mHeaderViews.clear();
    mRows.clear();
    mHeaders.clear();
    if (!mSource) {
        setContentSize(QSizeF(frame().width(), 0));
        return;
    }
    double y = 0;
    int sections = mSource->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) {
        double hh = mTableDelegate ? mTableDelegate->heightForHeader(*this, s) : 0;
        if (hh > 0) {
            mHeaders.push_back({s, QRectF(0, y, frame().width(), hh)});
            y += hh;
        }
        int rows = mSource->numberOfRows(*this, s);
        for (int r = 0; r < rows; ++r) {
            double h = mTableDelegate ? mTableDelegate->heightForRow(*this, {s, r}) : 44;
            mRows.push_back({{s, r}, QRectF(0, y, frame().width(), h)});
            y += h;
        }
    }
    setContentSize(QSizeF(frame().width(), y));
    setContentOffset(
        QPointF(contentOffset().x(),
                std::clamp(contentOffset().y(), minimumOffset().y(), maximumOffset().y())));
    layoutVisible();
}

TableViewCell* TableView::dequeueReusableCell(const std::string& identifier) {
    auto found = mPool.find(identifier);
    if (found == mPool.end()) {
        return nullptr;
    }
    TableViewCell* cell = found->second;
    mPool.erase(found);
    cell->prepareForReuse();
    return cell;
}

void TableView::layoutVisible() {
    QRectF seen(contentOffset(), frame().size());
    std::map<IndexPath, TableViewCell*> keep;
    for (auto& [path, cell] : mVisible) {
        QRectF r = rectForRow(path);
        if (r.intersects(seen)) {
            keep[path] = cell;
        } else {
            cell->removeFromSuperview();
            mPool.emplace(cell->reuseIdentifier(), cell);
        }
    }
    mVisible = std::move(keep);
    for (const auto& row : mRows) {
        if (!row.rect.intersects(seen) || mVisible.count(row.path)) {
            continue;
        }
        TableViewCell* cell = mSource->cellForRow(*this, row.path);
        if (!cell) {
            continue;
        }
        cell->setFrame(row.rect);
        if (cell->isEditing() != mEditing) {
            cell->setEditing(mEditing, false);
        }
        // A reused cell keeps nothing of the row it showed before.
        cell->setHighlighted(mPressedPath == row.path, false);
        cell->setSelected(mSelectedPath == row.path, false);
        addSubview(cell);
        mVisible[row.path] = cell;
    }
    for (const auto& [section, rect] : mHeaders) {
        bool shown = rect.intersects(seen);
        auto found = mHeaderViews.find(section);
        if (shown && found == mHeaderViews.end() && mTableDelegate) {
            if (View* header = mTableDelegate->viewForHeader(*this, section)) {
                header->setFrame(rect);
                addSubview(header);
                mHeaderViews[section] = header;
            }
        }
    }
}

TableViewCell* TableView::cellForRow(const IndexPath& path) const {
    auto found = mVisible.find(path);
    return found == mVisible.end() ? nullptr : found->second;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> out;
    for (auto& [p, c] : mVisible) {
        out.push_back(c);
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [p, c] : mVisible) {
        out.push_back(p);
    }
    return out;
}

QRectF TableView::rectForRow(const IndexPath& path) const {
    for (const auto& r : mRows) {
        if (r.path == path) {
            return r.rect;
        }
    }
    return {};
}

std::optional<IndexPath> TableView::indexPathForRowAt(const QPointF& p) const {
    for (const auto& r : mRows) {
        if (r.rect.contains(p)) {
            return r.path;
        }
    }
    return std::nullopt;
}

void TableView::setEditing(bool editing, bool animated) {
    mEditing = editing;
    for (auto& [p, cell] : mVisible) {
        cell->setEditing(editing, animated);
    }
}

void TableView::onTap(GestureRecognizer& tap) {
    auto path = indexPathForRowAt(tap.locationInView(contentView()));
    if (!path) {
        return;
    }
    releasePress();
    if (!mEditing) {
        selectRow(*path, false);
    }
    if (mTableDelegate) {
        mTableDelegate->didSelectRow(*this, *path);
    }
}

void TableView::selectRow(const IndexPath& path, bool animated) {
    if (mSelectedPath && *mSelectedPath != path) {
        deselectRow(*mSelectedPath, false);
    }
    mSelectedPath = path;
    if (auto* cell = cellForRow(path)) {
        cell->setSelected(true, animated);
    }
}

void TableView::deselectRow(const IndexPath& path, bool animated) {
    if (mSelectedPath == path) {
        mSelectedPath.reset();
    }
    if (auto* cell = cellForRow(path)) {
        cell->setSelected(false, animated);
    }
}

void TableView::pressRow(const QPointF& scene) {
    releasePress();
    if (mEditing) {
        return;
    }
    auto path = indexPathForRowAt(contentView()->mapFromScene(scene));
    if (!path) {
        return;
    }
    mPressedPath = path;
    if (auto* cell = cellForRow(*path)) {
        cell->setHighlighted(true);
    }
}

void TableView::releasePress() {
    if (!mPressedPath) {
        return;
    }
    IndexPath path = *mPressedPath;
    mPressedPath.reset();
    if (auto* cell = cellForRow(path)) {
        cell->setHighlighted(false);
    }
}

void TableView::scrollViewDidScroll(ScrollView& s) {
    layoutVisible();
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidScroll(s);
    }
}

void TableView::scrollViewWillBeginDragging(ScrollView& s) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewWillBeginDragging(s);
    }
}

void TableView::scrollViewDidEndDragging(ScrollView& s, bool decelerate) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidEndDragging(s, decelerate);
    }
}

void TableView::scrollViewDidEndDecelerating(ScrollView& s) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidEndDecelerating(s);
    }
}

}  // namespace kit
