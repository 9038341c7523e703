#include "ui/kit/ScrollView.h"

#include <QPainter>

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

void TableViewCell::layoutSubviews() {
    mContentView->setFrame(bounds());
}

TableView::TableView(const QRectF& frame) : ScrollView(frame) {
    setBackgroundColor(Qt::white);
    setDelegate(this);
    auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { onTap(g); });
    addGestureRecognizer(tap);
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
    if (path && mTableDelegate) {
        mTableDelegate->didSelectRow(*this, *path);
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
