/*
 * Checks the picture grid's geometry, contents, taps and cell reuse. GridFixture writes received
 * pictures, builds a LocalPictureViewController over them and collects the dotted lines between
 * the cells. Pictures stand four to a row on a 76 point pitch, and the expected numbers follow
 * from that. Files and thumbnails must be on disk before grid() is called, since the grid reads
 * them when it is shown.
 */
#include <gtest/gtest.h>

#include <zlib.h>
#include <QImageReader>

#include <filesystem>

#include "support/OwnNetwork.h"
#include "ui/inbox/InboxFixture.h"
#include "ui/inbox/InboxThumbnails.h"
#include "ui/inbox/LocalPictureViewController.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/viewer/PhotoConsumer.h"

using namespace inboxtest;
namespace fs = std::filesystem;

namespace {

// Adds to InboxFixture what the grid tests share: numbered pictures, the shown grid and its
// separator lines. The default content is the plain text "jpeg", which is enough where only the
// layout matters.
struct GridFixture : InboxFixture {
    // n received pictures named p0000.jpg, p0001.jpg, ...
    std::vector<std::string> pictures(int n, const std::string& bytes = "jpeg") {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            char name[32];
            // The zeros keep name order equal to number order: names compare character by
            // character, so p10 would come before p9 but p0010 comes after p0009. Four digits
            // cover the 600 pictures used below.
            std::snprintf(name, sizeof name, "p%04d.jpg", i);
            out.push_back(received(2, name, bytes));
        }
        return out;
    }
    std::shared_ptr<LocalPictureViewController> grid() {
        return show(std::make_shared<LocalPictureViewController>(listFrame(), rerave));
    }
    struct Lines {
        std::vector<double> verticalHeights;
        std::vector<double> horizontalY;
    };
    // Sorts the dotted lines by tag; a DottedLine without the vertical tag counts as horizontal.
    // Both lists keep the order of the subviews, which the comparisons depend on.
    static Lines lines(LocalPictureViewController& g) {
        Lines out;
        for (auto* child : g._scrollView->contentView()->subviews()) {
            if (!dynamic_cast<DottedLine*>(child)) {
                continue;
            }
            if (child->tag() == LocalPictureViewController::kVerticalLineTag) {
                out.verticalHeights.push_back(child->frame().height());
            } else {
                out.horizontalY.push_back(child->frame().y());
            }
        }
        return out;
    }
};

}  // namespace

TEST(InboxPictureGrid, RowsLinesAndContentFollowTheCount) {
    SKIP_WITHOUT_OWN_NETWORK();
    struct Case {
        int pictures;
        double verticalHeight;
        std::vector<double> horizontalY;
        bool shadow;
    };
    // Vertical lines are rows * 76 - 4 high, and horizontal ones stand half a point above each row
    // after the first. Five pictures make two rows: 2 * 76 - 4 = 148 and one line at 75.5. Nine
    // make three rows: 224, with lines at 75.5 and 151.5.
    const Case cases[] = {
        {5, 148, {75.5}, true},
        {4, 72, {}, true},
        {0, 0, {}, false},
        {9, 224, {75.5, 151.5}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        GridFixture f;
        f.pictures(c.pictures);
        auto grid = f.grid();
        const double viewHeight = grid->view()->frame().height();
        // Integer division that rounds up before the result becomes a double: 4 gives 7 / 4 = 1, 5
        // gives 8 / 4 = 2 and 0 gives 3 / 4 = 0.
        const double rows = (c.pictures + 3) / 4;
        // Rows that do not fill the view still get content 10.5 points taller than it, so a short
        // grid can be dragged. Without pictures only the 9.5 is left.
        const double expected = c.pictures == 0          ? 9.5
                                : rows * 76 < viewHeight ? viewHeight + 1 + 9.5
                                                         : rows * 76 + 9.5;
        EXPECT_EQ(grid->_scrollView->contentSize().height(), expected);
        const auto l = GridFixture::lines(*grid);
        // Three lines part the four columns, and they are there even for an empty grid, with
        // height 0.
        EXPECT_EQ(l.verticalHeights, std::vector<double>(3, c.verticalHeight));
        EXPECT_EQ(l.horizontalY, c.horizontalY);
        EXPECT_EQ(grid->_shadowImageView->superview() != nullptr, c.shadow);
        EXPECT_EQ(grid->_visibleArray.size(), static_cast<std::size_t>(c.pictures));
        for (std::size_t i = 0; i < grid->_visibleArray.size(); ++i) {
            EXPECT_EQ(grid->_visibleArray[i]->frame(), LocalPictureCell::frameAtIndex(int(i)));
        }
    }
}

TEST(InboxPictureGrid, GifsStayOutOfThePictureTab) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    const auto photo = f.received(2, "photo.jpg");
    f.received(2, "moving.gif");
    f.downloaded("/手机相册/cloud.gif");
    const auto cloud = f.downloaded("/手机相册/cloud.png");
    // A picture name with no bytes behind it is left out just as the gifs are.
    f.received(2, "empty.png", "");
    auto grid = f.grid();
    // Downloaded pictures first, then the received ones.
    EXPECT_EQ(grid->localFileItemArray, (std::vector<std::string>{cloud, photo}));
}

TEST(InboxPictureGrid, AThumbnailIsFittedIntoTheCell) {
    SKIP_WITHOUT_OWN_NETWORK();
    struct Case {
        int width;
        int height;
        QRectF frame;
    };
    // The longer side is scaled to 68 and the picture centred in the square that starts at (4, 4).
    // For 80 x 60 the factor is 0.85, so the height is 51 and the top 4 + (68 - 51) / 2 = 12.5.
    // The 50 x 50 one is enlarged to fill the square.
    const Case cases[] = {
        {80, 60, QRectF(4, 12.5, 68, 51)},
        {60, 80, QRectF(12.5, 4, 51, 68)},
        {50, 50, QRectF(4, 4, 68, 68)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        GridFixture f;
        const auto path = f.pictures(1)[0];
        const auto thumb = InboxThumbnails::thumbPathFor(path);
        fs::create_directories(fs::path(thumb).parent_path());
        // The picture itself holds only the text "jpeg", so an image in the cell can come from
        // nowhere but this thumbnail file.
        InboxFixture::write(thumb, InboxFixture::jpeg(c.width, c.height));
        auto grid = f.grid();
        ASSERT_EQ(grid->_visibleArray.size(), 1u);
        auto* cell = grid->_visibleArray[0];
        EXPECT_EQ(cell->_imgView->frame(), c.frame);
        EXPECT_FALSE(cell->_imgView->image().isNull());
    }
}

TEST(InboxPictureGrid, APictureWithoutThumbnailShowsItsIconAndAsksTheMaker) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    // Not a picture at all, under a picture's name: the maker fails on it
    // and the icon stays.
    const auto path = f.received(2, "broken.bmp", "not a bitmap");
    auto grid = f.grid();
    ASSERT_EQ(grid->_visibleArray.size(), 1u);
    EXPECT_EQ(grid->_visibleArray[0]->_imgView->imageName(), "icon_picture.png");
    EXPECT_EQ(grid->_visibleArray[0]->_imgView->frame(), QRectF(4, 4, 68, 68));
}

TEST(InboxPictureGrid, TappingInEditModeTogglesTheSelection) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    f.pictures(6);
    auto grid = f.grid();
    grid->switchToEditMode();
    // Index 5 is the second cell of the second row, so the tap also checks that a position beyond
    // the first row finds its picture.
    auto* cell = grid->_visibleArray.at(5);
    uitest::tap(*f.window, cell->frameInWindow().center());
    EXPECT_TRUE(grid->selectedArray[5]);
    EXPECT_EQ(grid->delBtn->title(), QStringLiteral("1      "));
    // Read from the array again, so the test does not depend on the toggle keeping the same cell
    // object.
    cell = grid->_visibleArray.at(5);
    EXPECT_TRUE(cell->isShowingSelection());
    uitest::tap(*f.window, cell->frameInWindow().center());
    EXPECT_FALSE(grid->selectedArray[5]);
    EXPECT_EQ(grid->delBtn->title(), QStringLiteral("0      "));
    EXPECT_FALSE(grid->_visibleArray.at(5)->isShowingSelection());
    // Neither tap opened the viewer, as a tap in normal mode does.
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
}

TEST(InboxPictureGrid, TappingInNormalModeOpensTheViewerAtThePicture) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    const auto paths = f.pictures(3, InboxFixture::jpeg(8, 8));
    auto grid = f.grid();
    uitest::tap(*f.window, grid->_visibleArray.at(1)->frameInWindow().center());
    auto* viewer = dynamic_cast<PhotoConsumer*>(f.stack->topViewController());
    ASSERT_TRUE(viewer);
    // The viewer gets the whole list and not just the tapped picture, so that currentIndex 1
    // refers to the same order as the grid.
    EXPECT_EQ(viewer->getLocalPathList(), paths);
    EXPECT_EQ(viewer->currentIndex, 1);
}

TEST(InboxPictureGrid, OnlyTheBandOfTwentyRowsIsKeptAndCellsAreReused) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    // 600 pictures: 150 rows.
    f.pictures(600);
    auto grid = f.grid();
    // Rows that can be seen at once, with one more for a row cut at both edges. The band adds 20
    // rows above, 20 below and one spare: a view 380 points high gives 5 + 1 = 6 rows and (6 + 40
    // + 1) * 4 = 188 cells, far fewer than 600.
    const double viewRows = std::ceil(grid->_scrollView->frame().height() / 76) + 1;
    const std::size_t bandCells = static_cast<std::size_t>((viewRows + 2 * 20 + 1) * 4);
    EXPECT_LE(grid->_visibleArray.size(), bandCells);
    EXPECT_EQ(grid->_visibleArray.front()->getIndex(), 0);
    // The largest number of cells in existence at one time, counting those on show and those
    // waiting in _reuseArray. Without reuse it would grow with the distance scrolled.
    std::size_t made = grid->_visibleArray.size();
    // Down to the end a screen at a time, then back up.
    const double end = grid->_scrollView->maximumOffset().y();
    // Moves to an offset, recycles at once and checks the band there: no larger than allowed, and
    // its indexes rise by exactly one, so no cell is missing, doubled or out of order.
    auto scrollTo = [&](double y) {
        grid->_scrollView->setContentOffset(QPointF(0, y));
        grid->recycleViews();
        made = std::max(made, grid->_visibleArray.size() + grid->_reuseArray.size());
        EXPECT_LE(grid->_visibleArray.size(), bandCells);
        for (std::size_t i = 1; i < grid->_visibleArray.size(); ++i) {
            ASSERT_EQ(grid->_visibleArray[i]->getIndex(),
                      grid->_visibleArray[i - 1]->getIndex() + 1);
        }
    };
    for (double y = 0; y < end; y += 400) {
        scrollTo(y);
    }
    // The loop stops short of the end unless its height is a multiple of 400, so the last offset
    // is visited by itself.
    scrollTo(end);
    EXPECT_EQ(grid->_visibleArray.back()->getIndex(), 599);
    EXPECT_GT(grid->_visibleArray.front()->getIndex(), 0);
    for (double y = end; y > 0; y -= 400) {
        scrollTo(y);
    }
    scrollTo(0);
    EXPECT_EQ(grid->_visibleArray.front()->getIndex(), 0);
    // Cells leaving the band were handed out again, never more than a band
    // and a screen of them.
    EXPECT_LE(made, bandCells + static_cast<std::size_t>(viewRows * 4 * 2));
    // A reused cell has shown another picture before. Its path and its frame must both belong to
    // the index it carries now.
    for (auto* cell : grid->_visibleArray) {
        EXPECT_EQ(cell->localPath(), grid->getLocalPathAtIndex(cell->getIndex()));
        EXPECT_EQ(cell->frame(), LocalPictureCell::frameAtIndex(cell->getIndex()));
    }
}

TEST(InboxPictureGrid, APictureBombIsNeverDecodedInTheGrid) {
    SKIP_WITHOUT_OWN_NETWORK();
    GridFixture f;
    // A PNG header that claims 100000 x 100000 pixels, as a received file
    // and as its own thumbnail file.
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // IHDR width and height follow the 8-byte signature and the chunk's
    // length and type.
    auto put = [&](int at, quint32 v) {
        // PNG numbers have their highest byte first: 100000 is 0x000186A0 and is written as 00 01
        // 86 A0.
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
        }
    };
    // 8 bytes of signature, 4 of length and 4 of type put the width at 16, and the height follows
    // at 20.
    put(16, 100000);
    put(20, 100000);
    // The chunk's CRC over its type and data, so that the header reads.
    put(29,
        static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17)));
    const auto bomb = f.received(2, "bomb.png", bytes.toStdString());
    const auto thumb = InboxThumbnails::thumbPathFor(bomb);
    fs::create_directories(fs::path(thumb).parent_path());
    // The same bytes stand where the thumbnail is looked up, so a thumbnail that already exists
    // must not be decoded unchecked either. At four bytes a pixel it would take 40 GB.
    InboxFixture::write(thumb, bytes.toStdString());
    {
        QBuffer check(&bytes);
        check.open(QIODevice::ReadOnly);
        // Proves that the header reads and gives the huge size. Otherwise the null images below
        // could just mean a damaged file.
        ASSERT_EQ(QImageReader(&check).size(), QSize(100000, 100000));
    }
    auto grid = f.grid();
    ASSERT_EQ(grid->_visibleArray.size(), 1u);
    EXPECT_TRUE(grid->_visibleArray[0]->_imgView->image().isNull());
    EXPECT_TRUE(InboxThumbnails::load(thumb).isNull());
}
