#include <algorithm>

#include "ui/drive/DriveFixture.h"
#include "ui/kit/KitNotifications.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"

using namespace std::chrono_literals;
using drive_testing::DriveFixture;

namespace {

using Page = NetBoxShowListViewController;
using MoreCell = NetBoxFileListTableViewMoreInfoCell;

std::string numbered(const std::string& stem, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", i);
    return stem + text + ".txt";
}

}  // namespace

class BrowserListingTest : public DriveFixture {
protected:
    // The load-more row's text, or empty when the table has none.
    QString moreText() const {
        int rows = page->mTableView->numberOfRows(0);
        if (rows == 0 || !page->isMoreCellNeedShow() || page->mMoreInfoCell == nullptr) {
            return {};
        }
        return page->mMoreInfoCell->mLabel->text();
    }
    void scrollToEnd() {
        auto* table = page->mTableView;
        table->setContentOffset(table->maximumOffset());
        kit::settle();
    }
};

TEST_F(BrowserListingTest, PagesOfSixteenEndInTheRowTheirCountCalls) {
    struct Case {
        int entries;
        int pagesAsked;
        const char* endText;
    };
    const Case cases[] = {
        {16, 1, MoreCell::kNomoreText},
        {17, 2, MoreCell::kNomoreText},
        {33, 3, MoreCell::kNomoreText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        std::string folder = "/f" + std::to_string(c.entries);
        for (int i = 0; i < c.entries; ++i) {
            put(folder + "/" + numbered("e", i));
        }
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // Into the folder (the root lists the three folders in order).
        std::string name = "f" + std::to_string(c.entries);
        int index = -1;
        for (std::size_t i = 0; i < page->mCurFileList->mFileList.size(); ++i) {
            if (page->mCurFileList->mFileList[i]->mFileName == name) {
                index = static_cast<int>(i);
            }
        }
        ASSERT_GE(index, 0);
        std::size_t before = listRequests().size();
        tapRow(index);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(page->mCurFileList->mFileList.size(), std::min<std::size_t>(16, c.entries));
        // Page 2 is asked for only when the footer comes into view.
        EXPECT_EQ(listRequests().size(), before + 1);
        for (int round = 0; round < 4 && page->mCurFileList->isRemain; ++round) {
            EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNormalText));
            scrollToEnd();
            ASSERT_TRUE(waitIdle());
        }
        EXPECT_EQ(listRequests().size(), before + static_cast<std::size_t>(c.pagesAsked));
        EXPECT_EQ(lastListOffset(), (c.pagesAsked - 1) * Page::kPageSize);
        EXPECT_EQ(static_cast<int>(page->mCurFileList->mFileList.size()), c.entries);
        EXPECT_EQ(page->mCurFileList->mCurPageNumber, c.pagesAsked);
        scrollToEnd();
        EXPECT_EQ(moreText(), QString::fromUtf8(c.endText));
        page->mTableView->setContentOffset(QPointF(0, 0));
        kit::settle();
        tapRow(0);  // back
        ASSERT_TRUE(page->mCurFilePath.empty());
    }
}

TEST_F(BrowserListingTest, AnEmptyFolderSaysSoWithoutAnyRow) {
    put("/empty", 2);
    openPage();
    ASSERT_TRUE(waitIdle());
    // The root holds one folder: one entry row and the nothing-more row.
    EXPECT_EQ(page->mTableView->numberOfRows(0), 2);
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    ASSERT_NE(page->mErrMessageLabel, nullptr);
    EXPECT_FALSE(page->mErrMessageLabel->isHidden());
    EXPECT_EQ(page->mErrMessageLabel->text(), QString::fromUtf8(Page::kEmptyText));
    // Only the back row, its separator hidden.
    EXPECT_EQ(page->mTableView->numberOfRows(0), 1);
    auto* back = dynamic_cast<NetBoxFileListTableViewBackCell*>(row(0));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->mSeparateLine->isHidden());
}

TEST_F(BrowserListingTest, AnEmptyDriveShowsNoRowAtTheRoot) {
    openPage();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page->mTableView->numberOfRows(0), 0);
    EXPECT_EQ(page->mErrMessageLabel->text(), QString::fromUtf8(Page::kEmptyText));
}

TEST_F(BrowserListingTest, TheTransportFolderHidesAtTheRootOnly) {
    put("/.transport/sent.jpg");
    put("/deep/.transport/kept.jpg");
    put("/a.txt");
    openPage();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"deep", "a.txt"}));
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{".transport"}));
}

TEST_F(BrowserListingTest, GoingBackShowsTheParentWithoutARequest) {
    for (int i = 0; i < 20; ++i) {
        put("/" + numbered("top", i));
    }
    put("/a/inner.txt");
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames().front(), "a");
    ASSERT_TRUE(page->mCurFileList->isRemain);
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page->getFilePath(), "/a");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"inner.txt"}));
    std::size_t before = listRequests().size();
    tapRow(0);
    EXPECT_EQ(listRequests().size(), before);
    EXPECT_EQ(page->getFilePath(), "/");
    EXPECT_EQ(shownNames().size(), 16u);
    EXPECT_TRUE(page->mCurFileList->isRemain);
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 1);
    EXPECT_EQ(dynamic_cast<NetBoxFileListTableViewBackCell*>(row(0)), nullptr);
}

TEST_F(BrowserListingTest, ATappedRowShowsTheHighlightUntilItActs) {
    put("/d/inner.txt");
    put("/p.jpg");
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"d", "p.jpg"}));
    struct Case {
        const char* row;
        int index;
        std::size_t levelsAfter;
    };
    // The file opens its viewer, the folder its level, the back row the root.
    const Case cases[] = {{"file", 1, 1}, {"folder", 0, 2}, {"back", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* cell = row(c.index);
        ASSERT_NE(cell, nullptr);
        uitest::tap(*f.window, cell->frameInWindow().center());
        // A blank part of the row, right of its texts.
        const QPointF blank(300, 5);
        EXPECT_EQ(cell->snapshot(1).pixelColor(blank.toPoint()), QColor(220, 70, 95));
        kit::advance(Page::kRowTapDelay + 50ms);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(page->mAllFileSet.size(), c.levelsAfter);
        if (nav->topViewController() != page.get()) {
            nav->popViewController(false);
            kit::settle();
        }
        EXPECT_EQ(row(c.index)->snapshot(1).pixelColor(blank.toPoint()), QColor(Qt::white));
    }
}

TEST_F(BrowserListingTest, WhileTheFirstPageLoadsOnlyTheBackRowAndTheFooterShow) {
    put("/a/inner.txt");
    openPage();
    ASSERT_TRUE(waitIdle());
    // The folder's page is held at the service until the checks are done.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"hold", "inner"}});
    tapRow(0);
    EXPECT_TRUE(page->isLoading);
    EXPECT_EQ(page->mTableView->numberOfRows(0), 2);
    EXPECT_NE(dynamic_cast<NetBoxFileListTableViewBackCell*>(row(0)), nullptr);
    EXPECT_EQ(row(1), page->mMoreInfoCell);
    // A tap while loading does nothing.
    tapRow(0);
    EXPECT_EQ(page->mCurFilePath.size(), 1u);
    sStandIn->control("release", {{"hold", "inner"}});
    ASSERT_TRUE(waitIdle());
}

TEST_F(BrowserListingTest, WithoutNetworkThePageCountStaysAndTheNextTryAsksTheSamePage) {
    for (int i = 0; i < 20; ++i) {
        put("/" + numbered("n", i));
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    netStatus = 0;
    std::size_t before = listRequests().size();
    page->getMoreFile();
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8(Page::kNoNetworkText));
    EXPECT_EQ(alert->tag(), Page::kNoNetworkAlertTag);
    EXPECT_TRUE(alert->mTitle.isEmpty());
    EXPECT_TRUE(page->isNothingLoading());
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 1);
    EXPECT_EQ(listRequests().size(), before);
    dismissAlerts();
    netStatus = 1;
    page->getMoreFile();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastListOffset(), 16);
    EXPECT_EQ(shownNames().size(), 20u);
}

TEST_F(BrowserListingTest, AFailedPageSaysSoAndARefreshLoadsTheFolderAgain) {
    for (int i = 0; i < 20; ++i) {
        put("/" + numbered("r", i));
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    page->getMoreFile();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page->mErrMessageLabel->text(), QString::fromUtf8(Page::kLoadFailedText));
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 1);
    EXPECT_FALSE(page->mCurFileList->isRemain);
    EXPECT_EQ(shownNames().size(), 16u);
    std::size_t asked = listRequests().size();
    scrollToEnd();
    EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNomoreText));
    EXPECT_EQ(listRequests().size(), asked);
    page->mTableView->setContentOffset(QPointF(0, 0));
    kit::settle();
    // Pulled down beyond the header's threshold and let go.
    // (The service may answer while the drag's events are still served, so
    // the refresh is seen by the request it sends.)
    uitest::drag(*f.window, QPointF(160, 150), QPointF(160, 330), 12);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(listRequests().size(), asked + 1);
    EXPECT_EQ(lastListOffset(), 0);
    EXPECT_EQ(shownNames().size(), 16u);
    EXPECT_TRUE(page->mCurFileList->isRemain);
    EXPECT_TRUE(page->mErrMessageLabel->isHidden());
}

// A listing the service did not give says why below 获取数据失败: the
// service out of reach, or the status it answered with; a listing that
// comes leaves no reason on screen.
TEST_F(BrowserListingTest, AFailedListingSaysWhyBelowItsWords) {
    put("/f/x.txt");
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), std::vector<std::string>{"f"});
    struct Case {
        nlohmann::json fault;
        const char* reason;
    } cases[] = {
        {{{"match", "/portal"}, {"times", 1}, {"status", 500}}, "服务回应状态 500"},
        {{{"match", "/portal"}, {"times", 1}, {"command", "list_req"}, {"command_status", 500}},
         "服务回应状态 500"},
        {{{"match", "/portal"}, {"times", 4}, {"drop", true}}, "无法连接服务"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        sStandIn->fault(c.fault);
        tapRow(0);
        ASSERT_TRUE(waitIdle());
        ASSERT_NE(page->mErrMessageLabel, nullptr);
        EXPECT_FALSE(page->mErrMessageLabel->isHidden());
        EXPECT_EQ(page->mErrMessageLabel->text(), QString::fromUtf8(Page::kLoadFailedText));
        ASSERT_NE(page->mErrReasonLabel, nullptr);
        EXPECT_FALSE(page->mErrReasonLabel->isHidden());
        EXPECT_EQ(page->mErrReasonLabel->text(), QString::fromUtf8(c.reason));
        EXPECT_GE(page->mErrReasonLabel->frameInWindow().top(),
                  page->mErrMessageLabel->frameInWindow().bottom());
        tapRow(0);  // the back row
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(shownNames(), std::vector<std::string>{"f"});
        EXPECT_TRUE(page->mErrReasonLabel->isHidden());
    }
}

// One entry whose name holds a control character that XML 1.0 cannot
// carry (any C0 control but tab and the line ends) costs only itself: the
// folder lists, that entry under its own name beside the others, and a
// reply broken in any other way is still said as a failure.
TEST_F(BrowserListingTest, ANameHoldingAControlXmlCannotCarryCostsOnlyItself) {
    for (const std::string& control : {std::string("\x01"), std::string("\x1b")}) {
        SCOPED_TRACE(static_cast<int>(control[0]));
        const std::string folder = "/f" + std::to_string(static_cast<int>(control[0]));
        put(folder + "/plain.txt");
        put(folder + "/bell" + control + ".txt");
    }
    put("/g/plain.txt");
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"f1", "f27", "g"}));
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        tapRow(index);
        ASSERT_TRUE(waitIdle());
        auto names = shownNames();
        std::sort(names.begin(), names.end());
        const std::string control(1, index == 0 ? '\x01' : '\x1b');
        EXPECT_EQ(names, (std::vector<std::string>{"bell" + control + ".txt", "plain.txt"}));
        EXPECT_TRUE(page->mErrMessageLabel == nullptr || page->mErrMessageLabel->isHidden());
        tapRow(0);  // the back row
        ASSERT_TRUE(waitIdle());
    }
    tapRow(2);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), std::vector<std::string>{"plain.txt"});
    // Any other failure is said as before.
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    tapRow(2);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page->mErrMessageLabel->text(), QString::fromUtf8(Page::kLoadFailedText));
}

TEST_F(BrowserListingTest, ResigningActiveCancelsThePendingPage) {
    put("/x.txt");
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"delay", 1}});
    openPage();
    // The first page is on its way.
    ASSERT_NE(page->mRequestId, 0u);
    platform::NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
    EXPECT_EQ(page->mRequestId, 0u);
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 0);
    EXPECT_TRUE(page->isNothingLoading());
    // The late reply is not heard.
    waitFor([] { return false; }, 1500ms);
    EXPECT_TRUE(shownNames().empty());
}

// Names a listing may bring that no row shows (none that cannot make a path
// of its own), and repeats of a page.
TEST_F(BrowserListingTest, UnusableAndRepeatedEntriesAreLeftOut) {
    openPage();
    ASSERT_TRUE(waitIdle());
    auto entry = [](std::optional<std::string> name, int type = 1) {
        auto f = std::make_shared<BpFile>();
        f->mFileName = std::move(name);
        f->mPath = "/";
        f->mType = type;
        return f;
    };
    std::string longName(4000, 'n');
    struct Case {
        std::optional<std::string> name;
        bool shown;
    };
    const Case cases[] = {
        {"ok.txt", true},
        {std::nullopt, false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b.txt", false},
        // Another device's file all the same: shown, its character drawn
        // as a mark.
        {"bell\x07.txt", true},
        {longName, true},
        {"ok.txt", false},  // a repeat
    };
    auto list = std::make_shared<BpFileList>();
    for (const auto& c : cases) {
        list->mFileList.push_back(entry(c.name));
    }
    list->mFileList.push_back(entry("ok.txt", 2));  // a folder of the same name is another entry
    list->mPageNum = 1;
    page->mCurFileList->mCurPageNumber = 1;
    page->getUserFileListRet(list, 0, 0);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.shown) {
            expected.push_back(*c.name);
        }
    }
    expected.push_back("ok.txt");
    EXPECT_EQ(shownNames(), expected);
    // A size beyond what 63 bits hold still shows.
    auto big = entry("big.bin");
    big->mFileSize = ~std::uint64_t(0);
    list->mFileList = {big};
    page->getUserFileListRet(list, 0, 0);
    EXPECT_EQ(shownNames().back(), "big.bin");
}

TEST_F(BrowserListingTest, AFolderOfAHundredThousandEntriesHoldsOnlyThePagesAsked) {
    cloud_testing::standInPost(*sStandIn, "/_drive/synthetic",
                               {{"userid", userId}, {"path", "/big"}, {"count", 100000}});
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), std::vector<std::string>{"big"});
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    for (int round = 0; round < 3; ++round) {
        scrollToEnd();
        ASSERT_TRUE(waitIdle());
    }
    // Four pages asked, the folder's total never held.
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 4);
    EXPECT_EQ(lastListOffset(), 3 * Page::kPageSize);
    auto names = shownNames();
    ASSERT_EQ(names.size(), 4u * Page::kPageSize);
    EXPECT_EQ(names.front(), "照片000001.jpg");
    EXPECT_EQ(names.back(), "视频000064.mp4");
    EXPECT_TRUE(page->mCurFileList->isRemain);
    EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNormalText));
    // Only the rows in view have cells.
    EXPECT_LE(page->mTableView->visibleCells().size(), 10u);
}
