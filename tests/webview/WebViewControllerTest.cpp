// The web page viewer on the real engine: a local file is shown and the
// back button leaves; a file that cannot be shown asks whether another
// application should open it and holds the back button until the question
// is answered; the reload button rests for half a second.
#include "ui/viewer/WebViewController.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"

namespace {

using std::chrono::milliseconds;

constexpr int kWebViewerBoundMs = 20000;

class OtherApplicationAsks : public WebViewControllerCallBackDelegate {
public:
    void WebViewControllerCallBackToOpenFileWithOtherApp() override { ++asked; }
    int asked = 0;
};

class WebViewControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        window = std::make_unique<kit::Window>(320, 568);
        kit::Window::setMain(window.get());
        window->show();
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        window->addSubview(nav->view());
        kit::settle();
    }
    void TearDown() override {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        nav->popToRootViewController(false);
        page.reset();
        kit::settle();
        nav.reset();
        root.reset();
        window.reset();
        kit::settle();
        platform::Clock::installReal();
    }
    // The viewer of that file pushed and asked to load it, until the load
    // has ended (the page's status label says a failure).
    void open(const std::filesystem::path& file) {
        page = std::make_shared<WebViewController>(file.string());
        page->mDelegate = &otherApp;
        nav->pushViewController(page, false);
        kit::settle();
        ASSERT_NO_FATAL_FAILURE(loadAndWait([&] { page->begin(); }));
    }
    // Runs the step and waits (bounded) for the load it starts to end.
    void loadAndWait(const std::function<void()>& step) {
        auto* engine = qobject_cast<QWebEngineView*>(page->mWebView->pageWidget());
        ASSERT_NE(engine, nullptr);
        QSignalSpy finished(engine, &QWebEngineView::loadFinished);
        step();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(kWebViewerBoundMs));
        kit::settle();
    }
    void advance(milliseconds by) {
        clock->advance(by);
        kit::settle();
    }

    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<WebViewController> page;
    OtherApplicationAsks otherApp;
    testing_support::TempDir dir;
};

TEST_F(WebViewControllerTest, AShownFileLeavesByTheBackButton) {
    std::ofstream(dir / "notes.html") << "<html><body><p>Kestrova</p></body></html>";
    open(dir / "notes.html");
    EXPECT_TRUE(page->mLabel->text().isEmpty());
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(page->backButton()->currentTitle(), QString::fromUtf8(" 返回"));
    EXPECT_EQ(page->reloadButton()->currentTitle(), QString::fromUtf8("重载"));
    page->exit();
    advance(milliseconds(400));
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(otherApp.asked, 0);
}

TEST_F(WebViewControllerTest, AFileThatCannotBeShownHoldsTheBackButtonUntilAnswered) {
    struct Case {
        const char* answer;
        int index;
        int asked;
    };
    for (const Case c : {Case{"取消", 0, 0}, Case{"确定", 10, 1}}) {
        SCOPED_TRACE(c.answer);
        otherApp.asked = 0;
        open(dir / "missing.html");
        EXPECT_EQ(page->mLabel->text(), QString::fromUtf8("打开文件失败"));
        ASSERT_EQ(KSAlertView::showing().size(), 1u);
        auto alert = KSAlertView::showing().front();
        EXPECT_EQ(alert->mMsg, QString::fromUtf8("打开文件失败,是否用第三方程序打开?"));
        // The back button does nothing while the question is open.
        page->exit();
        advance(milliseconds(400));
        EXPECT_EQ(nav->topViewController(), page.get());
        // Answered: another application only after 0.3 s, and only when
        // asked for; then the page can be left.
        page->KSAlertViewClickedButtonAtIndex(*alert, c.index);
        alert->hidden();
        advance(milliseconds(299));
        EXPECT_EQ(otherApp.asked, 0);
        advance(milliseconds(1));
        EXPECT_EQ(otherApp.asked, c.asked);
        page->exit();
        advance(milliseconds(400));
        EXPECT_EQ(nav->topViewController(), root.get());
        page.reset();
        kit::settle();
    }
}

TEST_F(WebViewControllerTest, ReloadRestsTheButtonHalfASecondAndClearsTheStatus) {
    open(dir / "missing.html");
    for (auto& alert : KSAlertView::showing()) {
        page->KSAlertViewClickedButtonAtIndex(*alert, 0);
        alert->hidden();
    }
    ASSERT_EQ(page->mLabel->text(), QString::fromUtf8("打开文件失败"));
    // The file has come meanwhile: the reload shows it.
    std::ofstream(dir / "missing.html") << "<html><body>here now</body></html>";
    ASSERT_NO_FATAL_FAILURE(loadAndWait([&] {
        page->reshow(page->reloadButton());
        EXPECT_FALSE(page->reloadButton()->isEnabled());
        EXPECT_TRUE(page->mLabel->text().isEmpty());
    }));
    EXPECT_FALSE(page->reloadButton()->isEnabled());
    advance(milliseconds(499));
    EXPECT_FALSE(page->reloadButton()->isEnabled());
    advance(milliseconds(1));
    EXPECT_TRUE(page->reloadButton()->isEnabled());
    EXPECT_TRUE(page->mLabel->text().isEmpty());
    EXPECT_TRUE(KSAlertView::showing().empty());
}

}  // namespace
