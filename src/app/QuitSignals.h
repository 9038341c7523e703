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
//
// The handlers go in place before the start makes anything that the
// ending undoes, and before there is a main loop: a signal that comes
// while the application starts is kept, and acted on once the loop turns.
class QuitSignals {
public:
    // Handles the signals from now on, in every thread, keeping them until
    // watch() is called.
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // `onSignal` runs on the main loop of the application object (made by
    // now) once it turns, for a signal kept from before too.
    void watch(std::function<void()> onSignal);

private:
    int mRead = -1;  // the pipe's read end
    std::function<void()> mOnSignal;
    std::unique_ptr<QSocketNotifier> mNotifier;
};
