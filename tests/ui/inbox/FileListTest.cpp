/*
 * Checks the inbox file list from the files on disk to the rows on the screen: what a tab lists
 * and in which order, how a row is drawn, what edit mode changes and where a tap leads. A test
 * first writes files through received() and downloaded(), then calls tab(), which makes a
 * controller, starts its reading thread and waits for it to end. Files must therefore be in place
 * before tab(); afterwards localFileItemArray and the table can be read directly. Row n of the
 * table stands for entry n of that array.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "peer/db/FileInfoTable.h"
#include "peer/task/TpFileInfo.h"
#include "support/OwnNetwork.h"
#include "ui/inbox/InboxFixture.h"
#include "ui/inbox/InboxThumbnails.h"
#include "ui/inbox/LocalFileNameOrder.h"
#include "ui/inbox/LocalFileTableViewController.h"
#include "ui/kit/Alert.h"
#include "ui/viewer/PhotoConsumer.h"

using namespace inboxtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drops the folders but keeps the order, so expectations need not know where the test's home lies.
std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        out.push_back(fs::path(p).filename().string());
    }
    return out;
}

// A history row of a received file at the path.
void recordReceived(const std::string& path) {
    auto file = std::make_shared<TpFileInfo>();
    file->setMTaskId("0a1b2c3d4e5f_1_1");
    file->setMName(fs::path(path).filename().string());
    file->setMLocalPath(path);
    file->setMSize(4);
    file->setMStatus(1);
    file->setMType(2);
    // Zero means the row was stored. The history database is created by InboxFixture, so a fixture
    // must be alive when this is called.
    EXPECT_EQ(FileInfoTable().insertItem(file), 0);
}

struct TabFixture : InboxFixture {
    // Type 0 lists every kind, 1 videos, 3 the files that are neither videos nor still pictures.
    // Each call makes a new controller with its own reading, already finished on return.
    std::shared_ptr<LocalFileTableViewController> tab(int type) {
        return show(std::make_shared<LocalFileTableViewController>(listFrame(), type, rerave));
    }
};

}  // namespace

TEST(InboxFileList, EachTabListsItsKindSortedByName) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    // The names mix cases and scripts to pin the order: case is ignored, so A.txt comes before
    // b.txt, and Chinese names are merged by their reading, 啊 (a) next to A.txt and 中 (zhong)
    // after song.mp3.
    f.received(3, "b.txt");
    f.received(3, "A.txt");
    f.received(3, "中.txt");
    f.received(3, "啊.txt");
    f.received(2, "photo.jpg");
    f.received(2, "moving.gif");
    f.received(1, "clip.mp4");
    f.received(0, "song.mp3");
    f.received(4, "setup.exe");
    f.downloaded("/电影/film.mov");
    f.downloaded("/手机相册/cloud.png");
    f.downloaded("/docs/note.pdf");
    f.downloaded("/docs/empty.txt", "");  // empty files are not listed
    struct Case {
        int type;
        std::vector<std::string> names;
    };
    // The folder alone does not decide the tab: moving.gif is received as an image, yet belongs to
    // tab 3 beside the documents, while photo.jpg and cloud.png appear only under 0.
    const Case cases[] = {
        {0,
         {"A.txt", "啊.txt", "b.txt", "clip.mp4", "cloud.png", "film.mov", "moving.gif", "note.pdf",
          "photo.jpg", "setup.exe", "song.mp3", "中.txt"}},
        {1, {"clip.mp4", "film.mov"}},
        {3,
         {"A.txt", "啊.txt", "b.txt", "moving.gif", "note.pdf", "setup.exe", "song.mp3", "中.txt"}},
        {2, {}},  // no such tab
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto list = f.tab(c.type);
        EXPECT_EQ(names(list->localFileItemArray), c.names);
        // One row more than files, the last one the shadow.
        const int rows = c.names.empty() ? 0 : static_cast<int>(c.names.size()) + 1;
        // The twelve files of tab 0 give 13 rows. An empty list has none at all, not a lone shadow
        // row, so the heights below are looked at only when there are rows.
        ASSERT_EQ(list->tableView->numberOfRows(0), rows);
        if (rows) {
            EXPECT_EQ(list->tableView->rectForRow({0, rows - 1}).height(), 9.5);
            EXPECT_EQ(list->tableView->rectForRow({0, 0}).height(), 61);
        }
    }
}

TEST(InboxFileList, NobodySignedInListsOnlyReceivedFiles) {
    SKIP_WITHOUT_OWN_NETWORK();
    // The height is the default one, spelled out only to reach the second argument, which leaves
    // nobody signed in. TabFixture cannot do this, hence the controller made by hand below.
    InboxFixture f(568, false);
    f.received(3, "a.txt");
    auto list = f.show(
        std::make_shared<LocalFileTableViewController>(InboxFixture::listFrame(), 0, f.rerave));
    EXPECT_EQ(names(list->localFileItemArray), std::vector<std::string>{"a.txt"});
}

TEST(InboxFileList, RecordsOfMissingFilesAreKeptButNotShown) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    const auto kept = f.received(3, "kept.txt");
    const auto gone = f.received(3, "gone.txt");
    recordReceived(kept);
    recordReceived(gone);
    // Removed only after it was recorded, which leaves a history row whose file is missing.
    fs::remove(gone);
    auto list = f.tab(3);
    EXPECT_EQ(list->localFileItemArray, std::vector<std::string>{kept});
    EXPECT_TRUE(list->isMemberOfSpidePath(kept));
    bool goneRecorded = false;
    // Searches by path, so the test does not depend on the order of the records. mItemFromRerave
    // keeps the history rows, localFileItemArray only what is still on disk.
    for (const auto& record : list->mItemFromRerave) {
        goneRecorded |= record->mLocalPath() == gone;
    }
    EXPECT_TRUE(goneRecorded);
}

TEST(InboxFileList, ARowShowsItsNameSizeAndIcon) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    // 2048 bytes divided by 1024 give the 2.0KB expected below.
    f.received(3, "report.pdf", std::string(2048, 'x'));
    f.received(1, "clip.mp4", "not really a movie");
    auto list = f.tab(0);
    // The order by name puts clip.mp4 in row 0 and report.pdf in row 1.
    auto* clip = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 0}));
    auto* report = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 1}));
    ASSERT_TRUE(clip && report);
    EXPECT_EQ(report->_nameLabel->text(), QStringLiteral("report.pdf"));
    EXPECT_EQ(report->_sizeLabel->text(), QStringLiteral("2.0KB"));
    EXPECT_EQ(report->_imgView->imageName(), "icon_document.png");
    // The play mark may never have been made or may be detached from the row; either counts as
    // absent.
    EXPECT_FALSE(report->_videoPlayImageView && report->_videoPlayImageView->superview());
    // A video without thumbnail: the icon with the play mark until its job
    // reports (this one never makes a frame).
    EXPECT_EQ(clip->_imgView->imageName(), "icon_video.png");
    ASSERT_TRUE(clip->_videoPlayImageView);
    EXPECT_EQ(clip->_videoPlayImageView->superview(), clip->_imgView);
    EXPECT_TRUE(clip->_selectButton->isHidden());
}

// The list read again may put another file at a row's index before the
// first file's video thumbnail is made: the row keeps its own file's icon.
TEST(InboxFileList, AThumbnailFinishedForTheRowsFormerFileIsNotShown) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    const auto first = f.received(1, "a.mp4", "not really a movie");
    const auto second = f.received(1, "b.mp4", "not really a movie either");
    auto list = f.tab(1);
    auto* row = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 0}));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->localPath(), first);
    const auto thumb = InboxThumbnails::thumbPathFor(first);
    fs::create_directories(fs::path(thumb).parent_path());
    QImage frame(80, 60, QImage::Format_RGB32);
    frame.fill(Qt::red);
    // A real picture has to lie where the first file's thumbnail belongs. Without it the row would
    // keep its icon merely because there was nothing to load, and the test would prove nothing.
    ASSERT_TRUE(frame.save(QString::fromStdString(thumb), "JPEG"));
    row->setLocalPath(second);
    row->configureCellWithIndex(0, false, false, false);
    // The late report carries index 0, which still matches the row, but the path of a.mp4, which
    // no longer does. The path has to decide.
    row->getVideoThumbnailOperationCompleted(0, first);
    EXPECT_TRUE(row->_imgView->image().isNull());
    EXPECT_EQ(row->_imgView->imageName(), "icon_video.png");
}

TEST(InboxFileList, EditModeSlidesTheRowsAndShowsTheMarks) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    for (int i = 0; i < 3; ++i) {
        f.received(3, "file" + std::to_string(i) + ".txt");
    }
    auto list = f.tab(3);
    auto* row = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 1}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->_detailView->frame().x(), 0);
    list->switchToEditMode();
    // Fetched again, because the switch draws the rows anew and the earlier pointer need not be
    // the cell now in use.
    row = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 1}));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->_selectButton->isHidden());
    // The same cell drawn for the same row slides in 0.2 s.
    kit::advance(100ms);
    // After 100 of 200 ms the row must be strictly between its two ends, 0 and 45; a jump without
    // animation would fail here. At 250 ms the slide is over.
    EXPECT_GT(row->_detailView->presentationFrame().x(), 0);
    EXPECT_LT(row->_detailView->presentationFrame().x(), 45);
    kit::advance(150ms);
    EXPECT_EQ(row->_detailView->presentationFrame().x(), 45);
    // A tap toggles the row's flag and its mark.
    uitest::tap(*f.window, row->frameInWindow().center());
    // One flag per file, at the same index as in localFileItemArray.
    EXPECT_EQ(list->selectedArray, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(row->_selectButton->isSelected());
    EXPECT_EQ(list->delBtn->title(), QStringLiteral("1      "));
    uitest::tap(*f.window, row->frameInWindow().center());
    EXPECT_EQ(list->selectedArray, (std::vector<bool>{false, false, false}));
    // In edit mode a tap only marks: no viewer was pushed over the first screen.
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
}

TEST(InboxFileList, TappingAPictureOpensTheViewerWithTheTabsPictures) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    // Written before a.png but sorted after it, so b.jpg is row 1.
    const auto b = f.received(2, "b.jpg", InboxFixture::jpeg(16, 16));
    const auto a = f.received(2, "a.png", InboxFixture::jpeg(16, 16));
    f.received(3, "c.txt");
    auto list = f.tab(0);
    ASSERT_EQ(names(list->localFileItemArray),
              (std::vector<std::string>{"a.png", "b.jpg", "c.txt"}));
    auto* row = list->tableView->cellForRow({0, 1});
    uitest::tap(*f.window, row->frameInWindow().center());
    // The highlight first, the viewer 0.1 s later.
    auto* cell = dynamic_cast<LocalFileTableViewCell*>(row);
    ASSERT_EQ(cell->backgroundView()->subviews().size(), 1u);
    EXPECT_EQ(cell->backgroundView()->subviews()[0]->backgroundColor(), QColor(220, 70, 95));
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
    kit::advance(150ms);
    auto* viewer = dynamic_cast<PhotoConsumer*>(f.stack->topViewController());
    ASSERT_TRUE(viewer);
    // The index counts within the pictures handed over, not within the tab's rows. Here both are
    // 1, as c.txt sorts after the pictures and is left out of the viewer's list.
    EXPECT_EQ(viewer->currentIndex, 1);
    EXPECT_EQ(viewer->getLocalPathList(), (std::vector<std::string>{a, b}));
    // The highlight is taken off again, so the row is plain when the user comes back.
    EXPECT_TRUE(cell->backgroundView()->subviews().empty());
}

TEST(InboxFileList, AFileNoViewerShowsGoesToAnotherApplication) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "an application takes it" : "none does");
        TabFixture f;
        const auto pdf = f.received(3, "paper.pdf");
        auto list = f.tab(3);
        std::vector<std::string> offered;
        // Replaces the hand-over to another application: it notes the path and answers as the case
        // demands. False makes the list put up the sheet.
        list->openWithOtherApp = [&](const std::string& path) {
            offered.push_back(path);
            return taken;
        };
        list->goToFileConsumerWithIndex(0);
        EXPECT_EQ(offered, std::vector<std::string>{pdf});
        const auto sheets = kit::ActionSheet::showing();
        EXPECT_EQ(sheets.size(), taken ? 0u : 1u);
        for (auto& sheet : sheets) {
            EXPECT_EQ(sheet->title(), QString::fromUtf8("没有程序可以打开此文件"));
            // Sheets are found through a static call, not through the fixture, so one left open
            // could show up in the next case.
            sheet->dismissWithClickedButtonIndex(0);
        }
        EXPECT_EQ(f.stack->viewControllers().size(), 1u);
    }
}

TEST(InboxFileList, HostileNamesAndManyFilesListWithoutTrouble) {
    SKIP_WITHOUT_OWN_NETWORK();
    TabFixture f;
    std::string han;
    // 85 characters of three UTF-8 bytes make 255 bytes, as do the 251 + 4 of longName: the usual
    // limit for one file name on Linux. The third name is not valid UTF-8.
    for (int i = 0; i < 85; ++i) {
        han += "中";
    }
    const std::string longName = std::string(251, 'n') + ".txt";
    for (const auto& name : {std::string("\xff\xfe.txt"), longName, han}) {
        f.received(3, name);
    }
    for (int i = 0; i < 2000; ++i) {
        f.received(4, "item" + std::to_string(i) + ".bin", "x");
    }
    auto list = f.tab(3);
    // The three odd names and the 2000 .bin files, which tab 3 lists as well.
    ASSERT_EQ(list->localFileItemArray.size(), 2003u);
    EXPECT_TRUE(std::is_sorted(list->localFileItemArray.begin(), list->localFileItemArray.end(),
                               LocalFileNameOrder::less));
    // Only the rows on the screen are made.
    EXPECT_LT(list->tableView->visibleCells().size(), 12u);
    list->tableView->setContentOffset(QPointF(0, list->tableView->maximumOffset().y()));
    kit::settle();
    EXPECT_LT(list->tableView->visibleCells().size(), 12u);
    // Index 2002 is the last file; the shadow row follows at 2003.
    auto* last = dynamic_cast<LocalFileTableViewCell*>(list->tableView->cellForRow({0, 2002}));
    ASSERT_TRUE(last);
    // Each byte that is not valid UTF-8 is shown as the replacement character U+FFFD, and the name
    // sorts behind all the others.
    EXPECT_EQ(last->_nameLabel->text(), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd.txt"));
}
