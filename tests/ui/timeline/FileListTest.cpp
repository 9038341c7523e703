/*
 * Checks the list of files behind one timeline entry. A task carries its files with it and shows
 * them at once, while a batch is fetched page by page from canned service answers until a short
 * page ends it. In both cases a closing row follows the files once there is something to show, so
 * row counts here are one above the file counts. Without a signed-in user a batch list asks the
 * person to sign in.
 */
#include "ui/timeline/FileListViewController.h"

#include <gtest/gtest.h>

#include "ui/timeline/TimelineFixture.h"
#include "ui/timeline/TimelineTestRecords.h"

using namespace timeline_testing;

namespace {

// Builds one page of the service's answer. The announced count and the number of file entries are
// separate arguments; paths run from /d/<prefix>0.txt upwards, so the prefix tells pages apart.
std::string fileListDetail(int numFile, int files, const std::string& prefix) {
    std::string lines;
    for (int i = 0; i < files; ++i) {
        lines += "<file action_type=\"add_file\" path=\"/d/" + prefix + std::to_string(i) +
                 ".txt\" size=\"5\"/>\n";
    }
    return "<Response batch_id=\"b1\" num_file=\"" + std::to_string(numFile) + "\">\n" + lines +
           "</Response>\n";
}

}  // namespace

using FileListFixture = TimelinePageFixture;

TEST_F(FileListFixture, ATaskListsAllItsFilesAtOnceAndAsksNothing) {
    struct Case {
        bool movies;
        int files;
        const char* title;
    } cases[] = {
        {false, 3, "3个文件"},
        {true, 2, "2个影片"},
        {false, 0, "0个文件"},
    };
    for (const auto& c : cases) {
        // The records carry names and a path, and the rows come from these alone.
        std::vector<TaskFile> files;
        for (int i = 0; i < c.files; ++i) {
            files.push_back({"f" + std::to_string(i) + ".txt", "/nowhere/f.txt"});
        }
        auto record = timeline_testing::rerave(1, files);
        // The movie list differs here in the wording of its title; both are driven through the
        // base class.
        std::shared_ptr<FileListViewController> list =
            c.movies ? std::make_shared<MovieListViewController>(record)
                     : std::make_shared<FileListViewController>(record);
        list->view();
        EXPECT_EQ(list->titleLayerTitleLabel->text(), QString::fromUtf8(c.title));
        EXPECT_TRUE(list->mDataOver);
        // One more than the files: the last row says there is nothing more to load, even when the
        // list is empty.
        ASSERT_EQ(list->numberOfRows(*list->mTableView, 0), c.files + 1);
        kit::TableViewCell* more = list->cellForRow(*list->mTableView, {0, c.files});
        EXPECT_EQ(more, list->mMoreInfoCell);
        EXPECT_EQ(list->mMoreInfoCell->mLabel->text(), QString::fromUtf8("没有更多可加载了"));
        EXPECT_FALSE(list->isLoading);
        // A pull asks nothing for a task.
        list->refreshViewDidCallBack();
        EXPECT_FALSE(list->isLoading);
        // The test asked for this cell itself, so it deletes it, then clears the controller's
        // pointer so that it does not dangle.
        delete more;
        list->mMoreInfoCell = nullptr;
    }
}

TEST_F(FileListFixture, ABatchIsPagedUntilAPageCountsNineOrFewer) {
    useCloud();
    auto batch = netdisk(1, "14", fileRecord("/d/first.txt"), "b1");
    // A page counting 12 is above the nine that would end the list, so more is expected.
    canned("stat_netdisk_batch_req", 200, fileListDetail(12, 12, "a"));
    auto list = std::make_shared<FileListViewController>(batch);
    list->view();
    // The title takes its count from the record, before any answer has come.
    EXPECT_EQ(list->titleLayerTitleLabel->text(), QString::fromUtf8("14个文件"));
    EXPECT_EQ(list->numberOfRows(*list->mTableView, 0), 0);
    ASSERT_TRUE(waitFor([&] { return !list->isLoading; }));
    EXPECT_EQ(list->mCurrentPage, 1);
    EXPECT_FALSE(list->mDataOver);
    // The 12 files and the closing row.
    ASSERT_EQ(list->numberOfRows(*list->mTableView, 0), 13);
    // Drawing the last row asks the next page; a second ask meanwhile is
    // not sent.
    canned("stat_netdisk_batch_req", 200, fileListDetail(2, 2, "b"));
    list->getNextPageData();
    EXPECT_TRUE(list->isLoading);
    list->refreshViewDidCallBack();
    ASSERT_TRUE(waitFor([&] { return !list->isLoading; }));
    // Had the pull above sent a request of its own, the page number would not stop at 2.
    EXPECT_EQ(list->mCurrentPage, 2);
    EXPECT_TRUE(list->mDataOver);
    // The counts of the pages add up: 12 + 2 = 14.
    EXPECT_EQ(list->mBatchDetail->mNumFile, 14);
    ASSERT_EQ(list->numberOfRows(*list->mTableView, 0), 15);
    // Index 13 lies behind the first page's 12 files, so it is the second file of page two, b1.
    auto* row = dynamic_cast<FileShowCell*>(list->cellForRow(*list->mTableView, {0, 13}));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mLabel->text(), "b1.txt");
    delete row;
}

TEST_F(FileListFixture, SignedOutTheListAsksToSignIn) {
    auto batch = netdisk(1, "3", fileRecord("/d/first.txt"), "b1");
    auto list = std::make_shared<MovieListViewController>(batch);
    list->view();
    EXPECT_EQ(list->titleLayerTitleLabel->text(), QString::fromUtf8("3个影片"));
    // Stops here when no alert came up, since back() needs at least one message.
    ASSERT_FALSE(alertMessages().empty());
    EXPECT_EQ(alertMessages().back(), QString::fromUtf8("请登陆后再刷新"));
    EXPECT_FALSE(list->isLoading);
    // Not even the closing row appears, as nothing was fetched.
    EXPECT_EQ(list->numberOfRows(*list->mTableView, 0), 0);
}
