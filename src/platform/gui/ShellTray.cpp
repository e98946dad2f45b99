#include "ShellTray.h"

#include <QCoreApplication>
#include <QObject>
#include <cstring>

namespace lv {

namespace {

TNotifyArea* gArea = nullptr;

// The tip as the record holds it: bytes up to the first zero, or all 64
// when a writer left none.
QString TipOf(const NOTIFYICONDATAA& Data) {
    const void* end = std::memchr(Data.szTip, 0, sizeof Data.szTip);
    const auto n = end ? static_cast<const char*>(end) - Data.szTip : static_cast<std::ptrdiff_t>(sizeof Data.szTip);
    return QString::fromUtf8(Data.szTip, static_cast<qsizetype>(n));
}

}  // namespace

bool Shell_NotifyIconA(uint32_t Message, const NOTIFYICONDATAA* Data) {
    if (!Data) return false;
    return NotifyArea().NotifyIcon(Message, *Data);
}

TNotifyArea& NotifyArea() {
    if (gArea) return *gArea;
    static TQtNotifyArea real;
    return real;
}

void SetNotifyArea(TNotifyArea* Area) { gArea = Area; }

TQtNotifyArea::TQtNotifyArea(std::function<bool()> HostRuns) : FHostRuns(std::move(HostRuns)) {
    if (!FHostRuns) FHostRuns = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

TQtNotifyArea::~TQtNotifyArea() {
    // Tray icons cannot outlive the application object; at process exit
    // (the application already gone) the host drops them with our connection.
    if (!QCoreApplication::instance())
        for (auto& [key, e] : FIcons) (void)e.Icon.release();
}

QSystemTrayIcon* TQtNotifyArea::TrayIcon(HWND Wnd, uint32_t Id) const {
    auto it = FIcons.find({Wnd, Id});
    return it == FIcons.end() ? nullptr : it->second.Icon.get();
}

void TQtNotifyArea::Apply(TEntry& E, const NOTIFYICONDATAA& Data) {
    if (Data.uFlags & NIF_ICON) E.Icon->setIcon(IconOfHandle(Data.hIcon));
    if (Data.uFlags & NIF_TIP) E.Icon->setToolTip(TipOf(Data));
    if (Data.uFlags & NIF_MESSAGE) {
        E.Flags |= NIF_MESSAGE;
        E.CallbackMessage = Data.uCallbackMessage;
    }
}

bool TQtNotifyArea::NotifyIcon(uint32_t Message, const NOTIFYICONDATAA& Data) {
    const TKey key{Data.hWnd, Data.uID};
    auto it = FIcons.find(key);
    switch (Message) {
        case NIM_ADD: {
            if (it != FIcons.end() || !IsWindow(Data.hWnd)) return false;
            // Without a tray host the add fails, as the shell's does, but the
            // icon is kept and shown all the same: Qt embeds it as soon as a
            // host appears (a panel started after the program, at login) and
            // again after a host restarts, so the window can always be found.
            const bool hostRuns = FHostRuns();
            TEntry e;
            e.Icon = std::make_unique<QSystemTrayIcon>();
            QSystemTrayIcon* icon = e.Icon.get();
            // The context request comes through activated() like every other
            // click, so the window's own handler decides what a right click
            // does (no context menu is set here).
            QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                             [this, key](QSystemTrayIcon::ActivationReason r) { Activated(key, r); });
            // A window that goes away takes its icons with it.
            if (QObject* w = WindowObject(Data.hWnd))
                QObject::connect(w, &QObject::destroyed, icon, [this, wnd = Data.hWnd] { WindowGone(wnd); });
            Apply(e, Data);
            auto& placed = FIcons.emplace(key, std::move(e)).first->second;
            placed.Icon->show();
            return hostRuns;
        }
        case NIM_MODIFY:
            if (it == FIcons.end()) return false;
            Apply(it->second, Data);
            return true;
        case NIM_DELETE:
            if (it == FIcons.end()) return false;
            it->second.Icon->hide();
            FIcons.erase(it);
            return true;
        default:
            return false;
    }
}

void TQtNotifyArea::Activated(TKey Key, QSystemTrayIcon::ActivationReason Reason) {
    auto it = FIcons.find(Key);
    if (it == FIcons.end() || !(it->second.Flags & NIF_MESSAGE)) return;
    const HWND wnd = Key.first;
    const uint32_t id = Key.second;
    const uint32_t msg = it->second.CallbackMessage;
    auto post = [&](uint32_t mouse) { PostMessageA(wnd, msg, id, static_cast<LPARAM>(mouse)); };
    switch (Reason) {
        case QSystemTrayIcon::Trigger:
            post(WM_LBUTTONDOWN);
            post(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::DoubleClick:
            post(WM_LBUTTONDBLCLK);
            post(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::MiddleClick:
            post(WM_MBUTTONDOWN);
            post(WM_MBUTTONUP);
            break;
        case QSystemTrayIcon::Context:
            post(WM_RBUTTONUP);
            break;
        default:
            break;
    }
}

void TQtNotifyArea::WindowGone(HWND Wnd) {
    for (auto it = FIcons.begin(); it != FIcons.end();) {
        if (it->first.first != Wnd) {
            ++it;
            continue;
        }
        // We are inside a signal that this icon receives: hide it now and
        // let the event loop free it.
        it->second.Icon->hide();
        it->second.Icon.release()->deleteLater();
        it = FIcons.erase(it);
    }
}

}  // namespace lv
