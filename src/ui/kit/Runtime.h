#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/MainTimer.h"
#include "platform/RunLoop.h"

class QSocketNotifier;
class QTimer;

namespace kit {

// Joins Qt's event loop and the platform's main run loop into one main
// thread, and drives every Qt animation from the platform clock. Made once,
// after the QApplication, by the program or a test.
class Runtime : public QObject {
public:
    Runtime();
    ~Runtime() override;

    static Runtime* instance();

    // Serves the platform loop's posts, timers and watches now.
    void serveRunLoop();
    // Steps animations to the clock's present.
    void tick();

private:
    void rearm();

    std::shared_ptr<platform::RunLoop> mLoop;
    std::unique_ptr<QSocketNotifier> mWake;
    QTimer* mDue = nullptr;
    QTimer* mWatches = nullptr;
    class ClockDriver* mDriver = nullptr;
};

// Runs Qt events and the main run loop until nothing is ready. Under a
// manual clock time does not move.
void settle();
// Under a manual clock: advances it by the duration in small steps, serving
// timers and animations at each; under the real clock: runs the loop that
// long.
void advance(std::chrono::milliseconds duration);

// A timer on the main loop, on the platform clock; stops when destroyed.
using Timer = platform::MainTimer;

// Runs the function once after the delay on the main loop; the owner lets
// cancelDelayed() withdraw it.
void performAfter(std::chrono::milliseconds delay, std::function<void()> fn,
                  const void* owner = nullptr);
void cancelDelayed(const void* owner);

}  // namespace kit
