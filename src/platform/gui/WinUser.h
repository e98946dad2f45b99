// Window and icon handles, window messages, the cursor and the foreground
// window: the few calls of the window system that components written for it
// make, over Qt.
//
// Handles are 32-bit numbers (never 0) handed out by this unit, so records
// that carry them keep their 32-bit layout. A window handle names a receiver
// of messages (any QObject with a message procedure); an icon handle names a
// QIcon held by a TIcon.
#pragma once

#include <QIcon>
#include <QPoint>
#include <cstdint>
#include <functional>

class QObject;
class QWidget;

namespace lv {

using HWND = uint32_t;
using HICON = uint32_t;
using WPARAM = uint32_t;
using LPARAM = int32_t;

struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    intptr_t Result = 0;
};

// Mouse messages as the window system numbers them.
inline constexpr uint32_t WM_USER = 0x400;
inline constexpr uint32_t WM_MOUSEMOVE = 0x200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x201;
inline constexpr uint32_t WM_LBUTTONUP = 0x202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x204;
inline constexpr uint32_t WM_RBUTTONUP = 0x205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x206;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x207;
inline constexpr uint32_t WM_MBUTTONUP = 0x208;

using TWndMethod = std::function<void(TMessage& Message)>;

// Gives WINDOW a handle whose messages go to PROC. The handle lives until
// DeallocateHWnd, or until WINDOW is destroyed, whichever comes first.
HWND AllocateHWnd(QObject* Window, TWndMethod Proc);
void DeallocateHWnd(HWND Wnd);
bool IsWindow(HWND Wnd);
// The object behind a handle, or nullptr for a handle that is gone.
QObject* WindowObject(HWND Wnd);

// Calls the window's procedure now; 0 for a handle that is gone.
intptr_t SendMessageA(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Queues the message behind the events already waiting; it is dropped if
// the window is gone by then. False for a handle that is gone now.
bool PostMessageA(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);

// The cursor position in screen coordinates.
QPoint GetCursorPos();

// Brings TOP (a window on screen) to the front and gives it the focus. A
// test may watch the calls through the hook (nullptr: the real call again).
void SetForegroundWindow(QWidget* Top);
using TForegroundHook = std::function<void(QWidget* Top)>;
void SetForegroundHook(TForegroundHook Hook);

// The framework's icon: a picture with a handle that icon-taking calls use.
class TIcon {
public:
    TIcon() = default;
    explicit TIcon(QIcon Icon) : FIcon(std::move(Icon)) {}
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    const QIcon& Icon() const { return FIcon; }
    void SetIcon(QIcon Icon) { FIcon = std::move(Icon); }
    // Made on first use; the icon behind it is looked up when used, so a
    // new picture shows through the same handle.
    HICON Handle() const;

private:
    QIcon FIcon;
    mutable HICON FHandle = 0;
};

// The picture behind an icon handle (a null icon for 0 or a freed handle).
QIcon IconOfHandle(HICON Icon);

}  // namespace lv
