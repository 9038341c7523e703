/*
 * Drives alerts, action sheets and the text view with simulated taps and keys in a real window.
 * The fixture is itself the delegate of both kinds of dialog and writes each callback into events
 * as text, so one comparison checks the kind of call, the tag, the index and the order. Dialogs
 * stay alive while they are shown, so whatever a test leaves open is dismissed before the window
 * goes away.
 */
#include <gtest/gtest.h>

#include "ui/UiTest.h"
#include "ui/kit/Alert.h"
#include "ui/kit/TextView.h"

#include <QPlainTextEdit>

using namespace kit;

namespace {

// Window and delegate in one. The main window has to be set before an alert is shown, because
// show() is not told which window to use.
class AlertTest : public uitest::KitFixture, public AlertViewDelegate, public ActionSheetDelegate {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        Window::setMain(window.get());
    }
    void TearDown() override {
        // A failed test may leave dialogs up. They still point to this fixture as their delegate
        // and would be counted by showing() in the next test, so they go first, then the main
        // window, then the base.
        for (auto& a : AlertView::showing())
            a->dismissWithClickedButtonIndex(-1);
        for (auto& s : ActionSheet::showing())
            s->dismissWithClickedButtonIndex(-1);
        Window::setMain(nullptr);
        KitFixture::TearDown();
    }
    // Writes for example "click 101 0" for button 0 of the alert tagged 101; "gone" and "sheet"
    // entries have the same form.
    void alertViewClickedButtonAtIndex(AlertView& a, int i) override {
        events.push_back("click " + std::to_string(a.tag()) + " " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(AlertView& a, int i) override {
        events.push_back("gone " + std::to_string(a.tag()) + " " + std::to_string(i));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet& s, int i) override {
        events.push_back("sheet " + std::to_string(s.tag()) + " " + std::to_string(i));
    }
    // The middle of a view in scene coordinates, which is where uitest::tap expects its point.
    QPointF at(View* v) { return v->mapToScene(v->boundingRect().center()); }
    std::vector<std::string> events;
};

// The cancel button, if there is one, has index 0 and the others follow. With an empty cancel
// title there is no such button: cancelButtonIndex() is -1 and the others start at 0, so tapping 0
// in the last case hits 确定.
TEST_F(AlertTest, ButtonsAreNumberedCancelFirstAndTellTheirIndexAndTag) {
    struct Case {
        QString cancel;
        std::vector<QString> others;
        int tap;
        int cancelIndex;
        QString tappedTitle;
    } cases[] = {
        {"Close", {}, 0, 0, "Close"},
        {"取消", {"确定"}, 1, 0, "确定"},
        {"取消", {"一", "二"}, 2, 0, "二"},
        {"", {"确定", "再试"}, 0, -1, "确定"},
    };
    int tag = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tappedTitle.toStdString());
        events.clear();
        auto alert = std::make_shared<AlertView>("Alert", "message", this, c.cancel, c.others);
        // A new tag for each case, so a late callback from an earlier alert could not pass for
        // this one.
        alert->setTag(++tag);
        EXPECT_EQ(alert->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(alert->buttonTitleAtIndex(c.tap), c.tappedTitle);
        alert->show();
        alert.reset();  // the alert keeps itself while shown
        ASSERT_EQ(AlertView::showing().size(), 1u);
        // Kept in a variable because the alert is asked once more after the tap has dismissed it.
        auto shown = AlertView::showing()[0];
        // Two buttons stand side by side, more stand one a row.
        if (shown->numberOfButtons() == 2) {
            EXPECT_EQ(shown->buttonAtIndex(0)->frame().y(), shown->buttonAtIndex(1)->frame().y());
        } else if (shown->numberOfButtons() > 2) {
            EXPECT_LT(shown->buttonAtIndex(0)->frame().y(), shown->buttonAtIndex(1)->frame().y());
        }
        uitest::tap(*window, at(shown->buttonAtIndex(c.tap)));
        // The click is told before the dismissal, and each of them once.
        EXPECT_EQ(events, (std::vector<std::string>{
                              "click " + std::to_string(tag) + " " + std::to_string(c.tap),
                              "gone " + std::to_string(tag) + " " + std::to_string(c.tap)}));
        EXPECT_TRUE(AlertView::showing().empty());
        EXPECT_FALSE(shown->isVisible());
    }
}

TEST_F(AlertTest, AnAlertSwallowsTouchesMeantForTheScreenBelow) {
    int taps = 0;
    // Covers the whole window, so a tap that got past the alert would be counted wherever it
    // landed.
    auto* below = new Button(QRectF(0, 0, 320, 568));
    below->addTarget([&](Button&) { ++taps; });
    window->addSubview(below);
    auto alert = std::make_shared<AlertView>("", "busy", this, "OK");
    alert->show();
    // A corner away from the alert's button: the touch neither reaches the button below nor
    // dismisses the alert.
    uitest::tap(*window, {10, 10});
    EXPECT_EQ(taps, 0);
    EXPECT_TRUE(events.empty());
    // Dismissing from code reports the end but no click. The tag is 0 because none was set.
    alert->dismissWithClickedButtonIndex(0);
    EXPECT_EQ(events, std::vector<std::string>{"gone 0 0"});  // no click
    kit::settle();
    uitest::tap(*window, {10, 10});
    EXPECT_EQ(taps, 1);
}

// The order is destructive, others, cancel: here 0, then 1 and 2, then 3. Without a destructive
// title that index is -1 and the others start at 0, which puts cancel at 1 in the second sheet.
TEST_F(AlertTest, ActionSheetNumbersDestructiveFirstAndCancelLast) {
    auto sheet = std::make_shared<ActionSheet>("选择", this, "取消", "删除",
                                               std::vector<QString>{"拍照", "相册"});
    sheet->setTag(7);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "拍照");
    sheet->showInView(window->rootView());
    // The buttons stand from the top of the sheet down, at the window's foot.
    EXPECT_LT(sheet->buttonAtIndex(0)->frame().y(), sheet->buttonAtIndex(3)->frame().y());
    QPointF cancel = at(sheet->buttonAtIndex(3));
    // The window is 568 high, so the middle of the cancel button lies within its lowest 44 points.
    EXPECT_GT(cancel.y(), 568 - 44);
    uitest::tap(*window, at(sheet->buttonAtIndex(2)));
    EXPECT_EQ(events, std::vector<std::string>{"sheet 7 2"});
    EXPECT_TRUE(ActionSheet::showing().empty());

    auto plain = std::make_shared<ActionSheet>("", nullptr, "取消", "", std::vector<QString>{"A"});
    EXPECT_EQ(plain->destructiveButtonIndex(), -1);
    EXPECT_EQ(plain->cancelButtonIndex(), 1);
    int clicked = -1;
    // Without a delegate the click arrives through this callback.
    plain->onClicked = [&](ActionSheet&, int i) { clicked = i; };
    plain->showInView(window->rootView());
    uitest::tap(*window, at(plain->buttonAtIndex(1)));
    EXPECT_EQ(clicked, 1);
}

TEST_F(AlertTest, TextViewTakesTypedLinesUnlessReadOnly) {
    auto* text = new TextView(QRectF(10, 60, 300, 120));
    window->addSubview(text);
    window->show();
    QApplication::setActiveWindow(window->graphicsView());
    // Keys reach the editor only while its window is active, and activation takes time, so the
    // test waits for it and stops here if it does not come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->graphicsView()));
    int changes = 0;
    text->onChange = [&] { ++changes; };
    ASSERT_TRUE(text->becomeFirstResponder());
    EXPECT_TRUE(text->isEditing());
    QTest::keyClicks(text->editor(), "line one");
    QTest::keyClick(text->editor(), Qt::Key_Return);
    // The Chinese text travels as the text of one event with key code 0, because keyClicks turns
    // each character into a Latin-1 key.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("第二行"));
    QApplication::sendEvent(text->editor(), &typed);
    EXPECT_EQ(text->text(), QString::fromUtf8("line one\n第二行"));
    // Only some change is required, not a number, since one edit may be reported more than once.
    EXPECT_GT(changes, 0);

    // Read-only stops typing, so the "x" is lost, but setText from code still replaces the
    // content.
    text->setEditable(false);
    QTest::keyClicks(text->editor(), "x");
    EXPECT_EQ(text->text(), QString::fromUtf8("line one\n第二行"));
    text->setText("set");
    EXPECT_EQ(text->text(), "set");
    text->resignFirstResponder();
    EXPECT_FALSE(text->isEditing());
}

}  // namespace
