#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <zlib.h>

#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "platform/NotificationCenter.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KSAlertView.h"
#include "ui/timeline/MemoCell.h"
#include "ui/timeline/RegularFileCell.h"
#include "ui/timeline/SingleImageCell.h"
#include "ui/timeline/TimeLineViewController.h"
#include "ui/timeline/TimelineNotifications.h"
#include "ui/timeline/TimelineTestRecords.h"
#include "ui/timeline/UploadFileCell.h"
#include "ui/timeline/WebFavoCell.h"

using namespace timeline_testing;

namespace {

// A PNG whose header claims a picture far larger than any a row decodes.
std::string timelineRowsBombPng(const std::filesystem::path& path) {
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    small.save(QString::fromStdString(path.string()), "PNG");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // IHDR width and height at bytes 16 and 20, big-endian: 60000 x 60000.
    const unsigned char side[4] = {0x00, 0x00, 0xEA, 0x60};
    file.seekp(16);
    file.write(reinterpret_cast<const char*>(side), 4);
    file.write(reinterpret_cast<const char*>(side), 4);
    // The header chunk's checksum (over its type and data) made right again.
    char chunk[17];
    file.seekg(12);
    file.read(chunk, 17);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk), 17);
    const unsigned char sum[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    file.seekp(29);
    file.write(reinterpret_cast<const char*>(sum), 4);
    return path.string();
}

// Every row kind that stretches pictures, filled as the page fills it.
std::vector<std::pair<std::string, std::unique_ptr<TimeLineViewCell>>> timelineRowsStretching() {
    std::vector<std::pair<std::string, std::unique_ptr<TimeLineViewCell>>> rows;
    auto favourite = std::make_unique<WebFavoCell>();
    favourite->resetUI();
    favourite->launchWithBatchRecord(webfavo(1, "example.org"));
    rows.emplace_back("favourite", std::move(favourite));
    auto single = std::make_unique<SingleImageCell>();
    single->resetUI();
    single->launchWithBatchRecord(netdisk(1, "1", fileRecord("/p/one.jpg")));
    rows.emplace_back("single picture", std::move(single));
    for (float thumb : {-1.0f, 200.0f}) {
        auto cloud = std::make_unique<UploadFileCell>();
        cloud->resetUI();
        cloud->setThumbHeight(thumb);
        cloud->launchWithBatchRecord(netdisk(1, "12", fileRecord("/p/many.jpg")));
        rows.emplace_back("cloud batch " + std::to_string(int(thumb)), std::move(cloud));
        auto transfer = std::make_unique<ReraveUploadFileCell>();
        transfer->resetUI();
        transfer->setThumbHeight(thumb);
        transfer->launchWithReraveRecord(ReraveRecord::recordWithTask(
            task(std::chrono::seconds(1), {{"a.txt", "/a.txt"}, {"b.txt", "/b.txt"}})));
        rows.emplace_back("transfer task " + std::to_string(int(thumb)), std::move(transfer));
    }
    return rows;
}

// A transfer row of that kind: "file", "picture", "several" or "several
// tall" (a task of several files whose thumbnail is tall).
std::unique_ptr<TimeLineViewCell> timelineRowsTransferRow(const std::string& kind) {
    if (kind == "file") {
        return std::make_unique<ReraveRegularFileCell>();
    }
    if (kind == "picture") {
        return std::make_unique<ReraveSingleImageCell>();
    }
    return std::make_unique<ReraveUploadFileCell>();
}

// The row filled again as the page fills a row it hands out: its files
// failed with that reason, none when empty, or all arrived ("whole"); a
// "file" row's one file of that name.
void timelineRowsShowTransfer(TimeLineViewCell& row, const std::string& kind, int type,
                              const std::string& reason, const std::string& name = "report.pdf") {
    std::vector<TaskFile> files = {{name, "/nowhere/" + name}};
    if (kind == "picture") {
        files = {{"beach.jpg", "/nowhere/beach.jpg"}};
    } else if (kind != "file") {
        files = {{"report.pdf", "/nowhere/report.pdf"}, {"notes.txt", "/nowhere/notes.txt"}};
    }
    auto info = task(std::chrono::seconds(1), files, type, "0a1b2c3d4e5f");
    for (const auto& file : info->mFileInfoList()->snapshot()) {
        file->setMType(type);
        file->setMStatus(reason == "whole" ? TpFileStatusDone : TpFileStatusFailed);
        if (reason != "whole" && !reason.empty()) {
            file->setMFailReason(reason);
        }
    }
    row.resetUI();
    row.setThumbHeight(kind == "several tall" ? 200.0f : -1.0f);
    auto record = ReraveRecord::recordWithTask(info);
    if (auto* several = dynamic_cast<ReraveUploadFileCell*>(&row)) {
        several->launchWithReraveRecord(record);
    } else if (auto* picture = dynamic_cast<ReraveSingleImageCell*>(&row)) {
        picture->launchWithReraveRecord(record);
    } else if (auto* file = dynamic_cast<ReraveRegularFileCell*>(&row)) {
        file->launchWithReraveRecord(record);
    }
}

void timelineRowsCollectStretched(kit::View* view, std::vector<ResizableImageView*>& out) {
    if (auto* stretched = dynamic_cast<ResizableImageView*>(view)) {
        out.push_back(stretched);
    }
    for (kit::View* child : view->subviews()) {
        timelineRowsCollectStretched(child, out);
    }
}

bool timelineRowsSameColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8 && std::abs(qAlpha(a) - qAlpha(b)) <= 8;
}

// A transfer picture row of that class: a picture's thumbnail that is not
// made yet is asked of the maker and shown by the second look after the
// delay; a video's is shown when it is made already, and on the answer of
// the video operation only for the row's own file.
template <class Row>
void timelineRowsFindLocalThumbnails(const std::string& photo, const std::string& clip) {
    Row row;
    row.resetUI();
    row.launchWithReraveRecord(rerave(1, {{"photo.jpg", photo}}, 6));
    EXPECT_EQ(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
    EXPECT_TRUE(row.mPlayTagView->isHidden());
    EXPECT_EQ(row.mTransferTagView->imageName(), "transfer_from_netbox.png");
    EXPECT_EQ(row.mPhotoView->imageName(), "default_user_patrait.png");
    const std::string made = TimeLineViewCell::localThumbnailPath(photo, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(made); }, 30000));
    kit::advance(TimeLineViewCell::thumbnailRetryDelay);
    kit::settle();
    EXPECT_NE(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);

    row.resetUI();
    row.launchWithReraveRecord(rerave(1, {{"clip.mp4", clip}}, 5));
    EXPECT_NE(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
    EXPECT_FALSE(row.mPlayTagView->isHidden());
    EXPECT_EQ(row.mTransferTagView->imageName(), "transfer_to_netbox.png");
    TimeLineViewCell::clearImage(row.mFileImageView);
    row.getVideoThumbnailOperationCompleted(0, photo);
    EXPECT_EQ(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
    row.getVideoThumbnailOperationCompleted(0, clip);
    EXPECT_NE(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
}

// A cloud picture row of that class takes a thumbnail answer for its first
// file's thumbnail only, a portrait answer as the portrait, and nothing
// from a failed request.
template <class Row>
void timelineRowsTakeTheirThumbnailAnswers(const std::string& picture) {
    Row row;
    row.resetUI();
    row.launchWithBatchRecord(
        netdisk(1, "1", fileRecord("/p/one.jpg", "G1", "http://127.0.0.1:1/t/1")));
    EXPECT_EQ(row.mTypeLabel->text(), "one.jpg");
    EXPECT_TRUE(row.mPlayTagView->isHidden());
    auto answer = [&](std::int32_t code, const std::string& userData) {
        row.onThumbCompleted(std::make_shared<BpToken>(1, "", "", picture, 104, userData, nullptr),
                             code);
    };
    answer(0, "http://127.0.0.1:1/t/2");
    answer(-1, "http://127.0.0.1:1/t/1");
    answer(-1, TimeLineViewCell::kPortraitUserData);
    EXPECT_EQ(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
    EXPECT_EQ(TimeLineViewCell::shownImage(row.mPhotoView), nullptr);
    answer(0, "http://127.0.0.1:1/t/1");
    EXPECT_NE(TimeLineViewCell::shownImage(row.mFileImageView), nullptr);
    EXPECT_EQ(TimeLineViewCell::shownImage(row.mPhotoView), nullptr);
    answer(0, TimeLineViewCell::kPortraitUserData);
    EXPECT_NE(TimeLineViewCell::shownImage(row.mPhotoView), nullptr);
}

}  // namespace

TEST(TimelineRows, WebFavouritesOpenOnlyWebAddresses) {
    struct Case {
        const char* text;
        std::optional<std::string> url;
    } cases[] = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"example.com/news", "http://example.com/news"},
        {"example.com:8080/a", "http://example.com:8080/a"},
        {"  www.kestrova.test  ", "http://www.kestrova.test"},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"mailto:a@b.c", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"not a url at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebFavoCell::openableUrl(c.text), c.url) << c.text;
    }
}

TEST(TimelineRows, TransferIconsFollowTheTaskAndTheDevice) {
    struct Case {
        int taskType, product;
        const char* icon;
    } cases[] = {
        {6, 24, "transfer_from_netbox.png"},
        {5, -1, "transfer_to_netbox.png"},
        {2, 26, "transfer_from_android.png"},
        {4, 25, "transfer_from_iphone.png"},
        {1, 24, "transfer_to_pc.png"},
        {3, 26, "transfer_to_android.png"},
        {1, 28, "transfer_to_netbox.png"},
        {2, 28, "transfer_to_netbox.png"},
        {1, -1, ""},
        {2, 27, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeLineViewCell::transferIconName(c.taskType, c.product), c.icon)
            << c.taskType << "/" << c.product;
    }
}

// A failed transfer's reason, short or long, on a row shown for the first
// time or used again after another task, stands where the row places a
// short one: in the card, below the failure's words, beside the device icon
// and never over it or another text. A long one is cut, the whole said in
// the entry's list.
TEST(TimelineRows, AFailureReasonStandsBesideTheDeviceIconNeverOverIt) {
    ShellFixture f;
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    auto lena = std::make_shared<TpPeer>();
    lena->setMPeerId("0a1b2c3d4e5f");
    lena->setMDeviceName("Lena's phone");
    lena->setMProductType(TpProductAndroid);
    lena->setMDeviceType(1);
    ASSERT_EQ(DeviceInfoTable().insertItem(lena), 0);
    const std::string shortReason = "the receiver left";
    const std::string longReason =
        "/home/ada/Kestrova/Inbox/Holidays 2026/the second week was moved away while the file "
        "arrived";
    ASSERT_GT(longReason.size(), 80u);
    struct Case {
        int type;
        std::vector<std::string> shown;
    } cases[] = {
        {TpTaskTypeSend, {shortReason}},
        {TpTaskTypeSend, {longReason}},
        {TpTaskTypeSend, {"the receiver answered 400"}},
        {TpTaskTypeReceive, {longReason}},
        // Rows used again: a failure without a reason, a task that went
        // through, a short reason and a long one, in turn.
        {TpTaskTypeSend, {"", longReason}},
        {TpTaskTypeSend, {"whole", longReason, "whole", shortReason}},
        {TpTaskTypeSend, {longReason, "", shortReason, longReason}},
        {TpTaskTypeReceive, {shortReason, longReason, "whole", longReason}},
    };
    for (const std::string kind : {"file", "picture", "several", "several tall"}) {
        // Where the row places a short reason when first shown.
        auto first = timelineRowsTransferRow(kind);
        timelineRowsShowTransfer(*first, kind, TpTaskTypeSend, shortReason);
        ASSERT_NE(first->mFailureReason, nullptr) << kind;
        const QRectF placed = first->mFailureReason->frameInWindow();
        for (const auto& c : cases) {
            auto row = timelineRowsTransferRow(kind);
            for (std::size_t step = 0; step < c.shown.size(); ++step) {
                const std::string& reason = c.shown[step];
                SCOPED_TRACE(kind + " " + std::to_string(c.type) + " step " + std::to_string(step) +
                             ": " + reason);
                timelineRowsShowTransfer(*row, kind, c.type, reason);
                kit::Label* label = row->mFailureReason;
                if (reason.empty() || reason == "whole") {
                    EXPECT_TRUE(label == nullptr || label->isHidden());
                    continue;
                }
                ASSERT_NE(label, nullptr);
                ASSERT_FALSE(label->isHidden());
                EXPECT_EQ(label->text().toStdString(), reason);
                ASSERT_NE(row->mTransferTagView, nullptr);
                EXPECT_FALSE(row->mTransferTagView->imageName().empty());
                const QRectF at = label->frameInWindow();
                EXPECT_EQ(at, placed);
                EXPECT_FALSE(at.intersects(row->mTransferTagView->frameInWindow()))
                    << "reason " << at.x() << "," << at.y() << " " << at.width() << "x"
                    << at.height();
                // Inside the card, or the picture area that holds it.
                ASSERT_NE(label->superview(), nullptr);
                EXPECT_TRUE(label->superview() == row->mBackgroudView ||
                            label->superview() == row->mFileImageView);
                EXPECT_TRUE(label->superview()->frameInWindow().contains(at));
                ASSERT_NE(row->mFailureMark, nullptr);
                EXPECT_FALSE(row->mFailureMark->isHidden());
                EXPECT_GE(at.top(), row->mFailureMark->frameInWindow().bottom() - 0.5);
                EXPECT_FALSE(at.intersects(row->mFailureMark->frameInWindow()));
                if (row->mTypeLabel != nullptr && !row->mTypeLabel->isHidden()) {
                    EXPECT_FALSE(at.intersects(row->mTypeLabel->frameInWindow()));
                }
            }
        }
    }
    SMPDbUtil::releaseDefault();
}

// A one-file card's name, however long, stands right of the device icon and
// never over it, sent or received, whole or failed, with a reason below or
// none, on a row shown for the first time or used again, at either screen
// height: a long one is cut in its middle (the entry's list says it whole),
// and a short one keeps its place at the card's right.
TEST(TimelineRows, AOneFileCardsLongNameStopsShortOfItsTransferIcon) {
    const std::string longName =
        "Quarterly report of the Holidays 2026 committee, with every appendix, the minutes of "
        "each meeting, the budget as it was agreed in March and again as it stood in June, "
        "and the letters that came after it, final-final.pdf";
    ASSERT_GE(longName.size(), 200u);
    const std::string reason = "the receiver left";
    struct Case {
        int type;
        // Shown in turn on one row: whole, failed without a reason (""),
        // or failed with that reason.
        std::vector<std::string> shown;
    } cases[] = {
        {TpTaskTypeSend, {"whole"}},
        {TpTaskTypeSend, {""}},
        {TpTaskTypeSend, {reason}},
        {TpTaskTypeReceive, {"whole"}},
        {TpTaskTypeReceive, {""}},
        {TpTaskTypeReceive, {reason}},
        {TpTaskTypeSend, {reason, "whole", "", reason}},
        {TpTaskTypeReceive, {"whole", reason, "whole"}},
    };
    for (int height : {568, 480}) {
        ShellFixture f(height);
        testing_support::ScopedSettings tall(
            [height](platform::Settings& s) { s.ui.screenHeight = height; });
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        auto lena = std::make_shared<TpPeer>();
        lena->setMPeerId("0a1b2c3d4e5f");
        lena->setMDeviceName("Lena's phone");
        lena->setMProductType(TpProductAndroid);
        lena->setMDeviceType(1);
        ASSERT_EQ(DeviceInfoTable().insertItem(lena), 0);
        for (const auto& c : cases) {
            auto row = timelineRowsTransferRow("file");
            for (std::size_t step = 0; step < c.shown.size(); ++step) {
                const std::string& shown = c.shown[step];
                for (const std::string& name : {longName, std::string("report.pdf")}) {
                    SCOPED_TRACE(std::to_string(height) + " type " + std::to_string(c.type) +
                                 " step " + std::to_string(step) + ": " + shown + " / " +
                                 name.substr(0, 20));
                    timelineRowsShowTransfer(*row, "file", c.type, shown, name);
                    kit::Label* label = row->mTypeLabel;
                    ASSERT_NE(label, nullptr);
                    ASSERT_FALSE(label->isHidden());
                    EXPECT_EQ(label->text().toStdString(), name);
                    ASSERT_NE(row->mTransferTagView, nullptr);
                    ASSERT_FALSE(row->mTransferTagView->imageName().empty());
                    const QRectF icon = row->mTransferTagView->frameInWindow();
                    const QRectF at = label->frameInWindow();
                    EXPECT_FALSE(at.intersects(icon))
                        << "name " << at.x() << "," << at.y() << " " << at.width() << "x"
                        << at.height() << " over the icon " << icon.x() << "," << icon.y() << " "
                        << icon.width() << "x" << icon.height();
                    // Right-aligned at the card's right, where it always
                    // stood: up a line while a reason is below.
                    const bool withReason = shown != "whole" && !shown.empty();
                    const QRectF inCard = label->frame();
                    EXPECT_EQ(inCard.right(), 242);
                    EXPECT_EQ(inCard.top(), withReason ? 4 : 15);
                    EXPECT_EQ(inCard.height(), withReason ? 22 : 30);
                    EXPECT_EQ(label->textAlignment(), kit::TextAlignment::Right);
                    // What it draws stays in its frame: the long name is
                    // cut, a short one shown whole.
                    const QSizeF needs = label->sizeThatFits(QSizeF(10000, inCard.height()));
                    EXPECT_EQ(needs.width() > inCard.width(), name == longName) << needs.width();
                    if (withReason) {
                        ASSERT_NE(row->mFailureReason, nullptr);
                        EXPECT_FALSE(at.intersects(row->mFailureReason->frameInWindow()));
                    }
                }
            }
        }
        SMPDbUtil::releaseDefault();
    }
}

TEST(TimelineRows, MultiFileCardsFollowTheThumbnailHeight) {
    ShellFixture f;
    struct Case {
        float thumb;
        double middle, picture;
        bool transfer;
    } cases[] = {
        {180, 5, 181, false}, {200, 26.5, 200, false}, {-1, 5, 181, false},
        {180, 5, 181, true},  {200, 23.5, 200, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<UploadFileCell> cell;
        if (c.transfer) {
            auto rerave = std::make_unique<ReraveUploadFileCell>();
            rerave->resetUI();
            rerave->setThumbHeight(c.thumb);
            rerave->launchWithReraveRecord(
                ReraveRecord::recordWithTask(task(std::chrono::seconds(1), {{"a.txt", "/a.txt"}})));
            cell = std::move(rerave);
        } else {
            cell = std::make_unique<UploadFileCell>();
            cell->resetUI();
            cell->setThumbHeight(c.thumb);
            cell->launchWithBatchRecord(netdisk(1, "12", fileRecord("/v/clip.mp4")));
            EXPECT_EQ(cell->mTypeLabel->text(), QString::fromUtf8("12个文件"));
            EXPECT_FALSE(cell->mPlayTagView->isHidden());
        }
        EXPECT_EQ(cell->mBackgroudView->frame().height(), c.middle) << c.thumb;
        EXPECT_EQ(cell->mFileImageView->frame().height(), c.picture) << c.thumb;
        EXPECT_EQ(cell->mFooter->frame().y(), c.middle);
    }
}

TEST(TimelineRows, MemosShowTheirBeginningAndAreNeverChosen) {
    ShellFixture f;
    MemoCell cell;
    cell.resetUI();
    cell.setMIsEditMode(true);
    cell.launchWithBatchRecord(memo(1, "one line"));
    EXPECT_EQ(cell.mTypeLabel->text(), "one line");
    EXPECT_LT(cell.mTypeLabel->frame().height(), 30);
    EXPECT_TRUE(cell.mSelectedTagView->isHidden());
    // Ten megabytes of text (with a character cut at the boundary) show as
    // five lines' worth at most.
    std::string big(10 * 1024 * 1024, 'x');
    big.replace(MemoCell::kShownCharacters * 4 - 1, 3, "中");
    cell.resetUI();
    cell.launchWithBatchRecord(memo(1, big));
    EXPECT_LE(cell.mTypeLabel->text().size(), MemoCell::kShownCharacters);
    EXPECT_LE(cell.mTypeLabel->frame().height(), MemoCell::kTextHeight);
    EXPECT_LE(cell.mTypeLabel->frame().width(), MemoCell::kTextWidth);
    // A tap in a mode is posted, and nothing is chosen.
    int posted = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kTimelineCellTapNotification, nullptr, [&](const platform::Notification& note) {
            posted += note.objectAs<BatchRecord>() == cell.mBatchRecord;
        });
    cell.onTap();
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(cell.mIsSelected);
}

// A memo is written on its card's rules: its lines stand 22 points apart,
// each baseline just above a rule of the card's picture, and no rule runs
// through the characters.
TEST(TimelineRows, MemoTextStandsOnTheCardsRules) {
    ShellFixture f;
    MemoCell cell;
    cell.resetUI();
    cell.setFrame(QRectF(0, 0, 320, 158));
    cell.launchWithBatchRecord(
        memo(1,
             "周五前交季度报告给小明回电话买牛奶和面包下午三点开会带上会议记录周末去看望外婆顺"
             "便买水果记得给花浇水还有洗车预约牙医检查整理书架写完读书笔记"));
    const kit::Label& label = *cell.mTypeLabel;
    const std::vector<double> baselines = label.baselines();
    ASSERT_EQ(baselines.size(), 5u);
    // The rules as the card's picture draws them: runs of the rule's colour
    // down its middle.
    const QImage card = kit::Art::image("memo_bg.png", 2);
    ASSERT_EQ(card.size(), QSize(568, 278));
    std::vector<double> rules;
    for (int y = 1; y < card.height(); ++y) {
        auto isRule = [&](int row) {
            const QColor c = card.pixelColor(300, row);
            return std::abs(c.red() - 0xEA) < 6 && std::abs(c.green() - 0xDF) < 6 &&
                   std::abs(c.blue() - 0xA8) < 6;
        };
        if (isRule(y) && !isRule(y - 1)) {
            rules.push_back(y / 2.0);
        }
    }
    ASSERT_EQ(rules.size(), 5u);
    const double labelTop = label.frame().top();
    for (std::size_t i = 0; i < baselines.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_DOUBLE_EQ(baselines[i] - baselines[i - 1], 22);
        }
        const double below = rules[i] - (labelTop + baselines[i]);
        EXPECT_GE(below, 0);
        EXPECT_LE(below, 2);
    }
    // Drawn, nothing of the text darkens the rules.
    const QImage shot = cell.mBackgroudView->snapshot(2);
    const QRectF text = label.frame();
    int crossed = 0;
    for (double rule : rules) {
        for (int y = int(rule * 2); y < int(rule * 2) + 2; ++y) {
            for (int x = int(text.left() * 2); x < int(text.right() * 2); ++x) {
                crossed += qGray(shot.pixel(x, y)) < 170;
            }
        }
    }
    EXPECT_EQ(crossed, 0);
    // Every character stands inside the label's box, on the card.
    int outside = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = int(text.left() * 2); x < int(text.right() * 2); ++x) {
            const bool inside = y >= int(text.top() * 2) && y < int(text.bottom() * 2);
            outside += !inside && qGray(shot.pixel(x, y)) < 120;
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST(TimelineRows, RecordingsFlipTheirMarkInAModeAndPlayThroughTheHook) {
    ShellFixture f;
    RecordCell cell;
    cell.resetUI();
    cell.setMIsEditMode(true);
    cell.launchWithBatchRecord(audio(1, "/录音/20261213.aac", "http://127.0.0.1:1/r.aac"));
    EXPECT_EQ(cell.mTypeLabel->text(), "20261213.aac");
    EXPECT_FALSE(cell.mSelectedTagView->isHidden());
    EXPECT_EQ(cell.mSelectedTagView->imageName(), "jv_not_selected.png");
    cell.onTap();
    EXPECT_TRUE(cell.mIsSelected);
    EXPECT_EQ(cell.mSelectedTagView->imageName(), "jv_selected.png");
    std::shared_ptr<AudioBatchRecord> played;
    RecordCell::playHook() = [&](const std::shared_ptr<AudioBatchRecord>& r) {
        played = r;
        return true;
    };
    cell.setMIsEditMode(false);
    cell.onTap();
    RecordCell::playHook() = nullptr;
    EXPECT_EQ(played, cell.mBatchRecord);
}

TEST(TimelineRows, AFavouriteThatIsNoWebAddressSaysSo) {
    ShellFixture f;
    std::vector<std::string> opened;
    auto saved = WebFavoCell::systemBrowser();
    WebFavoCell::systemBrowser() = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    WebFavoCell cell;
    cell.resetUI();
    for (const char* address : {"javascript:alert(document.cookie)", "example.org/page"}) {
        cell.resetUI();
        cell.launchWithBatchRecord(webfavo(1, address));
        EXPECT_EQ(cell.mUrlLabel->text(), address);
        cell.onTap();
    }
    WebFavoCell::systemBrowser() = saved;
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/page"}));
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, QString::fromUtf8("网址无效!"));
    // Never chosen, also in a mode.
    cell.setMIsEditMode(true);
    cell.onTap();
    EXPECT_FALSE(cell.mIsSelected);
    EXPECT_TRUE(cell.mSelectedTagView->isHidden());
}

TEST(TimelineRows, PicturesAreShownUnscaledAndBombsNotAtAll) {
    ShellFixture f;
    auto folder = f.home.root();
    QImage picture(100, 60, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    auto good = (folder / "thumb.png").string();
    picture.save(QString::fromStdString(good), "PNG");
    auto bomb = timelineRowsBombPng(folder / "bomb.png");
    std::ofstream(folder / "text.png") << "not a picture";
    kit::View area(QRectF(0, 0, 274, 187));
    EXPECT_FALSE(TimeLineViewCell::showImageFile(&area, bomb));
    EXPECT_FALSE(TimeLineViewCell::showImageFile(&area, (folder / "text.png").string()));
    EXPECT_FALSE(TimeLineViewCell::showImageFile(&area, (folder / "gone.png").string()));
    EXPECT_EQ(TimeLineViewCell::shownImage(&area), nullptr);
    ASSERT_TRUE(TimeLineViewCell::showImageFile(&area, good));
    auto* shown = TimeLineViewCell::shownImage(&area);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->frame(), QRectF(87, 63.5, 100, 60));
    EXPECT_TRUE(area.clipsToBounds());
    // The page measures local pictures by their header only.
    EXPECT_EQ(TimeLineViewController::localImageSize(bomb), std::make_pair(60000, 60000));
    EXPECT_EQ(TimeLineViewController::localImageSize(good), std::make_pair(100, 60));
    EXPECT_FALSE(TimeLineViewController::localImageSize((folder / "text.png").string()));
}

// The page measures a transfer's picture by what stands at its local path,
// on the main thread: a FIFO there (put in place of a received photo, or
// sent and failed) is not a picture and is never opened to wait on a
// writer; nor is a folder, nor a link to a FIFO.
TEST(TimelineRows, APictureThatIsNoPlainFileIsNeverWaitedOn) {
    ShellFixture f;
    const auto folder = f.home.root();
    const std::string fifo = (folder / "photo.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "album.jpg");
    std::filesystem::create_symlink(fifo, folder / "link.jpg");
    for (const char* name : {"photo.jpg", "album.jpg", "link.jpg"}) {
        SCOPED_TRACE(name);
        auto measured = std::async(std::launch::async, [path = (folder / name).string()] {
            return TimeLineViewController::localImageSize(path);
        });
        const bool answered = measured.wait_for(std::chrono::seconds(10)) ==
                              std::future_status::ready;
        EXPECT_TRUE(answered);
        if (!answered) {
            // A writer that comes and goes lets the stuck open go, and its
            // reads end.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            measured.wait();
        }
        EXPECT_FALSE(measured.get());
    }
}

// A picture stretched by its middle shows its edges and corners whole only
// where what is repeated is plain: the strips between the caps (or, where
// the view is smaller than its caps, the whole picture) hold one colour
// along the way they are stretched, and the caps lie within the picture.
TEST(TimelineRows, StretchedPicturesRepeatOnlyPlainStrips) {
    ShellFixture f;
    for (auto& [what, row] : timelineRowsStretching()) {
        std::vector<ResizableImageView*> stretched;
        timelineRowsCollectStretched(row.get(), stretched);
        ASSERT_FALSE(stretched.empty()) << what;
        for (auto* view : stretched) {
            SCOPED_TRACE(what + ": " + view->imageName());
            const QSizeF natural = kit::Art::size(view->imageName());
            const QMarginsF caps = view->capInsets();
            ASSERT_LE(caps.left() + caps.right(), natural.width());
            ASSERT_LE(caps.top() + caps.bottom(), natural.height());
            const QImage art = kit::Art::image(view->imageName(), 2);
            const QSizeF size = view->frame().size();
            // The strips repeated across (x) and down (y), in pixels.
            auto strip = [](double length, double lead, double trail, double shown) {
                if (shown < lead + trail) {
                    return std::pair<int, int>(0, int(2 * length));
                }
                if (shown == length) {
                    return std::pair<int, int>(0, 0);
                }
                return std::pair<int, int>(int(2 * lead), int(2 * (length - trail)));
            };
            const auto [x0, x1] = strip(natural.width(), caps.left(), caps.right(), size.width());
            const auto [y0, y1] = strip(natural.height(), caps.top(), caps.bottom(), size.height());
            int uneven = 0;
            for (int y = 0; y < art.height(); ++y) {
                for (int x = x0 + 1; x < x1; ++x) {
                    uneven += !timelineRowsSameColour(art.pixel(x, y), art.pixel(x0, y));
                }
            }
            for (int x = 0; x < art.width(); ++x) {
                for (int y = y0 + 1; y < y1; ++y) {
                    uneven += !timelineRowsSameColour(art.pixel(x, y), art.pixel(x, y0));
                }
            }
            EXPECT_EQ(uneven, 0);
        }
    }
}

// A picture area with nothing to show reads as a placeholder, not as a
// picture that failed: its middle carries the glyph of what would be there
// (the link of a favourite, the kind of the first file), dark enough to be
// seen on it, and a picture that arrives covers it until the row is reset.
TEST(TimelineRows, AnEmptyPictureAreaShowsTheKindOfWhatWouldBeThere) {
    ShellFixture f;
    const std::map<std::string, std::string> glyphs = {
        {"favourite", "jv_glyph_link.png"},
        {"single picture", "jv_glyph_picture.png"},
        {"cloud batch -1", "jv_glyph_picture.png"},
        {"cloud batch 200", "jv_glyph_picture.png"},
        {"transfer task -1", "jv_glyph_document.png"},
        {"transfer task 200", "jv_glyph_document.png"},
    };
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(QColor(200, 30, 30));
    const std::string picture = (f.home.root() / "red.png").string();
    ASSERT_TRUE(red.save(QString::fromStdString(picture), "PNG"));
    for (auto& [what, row] : timelineRowsStretching()) {
        SCOPED_TRACE(what);
        row->setFrame(QRectF(0, 0, 320, 420));
        kit::View* area = row->mFileImageView;
        kit::ImageView* glyph = row->placeholderGlyph();
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->imageName(), glyphs.at(what));
        EXPECT_FALSE(glyph->isHidden());
        EXPECT_EQ(glyph->frame().center(), area->bounds().center());
        // Drawn: dark strokes in the middle of the area, on a light ground.
        const QImage shot = area->snapshot(2);
        const QRectF middle = glyph->frame();
        int dark = 0;
        for (int y = int(middle.top() * 2); y < int(middle.bottom() * 2); ++y) {
            for (int x = int(middle.left() * 2); x < int(middle.right() * 2); ++x) {
                dark += qGray(shot.pixel(x, y)) < 140;
            }
        }
        EXPECT_GT(dark, 200);
        EXPECT_GT(qGray(shot.pixel(int(middle.left() * 2) - 10, int(middle.top() * 2))), 220);
        ASSERT_TRUE(TimeLineViewCell::showImageFile(area, picture));
        EXPECT_TRUE(glyph->isHidden());
        row->resetUI();
        EXPECT_FALSE(glyph->isHidden());
        EXPECT_EQ(TimeLineViewCell::shownImage(area), nullptr);
    }
    EXPECT_EQ(TimeLineViewCell::placeholderGlyphFor("clip.mp4"), "jv_glyph_video.png");
    EXPECT_EQ(TimeLineViewCell::placeholderGlyphFor("song.mp3"), "jv_glyph_music.png");
    EXPECT_EQ(TimeLineViewCell::placeholderGlyphFor("box.zip"), "jv_glyph_archive.png");
    EXPECT_EQ(TimeLineViewCell::placeholderGlyphFor("data.bin"), "jv_glyph_file.png");
}

// Right of the picture, a card's edge runs down from below its top corner
// to above its foot's corners as one line, with nothing crossing it where
// its pieces meet.
TEST(TimelineRows, CardsDrawTheirEdgeWholeFromTopToFoot) {
    ShellFixture f;
    for (auto& [what, row] : timelineRowsStretching()) {
        SCOPED_TRACE(what);
        row->setFrame(QRectF(0, 0, 320, 420));
        const QImage shot = row->snapshot(2);
        kit::View* card = row->mBackgroudView;
        const bool multi =
            what.find("batch") != std::string::npos || what.find("task") != std::string::npos;
        // Below the stacked cards' top and the rounded corners.
        const double top = row->mHeader->frame().top() + (multi ? 30 : 5);
        const double foot = row->mFooter->frame().bottom() - (multi ? 7 : 5);
        const double from = row->mFileImageView->frame().right();
        const double to = card->frame().width();
        auto segment = [&](double y) {
            std::vector<QRgb> out;
            for (double x = from; x < to; x += 0.5) {
                const QPointF at = card->mapToItem(row.get(), QPointF(x, y)) * 2;
                out.push_back(shot.pixel(int(at.x()), int(at.y())));
            }
            return out;
        };
        const auto middle = segment(card->frame().height() / 2);
        int crossed = 0;
        for (double y = top; y < foot; y += 0.5) {
            const auto here = segment(y);
            for (std::size_t i = 0; i < here.size(); ++i) {
                crossed += !timelineRowsSameColour(here[i], middle[i]);
            }
        }
        EXPECT_EQ(crossed, 0);
    }
}

TEST(TimelineRows, TransferPictureRowsFindTheirLocalThumbnails) {
    ShellFixture f;
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (const char* kind : {"single", "multi"}) {
        SCOPED_TRACE(kind);
        const auto folder = f.home.root() / kind;
        std::filesystem::create_directories(folder);
        const std::string photo = (folder / "photo.jpg").string();
        ASSERT_TRUE(picture.save(QString::fromStdString(photo), "JPEG"));
        const std::string clip = (folder / "clip.mp4").string();
        std::ofstream(clip) << "a video the test does not decode";
        const std::string clipThumb = TimeLineViewCell::localThumbnailPath(clip, true);
        std::filesystem::create_directories(std::filesystem::path(clipThumb).parent_path());
        ASSERT_TRUE(picture.save(QString::fromStdString(clipThumb), "JPEG"));
        if (std::string(kind) == "single") {
            timelineRowsFindLocalThumbnails<ReraveSingleImageCell>(photo, clip);
        } else {
            timelineRowsFindLocalThumbnails<ReraveUploadFileCell>(photo, clip);
        }
    }
    // The file row shows the same transfer marks.
    ReraveRegularFileCell file;
    file.resetUI();
    file.launchWithReraveRecord(rerave(1, {{"a.txt", "/a.txt"}}, 6));
    EXPECT_EQ(file.mTypeLabel->text(), "a.txt");
    EXPECT_EQ(file.mTransferTagView->imageName(), "transfer_from_netbox.png");
    EXPECT_EQ(file.mPhotoView->imageName(), "default_user_patrait.png");
}

TEST(TimelineRows, CloudPictureRowsTakeOnlyTheirOwnThumbnailAnswers) {
    ShellFixture f;
    QImage picture(100, 60, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const std::string path = (f.home.root() / "answer.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    {
        SCOPED_TRACE("single");
        timelineRowsTakeTheirThumbnailAnswers<SingleImageCell>(path);
    }
    {
        SCOPED_TRACE("multi");
        timelineRowsTakeTheirThumbnailAnswers<UploadFileCell>(path);
    }
}
