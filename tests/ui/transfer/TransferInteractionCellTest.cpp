/*
 * Checks one transfer row at a time: a file description in a chosen state is handed to the row,
 * and the tests read back its texts, colours, frames and picture names, or the pixels of a grabbed
 * window. The row works out its look in refresh() from the file it holds, so the file must be set
 * first, and a later change to it shows after another refresh. Several tests give a used row a
 * second file, to prove that nothing of the first one stays. Animations and timeouts move by
 * kit::advance, and files on disk live under the fixture's home folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include "peer/TpFileManager.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/kit/ControlMarks.h"
#include "ui/transfer/TransferInteractionCell.h"

using namespace std::chrono_literals;

namespace {

// Builds the description from plain numbers; the one path given serves as both name and local
// path, so a test that looks at the disk and one that looks at the label agree. The default is 0
// of 1000 bytes.
std::shared_ptr<TpFileInfo> fileOf(std::uint32_t status, std::int32_t type, std::int32_t err = 0,
                                   std::uint64_t size = 1000, std::uint64_t progress = 0,
                                   std::string name = "/sd/photos/a.txt") {
    auto f = std::make_shared<TpFileInfo>();
    f->setMName(name);
    f->setMLocalPath(name);
    f->setMStatus(status);
    f->setMType(type);
    f->setMErrCode(err);
    f->setMSize(size);
    f->setMProgress(progress);
    return f;
}

// The row sits at y 100 in the window, so a frame inside the row reads 100 higher in window
// coordinates. At the 58 high row the tests expect, its middle is y 129, which is where the taps
// go.
struct CellFixture : ShellFixture {
    explicit CellFixture(double height = 568) : ShellFixture(height) {
        cell = new TransferInteractionCell();
        cell->setFrame(QRectF(0, 100, 320, TransferInteractionCell::kRowHeight));
        window->addSubview(cell);
    }
    // Calling this again on the same fixture is how row reuse is played: the cell stays, the
    // wrapper around the file is new. The file itself is shared, not copied, so a test may alter
    // it afterwards and call refresh() directly.
    void show(const std::shared_ptr<TpFileInfo>& file, bool sent = true,
              int position = kRowSingle) {
        cell->mFile = std::make_shared<TranserFile>(TranserFile{file, false});
        cell->refresh(sent, position);
    }
    TransferInteractionCell* cell;
};

// The texts a view draws, with where each starts, in the view's own
// coordinates: what a person reads of it.
class DrawnTexts : public QPaintDevice {
public:
    // One text item as the painter handed it over; a single label may yield several.
    struct Run {
        QPointF at;
        QString text;
    };
    // The recording is complete when the constructor returns, as the painter ends with its body.
    // The view is drawn directly, without its parents, so the positions do not include its place
    // in the window.
    explicit DrawnTexts(kit::View& view) {
        QPainter painter(this);
        view.draw(painter);
    }
    // Joins the pieces in paint order with nothing between them, so a line split into several
    // items still reads as one.
    QString joined() const {
        QString all;
        for (const Run& run : runs) {
            all += run.text;
        }
        return all;
    }
    std::vector<Run> runs;

    QPaintEngine* paintEngine() const override { return &mEngine; }

protected:
    // Describes a plain 1000 by 1000 surface at 96 dpi, with one pixel to a unit, so that recorded
    // positions need no scaling.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
            case PdmHeight:
                return 1000;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // Qt keeps this ratio as a fixed-point integer and divides by the same scale when
                // reading it; a bare 1 here would come out as a ratio close to zero.
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // With every feature claimed, QPainter leaves transforms to the engine instead of applying
        // them itself, which is why the text positions are mapped by hand below.
        explicit Engine(DrawnTexts& owner) : QPaintEngine(AllFeatures), mOwner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Pure virtual in QPaintEngine, so it has to be here; pictures are of no interest to a
        // record of texts.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            // The point arrives in the painter's current coordinates; the transform takes it back
            // to the view's own, so that a translated or shifted text reports where it really
            // starts.
            mOwner.runs.push_back({painter()->transform().map(p), item.text()});
        }
        Type type() const override { return User; }

    private:
        DrawnTexts& mOwner;
    };
    // Mutable because paintEngine() is const yet must hand out a pointer that the painter can
    // write through.
    mutable Engine mEngine{*this};
};

// A long reason is read from its start: the peer id of the device that
// answered at the receiver's address stays whole, and the line stays in the
// bubble, clear of the retry button. It was cut in its middle, the peer id
// lost ("another device (…ceiver's address").
TEST(TransferBubble, ALongReasonKeepsItsStartWhole) {
    for (double height : {568.0, 480.0}) {
        SCOPED_TRACE(height);
        CellFixture f(height);
        auto file = fileOf(TpFileStatusFailed, TpTaskTypeSend, 4);
        file->setMFailReason(
            "another device (peer id 0a1b2c3d4e5f) answered at the receiver's address");
        f.show(file);
        auto* reason = f.cell->mReasonLabel;
        ASSERT_NE(reason, nullptr);
        DrawnTexts drawn(*reason);
        // Without this an empty recording would pass the loop over the runs unchecked.
        ASSERT_FALSE(drawn.runs.empty());
        // Just the start is compared, so the end of the sentence may be cut to fit the line.
        EXPECT_TRUE(drawn.joined().startsWith("another device (peer id 0a1b2c3d4e5f)"))
            << drawn.joined().toStdString();
        for (const auto& run : drawn.runs) {
            // A line too wide for its label and centred in it would start left of zero. The half
            // unit leaves room for rounding.
            EXPECT_GE(run.at.x(), -0.5) << run.text.toStdString();
        }
        const QRectF frame = reason->frameInWindow();
        EXPECT_LE(frame.bottom(), f.cell->fill->frameInWindow().bottom());
        EXPECT_LE(frame.right(), f.cell->fill->frameInWindow().right());
        ASSERT_NE(f.cell->retryBtn, nullptr);
        EXPECT_FALSE(frame.intersects(f.cell->retryBtn->frameInWindow()));
        EXPECT_FALSE(frame.intersects(f.cell->mStatusLabe->frameInWindow()));
    }
}

// One failed file: its task type and error code, the words expected, and whether a retry button
// belongs to it.
struct FailureCase {
    std::int32_t type, err;
    const char* text;
    bool retry;
};

TEST(TransferBubble, FailedFilesShowTheirWordReasonAndControls) {
    // The type picks the word before the bracket and the code picks what stands inside: 1 refused,
    // 2 timed out, 3 could not write. Codes 0 and 4 add no bracket, and the relay type has no
    // word, so the bracket stands alone. Of these types, just the send type offers a retry.
    const FailureCase cases[] = {
        {TpTaskTypeSend, 1, "发送失败(拒绝接收)", true},
        {TpTaskTypeSend, 2, "发送失败(连接超时)", true},
        {TpTaskTypeSend, 3, "发送失败(写文件失败)", true},
        {TpTaskTypeSend, 4, "发送失败", true},
        {TpTaskTypeReceive, 1, "接收失败(拒绝接收)", false},
        {TpTaskTypeReceive, 0, "接收失败", false},
        {TpTaskTypeShare, 2, "分享失败(连接超时)", false},
        {TpTaskTypeReceiveShare, 3, "分享失败(写文件失败)", false},
        {TpTaskTypeRelaySent, 2, "(连接超时)", false},
    };
    for (const auto& c : cases) {
        CellFixture f;
        f.show(fileOf(TpFileStatusFailed, c.type, c.err));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.cell->mStatusLabe->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(f.cell->mStatusLabe->textColor(), QColor(126, 3, 3));
        EXPECT_EQ(f.cell->retryBtn != nullptr, c.retry);
        if (c.type != TpTaskTypeRelaySent) {
            EXPECT_TRUE(f.cell->progressView->isHidden());
        }
        if (c.retry) {
            // Centred in the 58 high row: 19.5 plus half of 19 is 29. It starts at x 230, where
            // the progress bar also starts, so the two are not meant to show together.
            EXPECT_EQ(f.cell->retryBtn->frame(), QRectF(230, 19.5, 56, 19));
            EXPECT_EQ(f.cell->retryBtn->image(), "retry.png");
        }
    }
}

// Why a file failed, when the engine knows, stands on a line of its own
// below the failure's words, inside the bubble and clear of the retry
// button; the name and the words move up for it, and go back when the row
// shows a file without one.
TEST(TransferBubble, AFailureWithAKnownReasonSaysItBelowTheWords) {
    // The words come from the type, the code and the write flag together; the reason is a separate
    // text, and shown is that text after the row has made it fit for one line.
    struct Case {
        std::int32_t type, err;
        bool writeFailed;
        const char* reason;
        const char* words;
        const char* shown;
    };
    // Code 4 alone adds no bracket, but with the write flag set the words become those of a failed
    // write. In the last case the line feed inside the path is shown as the visible symbol U+240A,
    // so a name cannot break the line in two.
    const Case cases[] = {
        {TpTaskTypeSend, 4, false, "No such file or directory", "发送失败",
         "No such file or directory"},
        {TpTaskTypeSend, 4, false, "it is a FIFO (a named pipe)", "发送失败",
         "it is a FIFO (a named pipe)"},
        {TpTaskTypeSend, 1, false, "the receiver answered 507", "发送失败(拒绝接收)",
         "the receiver answered 507"},
        {TpTaskTypeSend, 4, false, "the receiver kept nothing (it answered 400)", "发送失败",
         "the receiver kept nothing (it answered 400)"},
        {TpTaskTypeReceive, 4, true, "No space left on device", "接收失败(写文件失败)",
         "No space left on device"},
        // A reason that names a path holds a peer's name: shown as a line.
        {TpTaskTypeReceive, 4, true, "/r/a\nb is a symbolic link", "接收失败(写文件失败)",
         "/r/a\u240Ab is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        CellFixture f;
        auto file = fileOf(TpFileStatusFailed, c.type, c.err);
        file->setMFailReason(std::string(c.reason));
        file->setMWriteFailed(c.writeFailed);
        f.show(file, c.type == TpTaskTypeSend);
        auto* cell = f.cell;
        EXPECT_EQ(cell->mStatusLabe->text().toStdString(), c.words);
        ASSERT_NE(cell->mReasonLabel, nullptr);
        ASSERT_FALSE(cell->mReasonLabel->isHidden());
        EXPECT_EQ(cell->mReasonLabel->text().toStdString(), c.shown);
        EXPECT_EQ(cell->mReasonLabel->textColor(), QColor(126, 3, 3));
        // Whole: a person reads all of it.
        QFont drawn = cell->mReasonLabel->font();
        // Measured at the size the label draws with, which may differ from its font's nominal
        // size. The cast drops any fraction, so the measured width can come out slightly small.
        drawn.setPixelSize(int(cell->mReasonLabel->drawnFontSize()));
        EXPECT_LE(kit::ControlMarks::advance(drawn, cell->mReasonLabel->text()),
                  cell->mReasonLabel->frame().width());
        const QRectF reasonFrame = cell->mReasonLabel->frameInWindow();
        // One unit of overlap with the words above is accepted.
        EXPECT_GE(reasonFrame.top(), cell->mStatusLabe->frameInWindow().bottom() - 1);
        EXPECT_FALSE(reasonFrame.intersects(cell->mNameLabel->frameInWindow()));
        EXPECT_LE(reasonFrame.bottom(), cell->fill->frameInWindow().bottom());
        if (cell->retryBtn != nullptr) {
            EXPECT_FALSE(reasonFrame.intersects(cell->retryBtn->frameInWindow()));
        }
        // The row shows a file that ended whole: the labels stand as ever.
        f.show(fileOf(TpFileStatusDone, c.type, 0, 2048, 2048));
        EXPECT_TRUE(cell->mReasonLabel->isHidden());
        EXPECT_EQ(cell->mNameLabel->frame(), QRectF(80, 0, 150, 32));
        EXPECT_EQ(cell->mStatusLabe->frame(), QRectF(80, 32, 160, 26));
    }
    // A failure whose reason is not known says only its words.
    CellFixture f;
    f.show(fileOf(TpFileStatusFailed, TpTaskTypeSend, 2));
    // Either outcome is right: the label was not made at all, or it was made and is hidden.
    EXPECT_TRUE(f.cell->mReasonLabel == nullptr || f.cell->mReasonLabel->isHidden());
    EXPECT_EQ(f.cell->mStatusLabe->frame(), QRectF(80, 32, 160, 26));
}

TEST(TransferBubble, AFailureOfAnotherTypeWithoutReasonKeepsTheFormerText) {
    CellFixture f;
    // The finished file has 2048 bytes and the failed one 1000, so equal texts can only mean that
    // the label was left alone, not that it was filled again with the same size. The colour does
    // change to the failure's red.
    f.show(fileOf(TpFileStatusDone, TpTaskTypeSend, 0, 2048));
    const QString done = f.cell->mStatusLabe->text();
    f.show(fileOf(TpFileStatusFailed, TpTaskTypeRelayReceived, 4));
    EXPECT_EQ(f.cell->mStatusLabe->text(), done);
    EXPECT_EQ(f.cell->mStatusLabe->textColor(), QColor(126, 3, 3));
}

// Only a file this device received whole says its file is no longer
// there when its path holds none: a sent file names its size still, and a
// receive under way its progress.
TEST(TransferBubble, OnlyAReceivedFileThatArrivedSaysItIsNoLongerThere) {
    const QString gone = QString::fromUtf8("文件已不存在");
    struct Case {
        std::uint32_t status;
        std::int32_t type;
        bool saysGone;
    };
    // Besides the finished receives there is a finished send and two receives still under way, so
    // neither the type nor the status alone is enough to get the message.
    const Case cases[] = {
        {TpFileStatusDone, TpTaskTypeReceive, true},
        {TpFileStatusDone, TpTaskTypeRelayReceived, true},
        {TpFileStatusDone, TpTaskTypeReceiveShare, true},
        {TpFileStatusDone, TpTaskTypeSend, false},
        {TpFileStatusRunning, TpTaskTypeReceive, false},
        {TpFileStatusWaiting, TpTaskTypeReceive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.type));
        CellFixture f;
        const std::string path = (f.home.root() / "report.txt").string();
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before the row looks for it.
        std::ofstream(path) << "here";
        f.show(fileOf(c.status, c.type, 0, 2048, 1024, path));
        EXPECT_NE(f.cell->mStatusLabe->text(), gone);
        std::filesystem::remove(path);
        // Nothing but the disk has changed since the first look, so refresh() has to check the
        // path anew each time. The row is drawn as sent even for received types: the message
        // follows the task type, not the side of the bubble.
        f.cell->refresh(true, kRowSingle);
        EXPECT_EQ(f.cell->mStatusLabe->text() == gone, c.saysGone);
    }
}

TEST(TransferBubble, LiveStatesShowTextBarAndColour) {
    // Takes the expected sizes from the program's own formatter, so this test proves how the text
    // is put together; the format itself is pinned by literal strings in the next test.
    const auto size = [](std::uint64_t b) {
        return QString::fromStdString(BPSystem::formattedFileSize(b).value_or(""));
    };
    struct Case {
        std::uint32_t status;
        std::uint64_t progress;
        QString text;
        bool bar;
    };
    // The offered file has 300 bytes of progress and still shows the waiting text instead of
    // numbers. A finished file names its whole size once and has no bar.
    const Case cases[] = {
        {TpFileStatusOffered, 300, "等待接收", true},
        {TpFileStatusWaiting, 0, size(0) + "/" + size(4096), true},
        {TpFileStatusRunning, 2048, size(2048) + "/" + size(4096), true},
        {TpFileStatusDone, 4096, size(4096), false},
    };
    for (const auto& c : cases) {
        CellFixture f;
        auto file = fileOf(TpFileStatusFailed, TpTaskTypeSend, 2, 4096);
        f.show(file);  // a failed row reused for a live file drops its retry button
        ASSERT_NE(f.cell->retryBtn, nullptr);
        // The cell holds this same object, so the change reaches it on the next refresh. Error
        // code 2 stays on the file, and a live row must not let it show.
        file->setMStatus(c.status);
        file->setMProgress(c.progress);
        f.cell->refresh(true, kRowSingle);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(f.cell->mStatusLabe->text(), c.text);
        EXPECT_EQ(f.cell->mStatusLabe->textColor(), QColor(107, 143, 201));
        EXPECT_EQ(f.cell->retryBtn, nullptr);
        EXPECT_EQ(f.cell->progressView->isHidden(), !c.bar);
    }
}

// Sizes under a kilobyte carry their unit as the larger ones do.
TEST(TransferBubble, SizesUnderAKilobyteCarryTheirUnit) {
    struct Case {
        std::uint32_t status;
        std::uint64_t size, progress;
        const char* text;
    };
    // The step is at 1024: 1023 still reads in bytes, 4096 reads 4.0K, and 1536 / 1024 gives 1.5K.
    // Each side of the slash picks its own unit, and an empty file reads 0B rather than nothing.
    const Case cases[] = {
        {TpFileStatusDone, 10, 10, "10B"},
        {TpFileStatusDone, 0, 0, "0B"},
        {TpFileStatusRunning, 1000, 500, "500B/1000B"},
        {TpFileStatusRunning, 4096, 1023, "1023B/4.0K"},
        {TpFileStatusDone, 1536, 1536, "1.5K"},
    };
    for (const auto& c : cases) {
        CellFixture f;
        f.show(fileOf(c.status, TpTaskTypeSend, 0, c.size, c.progress));
        EXPECT_EQ(f.cell->mStatusLabe->text().toStdString(), c.text);
    }
}

TEST(TransferBubble, AnOfferedFileShowsAnEmptyBarAndForgetsItsProgress) {
    CellFixture f;
    auto file = fileOf(TpFileStatusOffered, TpTaskTypeReceive, 0, 1000, 0);
    f.show(file, false);
    EXPECT_TRUE(f.cell->progressView->leftProgressView->isHidden());
    EXPECT_TRUE(f.cell->progressView->rightProgressView->isHidden());
    // refresh() writes to the file here, not just to the view: 500 goes in and 0 comes out.
    // Whoever shares this object sees the reset as well.
    file->setMProgress(500);
    f.cell->refresh(false, kRowSingle);
    EXPECT_EQ(file->mProgress(), 0u);
}

// The empty bar's middle piece has no width: nothing of the bar's colour
// shows outside the bar (it once flooded the rows below).
TEST(TransferBubble, AnEmptyBarPaintsNothingOutsideItself) {
    CellFixture f;
    f.show(fileOf(TpFileStatusOffered, TpTaskTypeSend, 0, 1000, 0));
    ASSERT_FALSE(f.cell->progressView->isHidden());
    // At scale 1 a pixel is a unit, so window frames can index the picture directly.
    QImage shot = f.window->grab(1);
    const QRect bar = f.cell->progressView->frameInWindow().toAlignedRect();
    const QRect row = f.cell->frameInWindow().toAlignedRect();
    int flooded = 0;
    // QRect::bottom() is the last line inside the rectangle, so one further is the first line
    // outside the bar.
    for (int y = bar.bottom() + 1; y < shot.height(); ++y) {
        for (int x = bar.left(); x < shot.width(); ++x) {
            // The status label is written in the bar's own colour and reaches x 240, while the bar
            // starts at 230. Those ten columns within the row are left out, or the label's letters
            // would count as spilled colour.
            const bool label = row.contains(x, y) && x < bar.left() + 10;
            flooded += !label && shot.pixel(x, y) == qRgb(0x6B, 0x8F, 0xC9);
        }
    }
    EXPECT_EQ(flooded, 0);
}

TEST(TransferBubble, ShareFilesNeverShowTheBarOrRetry) {
    for (std::int32_t type : {TpTaskTypeShare, TpTaskTypeReceiveShare}) {
        for (std::uint32_t status : {TpFileStatusOffered, TpFileStatusWaiting, TpFileStatusRunning,
                                     TpFileStatusDone, TpFileStatusFailed}) {
            CellFixture f;
            // Error code 2 and half the bytes done are set for every status, so both the failure
            // and the progress would have something to show if the type did not forbid it.
            f.show(fileOf(status, type, 2, 1000, 500));
            EXPECT_TRUE(f.cell->progressView->isHidden()) << type << " " << status;
            EXPECT_TRUE(f.cell->retryBtn == nullptr || f.cell->retryBtn->isHidden());
        }
    }
}

TEST(TransferBubble, ProgressBarCapsAndMiddle) {
    struct Case {
        float p;
        bool left;
        double mid;
        bool right;
    };
    // The middle is 57 wide at full, so 0.05 gives 2.85 and 0.5 gives 28.5. Values within a
    // thousandth of zero count as empty; 0.03 and -0.5 show the left cap alone; anything above 1,
    // and a value that is not a number, fills the bar.
    const Case cases[] = {
        {0, false, 0, false},       {0.001f, false, 0, false},
        {-0.001f, false, 0, false}, {0.03f, true, 0, false},
        {-0.5f, true, 0, false},    {0.05f, true, 57 * 0.05f, false},
        {0.5f, true, 28.5, false},  {1, true, 57, true},
        {1.7f, true, 57, true},     {std::nanf(""), true, 57, true},
    };
    CellFixture f;
    auto* bar = f.cell->progressView;
    EXPECT_EQ(bar->frame(), QRectF(230, 18, 65, 8));
    for (const auto& c : cases) {
        bar->setProgress(c.p);
        SCOPED_TRACE(c.p);
        EXPECT_EQ(!bar->leftProgressView->isHidden(), c.left);
        EXPECT_EQ(!bar->rightProgressView->isHidden(), c.right);
        // The tolerance covers the float arithmetic, as 0.05 has no exact binary form.
        EXPECT_NEAR(bar->midProgressView->frame().width(), c.mid, 1e-4);
        EXPECT_EQ(bar->midProgressView->frame().topLeft(), QPointF(4, 1));
    }
    // The pieces fit end to end: the left cap covers 1 to 4, the full middle 4 to 61, the right
    // cap 61 to 64, inside a bar 65 wide.
    EXPECT_EQ(bar->leftProgressView->frame(), QRectF(1, 1, 3, 6));
    EXPECT_EQ(bar->rightProgressView->frame(), QRectF(61, 1, 3, 6));
}

TEST(TransferBubble, OutlinePiecesFollowDirectionAndPosition) {
    struct Case {
        int direction, position;
        const char *left, *right, *top, *bottom;
    };
    // Position 0 opens a bubble, 1 is inside it, 2 closes it and 3 does both. Opening adds the top
    // edge, and closing swaps the separator for the bottom edge. The closing corner is on the left
    // for direction 1 and on the right for direction 0; the opposite side keeps one picture
    // throughout.
    const Case cases[] = {
        {1, 0, "talk_midle.png", "talk_right.png", "talk_top.png", "talk_seporate.png"},
        {1, 1, "talk_midle.png", "talk_right.png", "", "talk_seporate.png"},
        {1, 2, "talk_left_bottom.png", "talk_right.png", "", "talk_bottom.png"},
        {1, 3, "talk_left_bottom.png", "talk_right.png", "talk_top.png", "talk_bottom.png"},
        {0, 0, "talk_midle.png", "talk_right.png", "talk_top.png", "talk_seporate.png"},
        {0, 1, "talk_midle.png", "talk_right.png", "", "talk_seporate.png"},
        {0, 2, "talk_midle.png", "talk_right_bottom.png", "", "talk_bottom.png"},
        {0, 3, "talk_midle.png", "talk_right_bottom.png", "talk_top.png", "talk_bottom.png"},
    };
    for (const auto& c : cases) {
        CellFixture f;
        f.show(fileOf(TpFileStatusDone, 1), c.direction == 1, c.position);
        SCOPED_TRACE(testing::Message() << c.direction << "/" << c.position);
        EXPECT_EQ(f.cell->leftbubble->imageName(), c.left);
        EXPECT_EQ(f.cell->rightbubble->imageName(), c.right);
        EXPECT_EQ(f.cell->topbubble->imageName(), c.top);
        EXPECT_EQ(f.cell->bootombubble->imageName(), c.bottom);
    }
    // Beyond the last position only the fixed side is drawn; an unknown
    // direction changes nothing.
    CellFixture f;
    // Called without show(), so the pieces still have no picture and an empty name proves that a
    // call left them alone. The three calls share one cell, and each check looks at a piece that
    // no earlier call should have set.
    f.cell->bubbleView(1, 7);
    EXPECT_EQ(f.cell->rightbubble->imageName(), "talk_right.png");
    EXPECT_EQ(f.cell->leftbubble->imageName(), "");
    f.cell->bubbleView(0, 9);
    EXPECT_EQ(f.cell->leftbubble->imageName(), "talk_midle.png");
    EXPECT_EQ(f.cell->topbubble->imageName(), "");
    f.cell->bubbleView(5, 3);
    EXPECT_EQ(f.cell->bootombubble->imageName(), "");
}

TEST(TransferBubble, RowGeometryOnBothScreenHeights) {
    for (double height : {568.0, 480.0}) {
        for (bool sent : {true, false}) {
            CellFixture f(height);
            f.show(fileOf(TpFileStatusRunning, sent ? 1 : 2, 0, 100, 50), sent);
            auto* c = f.cell;
            // Window coordinates for a row at y 100. The top and bottom pieces are 6 high, and the
            // fill takes the 46 between them. The check button waits outside the left edge at
            // -42.75, ready to slide in by 60. Both heights and both directions must give the same
            // numbers.
            const std::pair<kit::View*, QRectF> frames[] = {
                {c->contentView, {0, 100, 320, 58}},  {c->leftbubble, {0, 100, 16, 58}},
                {c->rightbubble, {304, 100, 16, 58}}, {c->topbubble, {16, 100, 288, 6}},
                {c->bootombubble, {15, 152, 289, 6}}, {c->fill, {16, 106, 288, 46}},
                {c->backimg, {16, 100, 288, 58}},     {c->iconImageView, {20.75, 103, 58, 47}},
                {c->mNameLabel, {80, 100, 150, 32}},  {c->mStatusLabe, {80, 132, 160, 26}},
                {c->progressView, {230, 118, 65, 8}}, {c->selectBtn, {-42.75, 116.25, 25.5, 25.5}},
            };
            for (const auto& [view, frame] : frames) {
                EXPECT_EQ(view->frameInWindow(), frame) << height << " " << sent;
            }
            EXPECT_EQ(c->fill->backgroundColor(), QColor(245, 245, 245));
            EXPECT_EQ(c->mNameLabel->font().pixelSize(), 14);
            EXPECT_EQ(c->mNameLabel->textColor(), QColor(57, 79, 120));
            EXPECT_EQ(c->mStatusLabe->font().pixelSize(), 13);
            EXPECT_EQ(c->mNameLabel->text(), "a.txt");
            EXPECT_EQ(c->selectBtn->alpha(), 0);
        }
    }
}

TEST(TransferBubble, EditModeShiftsOnceAndDeselectsAfterLeaving) {
    CellFixture f;
    f.show(fileOf(TpFileStatusDone, 1));
    f.cell->exitEditingWithAnimation(false);  // not in edit: nothing
    EXPECT_EQ(f.cell->contentView->frame().x(), 0);
    f.cell->enterEditingWithAnimation(true);
    // The second call must not add another 60 to the shift.
    f.cell->enterEditingWithAnimation(true);
    kit::advance(300ms);
    // The presentation values are what is on screen at this moment of the animation; 300 ms is
    // enough for them to reach their end.
    EXPECT_EQ(f.cell->contentView->presentationFrame().x(), 60);
    EXPECT_EQ(f.cell->selectBtn->frame().x(), 17.25);
    EXPECT_EQ(f.cell->selectBtn->presentationAlpha(), 1);
    // The button has moved from -42.75 to 17.25 and is 25.5 wide, so x 30 is its centre, and y 129
    // is the middle of the row.
    uitest::tap(*f.window, QPointF(30, 129));  // the check button
    EXPECT_TRUE(f.cell->getIsSelected());
    EXPECT_TRUE(f.cell->mFile->isSelected);
    f.cell->exitEditingWithAnimation(true);
    EXPECT_TRUE(f.cell->getIsSelected());  // until the animation ends
    // The check is cleared when the animation ends, not when it starts, so the row does not lose
    // its mark while still sliding.
    kit::advance(300ms);
    EXPECT_FALSE(f.cell->getIsSelected());
    EXPECT_FALSE(f.cell->isInEdit);
    EXPECT_EQ(f.cell->contentView->frame().x(), 0);
    EXPECT_EQ(f.cell->selectBtn->alpha(), 0);
}

// Notes each state the row wants to change to and gives one fixed answer: false keeps the check as
// it is, true lets it change.
struct Refusing : TransferInteractionCellDelegate {
    bool answer = false;
    std::vector<bool> asked;
    bool transferInteractionCellWillChangeSelectionStatus(TransferInteractionCell&,
                                                          bool s) override {
        asked.push_back(s);
        return answer;
    }
};

TEST(TransferBubble, TheDelegateMayKeepTheCheck) {
    CellFixture f;
    f.show(fileOf(TpFileStatusDone, 1));
    Refusing delegate;
    f.cell->delegate = &delegate;
    f.cell->enterEditingWithAnimation(false);
    uitest::tap(*f.window, QPointF(30, 129));
    EXPECT_FALSE(f.cell->getIsSelected());
    EXPECT_FALSE(f.cell->mFile->isSelected);
    delegate.answer = true;
    uitest::tap(*f.window, QPointF(30, 129));
    EXPECT_TRUE(f.cell->mFile->isSelected);
    // Both taps ask for true. Had the refused tap changed the row's own state anyway, the second
    // would have asked for false.
    EXPECT_EQ(delegate.asked, (std::vector<bool>{true, true}));
}

// Stands in for the conversation: it keeps the paths and the cell of each retry and sends nothing.
struct RetryRecorder : TransferRetryTarget {
    std::vector<std::pair<std::vector<std::string>, TransferInteractionCell*>> calls;
    void sendRetryFileWithPaths(const std::vector<std::string>& paths,
                                TransferInteractionCell* cell) override {
        calls.emplace_back(paths, cell);
    }
};

TEST(TransferBubble, RetryHandsTheLocalPathBackAndDropsTheButton) {
    CellFixture f;
    RetryRecorder target;
    f.cell->interactionView = &target;
    f.show(fileOf(TpFileStatusFailed, 1, 2, 10, 0, "/sd/docs/b.pdf"));
    // With two buttons stacked at one place, a tap would remove one and leave the other behind.
    f.cell->addRetryBtn();  // a second add keeps the one button
    // Inside the button, which covers 230 to 286 across and 119.5 to 138.5 down in the window.
    uitest::tap(*f.window, QPointF(250, 129));
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].first, std::vector<std::string>{"/sd/docs/b.pdf"});
    EXPECT_EQ(target.calls[0].second, f.cell);
    // The file is still marked as failed and nobody has refreshed the row, so it is the tap itself
    // that removes the button and brings back the bar in its place.
    EXPECT_EQ(f.cell->retryBtn, nullptr);
    EXPECT_FALSE(f.cell->progressView->isHidden());
}

TEST(TransferBubble, IconsByKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"song.mp3", "icon_music.png"},  {"clip.mp4", "icon_video.png"},
        {"pic.jpg", "icon_picture.png"}, {"notes.doc", "icon_document.png"},
        {"pack.zip", "icon_rar.png"},    {"blob.xyz", "icon_unknow.png"},
    };
    for (const auto& [name, icon] : cases) {
        CellFixture f;
        // The folder does not exist, so the icon can come from the name's ending alone.
        f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, std::string("/nowhere/") + name));
        EXPECT_EQ(f.cell->iconImageView->imageName(), icon) << name;
    }
}

TEST(TransferBubble, AVideoRowAsksForItsThumbnailOnceAndShowsItWhenReady) {
    CellFixture f;
    // A received video that no thumbnail can be made of.
    const std::string video = (f.home.root() / "clip.mov").string();
    std::ofstream(video) << "not a video";
    // The second video is on disk as well, so the reused row at the end has a file to ask a
    // thumbnail for.
    std::ofstream(video + "2.mov") << "not a video";
    f.cell->indexPath = {2, 5};
    f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, video), false);
    // The conversation refreshes its rows every two seconds: no new ask.
    for (int i = 0; i < 5; ++i) {
        f.cell->refresh(false, kRowSingle);
    }
    EXPECT_EQ(f.cell->videoThumbnailRequests(), 1);
    EXPECT_EQ(f.cell->iconImageView->imageName(), "icon_video.png");
    // No file yet: the type icon stays.
    f.cell->getVideoThumbnailOperationCompleted(20005, video);
    EXPECT_EQ(f.cell->iconImageView->imageName(), "icon_video.png");
    // The thumbnail is put by hand where the file manager expects it, so the next report finds one
    // and the test does not depend on a video decoder.
    const std::string thumb = TpFileManager::manager()->getThumbPathForFullPath(video).value();
    std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
    QImage frame(80, 60, QImage::Format_RGB32);
    frame.fill(Qt::red);
    ASSERT_TRUE(frame.save(QString::fromStdString(thumb), "JPEG"));
    f.cell->getVideoThumbnailOperationCompleted(20005, video);
    // A loaded thumbnail is held as an image, while type icons are known by name; an image that is
    // not null means the icon was replaced.
    EXPECT_FALSE(f.cell->iconImageView->image().isNull());
    // The row reused for another video asks for that one.
    f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, video + "2.mov"), false);
    EXPECT_EQ(f.cell->videoThumbnailRequests(), 2);
}

// A row reused for another file before its video thumbnail was made keeps
// that file's own icon when the first thumbnail arrives.
TEST(TransferBubble, AThumbnailFinishedAfterTheRowWasReusedIsNotShown) {
    const std::pair<const char*, const char*> cases[] = {
        {"other.mov", "icon_video.png"},
        {"photo.jpg", "icon_picture.png"},
        {"notes.txt", "icon_document.png"},
    };
    for (const auto& [name, icon] : cases) {
        CellFixture f;
        const std::string video = (f.home.root() / "clip.mov").string();
        f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, video), false);
        // A real thumbnail is made ready for the first video, so the late report has something to
        // show and the row must turn it down by itself.
        const std::string thumb = TpFileManager::manager()->getThumbPathForFullPath(video).value();
        std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
        QImage frame(80, 60, QImage::Format_RGB32);
        frame.fill(Qt::red);
        ASSERT_TRUE(frame.save(QString::fromStdString(thumb), "JPEG"));
        f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, (f.home.root() / name).string()), false);
        // The path still names the first video while the row already holds another file; that
        // difference is what tells the report is out of date.
        f.cell->getVideoThumbnailOperationCompleted(0, video);
        EXPECT_TRUE(f.cell->iconImageView->image().isNull()) << name;
        EXPECT_EQ(f.cell->iconImageView->imageName(), icon) << name;
    }
}

// The outline's left edge runs unbroken down a row in the middle of a task,
// sent or received: the separator below the row leaves it showing.
TEST(TransferBubble, TheOutlineRunsUnbrokenDownTheRows) {
    for (bool sent : {true, false}) {
        CellFixture f;
        f.show(fileOf(TpFileStatusDone, sent ? 1 : 2), sent, kRowMiddle);
        QImage shot = f.window->grab(2);
        const QRectF row = f.cell->frameInWindow();
        int broken = 0;
        for (int y = int(row.top() * 2); y < int(row.bottom() * 2); ++y) {
            // Pixel 31 is x 15.5, the innermost column of the 16 wide left piece. The outline's
            // colour has a grey value of 216, so anything above 220 counts as a gap; the fill, at
            // 245, would.
            broken += qGray(shot.pixel(31, y)) > qGray(qRgb(0xD5, 0xDA, 0xDE)) + 4;
        }
        EXPECT_EQ(broken, 0) << (sent ? "sent" : "received");
    }
}

// A bubble's first row closes it at the top: the top edge and both sides
// begin on the same line, so that no side stands above the top like an ear.
TEST(TransferBubble, TheTopEdgeMeetsTheSidesWhereTheyBegin) {
    for (bool sent : {true, false}) {
        // The two positions that draw a top edge.
        for (int position : {kRowFirst, kRowSingle}) {
            CellFixture f;
            f.show(fileOf(TpFileStatusDone, sent ? 1 : 2), sent, position);
            SCOPED_TRACE(testing::Message() << (sent ? "sent " : "received ") << position);
            QImage shot = f.window->grab(2);
            const QRectF row = f.cell->frameInWindow();
            // The first line of outline colour down a column of the row.
            auto firstOutline = [&](double x) {
                for (int y = int(row.top() * 2); y < int(row.bottom() * 2); ++y) {
                    const QColor c = shot.pixelColor(int(x * 2), y);
                    // Each channel may differ by up to 13, which allows for blended edges yet
                    // keeps the fill out: its red of 245 is 32 away.
                    if (std::abs(c.red() - 0xD5) < 14 && std::abs(c.green() - 0xDA) < 14 &&
                        std::abs(c.blue() - 0xDE) < 14) {
                        return y;
                    }
                }
                return -1;
            };
            const int top = firstOutline(160);
            // A column without outline gives -1, and three of those would agree with each other,
            // so the top edge must be found before the sides are compared with it.
            ASSERT_GE(top, 0);
            EXPECT_EQ(firstOutline(15.5), top) << "left side";
            EXPECT_EQ(firstOutline(304.5), top) << "right side";
            // Under the top edge the bubble is filled, not open to the page.
            EXPECT_EQ(shot.pixelColor(320, top + 4), QColor(245, 245, 245));
        }
    }
}

// The box of the painted pixels of a picture.
QRect paintedBox(const QImage& picture) {
    QRect box;
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            // Pixels no more than about half opaque are left out, so soft edges and shadows do not
            // widen the box. A picture with nothing solid gives a null rectangle.
            if (qAlpha(p.pixel(x, y)) > 128) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// A row's thumbnail, a photo's or a video's, stands in the same place and
// at the same size as the type icons of the rows beside it; a video's
// carries the play mark, so a one-colour first frame still reads as a video.
TEST(TransferBubble, ThumbnailsStandWhereTheIconsStand) {
    CellFixture f;
    const QRect icon = paintedBox(kit::Art::image("icon_picture", 2));
    // Both type icons fill the same box, so one of them can serve as the measure for photos and
    // videos alike.
    ASSERT_EQ(icon, paintedBox(kit::Art::image("icon_video", 2)));
    struct Case {
        const char* name;
        bool video;
    };
    for (const auto& c : {Case{"clip.mp4", true}, Case{"pic.jpg", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (f.home.root() / c.name).string();
        // The content is no real picture or video; the thumbnail written below is already in place
        // when the row is shown, so it needs no decoding of this file.
        std::ofstream(path) << "the received file";
        const std::string thumb = TpFileManager::manager()->getThumbPathForFullPath(path).value();
        std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
        QImage frame(80, 60, QImage::Format_RGB32);
        frame.fill(QColor(220, 47, 47));
        ASSERT_TRUE(frame.save(QString::fromStdString(thumb), "JPEG"));
        f.show(fileOf(TpFileStatusDone, 2, 0, 10, 10, path), false);
        const QImage shown = f.cell->iconImageView->image();
        ASSERT_FALSE(shown.isNull());
        // The icon's 58 by 47 frame at two pixels to a unit.
        EXPECT_EQ(shown.size(), QSize(116, 94));
        // The corner may be off by two pixels, across and down added together, which is one unit.
        EXPECT_LE((paintedBox(shown).topLeft() - icon.topLeft()).manhattanLength(), 2);
        EXPECT_LE((paintedBox(shown).bottomRight() - icon.bottomRight()).manhattanLength(), 2);
        const QColor middle = shown.pixelColor(icon.center());
        // The frame is (220, 47, 47), so its green stays far below 200. Green can pass 200 in the
        // middle only where the light play mark is drawn, which must hold for the video and not
        // for the photo.
        EXPECT_EQ(middle.red() > 200 && middle.green() > 200, c.video)
            << middle.name().toStdString();
        // Near the corner, away from any mark, the frame's own red has to show; 180 rather than
        // 220 leaves room for JPEG loss and scaling.
        EXPECT_GT(shown.pixelColor(icon.left() + 3, icon.top() + 3).red(), 180);
    }
}

TEST(TransferBubble, TapHighlightClearsAfterAFifthOfASecond) {
    CellFixture f;
    f.cell->makeUserHoverStatus();
    EXPECT_EQ(f.cell->backimg->backgroundColor(), QColor(220, 70, 95));
    // 150 ms is before the fifth of a second is over, and the further 100 ms brings it to 250,
    // past it. Full transparency, not a particular colour, marks the highlight as gone.
    kit::advance(150ms);
    EXPECT_EQ(f.cell->backimg->backgroundColor(), QColor(220, 70, 95));
    kit::advance(100ms);
    EXPECT_EQ(f.cell->backimg->backgroundColor().alpha(), 0);
}

}  // namespace
