/*
 * Follows a purchase from the confirm button through the payment queue to the report sent to the
 * portal, and on to the account request whose answer raises the totals in BpFeedBox. The fixture
 * makes payments possible and confirms each one, so a test changes just the step it is about: the
 * product list, the ability to pay, the user's answer or the portal's reply. How far a purchase
 * got is read from the outbox, the logged requests and the totals. The tests that buy sign in
 * first.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "cloud/box/BpBox.h"
#include "common/ks_common.h"
#include "platform/Services.h"
#include "ui/settings/MyStoreObserver.h"
#include "ui/settings/NetdiskSettingViewController.h"
#include "ui/settings/PaymentViewController.h"
#include "ui/settings/SettingBugNexBoxServicePage.h"
#include "ui/settings/SettingsFixture.h"

using settings_testing::SettingsFixture;
using namespace std::chrono_literals;

namespace {

// 50 * 2^30 bytes, the amount the report names for both space and flow, so one purchase takes 5G
// of space to 55G and 10G of traffic to 60G.
constexpr std::uint64_t kGrant = 53687091200ull;

class PurchaseTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        store = std::make_unique<testing_support::ScopedSettings>([](auto& s) {
            s.services.canMakePayments = true;
            s.services.storeProducts = {SettingBugNexBoxServicePage::kProductIdentifier};
        });
        // The user confirms every payment, a moment later.
        platform::PaymentQueue::defaultQueue().setConfirmation(
            [](const platform::PaymentTransaction&, std::function<void(bool)> answer) {
                // The answer is posted to the run loop instead of being given inside the callback,
                // so it reaches the queue on a later turn, after the code that added the payment
                // has returned.
                platform::RunLoop::main().post([answer] { answer(true); });
            });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the settings override goes before the base fixture
        // it was laid over.
        store.reset();
        SettingsFixture::TearDown();
    }
    // The purchase page, confirmed.
    void buy() {
        // Taps the confirm button and makes one pass; the report and its answer may still be on
        // their way, so callers wait for the effect they need.
        auto page = open<SettingBugNexBoxServicePage>();
        tap(page->mFinishButton);
        pass();
    }
    std::size_t reports() const { return requestsEnding("/wireless_interface_purchase").size(); }
    std::size_t accountRequests() const {
        std::size_t n = 0;
        for (const auto& r : requests()) {
            // Adds one for a request whose document contains the text, however often it occurs; a
            // request without a document reads as an empty string and adds nothing.
            n += r.value("document", "").find("account_req") != std::string::npos;
        }
        return n;
    }
    std::unique_ptr<testing_support::ScopedSettings> store;
};

TEST(PurchaseReport, IsBuiltLineByLineWithTheNicknameEscaped) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Pondrel version=\"1.0\" device=\"Lena&apos;s &quot;phone&quot; &amp; &lt;co&gt;\">\n"
        "<Command type=\"commit_purchase_req\">\n"
        "<Request userid=\"1001\" sessionid=\"cloud-1001\" peerid=\"0a1b2c3d4e5f\">\n"
        "<action type = \"add\" add_space = \"53687091200\"\n"
        " add_flow = \"53687091200\"\n"
        " period =\"365\"/>\n"
        "</Request>\n"
        "</Command>\n"
        "</Pondrel>\r\n";
    EXPECT_EQ(MyStoreObserver::purchaseReport("Lena's \"phone\" & <co>", "1001", "cloud-1001",
                                              "0a1b2c3d4e5f"),
              expected);
}

// Each line shows whole on one line, shrunk no smaller than 12 where the
// text is longer than the label.
TEST_F(PurchaseTest, EveryLineOfThePageShowsWhole) {
    auto page = open<SettingBugNexBoxServicePage>();
    // Without this check an empty list would let the loop pass with nothing measured.
    ASSERT_EQ(page->mLabels.size(), 6u);
    for (const auto* label : page->mLabels) {
        SCOPED_TRACE(label->text().toStdString());
        QFont font = label->font();
        // Measures with the size the label really draws at, cut to whole pixels, since its own
        // font may be larger than the shrunk text.
        font.setPixelSize(static_cast<int>(label->drawnFontSize()));
        EXPECT_LE(QFontMetricsF(font).horizontalAdvance(label->text()), label->frame().width());
        EXPECT_GE(label->drawnFontSize(), 12);
        EXPECT_EQ(label->numberOfLines(), 1);
    }
}

TEST_F(PurchaseTest, TheConfirmedPageReportsThePurchaseOnceAndTheNewQuotaFollows) {
    signIn();
    // Set before buying, because the report carries the nickname that is current when it is built.
    ks_common::setNickName("Mira's \"phone\" <&>");
    buy();
    EXPECT_EQ(nav->topViewController(), root.get());
    ASSERT_TRUE(waitFor([this] { return reports() == 1; }));
    // Finished at once, without waiting for the report's answer.
    EXPECT_TRUE(platform::PaymentQueue::defaultQueue().transactions().empty());
    // The totals the account request's answer brings.
    ASSERT_TRUE(waitFor([] {
        auto& box = BpFeedBox::instance();
        return box.getAllSpace() == (5ull << 30) + kGrant &&
               box.getAllBandwidth() == (10ull << 30) + kGrant;
    }));
    EXPECT_EQ(accountRequests(), 1u);
    // The stand-in saw the device's nickname escaped in the report.
    EXPECT_NE(requestsEnding("/wireless_interface_purchase")[0]
                  .value("document", "")
                  .find("device=\"Mira&apos;s &quot;phone&quot; &lt;&amp;&gt;\""),
              std::string::npos);

    // A second purchase of the same run is reported once too. The stand-in
    // logs the account request before the client reads its answer: the
    // wait is for the total the answer brings.
    buy();
    // The totals add up: 5G plus two grants is 105G of space. Waiting for that figure also shows
    // that the second grant did not replace the first.
    ASSERT_TRUE(
        waitFor([] { return BpFeedBox::instance().getAllSpace() == (5ull << 30) + 2 * kGrant; }));
    pass();
    EXPECT_EQ(reports(), 2u);
    EXPECT_EQ(accountRequests(), 2u);
    EXPECT_EQ(platform::Outbox::read("purchases.jsonl").size(), 2u);
}

TEST_F(PurchaseTest, TheDriveSettingsPageShowsTheNewTotalsWithoutAskingAgain) {
    signIn();
    auto drive = std::make_shared<NetdiskSettingViewController>();
    nav->pushViewController(drive, false);
    pass();
    const QString before = drive->mTrafficLabel->text();
    // The purchase row, confirmed: the page pops back to the drive page.
    tapRow(*drive->mTableView, {1, 0});
    pass();
    auto* page = dynamic_cast<SettingBugNexBoxServicePage*>(nav->topViewController());
    ASSERT_NE(page, nullptr);
    tap(page->mFinishButton);
    pass();
    ASSERT_EQ(nav->topViewController(), drive.get());
    // The account answer fills in the total, so a value other than zero marks its arrival; the
    // pass() after it lets the page redraw its labels.
    ASSERT_TRUE(waitFor([] { return BpFeedBox::instance().getAllSpace() != 0; }));
    pass();
    auto& box = BpFeedBox::instance();
    EXPECT_EQ(drive->mTrafficLabel->text(),
              NetdiskSettingViewController::usedOfTotal(box.getUsedBandwidth(),
                                                        box.getAllBandwidth()));
    // 10G of traffic plus the 50G grant; the space label below gets 5G plus 50G. Only the part
    // after the slash is fixed here, and the old text is printed if the check fails.
    EXPECT_TRUE(drive->mTrafficLabel->text().endsWith("/60.0G")) << before.toStdString();
    EXPECT_TRUE(drive->mSpaceLabel->text().endsWith("/55.0G"));
    // One request serves both the purchase and the page: the drive page takes the new totals from
    // BpFeedBox and sends no request of its own.
    EXPECT_EQ(accountRequests(), 1u);
}

TEST_F(PurchaseTest, AProductTheStoreDoesNotListIsStillPaidFor) {
    signIn();
    // Empties the product list for this test only, laid over the one from SetUp; payment and
    // report must still go through once.
    testing_support::ScopedSettings unknown([](auto& s) { s.services.storeProducts = {}; });
    buy();
    ASSERT_TRUE(waitFor([this] { return reports() == 1; }));
    EXPECT_EQ(platform::Outbox::read("purchases.jsonl").size(), 1u);
}

TEST_F(PurchaseTest, WithoutPaymentsTheConfirmOnlyClosesThePage) {
    signIn();
    testing_support::ScopedSettings none([](auto& s) { s.services.canMakePayments = false; });
    buy();
    EXPECT_EQ(nav->topViewController(), root.get());
    // Gives work that was posted late a chance to run, so the empty results below are not just
    // read too early.
    pass();
    EXPECT_TRUE(platform::PaymentQueue::defaultQueue().transactions().empty());
    EXPECT_TRUE(platform::Outbox::read("purchases.jsonl").empty());
    EXPECT_EQ(reports(), 0u);
}

TEST_F(PurchaseTest, ACancelledPaymentIsFinishedSilently) {
    signIn();
    // Replaces the confirmation installed in SetUp, so it has to come before buy().
    platform::PaymentQueue::defaultQueue().setConfirmation(
        [](const platform::PaymentTransaction&, std::function<void(bool)> answer) {
            platform::RunLoop::main().post([answer] { answer(false); });
        });
    buy();
    pass();
    EXPECT_TRUE(platform::PaymentQueue::defaultQueue().transactions().empty());
    // Silent means that the queue is emptied with no alert and no report.
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(reports(), 0u);
}

TEST_F(PurchaseTest, AReportAnsweredExpiredAsksForNothingMore) {
    signIn();
    int expired = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "app_session_expire", nullptr, [&](const auto&) { ++expired; });
    // The report itself is sent and logged, but its answer says that the session has expired; the
    // chain must stop there, with one notification and no account request.
    sStandIn->fault({{"match", "/portal/wireless_interface_purchase"}, {"expire", true}});
    buy();
    ASSERT_TRUE(waitFor([&] { return expired == 1; }));
    pass();
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(accountRequests(), 0u);
    // The observer writes to the local counter, so it is removed before that goes out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

// The stand-in grants nothing for a report of another layout.
TEST_F(PurchaseTest, TheServiceRefusesAReportOfAnotherLayout) {
    signIn();
    std::string report = MyStoreObserver::currentPurchaseReport();
    // Drops the single blank before the equals sign; 14 is the length of the text being replaced.
    // If the report's wording changes and find() misses, replace() throws std::out_of_range, so
    // this line must follow purchaseReport.
    report.replace(report.find(" period =\"365\""), 14, " period=\"365\"");
    auto loader = BpBox::createXmlLoader();
    loader->setUrl(sStandIn->base("/portal") + "/wireless_interface_purchase");
    loader->setHttpMethodPostWithData(report);
    int status = 0;
    bool done = false;
    loader->setTarget([&](const std::shared_ptr<BpDataLoaderResult>& r) {
        // The parsed status counts only when the load itself succeeded; otherwise the negated load
        // error is kept, so a failed load shows up in the final comparison.
        status = r->mErrCode == 0 ? BpBox::getStatusCodeFromParseResult(*r) : -r->mErrCode;
        done = true;
    });
    loader->run();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(status, 400);
}

}  // namespace
