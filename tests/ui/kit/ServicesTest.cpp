/*
 * Drives the desktop forms of four services (opening a file in another application, composing a
 * message, paying in the store, playing a movie) and checks what the caller is told and, for
 * messages and payments, what is written down. The sheets and the player are worked by taps on the
 * fixture's window, while answers come back through callbacks or a queue observer. Sent messages
 * and purchases are read back from the outbox as JSON records. The payment tests change the
 * settings first, then install the platform services, then add their observer and payments. Some
 * answers come within the call, others need the main loop to run.
 */
#include "ui/kit/Services.h"

#include <gtest/gtest.h>

#include <QMediaPlayer>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileUtil.h"
#include "platform/RunLoop.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/MoviePlayerController.h"

using kit::DesktopOtherApplications;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Members are built before SetUp and destroyed after TearDown, so the temporary home is there for
// the whole life of the window and the queue's use in a test.
class ServicesTest : public uitest::KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // The main window is held as a plain pointer into the base fixture's window, so it is set
        // after the base set-up and cleared in TearDown before the base lets the window go.
        kit::Window::setMain(window.get());
    }
    void TearDown() override {
        // The default queue is shared by the whole process; without the reset, observers and
        // payments of one test could reach the next.
        platform::PaymentQueue::defaultQueue().reset();
        kit::Window::setMain(nullptr);
        KitFixture::TearDown();
    }
    // Taps take window coordinates, so the middle of the view's own bounds is mapped to the scene
    // first.
    QPointF centre(kit::View* v) { return v->mapToScene(v->boundingRect().center()); }
    TempHome home;
};

// Collects what the queue reports.
struct Observer : platform::PaymentTransactionObserver {
    // Reports are appended in order of arrival and never cleared, so the tests can index them: a
    // payment adds a Purchasing entry and then its outcome.
    void updatedTransactions(const std::vector<platform::PaymentTransaction>& t) override {
        seen.insert(seen.end(), t.begin(), t.end());
    }
    std::vector<platform::PaymentTransaction> seen;
};

TEST_F(ServicesTest, TheDesktopOpenerAsksForTheFilesTypeAndItsAncestors) {
    TempDir dir;
    ASSERT_TRUE(platform::writeFileAtomically(dir / "notes.txt", "hello"));
    auto types = DesktopOtherApplications::mimeTypesOf((dir / "notes.txt").string());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], "text/plain");

    // A fresh desktop has no application for anything: nothing is launched
    // and the caller hears that no application takes the file.
    auto saved = [](const char* name) {
        // The value is copied at once because a later setenv may invalidate the pointer from
        // getenv. An unset variable becomes nullopt, which keeps it apart from one set to an empty
        // string: the first is unset again at the end, the second set back.
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto dataHome = saved("XDG_DATA_HOME");
    const auto configHome = saved("XDG_CONFIG_HOME");
    setenv("XDG_DATA_HOME", (home.root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1);
    // This one has to be set, not just removed: when it is unset, the XDG rules fall back to the
    // system-wide folders, whose applications could take the text file.
    setenv("XDG_DATA_DIRS", (home.root() / "none").c_str(), 1);
    DesktopOtherApplications opener;
    std::vector<std::string> launched;
    // Replaces the real launch, so no process starts; the path is recorded and the launch reported
    // as successful.
    opener.launch = [&](const std::string& p) {
        launched.push_back(p);
        return true;
    };
    EXPECT_FALSE(opener.open((dir / "notes.txt").string()));
    EXPECT_FALSE(opener.open((dir / "missing.txt").string()));
    EXPECT_FALSE(opener.open(dir.path().string()));  // a folder is not a file

    // Once the desktop names an application for the type, the file goes to it.
    auto apps = home.root() / "data" / "applications";
    std::filesystem::create_directories(apps);
    ASSERT_TRUE(platform::writeFileAtomically(
        apps / "kestrova-viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\nMimeType=text/plain;\n"));
    std::filesystem::create_directories(home.root() / "config");
    // The default is named by the desktop entry's file name, so it must match the file written
    // above. The opener is the one that refused this same file before, so it has to notice
    // applications added after it was built.
    ASSERT_TRUE(platform::writeFileAtomically(home.root() / "config" / "mimeapps.list",
                                              "[Default Applications]\n"
                                              "text/plain=kestrova-viewer.desktop\n"));
    EXPECT_TRUE(opener.open((dir / "notes.txt").string()));
    // Exactly one path also proves that the three refused calls above launched nothing.
    EXPECT_EQ(launched, std::vector<std::string>{(dir / "notes.txt").string()});
    // Back to the test binary's own folders.
    for (const auto& [name, value] :
         {std::pair{"XDG_DATA_HOME", dataHome}, std::pair{"XDG_CONFIG_HOME", configHome}}) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    unsetenv("XDG_DATA_DIRS");
}

TEST_F(ServicesTest, TheMessageSheetRecordsWhatWouldBeSent) {
    struct Case {
        bool send;
        kit::MessageComposeViewController::Result result;
        std::size_t records;
    } cases[] = {{false, kit::MessageComposeViewController::Cancelled, 0},
                 {true, kit::MessageComposeViewController::Sent, 1}};
    // The loop does not clear the outbox, so the cancelled case, which expects 0 records, has to
    // run before the sent one, which expects 1.
    for (const auto& c : cases) {
        auto sheet = std::make_shared<kit::MessageComposeViewController>();
        sheet->recipients = {"10086"};
        sheet->body = QString::fromUtf8("真棒，快来下载试试吧!https://example.org/app");
        std::vector<kit::MessageComposeViewController::Result> results;
        sheet->onFinish = [&](auto&, auto result) { results.push_back(result); };
        window->addSubview(sheet->view());
        EXPECT_EQ(sheet->bodyLabel()->text(), sheet->body);
        EXPECT_TRUE(sheet->recipientsLabel()->text().contains("10086"));
        uitest::tap(*window, centre(c.send ? sheet->sendButton() : sheet->cancelButton()));
        // A second tap does not answer again.
        uitest::tap(*window, centre(sheet->sendButton()));
        // The second tap hits Send in both rounds. After a cancel, a sheet that still answered
        // would show up here as an extra Sent result.
        EXPECT_EQ(results, std::vector{c.result});
        auto records = platform::Outbox::read("messages.jsonl");
        ASSERT_EQ(records.size(), c.records);
        if (c.records) {
            EXPECT_EQ(records[0]["recipients"], nlohmann::json::array({"10086"}));
            // toStdString gives UTF-8, so the Chinese text has to come through the JSON file
            // unchanged.
            EXPECT_EQ(records[0]["body"], sheet->body.toStdString());
        }
        // Takes this round's sheet out of the window, so that the next round's taps reach the new
        // one.
        delete sheet->view();
    }
    EXPECT_TRUE(kit::MessageComposeViewController::canSendText());
    // The changed settings last as long as this object, so the check for the permitted case stands
    // before it.
    testing_support::ScopedSettings no(
        [](platform::Settings& s) { s.services.canSendText = false; });
    EXPECT_FALSE(kit::MessageComposeViewController::canSendText());
}

TEST_F(ServicesTest, AStorePaymentIsConfirmedOnTheSheetAndRecorded) {
    // The product list decides how a request is split: the listed identifier comes back as a
    // product, "other" as invalid.
    testing_support::ScopedSettings known(
        [](platform::Settings& s) { s.services.storeProducts = {"test_tavrel_zandrovek_1_1"}; });
    kit::installPlatformServices();
    auto& queue = platform::PaymentQueue::defaultQueue();
    auto observer = std::make_shared<Observer>();
    queue.addTransactionObserver(observer);

    std::optional<platform::ProductsResponse> response;
    queue.requestProducts({"test_tavrel_zandrovek_1_1", "other"},
                          [&](const auto& r) { response = r; });
    EXPECT_FALSE(response);  // answered later, on the main loop
    kit::settle();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->products, std::vector<std::string>{"test_tavrel_zandrovek_1_1"});
    EXPECT_EQ(response->invalidProductIdentifiers, std::vector<std::string>{"other"});

    // Declined: the payment fails as cancelled and nothing is recorded.
    unsigned first = queue.addPayment("test_tavrel_zandrovek_1_1");
    ASSERT_NE(kit::StoreSheet::showing(), nullptr);
    EXPECT_TRUE(
        kit::StoreSheet::showing()->productLabel()->text().contains("test_tavrel_zandrovek_1_1"));
    uitest::tap(*window, centre(kit::StoreSheet::showing()->cancelButton()));
    EXPECT_EQ(kit::StoreSheet::showing(), nullptr);
    ASSERT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(observer->seen[0].state, platform::PaymentTransaction::Purchasing);
    EXPECT_EQ(observer->seen[1].state, platform::PaymentTransaction::Failed);
    EXPECT_EQ(observer->seen[1].errorCode, platform::PaymentTransaction::kErrorPaymentCancelled);
    EXPECT_TRUE(platform::Outbox::read("purchases.jsonl").empty());
    // A failed payment is finished in the same way as a bought one.
    queue.finishTransaction(first);
    EXPECT_TRUE(queue.transactions().empty());

    // Bought: recorded in the outbox, purchased, kept until finished.
    unsigned second = queue.addPayment("test_tavrel_zandrovek_1_1");
    uitest::tap(*window, centre(kit::StoreSheet::showing()->buyButton()));
    // The observer still holds the two reports of the declined payment, so this one's are at index
    // 2 (Purchasing) and 3 (the outcome).
    ASSERT_EQ(observer->seen.size(), 4u);
    EXPECT_EQ(observer->seen[3].state, platform::PaymentTransaction::Purchased);
    EXPECT_EQ(observer->seen[3].identifier, second);
    auto records = platform::Outbox::read("purchases.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["product"], "test_tavrel_zandrovek_1_1");
    EXPECT_EQ(queue.transactions().size(), 1u);
    queue.finishTransaction(second);
    EXPECT_TRUE(queue.transactions().empty());
}

TEST_F(ServicesTest, PaymentsFailWhereTheyAreNotAllowed) {
    testing_support::ScopedSettings off(
        [](platform::Settings& s) { s.services.canMakePayments = false; });
    kit::installPlatformServices();
    auto& queue = platform::PaymentQueue::defaultQueue();
    auto observer = std::make_shared<Observer>();
    queue.addTransactionObserver(observer);
    EXPECT_FALSE(platform::PaymentQueue::canMakePayments());
    queue.addPayment("test_tavrel_zandrovek_1_1");
    EXPECT_EQ(kit::StoreSheet::showing(), nullptr);
    kit::settle();
    // Even a refused payment gives two reports, the failure being the second; they are counted
    // only after the main loop has run.
    ASSERT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(observer->seen[1].state, platform::PaymentTransaction::Failed);
    EXPECT_EQ(observer->seen[1].errorCode, platform::PaymentTransaction::kErrorPaymentNotAllowed);
}

TEST_F(ServicesTest, TheMoviePlayerReportsAFileItCannotPlayAndTheUsersExit) {
    TempDir dir;
    ASSERT_TRUE(platform::writeFileAtomically(dir / "broken.mov", "not a movie at all"));
    auto player = std::make_shared<kit::MoviePlayerViewController>();
    std::vector<int> reasons;
    player->onFinished = [&](int reason) { reasons.push_back(reason); };
    window->addSubview(player->view());
    EXPECT_EQ(player->view()->frame(), QRectF(0, 0, 320, 568));

    player->play((dir / "broken.mov").string());
    // Playback counts as started right after the call, before the decoder has found the content
    // unreadable.
    EXPECT_TRUE(player->isPlaying());
    // The decoder answers on its own threads: wait (real time) for it.
    for (int i = 0; i < 200 && reasons.empty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_EQ(reasons, std::vector<int>{platform::MoviePlayer::kPlaybackError});
    EXPECT_FALSE(player->isPlaying());

    // The done button leaves playback as the user's exit, once.
    reasons.clear();
    player->play((dir / "broken.mov").string());
    uitest::tap(*window, centre(player->doneButton()));
    // Stopping after the exit must not add a second reason, which the size check below would show.
    player->stop();
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons[0], platform::MoviePlayer::kUserExited);
    EXPECT_EQ(reasons.size(), 1u);
    delete player->view();
}

// A file another device named can put a line end in its path: the log
// lines that name it stay one line each, the name's characters escaped.
TEST_F(ServicesTest, AFilesNameNeverForgesALogLine) {
    TempDir dir;
    // In memory the name holds a real line feed, a real tab and a single backslash.
    const std::string name = "x\nkestrova: forged\tline\\.mov";
    ASSERT_TRUE(platform::writeFileAtomically(dir / name, "not a movie at all"));
    testing_support::LogCapture log;
    DesktopOtherApplications opener;
    opener.launch = [](const std::string&) { return true; };
    // The result is ignored because it depends on the applications of the machine running the
    // test; what counts here is the log line. The next two calls cover a missing file and the
    // player's refusal.
    opener.open((dir / name).string());
    opener.open((dir / (name + ".missing")).string());
    EXPECT_EQ(kit::MoviePlayerController::create((dir / name).string()), nullptr);
    const auto lines = log.lines();
    // Three calls should log at least one line each; more are allowed.
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\t'), std::string::npos);
    }
    // The log must hold the two characters \n and \t in place of the control characters, and the
    // name's one backslash doubled, so that a backslash in a name can't be taken for the start of
    // an escape.
    EXPECT_TRUE(log.contains("x\\nkestrova: forged\\tline\\\\.mov"));
}

}  // namespace
