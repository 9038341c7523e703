/*
 * Checks how list rows of the drive page pick their picture, lay themselves out and report
 * touches, by building the rows alone and calling their methods by hand. A row gets its file with
 * setMFile, and downloadThumbImage then settles on a type icon, a cached thumbnail or a load held
 * in mToken. Some answers are handed in through onThumbCompleted, so a test can choose when they
 * arrive. The thumbnail cache on disk and the default thumbnail manager are shared by the rows,
 * and pending loads are therefore counted from a starting value.
 */
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cloud/BpFile.h"
#include "cloud/transfer/BpThumbManager.h"
#include "cloud/transfer/BpToken.h"
#include "common/BpFileManager.h"
#include "ui/ShellFixture.h"
#include "ui/drive/NetBoxFileListTableViewCell.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"

namespace {

using FileCell = NetBoxFileListTableViewFileCell;
using MoreCell = NetBoxFileListTableViewMoreInfoCell;

// Without a thumbnail address the row has nothing to load, so it must stay on its type icon with
// no token.
std::shared_ptr<BpFile> rowsFile(const std::string& name, std::optional<std::string> thumb = {}) {
    auto f = std::make_shared<BpFile>();
    f->mFileName = name;
    f->mPath = "/";
    f->mType = 1;
    f->mThumbUrl = std::move(thumb);
    return f;
}

// Writes a small JPEG where the thumbnail cache keeps the sized address.
void rowsCacheThumb(const std::string& url, const QColor& colour) {
    // The cache path depends on both the address and the type, so this has to be the type the row
    // itself uses. A failed ASSERT leaves only this helper; the calling test goes on with the
    // failure recorded.
    auto path = BpFileManager::manager()->getThumbFilePath(url, FileCell::kThumbType);
    ASSERT_TRUE(path.has_value());
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    QImage image(96, 72, QImage::Format_RGB888);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(*path), "JPEG"));
}

struct RowsSelections : TableViewCellSelectedStateChangeDelegate {
    std::vector<std::pair<bool, std::shared_ptr<BpFile>>> heard;
    void TableViewCellChangeSelectState(bool selected, const std::shared_ptr<BpFile>& f) override {
        heard.emplace_back(selected, f);
    }
};

}  // namespace

class FileRowsTest : public ::testing::Test {
protected:
    ShellFixture f;
    std::unique_ptr<FileCell> makeFileRow() {
        auto cell = std::make_unique<FileCell>("PondrelFileListFileCell");
        cell->makeUI();
        return cell;
    }
};

// One row is reused for the whole table, so each icon has to replace the one before it. The
// upper-case ending in a.JPG must count the same as lower case.
TEST_F(FileRowsTest, TheTypeIconFollowsTheFileKind) {
    struct Case {
        const char* name;
        const char* icon;
    };
    const Case cases[] = {
        {"a.JPG", "icon_picture.png"},      {"b.mp4", "icon_video.png"},
        {"c.mp3", "icon_music.png"},        {"d.doc", "icon_document.png"},
        {"e.zip", "icon_rar.png"},          {"f.xyz", "icon_unknow.png"},
        {"noextension", "icon_unknow.png"},
    };
    auto cell = makeFileRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cell->setMFile(rowsFile(c.name));
        cell->downloadThumbImage();
        EXPECT_EQ(cell->mImageView->imageName(), c.icon);
        EXPECT_EQ(cell->mToken, nullptr);
    }
}

TEST_F(FileRowsTest, ACachedThumbnailShowsAtOnceAndABrokenOneIsAskedFor) {
    auto cell = makeFileRow();
    const std::string url = "http://127.0.0.1:9/thumb/cached";
    rowsCacheThumb(url, Qt::red);
    cell->setMFile(rowsFile("p.jpg", url));
    cell->downloadThumbImage();
    // An empty name with a non-null image means a decoded picture is on show and not a named icon.
    // The null token shows that the cache answered without a load.
    EXPECT_TRUE(cell->mImageView->imageName().empty());
    EXPECT_FALSE(cell->mImageView->image().isNull());
    EXPECT_EQ(cell->mToken, nullptr);

    const std::string broken = "http://127.0.0.1:9/thumb/broken";
    auto path = *BpFileManager::manager()->getThumbFilePath(broken, FileCell::kThumbType);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "not a picture";
    cell->setMFile(rowsFile("q.jpg", broken));
    cell->downloadThumbImage();
    EXPECT_EQ(cell->mImageView->imageName(), "icon_picture.png");
    EXPECT_NE(cell->mToken, nullptr);
    cell->cancelDownloadThumbImage();
}

TEST_F(FileRowsTest, AReusedRowKeepsItsNewEntrysPicture) {
    auto cell = makeFileRow();
    const std::string first = "http://127.0.0.1:9/thumb/first";
    rowsCacheThumb(first, Qt::blue);
    auto firstPath = *BpFileManager::manager()->getThumbFilePath(first, FileCell::kThumbType);
    cell->setMFile(rowsFile("new.txt"));
    cell->downloadThumbImage();
    // The answer for the entry the row showed before arrives now.
    auto stale = std::make_shared<BpToken>(1, first, first, firstPath, FileCell::kThumbType,
                                           std::any(first), nullptr);
    // Result 0 means success and the file at firstPath can be decoded, so the only thing that
    // keeps the icon here is that the row's present file has no such address.
    cell->onThumbCompleted(stale, 0);
    EXPECT_EQ(cell->mImageView->imageName(), "icon_document.png");
    EXPECT_TRUE(cell->mImageView->image().isNull());
    // Its own answer replaces the icon.
    cell->setMFile(rowsFile("pic.png", first));
    cell->onThumbCompleted(stale, 0);
    EXPECT_FALSE(cell->mImageView->image().isNull());
    // A failed answer leaves the picture as it is.
    cell->setMFile(rowsFile("other.png", "http://127.0.0.1:9/thumb/other"));
    cell->downloadThumbImage();
    cell->onThumbCompleted(stale, 404);
    EXPECT_EQ(cell->mImageView->imageName(), "icon_picture.png");
    EXPECT_EQ(cell->mToken, nullptr);
}

TEST_F(FileRowsTest, ARowAsksOnlyForThePictureOfTheEntryItShows) {
    // A service on loopback that takes connections and never answers: the
    // loads stay on their way.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the zeroed structure, so the system picks a free one; getsockname
    // reads it back for the address below.
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections up to the backlog are completed by the system although accept is never called,
    // so a load connects and then waits.
    ASSERT_EQ(::listen(silent, 16), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/thumb/";
    auto manager = BpThumbManager::defaultManager();
    const std::size_t before = manager->pendingUrlCount();
    {
        auto cell = makeFileRow();
        for (const char* name : {"first", "second", "third"}) {
            SCOPED_TRACE(name);
            cell->setMFile(rowsFile(std::string(name) + ".png", base + name));
            cell->downloadThumbImage();
            // Moving the row to its next file has to drop the previous load. If it did not, the
            // third round would reach before + 3.
            EXPECT_EQ(manager->pendingUrlCount(), before + 1);
        }
    }
    // A row that is gone asks for nothing.
    EXPECT_EQ(manager->pendingUrlCount(), before);
    ::close(silent);
}

TEST_F(FileRowsTest, APictureBombIsNotDecoded) {
    // A JPEG header claiming 60000 x 60000 pixels.
    auto dir = std::filesystem::temp_directory_path() / ("rows-bomb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    QImage small(8, 8, QImage::Format_RGB888);
    small.fill(Qt::green);
    auto path = (dir / "bomb.jpg").string();
    ASSERT_TRUE(small.save(QString::fromStdString(path), "JPEG"));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // FF C0 opens the baseline frame header: two marker bytes, two of length, one of precision,
    // then height and width with the high byte first. That puts height at offsets 5 and 6 and
    // width at 7 and 8, and 0xEA60 is 60000.
    auto sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes[sof + 5] = char(0xEA);  // height 60000
    bytes[sof + 6] = char(0x60);
    bytes[sof + 7] = char(0xEA);  // width 60000
    bytes[sof + 8] = char(0x60);
    std::ofstream(path, std::ios::binary) << bytes;
    // At three bytes a pixel the claimed size would need about 10.8 GB, so the loader has to
    // refuse it before decoding. A missing file gives the same null image.
    EXPECT_TRUE(FileCell::loadThumb(path).isNull());
    EXPECT_TRUE(FileCell::loadThumb((dir / "missing.jpg").string()).isNull());
    std::filesystem::remove_all(dir);
}

TEST_F(FileRowsTest, EditingUncoversTheMarkAndATouchReportsIt) {
    auto cell = makeFileRow();
    RowsSelections heard;
    cell->setDelegate(&heard);
    auto file = rowsFile("a.txt");
    cell->setMFile(file);
    cell->setState(false, false);
    // Editing moves the left edge by 38, from 8 to 46, and takes the same 38 from the width, so
    // the right edge stays at 312. The name label narrows by 38 as well, from 217 to 179.
    EXPECT_EQ(cell->mFileView->frame(), QRectF(8, 0, 304, 66));
    EXPECT_EQ(cell->mNameLabel->frame(), QRectF(87, 11, 217, 25));
    cell->setState(true, false);
    EXPECT_EQ(cell->mFileView->frame(), QRectF(46, 0, 266, 66));
    EXPECT_EQ(cell->mNameLabel->frame(), QRectF(87, 11, 179, 25));
    EXPECT_FALSE(cell->mSelectBtn->isSelected());
    // Each call flips the mark and reports the new value, so two calls give true and then false.
    cell->stateChange();
    cell->stateChange();
    ASSERT_EQ(heard.heard.size(), 2u);
    EXPECT_TRUE(heard.heard[0].first);
    EXPECT_FALSE(heard.heard[1].first);
    EXPECT_EQ(heard.heard[0].second, file);

    NetBoxFileListTableViewFolderCell folder("PondrelFileListFolderCell");
    folder.makeUI();
    folder.setState(true, true);
    EXPECT_EQ(folder.mNameLabel->frame(), QRectF(87, 15, 179, 36));
    EXPECT_TRUE(folder.mSelectBtn->isSelected());
}

TEST_F(FileRowsTest, TheFooterWaitsOnceAndShowsItsThreeTexts) {
    MoreCell cell("PondrelFileListMoreCell");
    cell.endWait();  // without a wait: nothing
    EXPECT_FALSE(cell.isWaiting());
    EXPECT_EQ(cell.mActivityIndicatorView, nullptr);
    cell.makeNormalUI();
    EXPECT_EQ(cell.mLabel->text(), QString::fromUtf8("正在加载中..."));
    EXPECT_EQ(cell.mLabel->frame(), QRectF(0, 10, 320, 30));
    cell.beginWait();
    // The first wait creates the indicator. A second one must reuse it, or another spinner would
    // be left running.
    auto* spinner = cell.mActivityIndicatorView;
    cell.beginWait();
    EXPECT_EQ(cell.mActivityIndicatorView, spinner);
    EXPECT_TRUE(cell.isWaiting());
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->center(), QPointF(80, 25));
    cell.endWait();
    EXPECT_FALSE(cell.isWaiting());
    EXPECT_TRUE(spinner->isHidden());
    cell.makeNomoreUI();
    EXPECT_EQ(cell.mLabel->text(), QString::fromUtf8("没有更多可加载了"));
    cell.makeBadKSUI();
    EXPECT_EQ(cell.mLabel->text(), QString::fromUtf8("加载失败，请稍后再试"));
}
