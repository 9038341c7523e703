#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"

namespace uitest {

// The one application of a test binary, on the offscreen platform, with
// the kit's runtime serving the main run loop.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        new kit::Runtime();
        return a;
    }();
    return *app;
}

// Real input events on the window's graphics view, in window points.
inline QPoint at(kit::Window& window, QPointF point) {
    return window.graphicsView()->mapFromScene(point);
}
inline void press(kit::Window& w, QPointF p) {
    QTest::mousePress(w.graphicsView()->viewport(), Qt::LeftButton, {}, at(w, p));
}
inline void release(kit::Window& w, QPointF p) {
    QTest::mouseRelease(w.graphicsView()->viewport(), Qt::LeftButton, {}, at(w, p));
}
inline void move(kit::Window& w, QPointF p) {
    QMouseEvent event(QEvent::MouseMove, at(w, p),
                      w.graphicsView()->viewport()->mapToGlobal(at(w, p)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.graphicsView()->viewport(), &event);
}
inline void tap(kit::Window& w, QPointF p) {
    press(w, p);
    release(w, p);
    kit::settle();
}
// A drag in steps, each step a few milliseconds apart on the clock.
inline void drag(kit::Window& w, QPointF from, QPointF to, int steps = 8) {
    press(w, from);
    for (int i = 1; i <= steps; ++i) {
        kit::advance(std::chrono::milliseconds(8));
        move(w, from + (to - from) * (double(i) / steps));
    }
    release(w, to);
    kit::settle();
}

// Serves the main loop until the condition holds (workers answer there),
// looking every few milliseconds, for at most the limit of real time.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        kit::settle();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kit::settle();
    return done();
}

// The lines of a text editor that show in its viewport but are cut by the
// viewport's foot (a point of rounding allowed).
inline int cutLines(QPlainTextEdit& editor) {
    const int foot = editor.viewport()->height();
    int cut = 0;
    int lastTop = -1;
    QTextCursor cursor(editor.document());
    do {
        const QRect line = editor.cursorRect(cursor);
        if (line.top() != lastTop && line.top() < foot - 1 &&
            line.top() + line.height() > foot + 1) {
            ++cut;
        }
        lastTop = line.top();
    } while (cursor.movePosition(QTextCursor::NextCharacter));
    return cut;
}

// A window on the manual clock.
class KitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        window = std::make_unique<kit::Window>(320, 568);
    }
    void TearDown() override {
        window.reset();
        kit::settle();
        platform::Clock::installReal();
    }
    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
};

}  // namespace uitest
