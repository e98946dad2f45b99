// The application object: Qt's application with the framework's standard
// error report. Every exception that no handler caught ends here, shown in a
// message box; none ever unwinds through Qt's event loop.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

#include "SysUtils.h"

namespace lv {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    std::string Title = "";
    // Shows the standard error report for E (nothing for EAbort).
    void HandleException(const std::exception& E);
    // Lets waiting events through once (installed as the core's hook).
    static void ProcessMessages();
    // Runs the message loop until the main window closes.
    int Run();

    // Catches what an event handler let escape.
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The one application object, or nullptr before it is made.
TApplication* Application();

// Runs FN and turns any exception into the standard error report. Every
// handler that Qt calls back (slots, timer ticks, overridden events) runs
// through this, so that an exception never crosses Qt's frames.
void Guarded(const std::function<void()>& Fn);

// Asks for Qt's X11 platform unless the caller chose one (tests use
// "offscreen"). Call before the application object is made.
void PreferX11Platform();

}  // namespace lv
