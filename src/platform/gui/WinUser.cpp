/*
 * Hands out 32-bit handles from two registries: one maps window handles to a message receiver and
 * its procedure, the other maps icon handles to the TIcon that holds the picture. AllocateHWnd
 * registers a window and ties its handle to the object's lifetime. SendMessageA runs the procedure
 * at once, while PostMessageA queues the same call on the object's event loop. A TIcon takes its
 * handle on first use and gives it back in its destructor.
 */
#include "WinUser.h"

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <unordered_map>

#include "Forms.h"

namespace lv {

namespace {

// Object is a QPointer, so it reads null once the object is destroyed; Gone is kept so
// DeallocateHWnd can cut the destroyed-signal link.
struct TWindowEntry {
    QPointer<QObject> Object;
    TWndMethod Proc;
    QMetaObject::Connection Gone;
};

// A function-local static is built on first use, whatever the order in which static objects start
// up.
std::unordered_map<HWND, TWindowEntry>& Windows() {
    static std::unordered_map<HWND, TWindowEntry> w;
    return w;
}

std::unordered_map<HICON, const TIcon*>& Icons() {
    static std::unordered_map<HICON, const TIcon*> i;
    return i;
}

// Handles count up from 1 and skip 0 and those in use when they wrap.
template <typename Map>
uint32_t NextHandle(uint32_t& Last, const Map& InUse) {
    // Example: with Last at 0xFFFFFFFF the increment wraps to 0, which is skipped, so the next
    // handle is 1 unless 1 is still in use.
    do {
        ++Last;
    } while (Last == 0 || InUse.count(Last) != 0);
    return Last;
}

uint32_t gLastWindow = 0;
uint32_t gLastIcon = 0;
TForegroundHook gForegroundHook;

}  // namespace

HWND AllocateHWnd(QObject* Window, TWndMethod Proc) {
    const HWND h = NextHandle(gLastWindow, Windows());
    TWindowEntry e;
    e.Object = Window;
    e.Proc = std::move(Proc);
    // With no object there is no link, so the handle lives until DeallocateHWnd.
    if (Window) e.Gone = QObject::connect(Window, &QObject::destroyed, [h] { Windows().erase(h); });
    Windows().emplace(h, std::move(e));
    return h;
}

void DeallocateHWnd(HWND Wnd) {
    auto it = Windows().find(Wnd);
    if (it == Windows().end()) return;
    // Disconnected first, so the object's later destruction cannot erase a reused handle with the
    // same number.
    QObject::disconnect(it->second.Gone);
    Windows().erase(it);
}

bool IsWindow(HWND Wnd) { return Windows().count(Wnd) != 0; }

QObject* WindowObject(HWND Wnd) {
    auto it = Windows().find(Wnd);
    return it == Windows().end() ? nullptr : it->second.Object.data();
}

intptr_t SendMessageA(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    auto it = Windows().find(Wnd);
    if (it == Windows().end() || !it->second.Proc) return 0;
    // The procedure may free the window (and with it this entry).
    const TWndMethod proc = it->second.Proc;
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    proc(m);
    // Stays 0 unless the procedure sets it, since TMessage starts at 0.
    return m.Result;
}

bool PostMessageA(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    auto it = Windows().find(Wnd);
    if (it == Windows().end() || !it->second.Object) return false;
    // Queued on the window object itself: a window destroyed meanwhile takes
    // its waiting messages with it. What the procedure raises goes to the
    // error report, as for any event.
    QMetaObject::invokeMethod(
        it->second.Object.data(), [=] { Guarded([=] { SendMessageA(Wnd, Msg, WParam, LParam); }); },
        Qt::QueuedConnection);
    return true;
}

QPoint GetCursorPos() { return QCursor::pos(); }

void SetForegroundWindow(QWidget* Top) {
    // An installed hook replaces the real call entirely.
    if (gForegroundHook) {
        gForegroundHook(Top);
        return;
    }
    if (!Top || !Top->isVisible()) return;
    Top->raise();
    Top->activateWindow();
}

void SetForegroundHook(TForegroundHook Hook) { gForegroundHook = std::move(Hook); }

TIcon::~TIcon() {
    if (FHandle) Icons().erase(FHandle);
}

HICON TIcon::Handle() const {
    if (!FHandle) {
        FHandle = NextHandle(gLastIcon, Icons());
        Icons().emplace(FHandle, this);
    }
    return FHandle;
}

QIcon IconOfHandle(HICON Icon) {
    auto it = Icons().find(Icon);
    // The picture is read from the TIcon at each call, so SetIcon shows through the same handle.
    return it == Icons().end() ? QIcon() : it->second->Icon();
}

}  // namespace lv
