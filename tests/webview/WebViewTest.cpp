// The kit's web view on the real engine, against local files and a scripted
// HTTP server on 127.0.0.1. All cases run in this one process so that the
// engine starts once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/UrlConnection.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/WebView.h"

namespace {

using kit::WebViewNavigationType;
using testing_support::ScriptedHttpServer;

// Real time in milliseconds for a single wait, not time on the manual clock. A wait returns as
// soon as its condition holds, so only a failing one takes this long.
constexpr int kBoundMs = 20000;

// Short names for the recorded events. The switch has no default, so a compiler can warn when a
// new type is missing; a value outside the enumeration gives "?".
const char* typeName(WebViewNavigationType type) {
    switch (type) {
        case WebViewNavigationType::LinkClicked:
            return "link";
        case WebViewNavigationType::FormSubmitted:
            return "form";
        case WebViewNavigationType::BackForward:
            return "back-forward";
        case WebViewNavigationType::Reload:
            return "reload";
        case WebViewNavigationType::FormResubmitted:
            return "form-again";
        case WebViewNavigationType::Other:
            return "other";
    }
    return "?";
}

// Writes down every call, in order: "ask <type> <url>", "start", "finish",
// "fail <code>".
class Recorder : public kit::WebViewDelegate {
public:
    // Answers false for an address with "refused" anywhere in it, so a test chooses the answer by
    // naming its page: "/refused" and "/dir/refused.html" are turned down, "/shown" goes ahead.
    // The question is recorded either way.
    bool webViewShouldStartLoadWithRequest(kit::WebView&, const platform::UrlRequest& request,
                                           WebViewNavigationType type) override {
        events.push_back(std::string("ask ") + typeName(type) + " " + request.url);
        lastRequest = request;
        return request.url.find("refused") == std::string::npos;
    }
    void webViewDidStartLoad(kit::WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(kit::WebView&) override { events.push_back("finish"); }
    void webViewDidFailLoadWithError(kit::WebView&, const kit::WebError& error) override {
        events.push_back("fail " + std::to_string(error.code));
        lastError = error;
    }

    // Waits (bounded) for the load under way to end.
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return ended(); }, kBoundMs);
    }
    // Judges by the last event alone: "ask", "start" is still under way, while "finish" or
    // anything beginning with "fail" has ended. An old "finish" left in the list would therefore
    // end the next wait at once, which is why events are taken between loads.
    bool ended() const {
        return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0);
    }
    // Returns the events and leaves the list empty in one step, ready for the next load.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;
    platform::UrlRequest lastRequest;
    kit::WebError lastError;
};

// The zero margin lets the colour reach the edges. The extra text goes into the body as it is, so
// it may hold markup.
std::string page(const std::string& colour, const std::string& extra = "") {
    return "<html><body style='margin:0;background:" + colour + "'>" + extra + "</body></html>";
}

// One colour over most of the picture's middle.
bool mostly(const QImage& image, QRgb colour) {
    // A null image counts as no match, so a polling caller simply tries again.
    if (image.isNull()) {
        return false;
    }
    int hits = 0, total = 0;
    // Samples every fourth pixel of the middle half in both directions, which leaves out the
    // edges. A 320 by 416 image gives 52 rows of 40 samples, 2080 in all.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 4) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 4) {
            QRgb p = image.pixel(x, y);
            // Each channel may differ by up to 23: against pure green, a pixel of 20, 240, 10 is a
            // hit, while one of 30, 255, 0 is not.
            hits += std::abs(qRed(p) - qRed(colour)) < 24 && std::abs(qGreen(p) - qGreen(colour)) < 24 &&
                    std::abs(qBlue(p) - qBlue(colour)) < 24;
            ++total;
        }
    }
    // Nine tenths must match, reckoned in whole numbers: 1872 of 2080 samples are enough. An image
    // too small to give a sample is no match.
    return total > 0 && hits * 10 >= total * 9;
}

// The page widget's place in the graphics view's viewport.
QRect pageGeometry(kit::WebView& view, kit::Window& window) {
    // The whole widget, clipped or not. mapTo needs the viewport to be an ancestor of the page
    // widget, so call this only while the view is in the window.
    QWidget* page = view.pageWidget();
    return QRect(page->mapTo(window.graphicsView()->viewport(), QPoint(0, 0)), page->size());
}

// The part of the page the user sees: the page widget within its clip.
QRect visiblePart(kit::WebView& view, kit::Window& window) {
    // The page widget's parent acts as the clip, so the parent's rectangle is what remains
    // visible. It too must be within the window's viewport.
    QWidget* clip = view.pageWidget()->parentWidget();
    return QRect(clip->mapTo(window.graphicsView()->viewport(), QPoint(0, 0)), clip->size());
}

class WebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Puts the engine's flags into the environment before the application and the engine
        // start; the first test reads them back.
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        window = std::make_unique<kit::Window>(320, 568);
        window->show();
        // The view tree may destroy this view along with the window. The QPointer then becomes
        // null, which TearDown checks for.
        web = new kit::WebView(QRectF(0, 44, 320, 416));
        web->setDelegate(&recorder);
        window->addSubview(web);
        kit::settle();
    }
    void TearDown() override {
        if (web) {
            // Detached first, so that taking the window down is not written to the recorder.
            web->setDelegate(nullptr);
        }
        window.reset();
        kit::settle();
        platform::Clock::installReal();
    }
    // Loads and waits for the end, the calls it made returned.
    std::vector<std::string> load(const std::string& url) {
        // Expects an empty recorder, or the wait would end on an old event. It uses EXPECT because
        // ASSERT cannot be used in a function that returns a value; after a timeout the caller
        // still gets the events so far.
        web->loadRequest(platform::UrlRequest(url));
        EXPECT_TRUE(recorder.waitForEnd()) << url;
        return recorder.take();
    }
    bool waitForColour(QRgb colour) {
        // Grabs the page widget again and again, since "finish" can come before the page has been
        // painted.
        return QTest::qWaitFor(
            [&] { return mostly(web->pageWidget()->grab().toImage(), colour); }, kBoundMs);
    }

    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
    QPointer<kit::WebView> web;
    Recorder recorder;
    testing_support::TempDir dir;
};

std::string fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it.
    std::ofstream(path) << text;
}

TEST_F(WebViewTest, EngineStaysOffTheNetworkAndDropsTheSandboxForRoot) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_TRUE(flags.contains("--disable-background-networking")) << flags.constData();
    EXPECT_TRUE(flags.contains("--no-proxy-server")) << flags.constData();
    // Chromium does not start as root with its sandbox on, so a run as root, as is common in
    // containers, needs this variable.
    if (geteuid() == 0) {
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    }
}

TEST_F(WebViewTest, LocalFilesStartThenFinishOrFail) {
    writeFile(dir / "green.html", page("#00ff00"));
    std::string good = fileUrl(dir / "green.html");
    EXPECT_EQ(load(good), (std::vector<std::string>{"ask other " + good, "start", "finish"}));
    EXPECT_EQ(web->request().url, good);
    EXPECT_FALSE(web->isLoading());
    EXPECT_TRUE(waitForColour(qRgb(0, 255, 0)));

    std::string missing = fileUrl(dir / "missing.html");
    // A missing file is still asked about and started; only then does it fail.
    EXPECT_EQ(load(missing), (std::vector<std::string>{"ask other " + missing, "start",
                                                       "fail " + std::to_string(kit::WebError::FileDoesNotExist)}));
    EXPECT_EQ(recorder.lastError.url, missing);
}

TEST_F(WebViewTest, WidePagesZoomOutToTheViewsWidthWhenAsked) {
    // The fixed width of the inner block makes the content three times as wide as the 320 point
    // view.
    writeFile(dir / "wide.html", page("#00ff00", "<div style='width:960px;height:10px'></div>"));
    auto* engineView = qobject_cast<QWebEngineView*>(web->pageWidget());
    ASSERT_NE(engineView, nullptr);
    load(fileUrl(dir / "wide.html"));
    // With scaling off, the wide page keeps its full size and simply runs past the edge.
    EXPECT_DOUBLE_EQ(engineView->page()->zoomFactor(), 1.0);

    web->setScalesPageToFit(true);
    load(fileUrl(dir / "wide.html"));
    // The zoom may be set after "finish", so the test waits for it to leave 1 before comparing.
    // 320 / 960 is about 0.333.
    EXPECT_TRUE(QTest::qWaitFor([&] { return engineView->page()->zoomFactor() < 0.99; }, kBoundMs));
    EXPECT_NEAR(engineView->page()->zoomFactor(), 320.0 / 960, 0.01);
}

TEST_F(WebViewTest, HttpPagesLoadAndFailuresCarryTheirCode) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request().target;
        if (target == "/gone") {
            exchange.respond(404, page("#0000ff", "not here"), {{"Content-Type", "text/html"}});
        } else {
            exchange.respond(200, page("#00ff00", target), {{"Content-Type", "text/html"}});
        }
    });
    server.serveConcurrently();
    std::string url = server.url("/first");
    EXPECT_EQ(load(url), (std::vector<std::string>{"ask other " + url, "start", "finish"}));
    // At least one, not exactly one, because the engine may ask for more by itself, such as an
    // icon.
    ASSERT_GE(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().front().method, "GET");
    EXPECT_EQ(server.requests().front().target, "/first");

    // The server's own answer to a missing page is a page that loaded.
    std::string gone = server.url("/gone");
    EXPECT_EQ(load(gone), (std::vector<std::string>{"ask other " + gone, "start", "finish"}));

    // Nobody listens on a port that was just freed.
    int port = 0;
    {
        // The inner block ends the server's life and frees its port, while the number is kept for
        // the address below.
        ScriptedHttpServer closed;
        port = closed.port();
    }
    std::string refusedPort = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto events = load(refusedPort);
    // The size is asserted first because the third event is read by index.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "fail " + std::to_string(platform::UrlError::CannotConnectToHost));
}

TEST_F(WebViewTest, RefusedNavigationIsNeitherStartedNorFailed) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.respond(200, page("#00ff00"), {{"Content-Type", "text/html"}});
    });
    server.serveConcurrently();
    std::string shown = server.url("/shown");
    load(shown);
    std::size_t served = server.requestCount();

    std::string refused = server.url("/refused");
    web->loadRequest(platform::UrlRequest(refused));
    // Any event will do here. A refused load gives neither "finish" nor "fail", so waitForEnd()
    // would run to its bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.events.empty(); }, kBoundMs));
    // A later load that goes through shows that the refused one is over.
    std::string after = server.url("/after");
    web->loadRequest(platform::UrlRequest(after));
    ASSERT_TRUE(recorder.waitForEnd());
    // The events were not taken in between, so this one list shows that the refused load added its
    // question and nothing else.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask other " + refused, "ask other " + after,
                                                         "start", "finish"}));
    ASSERT_GT(server.requestCount(), served);
    // The refusal must come before the network: the server may not have seen the address at all.
    for (const auto& request : server.requests()) {
        EXPECT_NE(request.target, "/refused");
    }
    EXPECT_EQ(server.requests().back().target, "/after");
}

TEST_F(WebViewTest, LinkClickInThePageAsksWithItsType) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.respond(200, page("#00ff00"), {{"Content-Type", "text/html"}});
    });
    server.serveConcurrently();
    // Links that cover the page's top and bottom halves, relative to the base.
    std::string html = page("#ff0000",
                            "<a href='refused.html' style='display:block;height:200px'>refused</a>"
                            "<a href='next.html' style='display:block;height:200px'>next</a>");
    std::string base = server.url("/dir/");
    // The page comes from the string while the base serves as its address, so the base is what
    // gets asked about and the relative links resolve under /dir/.
    web->loadHTMLString(QString::fromStdString(html), base);
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask other " + base, "start", "finish"}));
    EXPECT_EQ(web->request().url, base);
    // The links must be laid out and painted before a click at a fixed point can hit them.
    ASSERT_TRUE(waitForColour(qRgb(255, 0, 0)));
    // QWebEngineView passes input on to an inner widget, its focus proxy. Clicks sent to the outer
    // view would not reach the page.
    QWidget* input = web->pageWidget()->focusProxy();
    ASSERT_NE(input, nullptr);

    // The refused link, then the other: the first neither starts nor fails.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(100, 100));
    // Each link is 200 high, so y 100 falls in the first and y 300 in the second.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(100, 300));
    ASSERT_TRUE(recorder.waitForEnd()) << testing::PrintToString(recorder.events);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask link " + server.url("/dir/refused.html"),
                                                         "ask link " + server.url("/dir/next.html"),
                                                         "start", "finish"}));
    ASSERT_GE(server.requestCount(), 1u);
    // The base page was never fetched and the refused link never sent, which makes the followed
    // link the first request the server sees.
    EXPECT_EQ(server.requests().front().target, "/dir/next.html");
}

TEST_F(WebViewTest, BackForwardAndReloadAskAndLoadAgain) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        // "no-store" keeps the engine from answering out of its cache, so the reload below has to
        // reach the server and can be counted there.
        exchange.respond(200, page("#00ff00", exchange.request().target),
                         {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}});
    });
    server.serveConcurrently();
    EXPECT_FALSE(web->canGoBack());
    std::string a = server.url("/a"), b = server.url("/b");
    load(a);
    load(b);
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    web->goBack();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask back-forward " + a, "start", "finish"}));
    EXPECT_EQ(web->request().url, a);
    EXPECT_TRUE(web->canGoForward());

    // Taken after going back, which may have asked the server too, so the difference of one
    // belongs to the reload alone.
    std::size_t before = server.requestCount();
    web->reload();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask reload " + a, "start", "finish"}));
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.requests().back().target, "/a");

    web->goForward();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask back-forward " + b, "start", "finish"}));
    EXPECT_EQ(web->request().url, b);
}

TEST_F(WebViewTest, StoppedTimedOutAndReplacedLoadsFailWithTheirCodes) {
    // Atomic because the handler may read it on a server thread while the test sets it. It is
    // declared before the server and so outlives it.
    std::atomic<bool> release{false};
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        // Holds every answer back until the test ends.
        exchange.waitUntil([&] { return release.load(); }, std::chrono::seconds(30));
    });
    server.serveConcurrently();
    web->loadRequest(platform::UrlRequest(server.url("/slow")));
    // Waits until the request has arrived, so that the stop hits a load that is truly under way.
    // The count goes on to 2 and 3 for the loads below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, kBoundMs));
    EXPECT_TRUE(web->isLoading());
    web->stopLoading();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"ask other " + server.url("/slow"), "start",
                                                         "fail " + std::to_string(platform::UrlError::Cancelled)}));

    platform::UrlRequest request(server.url("/slower"));
    request.timeout = std::chrono::seconds(5);
    web->loadRequest(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 2; }, kBoundMs));
    // The time limit follows the manual clock: at 4900 ms the load is still within its 5000, and
    // 200 ms more bring it to 5100 and past the limit.
    kit::advance(std::chrono::milliseconds(4900));
    EXPECT_TRUE(web->isLoading());
    kit::advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.events.back(), "fail " + std::to_string(platform::UrlError::TimedOut));
    // Empties the list, or the recorded failure would end the next wait before the new load had
    // done anything.
    recorder.take();

    // A load that another replaces is cancelled, the other one told apart.
    std::string hanging = server.url("/hanging");
    web->loadRequest(platform::UrlRequest(hanging));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 3; }, kBoundMs));
    writeFile(dir / "next.html", page("#00ff00"));
    std::string next = fileUrl(dir / "next.html");
    web->loadRequest(platform::UrlRequest(next));
    ASSERT_TRUE(recorder.waitForEnd());
    // The order matters: the new load is asked about while the old one is still running, the old
    // one is then cancelled, and only after that does the new one start. A delegate can thus match
    // each end to its load.
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"ask other " + hanging, "start", "ask other " + next,
                                        "fail " + std::to_string(platform::UrlError::Cancelled),
                                        "start", "finish"}));
    EXPECT_FALSE(web->isLoading());
    // Lets the waiting handlers return before the server is destroyed at the end of the scope.
    release = true;
}

TEST_F(WebViewTest, PageWidgetFollowsTheViewsFrameInTheWindow) {
    writeFile(dir / "blue.html", page("#0000ff"));
    load(fileUrl(dir / "blue.html"));
    EXPECT_EQ(pageGeometry(*web, *window), QRect(0, 44, 320, 416));
    EXPECT_TRUE(web->pageWidget()->isVisible());
    EXPECT_FALSE(web->showsStillPicture());

    // Moved and resized, inside a superview that moves too.
    auto* holder = new kit::View(QRectF(0, 0, 320, 568));
    window->addSubview(holder);
    // Moves the view from the window into the holder, so its frame now counts from the holder's
    // corner.
    holder->addSubview(web);
    web->setFrame(QRectF(10, 20, 200, 150));
    holder->setFrame(QRectF(5, 30, 320, 568));
    kit::settle();
    // The offsets add up: 5 + 10 is 15 across and 30 + 20 is 50 down, with the size unchanged.
    EXPECT_EQ(pageGeometry(*web, *window), QRect(15, 50, 200, 150));
    EXPECT_EQ(visiblePart(*web, *window), QRect(15, 50, 200, 150));

    // A superview that clips shows only its part of the page.
    holder->setFrame(QRectF(5, 30, 100, 100));
    holder->setClipsToBounds(true);
    kit::settle();
    EXPECT_EQ(pageGeometry(*web, *window), QRect(15, 50, 200, 150));
    // The holder covers x 5 to 105 and y 30 to 130. The page starts at 15, 50, which leaves 90 by
    // 80 in view, while the widget itself keeps its full size.
    EXPECT_EQ(visiblePart(*web, *window), QRect(15, 50, 90, 80));
    holder->setClipsToBounds(false);

    // One way to change what the user sees, and its reverse. Both flags false means nothing is
    // shown at all; still true means the view draws a picture of the page in place of the live
    // widget, as for transparency, rotation or something drawn over it.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
        bool pageShown;
        bool still;
    };
    // Shared by the two covering cases through capture by reference. Each deletes its view in undo
    // before the next creates one.
    kit::View* cover = nullptr;
    std::vector<Case> cases = {
        {"hidden", [&] { web->setHidden(true); }, [&] { web->setHidden(false); }, false, false},
        {"superview hidden", [&] { holder->setHidden(true); }, [&] { holder->setHidden(false); }, false, false},
        {"alpha 0", [&] { web->setAlpha(0); }, [&] { web->setAlpha(1); }, false, false},
        {"half alpha", [&] { holder->setAlpha(0.5); }, [&] { holder->setAlpha(1); }, false, true},
        {"turned", [&] { web->setRotation(0.3); }, [&] { web->setRotation(0); }, false, true},
        {"covered",
         [&] {
             cover = new kit::View(QRectF(0, 0, 320, 568));
             cover->setBackgroundColor(QColor(0, 0, 0, 128));
             window->addSubview(cover);
         },
         [&] { delete cover; }, false, true},
        {"clear view over it",
         [&] {
             // Without a background this view draws nothing, so the live page may stay although it
             // is covered just as in the case before.
             cover = new kit::View(QRectF(0, 0, 320, 568));
             window->addSubview(cover);
         },
         [&] { delete cover; }, true, false},
        {"removed from the tree", [&] { web->removeFromSuperview(); }, [&] { holder->addSubview(web); },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        kit::settle();
        EXPECT_EQ(web->pageWidget()->isVisible(), c.pageShown);
        EXPECT_EQ(web->showsStillPicture(), c.still);
        // Undone and checked within the same round, so each case starts from the same visible page
        // at the same place.
        c.undo();
        kit::settle();
        EXPECT_TRUE(web->pageWidget()->isVisible());
        EXPECT_EQ(pageGeometry(*web, *window), QRect(15, 50, 200, 150));
    }
    // Out of the window, the page widget is nobody's child there.
    web->removeFromSuperview();
    kit::settle();
    // Asked through isAncestorOf because pageGeometry() cannot be used once the widget has left
    // the viewport.
    EXPECT_FALSE(window->graphicsView()->viewport()->isAncestorOf(web->pageWidget()));
    holder->addSubview(web);
    kit::settle();
    EXPECT_TRUE(web->pageWidget()->isVisible());
}

// A screen that is only a web view below the bar.
class PageScreen : public kit::ViewController {
public:
    // Null is allowed and gives an empty screen, which the push test uses as the page that slides
    // in. The pointer is only borrowed.
    explicit PageScreen(kit::WebView* web) : mWeb(web) {}
    void viewDidLoad() override {
        if (mWeb) {
            view()->addSubview(mWeb);
        }
    }
    kit::WebView* mWeb;
};

TEST_F(WebViewTest, StillPictureStandsInWhileAPushMovesThePage) {
    writeFile(dir / "red.html", page("#ff0000"));
    load(fileUrl(dir / "red.html"));
    auto first = std::make_shared<PageScreen>(web);
    auto nav = std::make_shared<kit::NavigationController>(first);
    nav->setNavigationBarHidden(true);
    window->addSubview(nav->view());
    web->setFrame(QRectF(0, 0, 320, 460));
    kit::settle();
    ASSERT_TRUE(web->pageWidget()->isVisible());
    ASSERT_TRUE(waitForColour(qRgb(255, 0, 0)));
    // The resting place before any slide, used to measure the movement and to check the return at
    // the end.
    QRectF home = web->frameInWindow();

    auto second = std::make_shared<PageScreen>(nullptr);
    nav->pushViewController(second, true);
    second->view()->setBackgroundColor(Qt::white);
    // Stops partway through the slide on the manual clock; the 400 ms further down carry it to its
    // end.
    kit::advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(web->showsStillPicture());
    EXPECT_FALSE(web->pageWidget()->isVisible());
    // The picture is drawn where the page is now on its way out (the slide
    // moves it a third of the width to the left).
    QRectF now = web->mapRectToScene(web->boundingRect());
    ASSERT_LT(now.x(), home.x() - 1);
    QImage shot = window->grab(1);
    // Only the leftmost 60 columns are examined, since the new white screen comes in from the
    // right. With the page at x -30, for example, it spans -30 to 290 and still fills that strip.
    QRect seen = now.toAlignedRect() & QRect(0, 0, 60, 460);
    EXPECT_TRUE(mostly(shot.copy(seen), qRgb(255, 0, 0)));

    // The push is over and the other screen is in front, so the live widget must stay hidden
    // instead of showing through.
    kit::advance(std::chrono::milliseconds(400));
    EXPECT_FALSE(web->pageWidget()->isVisible());

    nav->popViewController(true);
    kit::advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(web->showsStillPicture());
    EXPECT_FALSE(web->pageWidget()->isVisible());
    now = web->mapRectToScene(web->boundingRect());
    // Coming back, the picture has to stand in again; mostly() judges the middle of whatever part
    // of the page lies within the screen.
    shot = window->grab(1);
    seen = now.toAlignedRect() & QRect(0, 0, 320, 460);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(mostly(shot.copy(seen), qRgb(255, 0, 0)));

    kit::advance(std::chrono::milliseconds(400));
    EXPECT_FALSE(web->showsStillPicture());
    EXPECT_TRUE(web->pageWidget()->isVisible());
    // The live widget must return to exactly the place it had before the push, with no offset left
    // over from the two slides.
    EXPECT_EQ(pageGeometry(*web, *window), home.toAlignedRect());
}

}  // namespace
