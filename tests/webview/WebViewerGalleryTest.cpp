// The web viewer's pages of the screen gallery, at both screen heights: a
// local page and a plain-text note shown, and a file that cannot be shown
// (the status line and the question whether another application should
// open it). They pass the
// gallery's checks (tests/gallery/ScreensFixture.h) in this binary, where the
// web engine starts once, so that the other pages never wait on it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gallery/ScreensFixture.h"
#include "ui/UiTest.h"
#include "ui/kit/WebView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/viewer/WebViewController.h"

namespace {

constexpr int kWebBoundMs = 30000;
// The band at the top of the shown page: the page is seen in the gallery's
// picture where the web view lies.
const QColor kBand(32, 96, 160);

// Whether a fair share of the picture's pixels are (nearly) that colour.
bool shows(const QImage& picture, const QColor& colour) {
    if (picture.isNull()) {
        return false;
    }
    int near = 0;
    int all = 0;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            const QColor p = picture.pixelColor(x, y);
            near += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                        std::abs(p.blue() - colour.blue()) <
                    24;
            ++all;
        }
    }
    return near * 20 >= all;
}

// Whether the picture holds dark strokes, as of text, anywhere.
bool writes(const QImage& picture) {
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            dark += qGray(picture.pixel(x, y)) < 96;
        }
    }
    return dark > 50;
}

class WebViewerGallery : public gallery::ScreensFixture, public ::testing::WithParamInterface<int> {
protected:
    static void SetUpTestSuite() {
        kit::WebView::prepareEngine();
        uitest::app();
    }
    // The viewer of that file pushed, as its test entry opens it (nothing
    // in the application does), and asked to load it; waits (bounded)
    // until the load has ended.
    std::shared_ptr<WebViewController> open(const std::filesystem::path& file) {
        auto viewer = std::make_shared<WebViewController>(file.string());
        push(viewer);
        auto* engine = qobject_cast<QWebEngineView*>(viewer->mWebView->pageWidget());
        EXPECT_NE(engine, nullptr);
        if (engine != nullptr) {
            QSignalSpy finished(engine, &QWebEngineView::loadFinished);
            viewer->begin();
            EXPECT_TRUE(finished.count() > 0 || finished.wait(kWebBoundMs)) << file;
        }
        pass();
        return viewer;
    }
};

TEST_P(WebViewerGallery, EveryButtonStandsOutAroundTheWebPage) {
    const int height = GetParam();
    if (gallery::pageWanted("viewer-web")) {
        showPage("viewer-web", height, [&] {
            const auto page = homeFolder->root() / "旅行计划.html";
            std::ofstream(page) << R"(<!doctype html><meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<style>body{margin:0;font-family:sans-serif;color:#222}
h1{margin:0;padding:18px 12px;background:rgb(32,96,160);color:#fff;font-size:22px}
p,li{margin:10px 12px;font-size:15px;line-height:1.5}</style>
<h1>旅行计划 · Trip plan</h1>
<p>周五早上八点在火车站集合，带上身份证和充电器。</p>
<ul><li>Day 1: 杭州, West Lake</li><li>Day 2: 苏州, gardens</li><li>Day 3: home</li></ul>
<p>Questions? Reply in the conversation.</p>)";
            auto viewer = open(page);
            EXPECT_TRUE(viewer->mLabel->text().isEmpty());
            EXPECT_TRUE(KSAlertView::showing().empty());
            // The engine draws on its own time after the load has ended.
            auto* engine = viewer->mWebView->pageWidget();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    kit::settle();
                    return shows(engine->grab().toImage(), kBand);
                },
                kWebBoundMs));
            // The gallery's picture holds the page, right under the title,
            // and the page reaches the window's foot.
            const QImage shot = delegate->window()->grab(1);
            const QRectF area = viewer->mWebView->frameInWindow();
            EXPECT_EQ(area.bottom(), delegate->window()->size().height());
            EXPECT_TRUE(shows(shot.copy(QRectF(area.topLeft(), QSizeF(320, 40)).toRect()), kBand));
        });
    }
    if (gallery::pageWanted("viewer-web-text")) {
        // A received note: plain text, one line longer than the screen.
        showPage("viewer-web-text", height, [&] {
            const auto note = homeFolder->root() / "notes.txt";
            std::ofstream(note) << "会议纪要 2026-12-11\n\n"
                                   "1. 周五前交季度报告。\n"
                                   "2. Call Lena about the photos from the trip.\n"
                                   "3. The shared folder: "
                                   "/home/mira/Documents/Projects/Kestrova/2026/Q4/meeting-notes/"
                                   "final-version-2.txt\n";
            auto viewer = open(note);
            EXPECT_TRUE(viewer->mLabel->text().isEmpty());
            auto* engine = viewer->mWebView->pageWidget();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    kit::settle();
                    return writes(engine->grab().toImage());
                },
                kWebBoundMs));
        });
    }
    if (gallery::pageWanted("viewer-web-failed")) {
        showPage("viewer-web-failed", height, [&] {
            auto viewer = open(homeFolder->root() / "gone.html");
            EXPECT_EQ(viewer->mLabel->text(), QString::fromUtf8("打开文件失败"));
            ASSERT_EQ(KSAlertView::showing().size(), 1u);
            EXPECT_EQ(KSAlertView::showing().front()->mMsg,
                      QString::fromUtf8("打开文件失败,是否用第三方程序打开?"));
        });
    }
}

INSTANTIATE_TEST_SUITE_P(WebGallery, WebViewerGallery, ::testing::Values(568, 480),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Height" + std::to_string(info.param);
                         });

}  // namespace
