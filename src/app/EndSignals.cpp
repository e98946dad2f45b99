#include "EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "Forms.h"

namespace lv {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: the handler writes, the event loop reads.
int gPipe[2] = {-1, -1};
int gWatchers = 0;

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    const char c = 1;
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &c, 1);
    errno = saved;
}

void SetHandlers(bool Watch) {
    struct sigaction sa {};
    sa.sa_handler = Watch ? OnEndSignal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls go on: the settings write must not fail
    // half-way because a second signal came.
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

}  // namespace

void WatchEndOfSession(QObject* Context, std::function<void()> OnSignal, std::function<void()> OnSave) {
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, Context);
    QObject::connect(notifier, &QSocketNotifier::activated, Context, [OnSignal = std::move(OnSignal)] {
        char buf[64];
        while (read(gPipe[0], buf, sizeof buf) > 0) {
        }
        if (OnSignal) Guarded(OnSignal);
    });
#ifndef QT_NO_SESSIONMANAGER
    if (qGuiApp && OnSave)
        QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, Context,
                         [OnSave = std::move(OnSave)](QSessionManager&) { Guarded(OnSave); });
#endif
    if (gWatchers++ == 0) SetHandlers(true);
    QObject::connect(notifier, &QObject::destroyed, [] {
        if (--gWatchers == 0) SetHandlers(false);
    });
}

}  // namespace lv
