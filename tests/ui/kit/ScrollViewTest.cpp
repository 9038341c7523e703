#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Clock.h"
#include "ui/UiTest.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

using ScrollTest = uitest::KitFixture;

struct Events : ScrollViewDelegate {
    int scrolls = 0, begins = 0, ends = 0, decelerations = 0;
    bool lastDecelerate = false;
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(ScrollView&) override { ++begins; }
    void scrollViewDidEndDragging(ScrollView&, bool d) override {
        ++ends;
        lastDecelerate = d;
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++decelerations; }
};

TEST_F(ScrollTest, PagingSettlesOnTheNearestPageOrTheNextOneWhenFlicked) {
    auto* s = new ScrollView(QRectF(0, 0, 320, 340));
    s->setContentSize(QSizeF(960, 340));
    s->setPagingEnabled(true);
    window->addSubview(s);
    Events events;
    s->setDelegate(&events);
    // A slow drag of 100 points stays on the first page.
    uitest::press(*window, {250, 100});
    for (int i = 1; i <= 10; ++i) {
        kit::advance(50ms);
        uitest::move(*window, {250.0 - 10 * i, 100});
    }
    uitest::release(*window, {150, 100});
    kit::advance(400ms);
    EXPECT_EQ(s->contentOffset(), QPointF(0, 0));
    // A quick flick of 60 points turns the page.
    uitest::drag(*window, {250, 100}, {190, 100}, 3);
    kit::advance(400ms);
    EXPECT_EQ(s->contentOffset(), QPointF(320, 0));
    EXPECT_EQ(events.begins, 2);
    EXPECT_EQ(events.ends, 2);
    EXPECT_GE(events.decelerations, 1);
    EXPECT_GT(events.scrolls, 10);
}

TEST_F(ScrollTest, DraggingPastTheEdgeFollowsAtHalfPaceAndBouncesBack) {
    auto* s = new ScrollView(QRectF(0, 0, 320, 400));
    s->setContentSize(QSizeF(320, 1000));
    window->addSubview(s);
    uitest::press(*window, {100, 100});
    for (int i = 1; i <= 10; ++i) {
        kit::advance(50ms);
        uitest::move(*window, {100, 100.0 + 10 * i});
    }
    EXPECT_DOUBLE_EQ(s->contentOffset().y(), -50);  // 100 points pulled: 50 shown
    uitest::release(*window, {100, 200});
    kit::advance(400ms);
    EXPECT_EQ(s->contentOffset(), QPointF(0, 0));
    // Without bounce the content stops at the edge.
    s->setBounces(false);
    uitest::drag(*window, {100, 100}, {100, 200});
    EXPECT_EQ(s->contentOffset(), QPointF(0, 0));
    // An inset lets the content rest beyond its top.
    s->setContentInset(QMarginsF(0, 50, 0, 0));
    s->setContentOffset(QPointF(0, -50));
    EXPECT_EQ(s->minimumOffset(), QPointF(0, -50));
    EXPECT_EQ(s->maximumOffset(), QPointF(0, 600));
}

TEST_F(ScrollTest, AFlickDeceleratesOnTheClockAndStopsAtTheEnd) {
    auto* s = new ScrollView(QRectF(0, 0, 320, 400));
    s->setContentSize(QSizeF(320, 800));
    window->addSubview(s);
    uitest::drag(*window, {100, 300}, {100, 100}, 2);
    double after = s->contentOffset().y();
    kit::advance(100ms);
    EXPECT_GT(s->contentOffset().y(), after);
    kit::advance(1000ms);
    EXPECT_EQ(s->contentOffset().y(), 400);
    EXPECT_FALSE(s->isDecelerating());
}

struct Rows : TableViewDataSource, TableViewDelegate {
    int count = 100;
    int made = 0;
    std::vector<IndexPath> selected;
    int numberOfSections(TableView&) override { return 2; }
    int numberOfRows(TableView&, int section) override { return section == 0 ? 2 : count; }
    TableViewCell* cellForRow(TableView& t, const IndexPath& p) override {
        auto* cell = t.dequeueReusableCell("row");
        if (!cell) {
            cell = new TableViewCell("row");
            ++made;
        }
        cell->textLabel()->setText(QString("%1.%2").arg(p.section).arg(p.row));
        return cell;
    }
    double heightForHeader(TableView&, int section) override { return section == 1 ? 20 : 0; }
    View* viewForHeader(TableView&, int) override { return new Label({}, "header"); }
    void didSelectRow(TableView&, const IndexPath& p) override { selected.push_back(p); }
};

TEST_F(ScrollTest, TableReusesCellsAndTellsWhichRowWasTapped) {
    auto* t = new TableView(QRectF(0, 0, 320, 440));
    Rows rows;
    t->setDataSource(&rows);
    t->setTableDelegate(&rows);
    window->addSubview(t);
    t->reloadData();
    EXPECT_EQ(t->contentSize().height(), 2 * 44 + 20 + 100 * 44);
    EXPECT_EQ(t->rectForRow({1, 0}), QRectF(0, 108, 320, 44));
    int firstScreen = rows.made;
    EXPECT_EQ(firstScreen, 10);  // rows at 0..440 of a 44-point pitch, and a header
    t->setContentOffset(QPointF(0, 2000));
    t->setContentOffset(QPointF(0, 4000));
    EXPECT_LE(rows.made, firstScreen + 2);  // the cells that left came back
    auto* cell = t->cellForRow({1, 90});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "1.90");
    uitest::tap(*window, {100, 108 + 90 * 44 + 22 - 4000});
    EXPECT_EQ(rows.selected, (std::vector<IndexPath>{{1, 90}}));
    // Editing reaches the visible cells and those that come later.
    t->setEditing(true, false);
    for (auto* c : t->visibleCells()) {
        EXPECT_TRUE(c->isEditing());
    }
    t->setContentOffset(QPointF(0, 0));
    EXPECT_TRUE(t->cellForRow({0, 0})->isEditing());
    rows.count = 3;
    t->reloadData();
    EXPECT_EQ(t->numberOfRows(1), 3);
    EXPECT_EQ(t->contentOffset(), QPointF(0, 0));
}

// A button in a row, where the table leaves the rows' views their touches,
// acts on the tap it began, and the row is not selected as well; a tap
// beside it selects the row. Where the table takes the touches (its
// default), the tap selects the row and the button stays still, as before.
TEST_F(ScrollTest, AButtonInARowTakesItsTapAloneWhereTheTableLeavesItTheTouches) {
    struct WithButton : Rows {
        int pressed = 0;
        bool enabled = true;
        TableViewCell* cellForRow(TableView& t, const IndexPath& p) override {
            auto* cell = Rows::cellForRow(t, p);
            if (cell->viewWithTag(7) == nullptr) {
                auto* button = new Button(QRectF(230, 12, 56, 20));
                button->setTag(7);
                button->addTarget([this](Button&) { ++pressed; });
                cell->addSubview(button);
            }
            static_cast<Button*>(cell->viewWithTag(7))->setEnabled(enabled);
            return cell;
        }
    };
    struct Case {
        bool leavesTouches;
        bool enabled;
        QPointF at;
        int pressed;
        std::size_t selected;
    };
    const Case cases[] = {
        {true, true, {250, 22}, 1, 0},    // on the button
        {true, true, {100, 22}, 0, 1},    // beside it
        {true, false, {250, 22}, 0, 1},   // a button that is off takes nothing
        {false, true, {250, 22}, 0, 1},   // the table takes the touch
        {false, true, {100, 22}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leavesTouches << c.enabled << " " << c.at.x());
        auto* t = new TableView(QRectF(0, 0, 320, 440));
        WithButton rows;
        rows.enabled = c.enabled;
        t->setDataSource(&rows);
        t->setTableDelegate(&rows);
        if (c.leavesTouches) {
            for (const auto& recognizer : t->gestureRecognizers()) {
                recognizer->setCancelsTouchesInView(false);
            }
        }
        window->addSubview(t);
        t->reloadData();
        uitest::tap(*window, c.at);
        EXPECT_EQ(rows.pressed, c.pressed);
        EXPECT_EQ(rows.selected.size(), c.selected);
        delete t;
    }
}

// A row shows its selected background while it is pressed and once it is
// selected; a drag that scrolls takes the highlight away; a row whose style
// is None never shows one; a reused cell forgets the row it showed.
TEST_F(ScrollTest, RowsShowTheSelectedBackgroundWhilePressedAndWhenSelected) {
    struct Styled : Rows {
        TableViewCell* cellForRow(TableView& t, const IndexPath& p) override {
            auto* cell = Rows::cellForRow(t, p);
            cell->setSelectionStyle(p.section == 0 && p.row == 1 ? SelectionStyle::None
                                                                 : SelectionStyle::Blue);
            if (p.section == 1 && p.row == 0 && !cell->selectedBackgroundView()) {
                auto* pattern = new View();
                pattern->setBackgroundPattern("tr2_blue");
                cell->setSelectedBackgroundView(pattern);
            }
            return cell;
        }
        bool deselect = false;
        void didSelectRow(TableView& t, const IndexPath& p) override {
            Rows::didSelectRow(t, p);
            if (deselect) {
                t.deselectRow(p, true);
            }
        }
    };
    auto* t = new TableView(QRectF(0, 0, 320, 440));
    Styled rows;
    t->setDataSource(&rows);
    t->setTableDelegate(&rows);
    window->addSubview(t);
    t->reloadData();
    auto* first = t->cellForRow({0, 0});
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->showsSelection());

    // Pressed: the highlight shows under the content at once.
    uitest::press(*window, {100, 22});
    kit::settle();
    EXPECT_TRUE(first->isHighlighted());
    EXPECT_TRUE(first->showsSelection());
    auto* fill = first->selectedBackgroundView();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->frame(), QRectF(0, 0, 320, 44));
    auto below = first->subviews();
    EXPECT_LT(std::find(below.begin(), below.end(), fill) - below.begin(),
              std::find(below.begin(), below.end(), first->contentView()) - below.begin());
    // Released: the row is selected and keeps its highlight.
    uitest::release(*window, {100, 22});
    kit::settle();
    EXPECT_FALSE(first->isHighlighted());
    EXPECT_TRUE(first->isSelected());
    EXPECT_TRUE(first->showsSelection());
    EXPECT_EQ(t->indexPathForSelectedRow(), (IndexPath{0, 0}));

    // A row with its own selected background shows that one; selecting it
    // deselects the first.
    auto* own = t->cellForRow({1, 0});
    uitest::tap(*window, {100, 108 + 22});
    EXPECT_FALSE(first->showsSelection());
    EXPECT_TRUE(own->showsSelection());
    EXPECT_EQ(own->selectedBackgroundView()->backgroundPatternName(), "tr2_blue");

    // Style None: selected, but nothing shows.
    auto* plain = t->cellForRow({0, 1});
    uitest::tap(*window, {100, 44 + 22});
    EXPECT_TRUE(plain->isSelected());
    EXPECT_FALSE(plain->showsSelection());

    // Deselecting with animation fades the highlight away.
    rows.deselect = true;
    auto* next = t->cellForRow({1, 1});
    uitest::tap(*window, {100, 108 + 44 + 22});
    EXPECT_FALSE(t->indexPathForSelectedRow());
    EXPECT_FALSE(next->isSelected());
    kit::advance(
        std::chrono::milliseconds(static_cast<int>(TableViewCell::kDeselectDuration * 1000) + 50));
    EXPECT_FALSE(next->showsSelection());

    // A press that turns into a scroll loses its highlight and selects
    // nothing.
    rows.selected.clear();
    auto* dragged = t->cellForRow({1, 3});
    uitest::press(*window, {100, 108 + 3 * 44 + 22});
    kit::settle();
    EXPECT_TRUE(dragged->showsSelection());
    for (int i = 1; i <= 8; ++i) {
        kit::advance(8ms);
        uitest::move(*window, {100, 108 + 3 * 44 + 22 - 15.0 * i});
    }
    EXPECT_FALSE(dragged->showsSelection());
    uitest::release(*window, {100, 108 + 3 * 44 + 22 - 120});
    kit::advance(2000ms);
    EXPECT_TRUE(rows.selected.empty());

    // Selected, scrolled away and back: the reused cells show only the
    // selected row's highlight.
    t->setContentOffset(QPointF(0, 0));
    t->selectRow({1, 2}, false);
    t->setContentOffset(QPointF(0, 3000));
    t->setContentOffset(QPointF(0, 0));
    for (const auto& path : t->indexPathsForVisibleRows()) {
        EXPECT_EQ(t->cellForRow(path)->showsSelection(), path == (IndexPath{1, 2}))
            << path.section << "." << path.row;
    }
    // Reloading forgets the selection.
    t->reloadData();
    EXPECT_FALSE(t->indexPathForSelectedRow());
    for (auto* c : t->visibleCells()) {
        EXPECT_FALSE(c->showsSelection());
    }
}

}  // namespace
