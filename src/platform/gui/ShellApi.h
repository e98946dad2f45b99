// The shell: opening a file with its associated application. On this
// platform that is the desktop's opener, xdg-open, started with the path as
// its one argument (never through a shell command line).
#pragma once

#include <functional>
#include <string>

class QObject;

namespace lv {

// Starts the opener for PATH. ON_FAILURE runs (on the UI thread) when the
// opener cannot be started, or later when it ends with a non-zero status.
// The opener may keep running for as long as the application it starts, so
// the call never waits for it.
void ShellOpen(QObject* Owner, const std::string& Path, std::function<void()> OnFailure);

// The opener's program name ("xdg-open"); a test may put another on PATH.
inline constexpr const char* DesktopOpener = "xdg-open";

}  // namespace lv
