/*
 * Exercises the feedback, share and about pages by pushing each onto the fixture's navigation
 * controller, filling or tapping its controls, and reading back alerts, logged requests and
 * outgoing messages. The checks read the widgets directly, so open() and fill() let the page
 * settle first. The answer to a sent report arrives later, so those tests wait for an alert before
 * they look at the form. The SMS setting and the browser hook are changed for part of a test and
 * put back within it.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include <algorithm>

#include "platform/Services.h"
#include "platform/SystemInfo.h"
#include "ui/settings/FeedbackViewController.h"
#include "ui/settings/ReleaseNoteViewController.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/ShareViewController.h"
#include "ui/shell/TextFields.h"

using settings_testing::SettingsFixture;
using namespace std::chrono_literals;

namespace {

class FormsTest : public SettingsFixture {
protected:
    // Pushes without animation and runs pass() before returning. The returned shared_ptr is the
    // caller's own hold on the page: it keeps the page usable after a pop, and must be dropped
    // before a test can check that the page is gone.
    template <class Page>
    std::shared_ptr<Page> open() {
        auto page = std::make_shared<Page>();
        nav->pushViewController(page, false);
        pass();
        return page;
    }
    // Sets the three fields directly, without typing events; kit::settle() comes last so that it
    // covers all three changes.
    void fill(FeedbackViewController& page, const QString& text, const QString& qq,
              const QString& mail) {
        page.mTextView->setText(text);
        page.mQQField->setText(qq);
        page.mMailField->setText(mail);
        kit::settle();
    }
    std::size_t feedbackRequests() const { return requestsEnding("/accordServer").size(); }
};

TEST_F(FormsTest, EntriesAreCheckedInTurnBeforeAnythingIsSent) {
    struct Case {
        const char* text;
        const char* qq;
        const char* mail;
        const char* refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"", "", "", "输入项不能为空"},
        {" \t  \t", "", "", "输入项不能为空"},
        {"\n", "", "", ""},
        {"good", "", "", ""},
        {"good", "abcde", "", ""},
        {"good", "12345a", "", "请输入正确的QQ号码"},
        {"good", "123456789", "", ""},
        {"good", "１２３４５６", "", "请输入正确的QQ号码"},
        {"good", "", "a@b.com", ""},
        {"good", "", "a@b.cn", "请输入正确的email地址"},
        {"good", "", "ab.com", "请输入正确的email地址"},
        {"  ", "12345a", "a@b.cn", "输入项不能为空"},
        {"good", "12345a", "a@b.cn", "请输入正确的QQ号码"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the streamed triple tells which
        // row it was.
        EXPECT_EQ(
            FeedbackViewController::refusalFor(QString::fromUtf8(c.text), QString::fromUtf8(c.qq),
                                               QString::fromUtf8(c.mail)),
            QString::fromUtf8(c.refusal))
            << c.text << "|" << c.qq << "|" << c.mail;
    }
    // On the page: the refusal is an alert and nothing goes out.
    auto page = open<FeedbackViewController>();
    fill(*page, "good", "12345a", "");
    tap(page->sendBtn);
    auto alert = lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->mTitle, QString::fromUtf8("发送提示"));
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("请输入正确的QQ号码"));
    EXPECT_EQ(alert->mCancelTitle, QString::fromUtf8("确定"));
    EXPECT_TRUE(alert->mConfirmTitle.isEmpty());
    // A refusal must leave the button usable, because the user corrects the entry on the same
    // page.
    EXPECT_TRUE(page->sendBtn->isEnabled());
    dismissAlerts();
    EXPECT_EQ(feedbackRequests(), 0u);
}

TEST_F(FormsTest, ASentReportThanksAndEmptiesTheFormWhateverItsLengthAndScript) {
    auto page = open<FeedbackViewController>();
    QString text;
    // One round is 16 UTF-16 units, the emoji taking two, so the report is 6400 units long and
    // mixes Chinese, right-to-left Arabic, a surrogate pair and ASCII.
    for (int i = 0; i < 400; ++i) {
        text += QString::fromUtf8("很好用 مرحبا 😀 ok ");
    }
    fill(*page, text, "12345", "mira@example.com");
    page->onSendBtnClick();
    // The button is off while the report is under way, which blocks a second send; it must be on
    // again by the time the alert shows.
    EXPECT_FALSE(page->sendBtn->isEnabled());
    ASSERT_TRUE(waitFor([] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mTitle, QString::fromUtf8("提交反馈"));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("提交成功，谢谢分享"));
    EXPECT_TRUE(page->sendBtn->isEnabled());
    EXPECT_TRUE(page->mTextView->text().isEmpty());
    EXPECT_TRUE(page->mQQField->text().isEmpty());
    EXPECT_TRUE(page->mMailField->text().isEmpty());
    EXPECT_EQ(feedbackRequests(), 1u);
}

TEST_F(FormsTest, AFailedReportKeepsTheEntriesForAnotherTry) {
    // The fault has to be set before the tap, so that the report meets status 500.
    sStandIn->fault({{"match", "/feedback"}, {"status", 500}});
    auto page = open<FeedbackViewController>();
    fill(*page, "broken", "", "");
    tap(page->sendBtn);
    ASSERT_TRUE(waitFor([] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mTitle, QString::fromUtf8("提交反馈"));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("提交失败，再试一次"));
    EXPECT_EQ(page->mTextView->text(), QString("broken"));
    EXPECT_TRUE(page->sendBtn->isEnabled());
}

TEST_F(FormsTest, TheAnswerStillShowsAfterThePageHasLeft) {
    // A weak_ptr watches the page without keeping it alive; the inner block ends the test's own
    // shared_ptr, leaving only holders inside the program.
    std::weak_ptr<FeedbackViewController> weak;
    {
        auto page = open<FeedbackViewController>();
        weak = page;
        fill(*page, "bye", "", "");
        page->onSendBtnClick();
        // Leaves right after sending, before the test has waited for an answer, so the alert has
        // to come without the page on the stack.
        page->onBackBtnClick();
        pass();
    }
    EXPECT_EQ(nav->topViewController(), root.get());
    ASSERT_TRUE(waitFor([] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("提交成功，谢谢分享"));
    dismissAlerts();
    kit::advance(1000ms);
    // Checked only after the alert is dismissed and a second has passed, so that a holder lasting
    // through the request or the alert has had time to let go.
    EXPECT_TRUE(weak.expired());
}

TEST_F(FormsTest, TheInvitationGoesBySmsOnlyWhereTheDeviceSendsThem) {
    auto page = open<ShareViewController>();
    EXPECT_EQ(page->mTableView->rectForRow({0, 0}).height(), 200);
    EXPECT_EQ(text(*page->mTableView, {1, 0}), QString::fromUtf8("发送短信邀请"));
    {
        // The setting holds only for this block; the same row is tapped again after it and must
        // then open the message sheet.
        testing_support::ScopedSettings noSms([](auto& s) { s.services.canSendText = false; });
        tapRow(*page->mTableView, {1, 0});
        auto alert = lastAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->mTitle, QString::fromUtf8("提示"));
        EXPECT_EQ(alert->mMsg, QString::fromUtf8("该设备不支持短信功能"));
        EXPECT_EQ(page->presentedViewController(), nullptr);
        dismissAlerts();
    }
    tapRow(*page->mTableView, {1, 0});
    pass();
    // The cast gives null both when nothing is presented and when another kind of page is, so the
    // ASSERT covers both before sheet is used.
    auto* sheet = dynamic_cast<kit::MessageComposeViewController*>(page->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    const QString body = QString::fromUtf8("TavrelZandrovek真棒，快来下载试试吧!") +
                         QString::fromUtf8(ShareViewController::kDownloadPage);
    EXPECT_EQ(sheet->body, body);
    tap(sheet->sendButton());
    EXPECT_EQ(page->presentedViewController(), nullptr);
    auto sent = platform::Outbox::read("messages.jsonl");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], body.toStdString());
    // A cancelled sheet goes too.
    tapRow(*page->mTableView, {1, 0});
    pass();
    auto* again = dynamic_cast<kit::MessageComposeViewController*>(page->presentedViewController());
    ASSERT_NE(again, nullptr);
    tap(again->cancelButton());
    EXPECT_EQ(page->presentedViewController(), nullptr);
    // The outbox still holds the message sent above, so a count of one means that the cancelled
    // sheet added nothing.
    EXPECT_EQ(platform::Outbox::read("messages.jsonl").size(), 1u);
}

// Both fields show their text from its start, without the clear button
// that only editing brings, in the hint's grey: grey 60 at alpha 0.3 over
// the white form leaves no pixel of it dark.
TEST_F(FormsTest, TheFeedbackFieldsShowTheStartOfTheirTextInTheHintsGrey) {
    auto page = open<FeedbackViewController>();
    fill(*page, QString::fromUtf8("很好"), "12345678", "mira@example.com");
    pass();
    const QImage shot = f.window->grab(1);
    for (KSTextField* field : {page->mMailField, page->mQQField}) {
        SCOPED_TRACE(field->text().toStdString());
        EXPECT_FALSE(field->lineEdit()->isClearButtonEnabled());
        EXPECT_EQ(field->lineEdit()->cursorPosition(), 0);
        // The field's editing area is moved into window coordinates, which index the grabbed image
        // directly, and is widened to whole pixels.
        const QRect edit = field->editingRectForBounds(field->bounds())
                               .translated(field->frameInWindow().topLeft())
                               .toAlignedRect();
        int darkest = 255;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = edit.top(); y <= edit.bottom(); ++y) {
            for (int x = edit.left(); x <= edit.right(); ++x) {
                darkest = std::min(darkest, qGray(shot.pixel(x, y)));
            }
        }
        // Grey 60 at alpha 0.3 over white gives 0.3 * 60 + 0.7 * 255, about 196. The bounds leave
        // room for antialiasing on both sides: an empty field would stay near 255, and
        // full-strength text would fall well below 170.
        EXPECT_LT(darkest, 230);  // the text is drawn
        EXPECT_GT(darkest, 170);  // in the light grey
    }
}

TEST_F(FormsTest, TheAboutPageJoinsNameAndVersionWithoutABlank) {
    auto page = open<ReleaseNoteViewController>();
    EXPECT_EQ(page->mVersionLabel->text(),
              QString("TavrelZandrovek") + QString::fromStdString(platform::bundleVersion()));
    EXPECT_FALSE(page->mVersionLabel->text().contains(' '));
    EXPECT_EQ(page->mLogo->frame(), QRectF(90, 80, 140, 140));
    EXPECT_EQ(page->mSupportLabel->text(),
              QString::fromUtf8("QQ群: ") + ReleaseNoteViewController::kSupportGroup);
    EXPECT_EQ(page->mBackButton->frame(), QRectF(6, 4, 50, 37));
    std::vector<std::string> opened;
    // browser() hands out a replaceable function. The recorder refers to the local list, so the
    // saved one is put back before the ASSERT below, which could leave the test early.
    auto saved = ReleaseNoteViewController::browser();
    ReleaseNoteViewController::browser() = [&](const std::string& url) { opened.push_back(url); };
    page->titleLabelbtnPress();
    page->seviceForumbtnPress();
    page->helpVideoPlayBtnClick();
    ReleaseNoteViewController::browser() = saved;
    // Three handlers were called but only two addresses are expected; the size is asserted first
    // because the next lines index the list.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("/phone"), std::string::npos);
    EXPECT_NE(opened[1].find("/thread.php?fid=242"), std::string::npos);
    tap(page->mBackButton);
    pass();
    EXPECT_EQ(nav->topViewController(), root.get());
}

}  // namespace
