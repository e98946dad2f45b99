// The ends of a run that come from outside: SIGTERM (what a logout or a
// shutdown sends), SIGINT and SIGHUP, and the session manager's request to
// save before the session ends.
#pragma once

#include <functional>

class QObject;

namespace lv {

// Calls ON_SIGNAL on the user-interface thread, from the event loop, each
// time one of the three signals arrives, and ON_SAVE when the session
// manager asks the program to save its state. The signal handler itself
// only writes a byte into a pipe, so a signal that comes while the handler's
// work runs (a second SIGTERM during the settings write) waits in the pipe.
// The watch lasts as long as CONTEXT; when the last one goes, the signals
// take their default actions again.
void WatchEndOfSession(QObject* Context, std::function<void()> OnSignal, std::function<void()> OnSave);

}  // namespace lv
