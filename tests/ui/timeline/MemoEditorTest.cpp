/*
 * Checks the memo editor on a navigation stack in a shown, active window. Text is put in through
 * the text view, touches on the mark column are passed to it directly, and alert answers are
 * handed to the editor by hand. The outcome is read from the alerts on screen, the save button,
 * the chosen paper and a count of timeline refresh notices. The service's replies are played by
 * calling the editor's reply method with a result code.
 */
#include "ui/timeline/NotesViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>

#include "cloud/User.h"
#include "cloud/loader/BpUrlLoader.h"
#include "platform/NotificationCenter.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/ShellFixture.h"
#include "ui/UiTest.h"
#include "ui/kit/Runtime.h"

namespace {

using std::chrono::milliseconds;

// The memo editor on a navigation stack.
class MemoEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        f.window->show();
        QApplication::setActiveWindow(f.window->graphicsView());
        // Keyboard focus goes to the active window only, and the tests on editing depend on it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window->graphicsView()));
        editor = std::make_shared<NotesViewController>();
        nav->pushViewController(editor, false);
        kit::settle();
        // Counting starts after the editor is up, so notices sent while it opens do not matter.
        refreshes = 0;
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            kTimelineRefreshNotification, nullptr,
            [this](const platform::Notification&) { ++refreshes; });
    }
    void TearDown() override {
        // The handler uses this fixture, so it goes first, before the teardown below can send
        // anything.
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        // Alerts are listed in a shared place; one left open would be counted by the next test.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        nav->popToRootViewController(false);
        editor.reset();
        kit::settle();
        nav.reset();
        BPSystem::setUser(nullptr);
    }
    // Typing: the text view's text changes as a person's keys would.
    void type(const QString& text) {
        // Editing begins before the text is set, as with a person: beginning takes the placeholder
        // away.
        editor->textView()->becomeFirstResponder();
        editor->textView()->setText(text);
    }
    void signIn() {
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
    }
    std::vector<std::shared_ptr<KSAlertView>> alerts() const { return KSAlertView::showing(); }
    // Gives the index of the chosen mark, or -1 for none. The check inside the loop fails the test
    // when two marks are selected at once.
    int selectedMark() const {
        int selected = -1;
        for (int i = 0; i < NotesViewController::kMarkCount; ++i) {
            if (editor->mark(i)->isSelected()) {
                EXPECT_EQ(selected, -1);
                selected = i;
            }
        }
        return selected;
    }

    ShellFixture f;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<NotesViewController> editor;
    platform::NotificationCenter::Id observer = 0;
    int refreshes = 0;
};

TEST_F(MemoEditorTest, OpensOnThePlainPaperWithThePlaceholder) {
    EXPECT_EQ(editor->titleLayerTitleLabel->text(), QStringLiteral("添加便签"));
    EXPECT_EQ(editor->textView()->text(), QStringLiteral("请输入便签内容"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    // Mark 4 is the plain paper, which uses the text background in place of the picture view.
    EXPECT_EQ(selectedMark(), 4);
    EXPECT_NE(editor->backgroundTextView()->superview(), nullptr);
    EXPECT_EQ(editor->backgroundView()->superview(), nullptr);
    // The same width is passed to textHeight() in the test of overlong text.
    EXPECT_DOUBLE_EQ(editor->measureWidth(), 267);
}

TEST_F(MemoEditorTest, TheMarkColumnChoosesThePaperByBands) {
    struct Case {
        QPointF at;
        int mark;  // -1: nothing changes
    };
    // Touches count from x = 10 to 53 and y = 18 to 173 here. The cases fit bands of 28 points
    // starting at 18: 46 still belongs to mark 0, 46.5 to mark 1, and 102.5 to mark 3. The last
    // band is longer, since 173 still gives 4.
    const Case cases[] = {
        {{9, 30}, -1},  {{54, 30}, -1},   {{30, 17}, -1},  {{30, 174}, -1},
        {{10, 18}, 0},  {{53, 46}, 0},    {{30, 46.5}, 1}, {{30, 74}, 1},
        {{30, 100}, 2}, {{30, 102.5}, 3}, {{30, 131}, 4},  {{30, 173}, 4},
    };
    const char* papers[] = {"note_green_background.png", "note_red_background.png",
                            "note_yellow_background.png", "note_blue_background.png"};
    for (const auto& c : cases) {
        // Each case starts from mark 2, so a touch that is ignored reads back as 2.
        editor->setBackground(2);
        editor->markView()->touchesMoved(c.at);
        int expected = c.mark < 0 ? 2 : c.mark;
        EXPECT_EQ(selectedMark(), expected) << c.at.x() << "," << c.at.y();
        // The chosen mark is tilted by a ninth of pi, 20 degrees.
        EXPECT_NEAR(editor->mark(expected)->rotation(), 3.14159265 / 9, 1e-6);
        // Mark 4 has no picture, so it is checked apart and the papers array needs four entries.
        if (expected == 4) {
            EXPECT_NE(editor->backgroundTextView()->superview(), nullptr);
            EXPECT_EQ(editor->backgroundView()->superview(), nullptr);
        } else {
            EXPECT_EQ(editor->backgroundView()->imageName(), papers[expected]);
            EXPECT_EQ(editor->backgroundTextView()->superview(), nullptr);
            // The paper has to come first among the subviews, with everything else after it, or it
            // would cover the text.
            EXPECT_EQ(editor->contentLayerView->subviews().front(), editor->backgroundView());
        }
    }
}

TEST_F(MemoEditorTest, AFirstTouchOnTheColumnOnlyClosesTheKeyboard) {
    editor->textView()->becomeFirstResponder();
    ASSERT_TRUE(editor->textView()->isEditing());
    editor->markView()->touchesBegan({30, 30});
    EXPECT_FALSE(editor->textView()->isEditing());
    EXPECT_EQ(selectedMark(), 4);
    // With the keyboard closed the same point now picks a mark.
    editor->markView()->touchesMoved({30, 30});
    EXPECT_EQ(selectedMark(), 0);
    // A first touch picks a mark as well when there is no keyboard to close: y = 60 lies in band
    // 1.
    editor->markView()->touchesBegan({30, 60});
    EXPECT_EQ(selectedMark(), 1);
}

TEST_F(MemoEditorTest, ATapBesideTheNoteClosesTheKeyboard) {
    editor->textView()->becomeFirstResponder();
    ASSERT_TRUE(editor->textView()->isEditing());
    const QRectF note = editor->textView()->frameInWindow();
    uitest::tap(*f.window, QPointF(note.right() + 20, note.bottom() - 10));
    EXPECT_FALSE(editor->textView()->isEditing());
}

TEST_F(MemoEditorTest, TextTallerThanTheLimitIsCutBackOnceWithOneAlert) {
    // Measured with the editor's own font, as another one would wrap and stand differently.
    QFont font = editor->textView()->editor()->font();
    struct Case {
        const char* what;
        QString text;
    };
    // Covers wrapping between words, wrapping inside a word, line breaks and sheer size. The last
    // repeats a character of three UTF-8 bytes about 349,525 times, close to one megabyte.
    const Case cases[] = {
        {"words", QString("memo ").repeated(200)},
        {"one long word", QString("x").repeated(3000)},
        {"lines", QString("a\n").repeated(50)},
        {"a megabyte", QString("长").repeated((1 << 20) / 3)},
    };
    for (const auto& c : cases) {
        editor->textView()->setText(QString());
        type(c.text);
        QString kept = editor->textView()->text();
        EXPECT_LT(kept.size(), c.text.size()) << c.what;
        EXPECT_TRUE(c.text.startsWith(kept)) << c.what;
        // Together with the next check this pins the cut to one character: what is kept stays
        // below 100, and one character more reaches it.
        EXPECT_LT(NotesViewController::textHeight(kept, font, 267), 100) << c.what;
        EXPECT_GE(NotesViewController::textHeight(c.text.left(kept.size() + 1), font, 267), 100)
            << c.what;
        EXPECT_TRUE(editor->saveButton()->isEnabled()) << c.what;
        // Only the first case opens an alert, so only there is the keyboard closed by it.
        if (&c == &cases[0]) {
            EXPECT_FALSE(editor->textView()->isEditing()) << c.what;  // closed by the alert
        }
        // One alert until an alert of the editor is answered.
        ASSERT_EQ(alerts().size(), 1u) << c.what;
        EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("便签文本过长"));
        EXPECT_TRUE(editor->alerting());
    }
    auto alert = alerts()[0];
    alert->hidden();
    // Taking the alert off the screen does not count as an answer; the editor clears its flag when
    // it is told of the button.
    editor->KSAlertViewClickedButtonAtIndex(*alert, KSAlertView::kCancelIndex);
    EXPECT_FALSE(editor->alerting());
}

TEST_F(MemoEditorTest, AnEmptiedTextDisablesSavingAndGetsThePlaceholderBack) {
    type(QStringLiteral("milk"));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->textView()->setText(QString());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->textViewDidEndEditing();
    EXPECT_EQ(editor->textView()->text(), QStringLiteral("请输入便签内容"));
    // The placeholder is text in the view too, but it must not count as something to save.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->textViewDidBeginEditing();
    EXPECT_EQ(editor->textView()->text(), QString());
}

TEST_F(MemoEditorTest, SavingSignedOutOffersTheSignInAndSavesAfterIt) {
    type(QStringLiteral("buy milk"));
    editor->saveButton()->sendActions();
    ASSERT_EQ(alerts().size(), 1u);
    // The tag tells the editor which alert an answer belongs to.
    EXPECT_EQ(alerts()[0]->tag(), NotesViewController::kLoginAlertTag);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("请先登录再提交便签"));
    auto alert = alerts()[0];
    alert->hidden();
    editor->KSAlertViewClickedButtonAtIndex(*alert, KSAlertView::kConfirmIndex);
    kit::settle();
    // Confirming puts another page above the editor, which stays on the stack and keeps the text.
    EXPECT_NE(nav->topViewController(), editor.get());

    signIn();
    // The notice makes the editor send the waiting memo without a second press on save.
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("便签已提交"));
    EXPECT_EQ(editor->textView()->text(), QStringLiteral("buy milk"));
}

TEST_F(MemoEditorTest, TheTimelineRefreshesOnlyWhenTheServiceTookTheMemo) {
    // Any code other than success, here 5, leaves the timeline as it is; 0 refreshes it once.
    editor->commitRecordRet({}, 5, {}, 1);
    EXPECT_EQ(refreshes, 0);
    editor->commitRecordRet({}, 0, {}, 2);
    EXPECT_EQ(refreshes, 1);
}

// A memo whose answer was lost after it went out may be on the service:
// the timeline is read again, and the person is told so.
TEST_F(MemoEditorTest, AMemoWhoseAnswerWasLostMayBeSavedAndTheTimelineIsReadAgain) {
    // This code is handled apart from a plain failure such as 5 above, which refreshes nothing.
    editor->commitRecordRet({}, BpUrlLoader::kAnswerLostCode, {}, 1);
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("便签可能已保存\n服务的回应丢失，可能已经执行"));
}

TEST_F(MemoEditorTest, ASignInWithNothingWrittenSendsNothing) {
    signIn();
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    // The placeholder is on screen at this point; taking it for a memo would bring up the alert
    // for a submitted one.
    EXPECT_TRUE(alerts().empty());
}

}  // namespace
