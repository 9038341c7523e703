#include "ui/kit/Runtime.h"

#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace kit {

namespace {

Runtime* gRuntime = nullptr;

}  // namespace

// Qt asks the driver for the time and is told to advance by it: both come
// from the platform clock, so tests on the manual clock step exactly.
class ClockDriver : public QAnimationDriver {
public:
    explicit ClockDriver(QObject* parent) : QAnimationDriver(parent) {
        mBase = platform::now();
        mFrames.setInterval(16);
        QObject::connect(&mFrames, &QTimer::timeout, [this] {
            if (!platform::Clock::current()->isManual()) {
                advance();
            }
        });
    }
    qint64 elapsed() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - mBase)
            .count();
    }

protected:
    // Qt reads elapsed() as the time since the driver started.
    void start() override {
        mBase = platform::now();
        QAnimationDriver::start();
        mFrames.start();
    }
    void stop() override {
        mFrames.stop();
        QAnimationDriver::stop();
    }

private:
    platform::Clock::time_point mBase;
    QTimer mFrames;
};

Runtime::Runtime() {
    gRuntime = this;
    mLoop = platform::RunLoop::mainShared();
    mWake = std::make_unique<QSocketNotifier>(mLoop->wakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(mWake.get(), &QSocketNotifier::activated, this, [this] { serveRunLoop(); });
    mDue = new QTimer(this);
    mDue->setSingleShot(true);
    QObject::connect(mDue, &QTimer::timeout, this, [this] { serveRunLoop(); });
    // Watched descriptors of the main loop (signals, pipes) are looked at
    // on a short period; the loop's poll does the looking.
    mWatches = new QTimer(this);
    mWatches->setInterval(20);
    QObject::connect(mWatches, &QTimer::timeout, this, [this] { serveRunLoop(); });
    mDriver = new ClockDriver(this);
    mDriver->install();
    QTimer::singleShot(0, this, [this] { serveRunLoop(); });
}

Runtime::~Runtime() {
    if (mDriver) {
        mDriver->uninstall();
    }
    gRuntime = nullptr;
}

Runtime* Runtime::instance() {
    return gRuntime;
}

void Runtime::serveRunLoop() {
    // runOnce drains the wake descriptor, the watches and what is due.
    for (int i = 0; i < 64 && mLoop->runOnce(std::chrono::milliseconds(0)); ++i) {
    }
    rearm();
}

void Runtime::rearm() {
    auto due = mLoop->nextDue();
    if (due && !platform::Clock::current()->isManual()) {
        // Posts still waiting (the loop says "at once" with the earliest
        // time there is, which no subtraction may take).
        auto left = *due == platform::Clock::time_point::min()
                        ? std::chrono::milliseconds(0)
                        : std::chrono::ceil<std::chrono::milliseconds>(*due - platform::now());
        mDue->start(static_cast<int>(std::clamp<long long>(left.count(), 0, 86'400'000)));
    } else {
        mDue->stop();
    }
    if (mLoop->hasWatches()) {
        if (!mWatches->isActive()) {
            mWatches->start();
        }
    } else {
        mWatches->stop();
    }
}

void Runtime::tick() {
    if (mDriver->isRunning()) {
        mDriver->advance();
    }
}

void settle() {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Outside a running loop Qt leaves deferred deletions for later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (gRuntime) {
            gRuntime->serveRunLoop();
            gRuntime->tick();
        }
    }
}

void advance(std::chrono::milliseconds duration) {
    auto clock = platform::Clock::current();
    auto* manual = dynamic_cast<platform::ManualClock*>(clock.get());
    if (!manual) {
        auto end = platform::now() + duration;
        while (platform::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle();
        }
        return;
    }
    settle();
    constexpr std::chrono::milliseconds kStep(4);
    for (auto left = duration; left > std::chrono::milliseconds(0); left -= kStep) {
        manual->advance(std::min(left, kStep));
        settle();
    }
}

void performAfter(std::chrono::milliseconds delay, std::function<void()> fn, const void* owner) {
    platform::RunLoop::main().postDelayed(delay, std::move(fn), owner);
}

void cancelDelayed(const void* owner) {
    platform::RunLoop::main().cancelOwner(owner);
}

}  // namespace kit
