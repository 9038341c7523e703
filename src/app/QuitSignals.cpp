#include "app/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/Log.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end and the signals taken so far, all the handler may
// touch.
int gWake = -1;
std::atomic<int> gTaken{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onQuitSignal(int number) {
    if (gTaken.fetch_add(1) > 0) {
        // Already ending: this one ends it now.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    const int saved = errno;
    const char byte = static_cast<char>(number);
    (void)::write(gWake, &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::logf("QuitSignals: no pipe; a signal ends the application at once");
        return;
    }
    mRead = ends[0];
    gWake = ends[1];
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        // Started to outlive its terminal (nohup ignores SIGHUP): left so.
        struct sigaction before {};
        if (number == SIGHUP && ::sigaction(number, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(number, &action, nullptr);
    }
}

void QuitSignals::watch(std::function<void()> onSignal) {
    if (mRead < 0) {
        return;
    }
    mOnSignal = std::move(onSignal);
    // A byte already in the pipe makes it readable at the loop's first turn.
    mNotifier = std::make_unique<QSocketNotifier>(mRead, QSocketNotifier::Read);
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] {
        char byte = 0;
        while (::read(mRead, &byte, 1) == 1) {
        }
        platform::logf("signal %d: the application ends as when its window is closed", byte);
        mOnSignal();
    });
}

QuitSignals::~QuitSignals() {
    // The process is on its way out: a signal now ends it at once. The
    // pipe stays open, since a handler may be writing to it on another
    // thread this moment; the process's end closes it.
    mNotifier.reset();
    for (int number : kSignals) {
        struct sigaction now {};
        if (::sigaction(number, nullptr, &now) == 0 && now.sa_handler == onQuitSignal) {
            ::signal(number, SIG_DFL);
        }
    }
}
