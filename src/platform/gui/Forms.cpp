/*
 * Connects the framework's error report to Qt. The application object records itself as the single
 * global instance and installs the core's message-pump hook. Any exception that escapes an event
 * dispatch (notify) or a callback run through Guarded goes to HandleException, which shows it in a
 * message box. Guarded reports only while an application object exists; without one, the exception
 * is dropped silently.
 */
#include "Forms.h"

#include <QWidget>
#include <cstdlib>

#include "Dialogs.h"
#include "Messages.h"

namespace lv {

namespace {
TApplication* gApplication = nullptr;

void ProcessMessagesHook(void*) { TApplication::ProcessMessages(); }
}  // namespace

TApplication* Application() { return gApplication; }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    gApplication = this;
    SetProcessMessagesHook(&ProcessMessagesHook, nullptr);
}

TApplication::~TApplication() {
    SetProcessMessagesHook(nullptr, nullptr);
    // The global is cleared only if it still points here, so destroying an older instance leaves a
    // newer one registered.
    if (gApplication == this) gApplication = nullptr;
}

void TApplication::HandleException(const std::exception& E) {
    // Aborts end quietly: no message box.
    if (dynamic_cast<const EAbort*>(&E)) return;
    std::string text = E.what();
    // The framework's report ends a message with a full stop unless its last
    // character sorts at or below one.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    Dialogs().MessageBox(activeWindow(), text, Title, MB_OK | MB_ICONSTOP);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

int TApplication::Run() { return exec(); }

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        // A thrown value that is not a std::exception is reported with a generic message.
        HandleException(Exception("不明な例外が発生しました"));
    }
    // After an exception, false tells Qt the event was not handled.
    return false;
}

void Guarded(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const std::exception& e) {
        if (gApplication) gApplication->HandleException(e);
    } catch (...) {
        if (gApplication) gApplication->HandleException(Exception("不明な例外が発生しました"));
    }
}

void PreferX11Platform() {
    // The overwrite flag of 0 together with the getenv check keeps any value the caller set, even
    // an empty one.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 0);
}

}  // namespace lv
