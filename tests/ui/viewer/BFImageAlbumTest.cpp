/*
 * Drives an album of paged pictures through a small source of made-up file paths and checks which
 * pages exist, where they stand and what the source is told. The source answers counts and paths
 * and records the callbacks; the fixture's open() builds an album around it in the order these
 * tests rely on, and the tests then swipe, tap or call the album's scroll callbacks themselves.
 * The album works from one stride, the page size plus 20 points, so most expected offsets are an
 * index times 340 for a 320-point page. Time passes by advancing the kit's clock.
 */
#include "ui/viewer/BFImageAlbum.h"

#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;

namespace {

// An album source of n pages (files that need not exist) that keeps what
// the album told it.
struct Source : BFImageAlbumDelegate {
    int count = 5;
    // One shared string per index, made once, so that repeated questions about an index get the
    // same pointer.
    std::vector<AlbumPath> paths;
    std::vector<unsigned> didSlide;
    std::vector<unsigned> willSlide;
    int taps = 0;
    int prepares = 0;
    int loadings = 0;
    int requests = 0;
    explicit Source(int n) : count(n) {
        for (int i = 0; i < n; ++i) {
            paths.push_back(
                std::make_shared<const std::string>("/nowhere/p" + std::to_string(i) + ".png"));
        }
    }
    // Answers null outside 0 to count - 1 instead of indexing the vector, so the album may ask
    // about a neighbour that is not there.
    AlbumPath imageLocalPathAtIndex(int i) override {
        return i >= 0 && i < count ? paths[std::size_t(i)] : nullptr;
    }
    int imageTotalCount() override { return count; }
    void imageWillSlide(BFImageAlbum*, const AlbumPath&, unsigned i) override {
        willSlide.push_back(i);
    }
    void imageDidSlide(BFImageAlbum&, const AlbumPath&, unsigned i) override {
        didSlide.push_back(i);
    }
    void tapImageAlbum(BFImageAlbum&) override { ++taps; }
    // Hands the album a new view on each call and counts it, so a second request for the view
    // shows up as a wrong count.
    kit::View* imageMissingPagePrepareView(BFImageAlbum&) override {
        ++prepares;
        return new kit::View(QRectF(0, 0, 60, 460));
    }
    kit::View* imageMissingPageLoadingeView(BFImageAlbum&) override {
        ++loadings;
        return new kit::View(QRectF(0, 0, 60, 460));
    }
    void imageMissingPageRequest(BFImageAlbum&) override { ++requests; }
};

}  // namespace

class BFImageAlbumTest : public ViewerFixture {
protected:
    // An album as the photo viewer makes it.
    std::shared_ptr<BFImageAlbum> open(Source& source, int current = 0) {
        // The index, sizes, delegate and orientation are set before reloadImage(), which builds
        // the pages from them; the 20 ms afterwards lets the layout happen before a test looks.
        // The album keeps a pointer to the source, so tests declare the source first and it
        // outlives their album pointer.
        auto album = std::make_shared<BFImageAlbum>(QRectF(0, 0, 320, 460));
        album->curIndex = current;
        album->imageSize = {320, 460};
        album->delegate = &source;
        album->slideOrientation = BFImageAlbum::kHorizontal;
        album->setBackgroundColor(Qt::black);
        root->view()->addSubview(album->view());
        album->setAlbumSize({320, 460});
        album->reloadImage();
        kit::advance(std::chrono::milliseconds(20));
        return album;
    }
    // The drag is centred on x = 160: a dx of -200 goes from 260 to 60, a finger moving left,
    // which brings in the next page.
    void swipe(double dx) {
        uitest::drag(*shell->window, QPointF(160 - dx / 2, 300), QPointF(160 + dx / 2, 300));
    }
    // Long enough for a released swipe to finish its deceleration or bounce.
    void rest() { kit::advance(std::chrono::milliseconds(1500)); }
};

TEST_F(BFImageAlbumTest, PagesStandTwentyPointsApartInAWiderPager) {
    Source source(5);
    auto album = open(source);
    // The pager reaches 10 points beyond the album on both sides, 320 + 2 * 10 = 340, so the
    // 20-point gap between pages is out of sight at rest. Page 3 starts at 3 * 340 + 10 = 1030.
    EXPECT_EQ(album->pagingScrollView->frame(), QRectF(-10, 0, 340, 460));
    EXPECT_EQ(album->contentSize(), QSizeF(340 * 5, 460));
    EXPECT_EQ(album->frameForPageAtIndex(0), QRectF(10, 0, 320, 460));
    EXPECT_EQ(album->frameForPageAtIndex(3), QRectF(1030, 0, 320, 460));
    album->slideOrientation = BFImageAlbum::kVertical;
    // Sizing the album again lays it out along the new axis: the stride is now 460 + 20 = 480
    // downwards, and page 2 starts at 2 * 480 + 10 = 970.
    album->setAlbumSize({320, 460});
    EXPECT_EQ(album->pagingScrollView->frame(), QRectF(0, -10, 320, 480));
    EXPECT_EQ(album->contentSize(), QSizeF(320, 480 * 5));
    EXPECT_EQ(album->frameForPageAtIndex(2), QRectF(0, 970, 320, 460));
}

TEST_F(BFImageAlbumTest, OnlyThePagesInViewExistWhilePagingBothWays) {
    Source source(4);
    auto album = open(source, 1);
    EXPECT_EQ(album->visibleIndexes(), std::vector<unsigned>{1});
    EXPECT_EQ(album->curIndex, 1);
    struct Step {
        double dx;  // finger movement
        // Pages seen shortly after the finger lifts, while the pager still moves: the one leaving
        // and the one arriving.
        std::vector<unsigned> moving;
        std::vector<unsigned> atRest;
        int index;
    } steps[] = {
        {-200, {1, 2}, {2}, 2}, {-200, {2, 3}, {3}, 3},
        {-200, {3}, {3}, 3},  // past the last page: bounces back
        {200, {2, 3}, {2}, 2},  {200, {1, 2}, {1}, 1},
        {200, {0, 1}, {0}, 0},
    };
    for (const auto& s : steps) {
        // Cleared for each step so its size counts this swipe alone. didSlide is left to grow, and
        // only its last entry is compared.
        source.willSlide.clear();
        swipe(s.dx);
        kit::advance(std::chrono::milliseconds(30));
        EXPECT_EQ(album->visibleIndexes(), s.moving) << s.dx << " to " << s.index;
        rest();
        EXPECT_EQ(album->visibleIndexes(), s.atRest) << s.dx << " to " << s.index;
        EXPECT_EQ(album->curIndex, s.index);
        ASSERT_FALSE(source.didSlide.empty());
        EXPECT_EQ(source.didSlide.back(), unsigned(s.index));
        // Skips the bounce at the last page, the one step whose moving and resting pages are
        // equal; how many slides it announces is left open.
        if (s.atRest != s.moving || s.index != 3) {
            ASSERT_EQ(source.willSlide.size(), 1u) << s.index;
            EXPECT_EQ(source.willSlide[0], unsigned(s.index));
        }
        std::vector<unsigned> inPager;
        for (auto* child : album->pagingScrollView->contentView()->subviews()) {
            // The pager may hold other subviews than pages, and their order need not follow the
            // index, hence the cast and the sort.
            if (auto* page = dynamic_cast<BFImageAlbumCell*>(child)) {
                inPager.push_back(page->index);
            }
        }
        std::sort(inPager.begin(), inPager.end());
        EXPECT_EQ(inPager, s.atRest) << "the pager holds only the visible pages";
    }
}

TEST_F(BFImageAlbumTest, RotationLaysThePagesOutAgainAtTheNewSize) {
    Source source(3);
    auto album = open(source, 2);
    // Follows the order of a rotation: orientation, then size, then reload. The stride becomes 480
    // + 20 = 500, so page 2 rests at offset 1000 with its frame at 1010; back in portrait it is 2
    // * 340 + 10 = 690.
    album->setOrientationKeeper(4);
    album->setAlbumSize({480, 300});
    album->reloadImage();
    kit::advance(std::chrono::milliseconds(20));
    EXPECT_EQ(album->pagingScrollView->frame(), QRectF(-10, 0, 500, 300));
    EXPECT_EQ(album->pagingScrollView->contentOffset(), QPointF(1000, 0));
    ASSERT_EQ(album->visibleIndexes(), std::vector<unsigned>{2});
    auto* page = album->imageCellAtIndex(2);
    EXPECT_EQ(page->frame(), QRectF(1010, 0, 480, 300));
    EXPECT_EQ(page->orientationKeeper, 4);
    // And back to portrait.
    album->setOrientationKeeper(1);
    album->setAlbumSize({320, 460});
    album->reloadImage();
    kit::advance(std::chrono::milliseconds(20));
    EXPECT_EQ(album->visibleIndexes(), std::vector<unsigned>{2});
    EXPECT_EQ(album->imageCellAtIndex(2)->frame(), QRectF(690, 0, 320, 460));
}

TEST_F(BFImageAlbumTest, EmptyAlbumMakesNoPageButStillReports) {
    Source source(0);
    auto album = open(source);
    EXPECT_TRUE(album->visibleIndexes().empty());
    // With a count of 0 there is no valid index, yet the source still hears of a slide.
    ASSERT_FALSE(source.didSlide.empty());
}

TEST_F(BFImageAlbumTest, AHundredPointDragKeepsThePageAndOneMoreMovesIt) {
    struct Case {
        double drag;
        // The threshold is strict: from page 1 a drag of exactly 100 reports nothing, while 101
        // announces page 2 and -101 page 0.
        std::vector<unsigned> reported;
    } cases[] = {{100, {}}, {101, {2}}, {-100, {}}, {-101, {0}}};
    for (const auto& c : cases) {
        Source source(3);
        auto album = open(source, 1);
        auto* pager = album->pagingScrollView;
        // The drag's start must be announced first, because the distance is measured from
        // album->offset. Calling the callbacks by hand gives exact distances that a simulated
        // finger with momentum would not.
        album->scrollViewWillBeginDragging(*pager);
        pager->setContentOffset(album->offset + QPointF(c.drag, 0));
        album->scrollViewDidEndDecelerating(*pager);
        EXPECT_EQ(source.willSlide, c.reported) << c.drag;
    }
}

TEST_F(BFImageAlbumTest, SlidingWithinTenPointsDoesNotMoveThePager) {
    Source source(3);
    auto album = open(source, 1);
    // Page 1 rests at 340. An offset of 345 is 5 points away and stays as it is; 351 is 11 away
    // and is pulled back to 340.
    album->pagingScrollView->setContentOffset(QPointF(345, 0));
    album->slideToIndex(1, false);
    EXPECT_EQ(album->pagingScrollView->contentOffset(), QPointF(345, 0));
    album->pagingScrollView->setContentOffset(QPointF(351, 0));
    album->slideToIndex(1, false);
    EXPECT_EQ(album->pagingScrollView->contentOffset(), QPointF(340, 0));
    // Indexes outside 0 to 2 are ignored and do not change the current page.
    album->slideToIndex(7, false);
    album->slideToIndex(-1, false);
    EXPECT_EQ(album->curIndex, 1);
}

TEST_F(BFImageAlbumTest, TapReachesTheSourceUnlessAPageZooms) {
    Source source(2);
    auto album = open(source);
    uitest::tap(*shell->window, {160, 200});
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(source.taps, 1);
    auto* page = album->imageCellAtIndex(0);
    // Between the begin and end of a zoom the album keeps taps to itself, so the count stands at 1
    // until the zoom has ended.
    album->imageCellWillBeginZooming(*page);
    uitest::tap(*shell->window, {160, 200});
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(source.taps, 1);
    album->imageCellDidEndZooming(*page);
    uitest::tap(*shell->window, {160, 200});
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(source.taps, 2);
}

TEST_F(BFImageAlbumTest, PullPastTheLastPageAsksForMoreOnce) {
    Source source(2);
    auto album = open(source, 1);
    auto* pager = album->pagingScrollView;
    struct Step {
        double x;
        int prepares, loadings, requests;
    } steps[] = {
        {340 + 19, 0, 0, 0},  {340 + 20, 1, 0, 0},  {340 + 119, 1, 0, 0},
        {340 + 120, 1, 1, 1}, {340 + 150, 1, 1, 1},
    };
    for (const auto& s : steps) {
        pager->setContentOffset(QPointF(s.x, 0));
        album->scrollViewDidScroll(*pager);
        EXPECT_EQ(source.prepares, s.prepares) << s.x;
        EXPECT_EQ(source.loadings, s.loadings) << s.x;
        EXPECT_EQ(source.requests, s.requests) << s.x;
    }
    ASSERT_NE(album->listLoadingView, nullptr);
    // The loading view stands just after the last page's stride, at 2 * 340 = 680.
    EXPECT_EQ(album->listLoadingView->frame().topLeft(), QPointF(680, 0));
}

TEST_F(BFImageAlbumTest, FullScreenKeepsTheFirstRememberedFrame) {
    Source source(2);
    auto album = open(source);
    album->enterFullScreenWithFrame(QRectF(0, 0, 480, 320));
    // A second entry while already in full screen must not overwrite the remembered frame, or
    // leaving would restore a full-screen size instead of 320 by 460.
    album->enterFullScreenWithFrame(QRectF(0, 0, 320, 480));
    EXPECT_TRUE(album->isFullScreen);
    EXPECT_EQ(album->originalFrame, QRectF(0, 0, 320, 460));
    album->exitFullScreen();
    EXPECT_FALSE(album->isFullScreen);
    EXPECT_EQ(album->view()->frame(), QRectF(0, 0, 320, 460));
    EXPECT_EQ(album->visibleIndexes(), std::vector<unsigned>{0});
}

// An overlay goes on the page of the first index whose path has the text
// given; a path no page has changes nothing.
TEST_F(BFImageAlbumTest, OverlaysFindTheirPageByPath) {
    Source source(4);
    auto album = open(source, 2);
    auto* page = album->imageCellAtIndex(2);
    ASSERT_NE(page, nullptr);
    auto* overlay = new kit::View(QRectF(0, 0, 40, 40));
    // The path is a fresh string, so the match is by text and not by the shared pointer the source
    // handed out.
    album->addView(overlay, std::string("/nowhere/p2.png"));
    EXPECT_EQ(page->customView, overlay);
    auto* stray = new kit::View(QRectF(0, 0, 40, 40));
    album->addView(stray, std::string("/nowhere/none.png"));
    EXPECT_EQ(page->customView, overlay);
    EXPECT_EQ(stray->superview(), nullptr);
    // No page took the stray view, so it has no superview and the test still has to delete it.
    delete stray;
    album->removeCustomViewAtPath("/nowhere/none.png");
    EXPECT_EQ(page->customView, overlay);
    album->removeCustomViewAtPath("/nowhere/p2.png");
    EXPECT_EQ(page->customView, nullptr);
}
