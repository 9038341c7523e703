// The drive page acts only on the entries the person saw: another device
// of the member deletes, replaces or renames entries between the listing
// and the delete or the tap, and the page neither deletes what a path
// names now in the chosen entry's stead nor asks the person to try again a
// file that is no longer there.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "ui/drive/DriveFixture.h"

using namespace std::chrono_literals;
using drive_testing::DriveFixture;
using nlohmann::json;

namespace {

using Page = NetBoxShowListViewController;

class ChangedElsewhereTest : public DriveFixture {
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
    // Chooses the rows of these names in the delete mode.
    void choose(const std::vector<std::string>& chosen) {
        page->mEditWorkBtn->sendActions();
        kit::settle();
        const auto names = shownNames();
        for (const auto& name : chosen) {
            auto at = std::find(names.begin(), names.end(), name);
            ASSERT_NE(at, names.end()) << name;
            // Scrolled into view first, as a finger would.
            const int index = static_cast<int>(at - names.begin());
            auto* table = page->mTableView;
            const double top = table->rectForRow(kit::IndexPath{0, index}).top();
            table->setContentOffset(QPointF(0, std::min(top, table->maximumOffset().y())));
            kit::settle();
            tapRow(index);
        }
        page->mTableView->setContentOffset(QPointF(0, 0));
        kit::settle();
        ASSERT_EQ(page->mEdittingAllSelectedList->size(), chosen.size());
    }
    // The paths of the member's drive, each with a file's bytes' hash (its
    // gcid) or a folder's id.
    std::map<std::string, std::string> drive() const {
        std::map<std::string, std::string> out;
        const json nodes = tree();
        for (const auto& [path, node] : nodes.items()) {
            out[path] =
                node.value("type", 0) == 2 ? node.value("dcid", "") : node.value("gcid", "");
        }
        return out;
    }
    std::size_t deletesSent() const {
        std::size_t n = 0;
        for (const auto& document : documentsOf("commit_req")) {
            n += document.find("type=\"rm\"") != std::string::npos;
        }
        return n;
    }

    std::shared_ptr<platform::RecordedOtherApplications> apps;
};

// The case as it was met: f11.txt is deleted elsewhere and f12.txt renamed
// to its name; the page still shows the old f11.txt and the person deletes
// it. Nothing is deleted: the former f12.txt stays under its new name, the
// page says why and shows the folder as it is now.
TEST_F(ChangedElsewhereTest, AFileRenamedOverTheOneChosenIsNotDeleted) {
    putText("/f11.txt", "the eleventh\n");
    putText("/f12.txt", "the twelfth file\n");
    putText("/f13.txt", "the thirteenth\n");
    openPage();
    ASSERT_TRUE(waitIdle());
    choose({"f11.txt"});
    elsewhere(json::array({{{"type", "rm"}, {"path", "/f11.txt"}},
                           {{"type", "mv"}, {"path", "/f12.txt"}, {"path_dest", "/f11.txt"}}}));
    const auto before = drive();
    const std::size_t sent = deletesSent();

    auto outcome = confirmDelete(pressDelete());
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_EQ(outcome->mMsg, QString::fromUtf8("1项已被其他设备删除或更改,未删除"));
    EXPECT_EQ(deletesSent(), sent);
    EXPECT_EQ(drive(), before);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"f11.txt", "f13.txt"}));
    // The mode is left: nothing stays chosen that the person did not see.
    EXPECT_FALSE(page->isEditting);
    EXPECT_TRUE(page->mCarriedSelection.empty());
}

// Every way a path comes to name another node, beside an entry that did
// not change and a folder whose content changed (its id did not): only
// the two that are as listed go, in one request.
TEST_F(ChangedElsewhereTest, OnlyTheEntriesStillAsListedAreDeleted) {
    putText("/gone.txt", "deleted elsewhere\n");
    putText("/other.txt", "renamed over\n");
    putText("/renamed.txt", "renamed away\n");
    putText("/same.txt", "left as it was\n");
    putText("/samesize.txt", "AAAA");
    put("/folder/in.txt");
    put("/another/in.txt");
    put("/kept/in.txt");
    putText("/nowfolder", "a file, then a folder\n");
    openPage();
    ASSERT_TRUE(waitIdle());
    const std::vector<std::string> chosen = {"gone.txt", "renamed.txt", "same.txt", "samesize.txt",
                                             "folder",   "kept",        "nowfolder"};
    choose(chosen);
    elsewhere(json::array({
        {{"type", "rm"}, {"path", "/gone.txt"}},
        {{"type", "rm"}, {"path", "/renamed.txt"}},
        {{"type", "mv"}, {"path", "/other.txt"}, {"path_dest", "/renamed.txt"}},
        // A folder deleted, and another renamed to its name.
        {{"type", "rm"}, {"path", "/folder"}, {"recursive", true}},
        {{"type", "mv"}, {"path", "/another"}, {"path_dest", "/folder"}},
        // A file replaced by a folder of its name.
        {{"type", "rm"}, {"path", "/nowfolder"}},
        {{"type", "mkdir"}, {"path", "/nowfolder"}},
        // What a folder holds changes; it is still the folder listed.
        {{"type", "mkdir"}, {"path", "/kept/new"}},
    }));
    // Other bytes of the same size under the same name.
    putText("/samesize.txt", "BBBB");
    auto before = drive();
    const std::size_t sent = deletesSent();

    auto outcome = confirmDelete(pressDelete());
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->mMsg, QString::fromUtf8("删除成功,5项已被其他设备删除或更改,未删除"));
    EXPECT_EQ(deletesSent(), sent + 1);
    const std::string request = documentsOf("commit_req").back();
    EXPECT_NE(request.find("path=\"/same.txt\""), std::string::npos) << request;
    EXPECT_NE(request.find("path=\"/kept\""), std::string::npos) << request;
    for (const char* left : {"/renamed.txt", "/samesize.txt", "/folder", "/nowfolder"}) {
        EXPECT_EQ(request.find(std::string("path=\"") + left + "\""), std::string::npos)
            << left << " was asked to go: " << request;
    }
    for (const char* went : {"/same.txt", "/kept", "/kept/in.txt", "/kept/new"}) {
        before.erase(went);
    }
    EXPECT_EQ(drive(), before);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(),
              (std::vector<std::string>{"folder", "nowfolder", "renamed.txt", "samesize.txt"}));
    EXPECT_FALSE(page->isEditting);
}

// The delete of the entries still as listed loses its answer: the alert
// says how many were left as they are and that the rest may have gone, and
// the service's reason below, all within the alert's two lines.
TEST_F(ChangedElsewhereTest, ALostAnswerSaysWhatWasLeftAndThatTheRestMayHaveGone) {
    putText("/gone.txt", "deleted elsewhere\n");
    putText("/same.txt", "left as it was\n");
    openPage();
    ASSERT_TRUE(waitIdle());
    choose({"gone.txt", "same.txt"});
    elsewhere(json::array({{{"type", "rm"}, {"path", "/gone.txt"}}}));
    const std::size_t sent = deletesSent();
    sStandIn->fault(
        {{"match", "/portal"}, {"command", "commit_req"}, {"drop_after", true}, {"times", 1}});
    auto outcome = confirmDelete(pressDelete());
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_EQ(outcome->mMsg,
              QString::fromUtf8("1项因已变动未删除,其余可能已删除\n服务的回应丢失，可能已经执行"));
    EXPECT_LE(KSAlertView::messageLines(outcome->mMsg, true), 2);
    EXPECT_EQ(deletesSent(), sent + 1);
    EXPECT_TRUE(drive().empty());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(shownNames().empty());
    EXPECT_FALSE(page->isEditting);
}

// A path that could not be asked about is not deleted: it counts as a
// failed one beside those the service deleted, and with nothing asked
// nothing is sent and the choice stays for another try.
TEST_F(ChangedElsewhereTest, AnEntryThatCouldNotBeAskedAboutIsNotDeleted) {
    struct Case {
        const char* name;
        int refused;  // how many of the two checks the service refuses
        const char* said;
        std::size_t left;  // entries left in the drive
        bool stillChoosing;
    } cases[] = {
        {"one refused", 1, "成功删除1个文件,1个文件删除失败", 1, false},
        {"both refused", 2, "删除失败", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("/a.txt");
        put("/b.txt");
        openPage();
        ASSERT_TRUE(waitIdle());
        choose({"a.txt", "b.txt"});
        const std::size_t sent = deletesSent();
        sStandIn->fault({{"match", "/portal"},
                         {"command", "stat_req"},
                         {"times", c.refused},
                         {"command_status", 500}});
        auto outcome = confirmDelete(pressDelete());
        ASSERT_NE(outcome, nullptr);
        EXPECT_EQ(outcome->mMsg, QString::fromUtf8(c.said));
        EXPECT_EQ(drive().size(), c.left);
        EXPECT_EQ(deletesSent(), sent + (c.refused < 2 ? 1 : 0));
        EXPECT_EQ(page->isEditting, c.stillChoosing);
        if (c.stillChoosing) {
            EXPECT_EQ(page->mEdittingAllSelectedList->size(), 2u);
        }
        dismissAlerts();
        elsewhere(json::array(
            {{{"type", "rm"}, {"path", "/a.txt"}}, {{"type", "rm"}, {"path", "/b.txt"}}}));
        page.reset();
        nav.reset();
        kit::settle();
    }
}

// A file deleted elsewhere, then tapped: its download address names
// nothing. The panel gives way to one alert that says the file is no
// longer in the drive, not to try again, and the folder is shown as it is
// now. A file whose name another file took says so too; a file still there
// as listed whose address fails keeps the alert to try again.
TEST_F(ChangedElsewhereTest, ATappedFileNoLongerInTheDriveIsSaidSoAndTheListRead) {
    struct Case {
        const char* name;
        json actions;
        const char* title;
        const char* said;
        std::vector<std::string> shown;
    } cases[] = {
        {"deleted",
         json::array({{{"type", "rm"}, {"path", "/doc.xyz"}}}),
         "下载失败",
         Page::kNoLongerInDriveText,
         {"other.xyz"}},
        {"renamed over",
         json::array({{{"type", "rm"}, {"path", "/doc.xyz"}},
                      {{"type", "mv"}, {"path", "/other.xyz"}, {"path_dest", "/doc.xyz"}}}),
         "下载失败",
         Page::kChangedElsewhereText,
         {"doc.xyz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putText("/doc.xyz", "the document\n");
        putText("/other.xyz", "another document\n");
        openPage();
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(shownNames(), (std::vector<std::string>{"doc.xyz", "other.xyz"}));
        elsewhere(c.actions);
        tapRow(0);
        ASSERT_TRUE(waitFor([&] {
            return !KSAlertView::showing().empty() && page->mEntryCheck == nullptr &&
                   page->mDownloadView == nullptr;
        }));
        auto alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8(c.said));
        pressAlert(alerts[0], KSAlertView::kCancelIndex);
        EXPECT_TRUE(KSAlertView::showing().empty());
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(shownNames(), c.shown);
        EXPECT_TRUE(apps->opened.empty());
        elsewhere(json::array(
            {{{"type", "rm"}, {"path", "/doc.xyz"}}, {{"type", "rm"}, {"path", "/other.xyz"}}}));
        page.reset();
        nav.reset();
        kit::settle();
    }
}

}  // namespace
