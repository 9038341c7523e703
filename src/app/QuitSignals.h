#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the application the way closing its window
// does: the handler only wakes the main loop, where `onSignal` runs, and
// the application goes through its usual ending (discovery's goodbye, the
// writes of unfinished files, the hand-over socket taken away) and exits
// with 0. A second signal while it ends ends it at once, as the signal
// would have without the handler. SIGHUP ignored at the start (nohup)
// stays ignored, as the device program leaves it.
class QuitSignals {
public:
    // Handles the signals from now on, in every thread; `onSignal` runs on
    // the main loop once it turns (a signal before that is kept).
    explicit QuitSignals(std::function<void()> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void()> mOnSignal;
    std::unique_ptr<QSocketNotifier> mNotifier;
};
