#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "cloud/file/FileListener.h"
#include "cloud/transfer/BpRunFolder.h"
#include "common/BpFileManager.h"
#include "platform/Services.h"
#include "support/OwnNetwork.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "ui/drive/DriveFixture.h"
#include "ui/kit/Alert.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace std::chrono_literals;
using drive_testing::DriveFixture;

namespace {

using Page = NetBoxShowListViewController;

// The desktop's language for messages while it lives, read by the process
// as the application reads it at its start: LANGUAGE as given (none for
// ""), under the C.UTF-8 locale every Debian system has.
class DesktopLanguage {
public:
    explicit DesktopLanguage(const std::string& language) {
        for (const char* name : {"LC_ALL", "LANGUAGE"}) {
            const char* value = std::getenv(name);
            mSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);
        if (language.empty()) {
            ::unsetenv("LANGUAGE");
        } else {
            ::setenv("LANGUAGE", language.c_str(), 1);
        }
        std::setlocale(LC_ALL, "");
    }
    ~DesktopLanguage() {
        for (const auto& [name, value] : mSaved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::setlocale(LC_ALL, "");
    }
    DesktopLanguage(const DesktopLanguage&) = delete;
    DesktopLanguage& operator=(const DesktopLanguage&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// The system's words for an errno under this process's environment, or
// with LANGUAGE set as given, as another program (Python) gets them.
QString systemReason(int error, const std::optional<std::string>& language = std::nullopt) {
    std::string command =
        "python3 -c 'import locale, os; locale.setlocale(locale.LC_ALL, \"\"); "
        "print(os.strerror(" +
        std::to_string(error) + "), end=\"\")'";
    if (language) {
        command = "LANGUAGE=" + *language + " " + command;
    }
    return QString::fromStdString(testing_support::runCommand(command));
}

}  // namespace

class BrowserActionsTest : public DriveFixture {
protected:
    void SetUp() override {
        DriveFixture::SetUp();
        apps = std::make_shared<platform::RecordedOtherApplications>();
        platform::OtherApplications::install(apps);
    }
    void TearDown() override {
        platform::OtherApplications::install(nullptr);
        DriveFixture::TearDown();
    }
    // A folder and two files at the root.
    void openMixedRoot() {
        put("/d1/inner.txt");
        put("/a.txt");
        put("/b.txt");
        openPage();
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(shownNames(), (std::vector<std::string>{"d1", "a.txt", "b.txt"}));
    }
    static std::vector<std::string> names(const std::vector<std::shared_ptr<BpFile>>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) {
            out.push_back(f->mFileName.value_or(""));
        }
        return out;
    }
    // The downloads the stand-in has served so far.
    static std::size_t downloads() {
        std::size_t n = 0;
        for (const auto& r : sStandIn->requests()) {
            n += r.value("path", "").rfind("/download/", 0) == 0;
        }
        return n;
    }
    std::shared_ptr<platform::RecordedOtherApplications> apps;
};

TEST_F(BrowserActionsTest, SelectAllTakesFilesWhenSendingAndFoldersTooWhenDeleting) {
    openMixedRoot();
    struct Case {
        bool deleting;
        std::vector<std::string> all;
        std::vector<std::string> files;
        QString sendTitle;
        QString deleteTitle;
    };
    const Case cases[] = {
        {false, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, "2     ", "2      "},
        {true, {"d1", "a.txt", "b.txt"}, {"a.txt", "b.txt"}, "2     ", "3      "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleting);
        auto* modeButton = c.deleting ? page->mEditWorkBtn : page->mTransferBtn;
        modeButton->sendActions();
        kit::settle();
        ASSERT_TRUE(page->isEditting);
        EXPECT_EQ(page->mEditWorkBtn->tag(), c.deleting ? 1 : 0);
        EXPECT_TRUE(page->mEditWorkBtn->isHidden());
        EXPECT_EQ(page->mTransferBtn->backgroundImage(), "button_exit_normal.png");
        EXPECT_FALSE(page->mEditBtnView->isHidden());
        EXPECT_TRUE(page->mBottomBar->isHidden());
        EXPECT_EQ(page->mEditDeleteBtn->isHidden(), !c.deleting);
        EXPECT_EQ(page->mEditSendBtn->isHidden(), c.deleting);
        EXPECT_FALSE(page->mEditDeleteBtn->isEnabled());
        EXPECT_TRUE(page->mEditDeleteBtn->title().isEmpty());
        EXPECT_TRUE(page->mEditSelectBtn->isEnabled());
        // The rows uncover their marks.
        auto* first = dynamic_cast<NetBoxFileListTableViewCell*>(row(0));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isEditingLayout());

        page->mEditSelectBtn->sendActions();
        kit::settle();
        EXPECT_EQ(page->mEditSelectBtn->tag(), Page::kAllSelectedTag);
        EXPECT_EQ(page->mEditSelectBtn->backgroundImage(), "local_all_unselect_normal.png");
        EXPECT_EQ(names(*page->mEdittingAllSelectedList), c.all);
        EXPECT_EQ(names(*page->mEdittingFileSelectedList), c.files);
        auto* active = c.deleting ? page->mEditDeleteBtn : page->mEditSendBtn;
        EXPECT_TRUE(active->isEnabled());
        EXPECT_EQ(active->title(), c.deleting ? c.deleteTitle : c.sendTitle);
        first = dynamic_cast<NetBoxFileListTableViewCell*>(row(1));
        EXPECT_TRUE(first->mSelectBtn->isSelected());

        // A second press selects nothing again.
        page->mEditSelectBtn->sendActions();
        EXPECT_EQ(page->mEditSelectBtn->tag(), 0);
        EXPECT_TRUE(page->mEdittingAllSelectedList->empty());
        EXPECT_FALSE(active->isEnabled());

        page->mTransferBtn->sendActions();  // its exit form ends the mode
        kit::settle();
        EXPECT_FALSE(page->isEditting);
        EXPECT_FALSE(page->mEditWorkBtn->isHidden());
        EXPECT_TRUE(page->mEditBtnView->isHidden());
        EXPECT_FALSE(page->mBottomBar->isHidden());
        EXPECT_EQ(page->mTransferBtn->backgroundImage(), "transfer_normal.png");
    }
}

namespace {

// WCAG's relative luminance of an sRGB colour, and the contrast of two.
double luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The editing bar is grey; the select-all button on it is seen as a button,
// not only by its white word: most of its face stands out from the bar by
// at least 3:1, in both its forms and while pressed.
TEST_F(BrowserActionsTest, TheSelectAllButtonStandsOutFromTheGreyBar) {
    openMixedRoot();
    page->mEditWorkBtn->sendActions();
    kit::settle();
    ASSERT_FALSE(page->mEditBtnView->isHidden());
    const QRgb bar = page->mEditBtnView->backgroundColor().rgb();
    for (const char* art : {"local_all_select_normal.png", "local_all_select_hover.png",
                            "local_all_unselect_normal.png", "local_all_unselect_hover.png"}) {
        page->mEditSelectBtn->setBackgroundImage(art, kit::ControlState::Normal);
        const QImage face = page->mEditSelectBtn->snapshot(2);
        std::vector<double> ratios;
        for (int y = 0; y < face.height(); ++y) {
            for (int x = 0; x < face.width(); ++x) {
                const QRgb p = face.pixel(x, y);
                if (qAlpha(p) == 255) {
                    ratios.push_back(contrast(p, bar));
                }
            }
        }
        ASSERT_GT(ratios.size(), static_cast<std::size_t>(face.width() * face.height() / 2)) << art;
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        EXPECT_GE(ratios[ratios.size() / 2], 3.0) << art;
    }
}

TEST_F(BrowserActionsTest, TouchingRowsInAModeSelectsThemAndOpensNothing) {
    openMixedRoot();
    page->mEditWorkBtn->sendActions();
    kit::settle();
    tapRow(0);  // the folder: selected, not opened
    tapRow(2);
    EXPECT_TRUE(page->mCurFilePath.empty());
    EXPECT_EQ(names(*page->mEdittingAllSelectedList), (std::vector<std::string>{"d1", "b.txt"}));
    EXPECT_EQ(names(*page->mEdittingFileSelectedList), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(page->mEditDeleteBtn->title(), "2      ");
    tapRow(0);
    EXPECT_EQ(names(*page->mEdittingAllSelectedList), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(page->mEditDeleteBtn->title(), "1      ");
}

TEST_F(BrowserActionsTest, AnEmptyFolderLeavesSelectAllDisabled) {
    put("/empty", 2);
    openPage();
    ASSERT_TRUE(waitIdle());
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    page->mTransferBtn->sendActions();
    kit::settle();
    EXPECT_FALSE(page->mEditSelectBtn->isEnabled());
}

TEST_F(BrowserActionsTest, DeletingEverythingRefreshesEndsTheModeAndAsksForTheQuota) {
    openMixedRoot();
    std::size_t quotaAsked = documentsOf("account_req").size();
    page->mEditWorkBtn->sendActions();
    page->mEditSelectBtn->sendActions();
    page->mEditDeleteBtn->sendActions();
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("确定要删除这3项吗？"));
    EXPECT_EQ(alert->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_EQ(alert->mConfirmTitle, QString::fromUtf8("确定"));
    EXPECT_EQ(alert->tag(), Page::kDeleteAlertTag);
    pressAlert(alert, KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([&] {
        auto last = lastAlert();
        return last && last != alert && page->isNothingLoading() && page->mRequestId == 0;
    }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("删除成功"));
    EXPECT_EQ(lastAlert()->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_FALSE(page->isEditting);
    EXPECT_TRUE(shownNames().empty());
    EXPECT_EQ(tree().size(), 0u);
    EXPECT_TRUE(waitFor([&] { return documentsOf("account_req").size() == quotaAsked + 1; }));
    // The request named every entry with its kind.
    auto deletes = documentsOf("commit_req");
    ASSERT_FALSE(deletes.empty());
    EXPECT_NE(deletes.back().find("/d1"), std::string::npos);
}

// b.txt goes elsewhere after the page asked what its path names and before
// the delete reaches the service: what the answer said held when it was
// given, and the service's own count says the one it could not delete.
TEST_F(BrowserActionsTest, APartialDeletionNamesBothCountsWithoutAQuotaRequest) {
    openMixedRoot();
    std::size_t quotaAsked = documentsOf("account_req").size();
    page->mEditWorkBtn->sendActions();
    tapRow(1);
    tapRow(2);
    sStandIn->fault(
        {{"match", "/portal"}, {"command", "commit_req"}, {"times", 1}, {"hold", "delete"}});
    page->mEditDeleteBtn->sendActions();
    pressAlert(lastAlert(), KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([] {
        return cloud_testing::standInCall(*sStandIn, "/_control/faults").value("faults", -1) == 0;
    }));
    elsewhere(nlohmann::json::array({{{"type", "rm"}, {"path", "/b.txt"}}}));
    sStandIn->control("release", {{"hold", "delete"}});
    ASSERT_TRUE(waitFor([&] {
        auto last = lastAlert();
        return last && last->mTitle == QString::fromUtf8("删除提示") &&
               last->mCancelTitle == QString::fromUtf8("确定") && page->isNothingLoading() &&
               page->mRequestId == 0;
    }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("成功删除1个文件,1个文件删除失败"));
    EXPECT_FALSE(page->isEditting);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"d1"}));
    kit::advance(500ms);
    EXPECT_EQ(documentsOf("account_req").size(), quotaAsked);
}

TEST_F(BrowserActionsTest, AFailedDeletionKeepsTheModeAndTheSelection) {
    openMixedRoot();
    page->mEditWorkBtn->sendActions();
    tapRow(1);
    page->mEditDeleteBtn->sendActions();
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    pressAlert(lastAlert(), KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([&] {
        auto last = lastAlert();
        return last && last->mMsg == QString::fromUtf8("删除失败");
    }));
    EXPECT_TRUE(page->isEditting);
    EXPECT_EQ(names(*page->mEdittingAllSelectedList), (std::vector<std::string>{"a.txt"}));
}

// A deletion the service carried out before the connection was reset goes
// out once, and the page says that the entries may be gone, never that the
// deletion failed; it ends the mode and shows what the drive holds now.
TEST_F(BrowserActionsTest, ADeletionWhoseAnswerWasLostSaysTheEntriesMayBeGone) {
    openMixedRoot();
    const std::size_t deletes = documentsOf("commit_req").size();
    page->mEditWorkBtn->sendActions();
    tapRow(1);
    page->mEditDeleteBtn->sendActions();
    sStandIn->fault(
        {{"match", "/portal"}, {"command", "commit_req"}, {"drop_after", true}, {"times", 1}});
    pressAlert(lastAlert(), KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([&] {
        auto last = lastAlert();
        return last && last->mTitle == QString::fromUtf8("删除提示") &&
               last->mCancelTitle == QString::fromUtf8("确定") && page->isNothingLoading() &&
               page->mRequestId == 0;
    }));
    EXPECT_EQ(lastAlert()->mMsg,
              QString::fromUtf8("所选的项可能已删除\n服务的回应丢失，可能已经执行"));
    EXPECT_FALSE(page->isEditting);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"d1", "b.txt"}));
    EXPECT_EQ(documentsOf("commit_req").size(), deletes + 1);
}

TEST_F(BrowserActionsTest, ADeletionConfirmedWhileTheNextPageLoadsLeavesThePageUsable) {
    for (int i = 0; i < 20; ++i) {
        put("/n" + std::to_string(100 + i) + ".txt");
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(page->mCurFileList->isRemain);
    // The next page is held at the service while the member deletes.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"hold", "page2"}});
    page->mTableView->setContentOffset(page->mTableView->maximumOffset());
    kit::settle();
    ASSERT_TRUE(page->mMoreInfoCell->isWaiting());
    // Held once it reached the service: the deletion's request, sent later
    // on a connection of its own, could otherwise arrive first and be held.
    ASSERT_TRUE(waitFor([] {
        return cloud_testing::standInCall(*sStandIn, "/_control/faults").value("faults", -1) == 0;
    }));
    page->mTableView->setContentOffset(QPointF(0, 0));
    kit::settle();
    const std::string gone = shownNames().front();
    page->mEditWorkBtn->sendActions();
    tapRow(0);
    page->mEditDeleteBtn->sendActions();
    pressAlert(lastAlert(), KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([&] {
        auto last = lastAlert();
        return last && last->mMsg == QString::fromUtf8("删除成功");
    }));
    sStandIn->control("release", {{"hold", "page2"}});
    // Nothing waits for ever: the level is read again and a tap acts.
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(page->isEditting);
    EXPECT_EQ(tree().count("/" + gone), 0u);
    const auto names = shownNames();
    EXPECT_GE(names.size(), 16u);
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0);
    page->refreshCurList();  // a pull is taken again
    EXPECT_TRUE(page->mRefreshView->isLoading);
    ASSERT_TRUE(waitIdle());
}

// A pull to refresh in a selection mode makes the listing's entries anew:
// what stays chosen is what comes back, shown checked, counted on the bar,
// and nothing else is deleted or sent; an entry gone meanwhile is no
// longer chosen.
TEST_F(BrowserActionsTest, WhatIsChosenAcrossARefreshIsWhatIsShownCheckedAndCounted) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        put(std::string("/") + name);
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
    // What the rows show checked, and what the bar counts.
    auto checked = [this] {
        std::vector<std::string> out;
        for (int i = 0; i < static_cast<int>(page->mCurFileList->mFileList.size()); ++i) {
            auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(row(i));
            if (cell != nullptr && cell->mSelectBtn->isSelected()) {
                out.push_back(page->mCurFileList->mFileList[std::size_t(i)]->mFileName.value_or(""));
            }
        }
        return out;
    };
    struct Case {
        bool deleting;
        const char* gone;
    } cases[] = {{true, "/b.txt"}, {false, "/c.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleting ? "delete" : "send");
        (c.deleting ? page->mEditWorkBtn : page->mTransferBtn)->sendActions();
        kit::settle();
        auto* bar = c.deleting ? page->mEditDeleteBtn : page->mEditSendBtn;
        const QString unit = c.deleting ? "      " : "     ";
        tapRow(0);
        tapRow(1);
        tapRow(2);
        const std::vector<std::string> chosen = checked();
        ASSERT_EQ(chosen.size(), 3u);
        EXPECT_EQ(bar->title(), "3" + unit);
        // Another device takes one of them away; the person pulls.
        struct Gone : FileListener {
            bool done = false;
            void deleteFilesWithPathsRet(int, int, int, const std::any&, std::uint32_t) override {
                done = true;
            }
        };
        auto gone = std::make_shared<Gone>();
        BpFeedBox::instance().deleteFilesWithPaths({c.gone}, {1}, userId, {}, gone);
        ASSERT_TRUE(waitFor([&] { return gone->done; }));
        page->mTableView->setContentOffset(QPointF(0, 0));
        kit::settle();
        uitest::drag(*f.window, QPointF(160, 150), QPointF(160, 330), 12);
        ASSERT_TRUE(waitIdle());
        std::vector<std::string> kept;
        for (const auto& name : chosen) {
            if ("/" + name != c.gone) {
                kept.push_back(name);
            }
        }
        EXPECT_EQ(checked(), kept);
        EXPECT_EQ(bar->title(), QString::number(kept.size()) + unit);
        EXPECT_EQ(names(*page->mEdittingAllSelectedList), kept);
        // A tap adds one more, counted once.
        const auto& files = page->mCurFileList->mFileList;
        const int last = static_cast<int>(files.size()) - 1;
        ASSERT_EQ(std::count(kept.begin(), kept.end(), files.back()->mFileName.value_or("")), 0);
        tapRow(last);
        kept.push_back(files.back()->mFileName.value_or(""));
        EXPECT_EQ(bar->title(), QString::number(kept.size()) + unit);
        std::vector<std::string> shownChecked = checked();
        std::sort(shownChecked.begin(), shownChecked.end());
        std::vector<std::string> counted = names(*page->mEdittingAllSelectedList);
        std::sort(counted.begin(), counted.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(shownChecked, kept);
        EXPECT_EQ(counted, kept);
        counted = names(*page->mEdittingFileSelectedList);
        std::sort(counted.begin(), counted.end());
        EXPECT_EQ(counted, kept);
        if (c.deleting) {
            auto asked = pressDelete();
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(asked->mMsg, QString::fromUtf8("确定要删除这%1项吗？").arg(kept.size()));
            auto outcome = confirmDelete(asked);
            ASSERT_NE(outcome, nullptr);
            ASSERT_EQ(outcome->mMsg, QString::fromUtf8("删除成功"));
            // Exactly what was shown checked went.
            std::vector<std::string> expected;
            for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
                if (std::string("/") + name != c.gone &&
                    std::count(kept.begin(), kept.end(), std::string(name)) == 0) {
                    expected.push_back(std::string("/") + name);
                }
            }
            EXPECT_EQ(drivePaths(), expected);
            ASSERT_FALSE(page->isEditting);
            pressAlert(lastAlert(), KSAlertView::kCancelIndex);  // its one button
            // Something to send next.
            for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
                put(std::string("/") + name);
            }
            page->refreshCurList();
            ASSERT_TRUE(waitIdle());
        } else {
            page->mTransferBtn->sendActions();  // its exit form ends the mode
            kit::settle();
        }
    }
}

TEST_F(BrowserActionsTest, SendingWithAFolderWarnsAndSendsTheFilesOnly) {
    SKIP_WITHOUT_OWN_NETWORK();
    openMixedRoot();
    page->mTransferBtn->sendActions();
    kit::settle();
    tapRow(0);
    tapRow(1);
    tapRow(2);
    EXPECT_EQ(page->mEditSendBtn->title(), "2     ");
    page->mEditSendBtn->sendActions();
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8(Page::kFolderNotSentText));
    EXPECT_TRUE(alert->mTitle.isEmpty());
    EXPECT_EQ(alert->tag(), Page::kSendAlertTag);
    pressAlert(alert, KSAlertView::kConfirmIndex);
    kit::advance(500ms);
    auto* list = dynamic_cast<TransferSendListDevViewPlugController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->toSendFileList.mFileType, 1);
    ASSERT_TRUE(list->mfilesDict.has_value());
    EXPECT_TRUE(list->mfilesDict->localFileList.empty());
    ASSERT_EQ(list->mfilesDict->boxFileList.size(), 2u);
    const auto& first = list->mfilesDict->boxFileList[0];
    EXPECT_EQ(first->mCategoryName(), "a.txt");
    EXPECT_EQ(first->mFilePath(), "/a.txt");
    // The entry's share address, as the listing gave it.
    const std::string shareUrl = first->mUrl().value_or("");
    EXPECT_EQ(shareUrl.rfind(sStandIn->base("/share/"), 0), 0u) << shareUrl;
    EXPECT_NE(shareUrl.find("?size=1000"), std::string::npos) << shareUrl;
    EXPECT_EQ(first->mFileSize(), 1000u);
    EXPECT_TRUE(page->isEditting);  // the page stays in the send mode
}

TEST_F(BrowserActionsTest, FilesOnlyGoStraightToTheDeviceList) {
    SKIP_WITHOUT_OWN_NETWORK();
    openMixedRoot();
    page->mTransferBtn->sendActions();
    tapRow(2);
    page->mEditSendBtn->sendActions();
    kit::advance(500ms);
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_NE(dynamic_cast<TransferSendListDevViewPlugController*>(nav->topViewController()),
              nullptr);
}

TEST_F(BrowserActionsTest, FavouriteLinksOpenOnlyWebAddresses) {
    putText("/收藏夹/a.url", "[InternetShortcut]\r\nURL=http://example.org/a\r\nIcon=1\r\n");
    put("/收藏夹/a.jpg");
    putText("/收藏夹/b.url", "URL=javascript:alert(1)\n");
    putText("/收藏夹/c.url", "URL=file:///etc/passwd\n");
    putText("/收藏夹/d.URL", "no link here\n");
    openPage();
    ASSERT_TRUE(waitIdle());
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"a.url", "b.url", "c.url", "d.URL"}));
    const auto& entries = page->mCurFileList->mFileList;
    // The link takes its partner picture's thumbnail; the others keep their own.
    ASSERT_TRUE(page->mTempArrayForSaveFolder);
    EXPECT_TRUE(page->mTempArrayForSaveFolder->empty());
    EXPECT_NE(entries[0]->mThumbUrl->find("/thumb/"), std::string::npos);
    // A file of pattern bytes has its addresses under a key of its own.
    auto jpgKey = tree()["/收藏夹/a.jpg"]["key"].get<std::string>();
    EXPECT_NE(entries[0]->mThumbUrl->find(jpgKey), std::string::npos);
    auto bCid = tree()["/收藏夹/b.url"]["cid"].get<std::string>();
    EXPECT_NE(entries[1]->mThumbUrl->find(bCid), std::string::npos);
    // The links were fetched into the member's cache on the way.
    auto files = BpFileManager::manager();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& e : entries) {
            if (!files->isUserFilePathExist(userId, Page::cloudPathOf(*e))) {
                return false;
            }
        }
        return true;
    }));
    struct Case {
        int row;
        bool opens;
    };
    const Case cases[] = {{1, true}, {1, true}, {2, false}, {3, false}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::size_t before = opened.size();
        tapRow(c.row);
        if (c.opens) {
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_EQ(opened.back(), "http://example.org/a");
            EXPECT_TRUE(KSAlertView::showing().empty());
        } else {
            EXPECT_EQ(opened.size(), before);
            auto alert = lastAlert();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->mMsg, QString::fromUtf8(Page::kLinkFailedText));
            EXPECT_TRUE(alert->mTitle.isEmpty());
            dismissAlerts();
        }
    }
}

TEST_F(BrowserActionsTest, AFavouritesFolderDeeperDownListsEverything) {
    put("/x/收藏夹/a.url");
    put("/x/收藏夹/a.jpg");
    openPage();
    ASSERT_TRUE(waitIdle());
    tapRow(0);
    ASSERT_TRUE(waitIdle());
    tapRow(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"a.jpg", "a.url"}));
}

TEST_F(BrowserActionsTest, AFileNoViewerTakesIsOfferedFromTheCacheOrAfterItsDownload) {
    put("/doc.xyz", 1, 300);
    openPage();
    ASSERT_TRUE(waitIdle());
    std::size_t before = downloads();
    // Not cached: the download panel fetches it first.
    tapRow(0);
    ASSERT_TRUE(waitFor([&] { return !apps->opened.empty(); }));
    EXPECT_EQ(downloads(), before + 1);
    auto cached = BpFileManager::manager()->getUserFilePath(userId, "/doc.xyz");
    EXPECT_EQ(apps->opened.back(), *cached);
    // Cached now: straight to the other application, without a download.
    tapRow(0);
    EXPECT_EQ(apps->opened.size(), 2u);
    // Nothing takes it: the notice says so, and goes when answered (left
    // up, it would lie over the next test's screens).
    apps->answer = false;
    tapRow(0);
    EXPECT_EQ(apps->opened.size(), 3u);
    const auto sheets = kit::ActionSheet::showing();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), QString::fromUtf8("没有程序可以打开此文件"));
    sheets[0]->dismissWithClickedButtonIndex(0);
    waitFor([] { return false; }, 300ms);
    EXPECT_TRUE(kit::ActionSheet::showing().empty());
    EXPECT_EQ(downloads(), before + 1);
}

// A download into a cache with no room: the panel's "下载失败" carries the
// system's reason below it, in the words the system gives under the
// desktop's language for messages (Chinese ones where the desktop asks for
// Chinese and the system has them, English ones otherwise), then the
// page's own alert follows, and nothing of the file is left in the cache.
TEST_F(BrowserActionsTest, ADownloadIntoAFullCacheSaysTheSystemsReason) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    putText("/doc.xyz", std::string(200000, 'd'));
    openPage();
    ASSERT_TRUE(waitIdle());
    const std::filesystem::path cached =
        *BpFileManager::manager()->getUserFilePath(userId, "/doc.xyz");
    testing_support::SmallDisk disk(cached.parent_path(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    for (const char* language : {"", "zh_CN"}) {
        SCOPED_TRACE(std::string("language for messages: ") + language);
        DesktopLanguage desktop(language);
        const QString reason = systemReason(ENOSPC);
        if (*language != '\0') {
            EXPECT_NE(reason, systemReason(ENOSPC, "")) << "the system gives no Chinese words";
        }
        tapRow(0);
        ASSERT_TRUE(waitFor([] { return !KSAlertView::showing().empty(); }));
        auto alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mTitle, QString::fromUtf8("下载失败"));
        EXPECT_EQ(alerts[0]->mMsg, reason);
        pressAlert(alerts[0], KSAlertView::kCancelIndex);
        alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8("下载失败,请重试"));
        pressAlert(alerts[0], KSAlertView::kCancelIndex);
        EXPECT_TRUE(apps->opened.empty());
        EXPECT_TRUE(std::filesystem::is_empty(cached.parent_path()));
    }
}

// Each open after a failed one fetches the file again, this one or
// another, and each failure says its reason first.
TEST_F(BrowserActionsTest, EveryOpenAfterAFailedDownloadTriesAgain) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    putText("/a.xyz", std::string(200000, 'a'));
    putText("/b.xyz", std::string(200000, 'b'));
    openPage();
    ASSERT_TRUE(waitIdle());
    const std::filesystem::path cached =
        *BpFileManager::manager()->getUserFilePath(userId, "/a.xyz");
    testing_support::SmallDisk disk(cached.parent_path(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    for (int open = 0; open < 4; ++open) {
        SCOPED_TRACE(open);
        const std::size_t before = downloads();
        tapRow(open % 2);
        ASSERT_TRUE(waitFor([] { return !KSAlertView::showing().empty(); }));
        EXPECT_EQ(downloads(), before + 1);
        auto alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mTitle, QString::fromUtf8("下载失败"));
        EXPECT_EQ(alerts[0]->mMsg, systemReason(ENOSPC));
        pressAlert(alerts[0], KSAlertView::kCancelIndex);
        alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8("下载失败,请重试"));
        pressAlert(alerts[0], KSAlertView::kCancelIndex);
        EXPECT_TRUE(KSAlertView::showing().empty());
    }
    EXPECT_TRUE(apps->opened.empty());
    EXPECT_TRUE(std::filesystem::is_empty(cached.parent_path()));
}

// A file replaced under its name (other bytes of the same size) leaves the
// cache holding the old bytes, which the listing shows: it is fetched
// again, and the other application gets the new bytes. The last two differ
// in 10 bytes at offset 60,000 only, which their size and content id (three
// blocks of 20,480 bytes) do not see: their gcid does.
TEST_F(BrowserActionsTest, AFileReplacedUnderItsNameIsFetchedAgain) {
    std::string big(100000, 'a');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i * 7 % 26);
    }
    std::string changed = big;
    changed.replace(60000, 10, "0123456789");
    const std::string versions[] = {"the first bytes\n", "the other bytes\n", big, changed};
    putText("/doc.xyz", versions[0]);
    openPage();
    ASSERT_TRUE(waitIdle());
    auto opened = [&] {
        std::ifstream in(apps->opened.back(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::size_t before = downloads();
    for (std::size_t v = 0; v < std::size(versions); ++v) {
        SCOPED_TRACE(v);
        if (v > 0) {
            putText("/doc.xyz", versions[v]);
            page->refreshCurList();
            ASSERT_TRUE(waitIdle());
        }
        tapRow(0);
        ASSERT_TRUE(waitFor([&] { return apps->opened.size() == 2 * v + 1; }));
        EXPECT_EQ(downloads(), before + v + 1);
        EXPECT_TRUE(opened() == versions[v]);
        tapRow(0);  // the same file: from the cache
        ASSERT_EQ(apps->opened.size(), 2 * v + 2);
        EXPECT_EQ(downloads(), before + v + 1);
    }
}

TEST_F(BrowserActionsTest, APictureOpensInTheViewer) {
    put("/p.jpg");
    openPage();
    ASSERT_TRUE(waitIdle());
    tapRow(0);
    kit::advance(500ms);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_NE(nav->topViewController(), page.get());
    nav->popViewController(false);
    kit::settle();
}

// A picture whose name holds a backslash opens in the viewer, which fetches
// it into a cached copy of its own name and shows it from there. (A text
// picture: the stand-in's drive takes a file's bytes as text.)
TEST_F(BrowserActionsTest, APictureWithABackslashInItsNameOpensInTheViewer) {
    const std::string picture =
        "/* XPM */\nstatic char *p[] = {\n\"2 2 1 1\",\n\"a c #ff0000\",\n\"aa\",\n\"aa\"};\n";
    putText("/p\\q.jpg", picture);
    openPage();
    ASSERT_TRUE(waitIdle());
    const std::size_t before = downloads();
    tapRow(0);
    kit::advance(500ms);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    const auto cached = BpFileManager::manager()->getUserFilePath(userId, "/p\\q.jpg");
    ASSERT_TRUE(cached);
    auto bytes = [&] {
        std::ifstream in(*cached, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(waitFor([&] { return bytes() == picture; }));
    EXPECT_EQ(downloads(), before + 1);
    // Shown, and so kept: a copy the viewer cannot decode would go.
    kit::advance(500ms);
    EXPECT_EQ(bytes(), picture);
    nav->popViewController(false);
    kit::settle();
}

// Names another device gave that hold a tab, a line feed or a carriage
// return are listed, each such character drawn as a mark of its own, and
// the entry is opened and deleted under its real name.
TEST_F(BrowserActionsTest, NamesWithControlCharactersAreShownAndActedOnByTheirRealNames) {
    struct Case {
        std::string name;
        QString shown;
    } cases[] = {
        {"tab\there.xyz", QString::fromUtf8("tab\u2409here.xyz")},
        {"line\nfeed.xyz", QString::fromUtf8("line\u240Afeed.xyz")},
        {"carriage\rreturn.xyz", QString::fromUtf8("carriage\u240Dreturn.xyz")},
    };
    for (const Case& c : cases) {
        putText("/" + c.name, "the bytes of " + c.name);
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    std::vector<std::string> listed = shownNames();
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(listed, expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& files = page->mCurFileList->mFileList;
        const int index = static_cast<int>(
            std::find_if(files.begin(), files.end(),
                         [&](const auto& f) { return f->mFileName == c.name; }) -
            files.begin());
        auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(row(index));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->mNameLabel->text(), c.shown);
        // Opened: fetched under its real name, the bytes its own.
        const std::size_t opened = apps->opened.size();
        tapRow(index);
        ASSERT_TRUE(waitFor([&] { return apps->opened.size() == opened + 1; }));
        std::ifstream in(apps->opened.back(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the bytes of " + c.name);
    }
    // Deleted: the one chosen goes, under its real name, and the others stay.
    page->mEditWorkBtn->sendActions();
    kit::settle();
    const auto& files = page->mCurFileList->mFileList;
    const int index = static_cast<int>(
        std::find_if(files.begin(), files.end(),
                     [&](const auto& f) { return f->mFileName == cases[1].name; }) -
        files.begin());
    tapRow(index);
    auto outcome = confirmDelete(pressDelete());
    ASSERT_NE(outcome, nullptr);
    ASSERT_EQ(outcome->mMsg, QString::fromUtf8("删除成功"));
    EXPECT_EQ(drivePaths(), (std::vector<std::string>{"/" + cases[2].name, "/" + cases[0].name}));
}

// Names the local disk takes as they stand, though some look like paths
// elsewhere or like another name's marks: a backslash, a full-width one
// beside it, a leading dot, CJK and a name of 255 bytes. Each is listed,
// opened from a cached copy of its own (never another entry's), offered
// for sending and deleted under its real name.
TEST_F(BrowserActionsTest, NamesOfEveryKindAreOpenedSentAndDeletedUnderTheirRealNames) {
    const std::string longName = std::string(251, 'l') + ".xyz";
    ASSERT_EQ(longName.size(), 255u);
    const std::vector<std::string> names = {
        "a\\b.xyz",
        "a\xEF\xBC\xBC"
        "b.xyz",
        "c\\..\\..\\d.xyz",
        "\\",
        ".hidden.xyz",
        "文档.xyz",
        longName,
    };
    for (const auto& name : names) {
        putText("/" + name, "the bytes of " + name);
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    std::vector<std::string> listed = shownNames();
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(listed, expected);
    auto indexOf = [&](const std::string& name) {
        const auto& files = page->mCurFileList->mFileList;
        return static_cast<int>(std::find_if(files.begin(), files.end(),
                                             [&](const auto& f) { return f->mFileName == name; }) -
                                files.begin());
    };
    auto bytesAt = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const int index = indexOf(name);
        auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(row(index));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->mNameLabel->text(), QString::fromStdString(name));
        const std::size_t opened = apps->opened.size();
        tapRow(index);
        ASSERT_TRUE(waitFor([&] { return apps->opened.size() == opened + 1; }))
            << (lastAlert() ? lastAlert()->mMsg.toStdString() : "");
        EXPECT_EQ(bytesAt(apps->opened.back()), "the bytes of " + name);
        dismissAlerts();
    }
    // Opened again, every one is its own cached copy, still whole.
    std::set<std::string> copies;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::size_t opened = apps->opened.size();
        tapRow(indexOf(name));
        ASSERT_EQ(apps->opened.size(), opened + 1);
        EXPECT_EQ(bytesAt(apps->opened.back()), "the bytes of " + name);
        copies.insert(apps->opened.back());
    }
    EXPECT_EQ(copies.size(), names.size());

    // Chosen for sending, each goes out under its real name and path.
    page->mTransferBtn->sendActions();
    kit::settle();
    page->mEditSelectBtn->sendActions();
    kit::settle();
    std::vector<std::string> chosen;
    for (const auto& file : *page->mEdittingFileSelectedList) {
        chosen.push_back(Page::cloudPathOf(*file));
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string> paths;
    for (const auto& name : names) {
        paths.push_back("/" + name);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(chosen, paths);
    page->mTransferBtn->sendActions();
    kit::settle();

    // Deleted: the backslash name goes, its full-width neighbour stays.
    page->mEditWorkBtn->sendActions();
    kit::settle();
    tapRow(indexOf(names[0]));
    tapRow(indexOf(names[3]));
    auto outcome = confirmDelete(pressDelete());
    ASSERT_NE(outcome, nullptr);
    ASSERT_EQ(outcome->mMsg, QString::fromUtf8("删除成功"));
    paths.erase(std::find(paths.begin(), paths.end(), "/" + names[0]));
    paths.erase(std::find(paths.begin(), paths.end(), "/" + names[3]));
    EXPECT_EQ(drivePaths(), paths);
    listed = shownNames();
    std::sort(listed.begin(), listed.end());
    for (auto& p : paths) {
        p.erase(0, 1);
    }
    EXPECT_EQ(listed, paths);
}

// The drive takes names longer than the cache's file system holds (255
// bytes): such a file is still fetched and handed to the other application,
// from this run's folder under as much of its name as fits and its
// extension, and the cache keeps no copy, so each open fetches it again.
// A picture so named opens in the viewer, which can show only a cached
// copy: it says why in words, once. Nothing half written stays anywhere.
TEST_F(BrowserActionsTest, NamesLongerThanTheCacheHoldsAreOpenedFromTheRunsFolder) {
    std::string wide;  // 98 three-byte characters
    for (int i = 0; i < 98; ++i) {
        wide += "\xE6\x96\x87";
    }
    const struct Case {
        std::string name;
        bool cached;  // else given from the run's folder, or said (a picture)
    } cases[] = {
        {"short.xyz", true},
        {std::string(251, 'l') + ".xyz", true},
        {std::string(296, 'm') + ".xyz", false},
        {wide + "ab.xyz", false},
        {std::string(296, 'p') + ".jpg", false},
    };
    ASSERT_EQ(cases[1].name.size(), 255u);
    ASSERT_EQ(cases[2].name.size(), 300u);
    ASSERT_EQ(cases[3].name.size(), 300u);
    for (const Case& c : cases) {
        putText("/" + c.name, "the bytes of " + c.name);
    }
    openPage();
    ASSERT_TRUE(waitIdle());
    const std::filesystem::path root =
        std::filesystem::path(BpFileManager().rootDir()).lexically_normal().parent_path();
    const std::filesystem::path home = root / "Home" / userId;
    auto bytesAt = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The files in the run's folder but its lock: with half-written ones
    // (downloads under way, thumbnails too), or only the files given.
    auto runFiles = [&](bool unfinished) {
        std::vector<std::string> out;
        // A listing that met a file the worker removed meanwhile is read again.
        std::error_code failed;
        for (int tries = 0; tries == 0 || (failed && tries < 100); ++tries) {
            out.clear();
            failed.clear();
            for (std::filesystem::recursive_directory_iterator it(root, failed), end;
                 !failed && it != end; it.increment(failed)) {
                const std::string at = it->path().lexically_relative(root).string();
                if (at.rfind(BpRunFolder::kPrefix, 0) == 0 && it->is_regular_file(failed) &&
                    it->path().filename() != "run.lock" &&
                    (unfinished || !at.ends_with("~tmp"))) {
                    out.push_back(it->path().string());
                }
            }
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const auto& files = page->mCurFileList->mFileList;
        const int index = static_cast<int>(
            std::find_if(files.begin(), files.end(),
                         [&](const auto& f) { return f->mFileName == c.name; }) -
            files.begin());
        auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(row(index));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->mNameLabel->text(), QString::fromStdString(c.name));
        const std::size_t before = downloads();
        const auto given = runFiles(false);
        const bool picture = c.name.ends_with(".jpg");
        for (int open = 0; open < 2; ++open) {
            SCOPED_TRACE(open);
            const std::size_t opened = apps->opened.size();
            tapRow(index);
            ASSERT_TRUE(waitFor([&] {
                return apps->opened.size() > opened || !KSAlertView::showing().empty();
            }));
            if (picture) {
                // The viewer's one alert, the system's reason below its words.
                auto alerts = KSAlertView::showing();
                ASSERT_EQ(alerts.size(), 1u);
                EXPECT_EQ(alerts[0]->mTitle, QString::fromUtf8("下载失败"));
                EXPECT_EQ(alerts[0]->mMsg, systemReason(ENAMETOOLONG));
                pressAlert(alerts[0], KSAlertView::kCancelIndex);
                EXPECT_TRUE(KSAlertView::showing().empty());
                EXPECT_EQ(apps->opened.size(), opened);
                ASSERT_EQ(nav->viewControllers().size(), 2u);
                nav->popViewController(false);
                kit::settle();
                continue;
            }
            EXPECT_TRUE(KSAlertView::showing().empty())
                << (lastAlert() ? lastAlert()->mMsg.toStdString() : "");
            ASSERT_EQ(apps->opened.size(), opened + 1);
            const std::filesystem::path got = apps->opened.back();
            EXPECT_EQ(bytesAt(got), "the bytes of " + c.name);
            if (c.cached) {
                EXPECT_EQ(got, home / c.name);
                EXPECT_EQ(downloads(), before + 1);  // the second open: the cached copy
                continue;
            }
            EXPECT_EQ(downloads(), before + 1 + open);
            // In the run's folder, under a name of its own that the file
            // system holds, ending as the drive's name does.
            EXPECT_EQ(got.parent_path().parent_path(), root);
            EXPECT_EQ(got.parent_path().filename().string().rfind(BpRunFolder::kPrefix, 0), 0u);
            const std::string name = got.filename().string();
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(got.extension(), ".xyz");
            const std::string stem = got.stem().string();
            const std::string head = stem.substr(stem.find('-') + 1);
            EXPECT_EQ(c.name.rfind(head, 0), 0u) << "not the beginning of the drive's name";
            EXPECT_TRUE(QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8() ==
                        QByteArray::fromStdString(name))
                << "cut inside a character";
        }
        EXPECT_EQ(runFiles(false).size(), given.size() + (c.cached || picture ? 0 : 2));
    }
    // The run's folder holds the files given, whole, and nothing else once
    // the rows' pictures came; the drive's mirror holds only the copies kept.
    EXPECT_TRUE(waitFor([&] { return runFiles(true).size() == 4; }));
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        kept.push_back(entry.path().filename().string());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{cases[1].name, cases[0].name}));
}
