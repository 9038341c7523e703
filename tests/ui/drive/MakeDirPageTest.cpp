/*
 * Checks the new folder page: how edits to the name drive its button and alerts, and how a create
 * request ends in success, failure or a cancel. The page is opened from the drive page's own
 * button, so the navigation stack holds both and its size tells whether the page has left. During
 * a request isLoading is set and mRequestId is not negative; failure or leaving puts it back to
 * -1.
 */
#include <QLineEdit>

#include "ui/drive/DriveFixture.h"
#include "ui/drive/NetBoxMakeDirViewController.h"

using namespace std::chrono_literals;
using drive_testing::DriveFixture;

namespace {

using MakeDir = NetBoxMakeDirViewController;

}  // namespace

class MakeDirPageTest : public DriveFixture {
protected:
    // The drive page with the new folder page pushed over it from its
    // bottom bar.
    std::shared_ptr<MakeDir> openMakeDir() {
        openPage();
        // EXPECT is used because ASSERT cannot return from a function with a result; callers check
        // the pointer for null instead.
        EXPECT_TRUE(waitIdle());
        page->mMakeDirBtn->sendActions();
        kit::advance(500ms);
        auto top = std::dynamic_pointer_cast<MakeDir>(nav->viewControllers().back());
        EXPECT_NE(top, nullptr);
        return top;
    }
    static void type(MakeDir& p, const QString& text) {
        // setText swaps the whole text, so one call is one edit however many characters differ.
        p.mFolderNameField->setText(text);
        kit::settle();
    }
};

TEST_F(MakeDirPageTest, TheCreateButtonWaitsForANameWithMoreThanBlanks) {
    auto p = openMakeDir();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->titleLayerTitleText, QString::fromUtf8(MakeDir::kTitle));
    EXPECT_EQ(p->mFilePath, "/");
    struct Step {
        const char* text;
        bool enabled;
    };
    const Step steps[] = {{"", false},
                          {"   ", false},
                          {"\t \t", false},
                          {" a ", true},
                          {"   ", true}};  // edits never disable it again
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        type(*p, QString::fromUtf8(s.text));
        EXPECT_EQ(p->mCommitBtn->isEnabled(), s.enabled);
    }
}

TEST_F(MakeDirPageTest, EveryGrowthBeyondSixtyCharactersIsTold) {
    auto p = openMakeDir();
    ASSERT_NE(p, nullptr);
    QString name(60, 'x');
    type(*p, name);
    EXPECT_TRUE(KSAlertView::showing().empty());
    struct Step {
        int length;
        std::size_t alerts;
    };
    // Starting from 60, the step to 61 gives the first alert, back to 60 gives none, 61 the second
    // and 62 the third, while the same 62 again is no change. The alerts are not closed in
    // between, so the count adds up.
    const Step steps[] = {{61, 1}, {60, 1}, {61, 2}, {62, 3}, {62, 3}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.length);
        type(*p, QString(s.length, 'x'));
        EXPECT_EQ(KSAlertView::showing().size(), s.alerts);
    }
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("文件名字数超过60"));
    EXPECT_EQ(p->mFolderNameField->text().size(), 62);  // nothing is cut
}

TEST_F(MakeDirPageTest, ACreatedFolderReloadsTheDriveAndThePageLeaves) {
    put("/old.txt");
    auto p = openMakeDir();
    ASSERT_NE(p, nullptr);
    // The blanks at both ends must reach the cloud path untrimmed.
    type(*p, QString::fromUtf8(" 新 folder "));
    std::size_t asked = documentsOf("commit_req").size();
    p->mCommitBtn->sendActions();
    p->mCommitBtn->sendActions();  // the second press meets the running indicator
    EXPECT_TRUE(p->isLoading);
    EXPECT_FALSE(p->mCommitBtn->isEnabled());
    ASSERT_TRUE(waitFor([&] { return nav->viewControllers().size() == 1; }));
    EXPECT_EQ(documentsOf("commit_req").size(), asked + 1);
    EXPECT_TRUE(tree().contains("/ 新 folder "));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{" 新 folder ", "old.txt"}));
}

TEST_F(MakeDirPageTest, AFailedCreationKeepsThePageAndTheName) {
    put("/taken", 2);
    auto p = openMakeDir();
    ASSERT_NE(p, nullptr);
    type(*p, "taken");
    p->mCommitBtn->sendActions();
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8(MakeDir::kFailedText));
    EXPECT_TRUE(lastAlert()->mTitle.isEmpty());
    EXPECT_EQ(nav->viewControllers().back(), p);
    EXPECT_TRUE(p->mCommitBtn->isEnabled());
    EXPECT_FALSE(p->isLoading);
    EXPECT_EQ(p->mRequestId, -1);
    EXPECT_EQ(p->mFolderNameField->text(), "taken");
}

TEST_F(MakeDirPageTest, ANameWithASlashIsJoinedAsTyped) {
    // A separator is added only when the parent does not end in one, and a slash inside the name
    // is left alone.
    EXPECT_EQ(MakeDir::joinPath("/", "a/b"), "/a/b");
    EXPECT_EQ(MakeDir::joinPath("/x", "a"), "/x/a");
    EXPECT_EQ(MakeDir::joinPath("/x/", "a"), "/x/a");
}

TEST_F(MakeDirPageTest, LeavingWhileWaitingCancelsTheRequest) {
    auto p = openMakeDir();
    ASSERT_NE(p, nullptr);
    type(*p, "later");
    p->mCommitBtn->sendActions();
    ASSERT_GE(p->mRequestId, 0);
    p->mBackBtn->sendActions();
    // The test's own pointer keeps the page alive after it leaves the stack, so its fields can
    // still be read.
    kit::advance(500ms);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(p->mRequestId, -1);
    EXPECT_FALSE(p->isLoading);
}
