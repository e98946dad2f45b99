// The notification-area icon: one icon with a tip per component. Left and
// middle clicks on it become ordinary mouse events, a right-button release
// pops up a menu at the cursor.
//
// Several components may live in one process: each gets an id of its own
// (1, 2, 3 ... in construction order, never reused), and one hidden window,
// the callback window, receives the shell's messages for all of them and
// finds the addressed component by its id.
#pragma once

#include <QMetaObject>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"
#include "Controls.h"
#include "ShellTray.h"
#include "WinUser.h"

class QMenu;

namespace lv {

// The message the shell sends to the callback window: WParam the icon's id,
// LParam the mouse message.
inline constexpr uint32_t WM_TASKTRAY = WM_USER + 101;  // 1125

// SetIcon's modes.
inline constexpr uint8_t TrayAdd = 0;
inline constexpr uint8_t TrayModify = 1;
inline constexpr uint8_t TrayDelete = 2;

class TTaskTrayMini;

// The callback window: a zero-size, hidden child of the form that owns the
// first tray component.
class TMyCallback : public QWidget, public TComponent {
public:
    // AOWNER is a form: it owns the window and is its parent.
    explicit TMyCallback(TComponent* AOwner);
    ~TMyCallback() override;
    const char* ClassName() const override { return "TMyCallback"; }

    // The window's handle, made on first use.
    HWND Handle();
    // The component the latest callback was addressed to (not owned).
    TTaskTrayMini* CurrentTray = nullptr;

    // The shell's callback for one of the icons.
    void WMTaskTray(TMessage& Msg);

private:
    void WndProc(TMessage& Msg);
    HWND FHandle = 0;
};

class TTaskTrayMini : public TComponent {
public:
    // AOWNER must be a form (a QWidget): the first component makes the
    // callback window its child.
    explicit TTaskTrayMini(TComponent* AOwner);
    ~TTaskTrayMini() override;
    const char* ClassName() const override { return "TTaskTrayMini"; }

    TMouseEvent OnMouseUp;     // left button released over the icon
    TMouseEvent OnMouseDown;   // left button pressed
    TMouseEvent OnMMouseUp;    // middle button released
    TMouseEvent OnMMouseDown;  // middle button pressed

    int32_t TrayId() const { return FTrayId; }

    // The menu of a right-button release; not owned, may be null. A menu
    // that is destroyed is forgotten.
    QMenu* PopupMenuR() const { return FPopupMenuR; }
    void SetPopupMenuR(QMenu* Value);

    bool EnableMouseUp() const { return FEnableMouseUp; }
    bool EnableMouseDown() const { return FEnableMouseDown; }
    bool EnableMMouseUp() const { return FEnableMMouseUp; }
    bool EnableMMouseDown() const { return FEnableMMouseDown; }
    void SetEnableMouseUp(bool Value) { FEnableMouseUp = Value; }
    void SetEnableMouseDown(bool Value) { FEnableMouseDown = Value; }
    void SetEnableMMouseUp(bool Value) { FEnableMMouseUp = Value; }
    void SetEnableMMouseDown(bool Value) { FEnableMMouseDown = Value; }

    // Refills the icon record and, by MODE, adds (0), changes (1) or
    // removes (2) the icon; any other mode sends nothing. The shell's answer
    // is not looked at: where no tray host runs, the icon is simply absent.
    void SetIcon(uint8_t Mode, const TIcon& Icon, const std::string& Tip);
    // The record as SetIcon filled it last.
    const NOTIFYICONDATAA& IconData() const { return *FIconData; }

private:
    int32_t FTrayId = 0;
    QMenu* FPopupMenuR = nullptr;
    QMetaObject::Connection FMenuGone;
    std::unique_ptr<NOTIFYICONDATAA> FIconData;
    bool FEnableMouseUp = true;
    bool FEnableMouseDown = true;
    bool FEnableMMouseUp = true;
    bool FEnableMMouseDown = true;
};

// The process's ids: the decimal text of each id ever given, in order, with
// its component (null once that component is destroyed).
const TStringList& TrayRegistry();
// The callback window, or nullptr before the first component (and after its
// owner is destroyed).
TMyCallback* TrayCallbackWindow();

// The tip as the icon record holds it: at most 63 bytes, cut before a
// character that would not fit whole.
std::string CutTrayTip(const std::string& Tip);

}  // namespace lv
