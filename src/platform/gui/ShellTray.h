// The shell's notification area: icons added, changed and removed with
// Shell_NotifyIconA, each keyed by its window and id, and the mouse on an
// icon reported to that window as the icon's callback message (WParam the
// id, LParam the mouse message).
//
// Here the notification area is Qt's system tray icon, which reaches both
// kinds of tray host Linux desktops run (D-Bus notifier items and embedded
// icons). Behind one seam: tests install a recorder and see exactly what a
// component sent, with no tray host.
#pragma once

#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "WinUser.h"

namespace lv {

// The notify-icon record in its first, 88-byte ANSI form.
struct NOTIFYICONDATAA {
    uint32_t cbSize;
    HWND hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    HICON hIcon;
    char szTip[64];
};
static_assert(sizeof(NOTIFYICONDATAA) == 88, "the record's size is part of its contract");

inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;

inline constexpr uint32_t NIF_MESSAGE = 1;
inline constexpr uint32_t NIF_ICON = 2;
inline constexpr uint32_t NIF_TIP = 4;

// Adds, changes or removes the icon of DATA (hWnd, uID). False when the
// shell refused: no tray host (the icon then appears when one starts), an id
// already added, or none to change.
bool Shell_NotifyIconA(uint32_t Message, const NOTIFYICONDATAA* Data);

class TNotifyArea {
public:
    virtual ~TNotifyArea() = default;
    virtual bool NotifyIcon(uint32_t Message, const NOTIFYICONDATAA& Data) = 0;
};

// The notification area in force (the real one unless a test installed
// another) and its replacement (nullptr: the real one again). Not owned.
TNotifyArea& NotifyArea();
void SetNotifyArea(TNotifyArea* Area);

// The real notification area: one QSystemTrayIcon per added icon. Clicks
// become the icon's callback message, posted to its window: a left click a
// press and a release, a double click a double-click and a release, a middle
// click a press and a release, a context request (right button) a release.
class TQtNotifyArea : public TNotifyArea {
public:
    // HOST_RUNS says whether a tray host takes icons now (by default Qt's
    // answer); where none runs, adding fails but the icon waits for a host.
    explicit TQtNotifyArea(std::function<bool()> HostRuns = {});
    ~TQtNotifyArea() override;
    bool NotifyIcon(uint32_t Message, const NOTIFYICONDATAA& Data) override;

    // The tray icon shown for (WND, ID), or nullptr.
    QSystemTrayIcon* TrayIcon(HWND Wnd, uint32_t Id) const;
    int Count() const { return static_cast<int>(FIcons.size()); }

private:
    struct TEntry {
        std::unique_ptr<QSystemTrayIcon> Icon;
        uint32_t Flags = 0;
        uint32_t CallbackMessage = 0;
    };
    using TKey = std::pair<HWND, uint32_t>;
    void Apply(TEntry& E, const NOTIFYICONDATAA& Data);
    void Activated(TKey Key, QSystemTrayIcon::ActivationReason Reason);
    void WindowGone(HWND Wnd);

    std::function<bool()> FHostRuns;
    std::map<TKey, TEntry> FIcons;
};

}  // namespace lv
