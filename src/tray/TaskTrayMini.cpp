#include "TaskTrayMini.h"

#include <QMenu>
#include <cstring>

#include "CodePage.h"
#include "Messages.h"

namespace lv {

namespace {

TMyCallback* gCallback = nullptr;

TStringList& Registry() {
    static TStringList r;
    return r;
}

QWidget* FormOf(TComponent* Owner) { return dynamic_cast<QWidget*>(Owner); }

// The callback window, made again for OWNER if the first one went with its
// form.
TMyCallback& CallbackFor(TComponent* Owner) {
    if (!gCallback) gCallback = new TMyCallback(Owner);  // owned by OWNER
    return *gCallback;
}

}  // namespace

const TStringList& TrayRegistry() { return Registry(); }

TMyCallback* TrayCallbackWindow() { return gCallback; }

std::string CutTrayTip(const std::string& Tip) {
    constexpr size_t kMax = 63;  // 64 bytes with the closing zero
    const size_t len = std::min(Tip.size(), std::strlen(Tip.c_str()));
    if (len <= kMax) return Tip.substr(0, len);
    // Half a character would show as garbage in the tip.
    size_t p = 0;
    while (p < len) {
        const size_t n = CharLength(Tip, p);
        if (p + n > kMax) break;
        p += n;
    }
    return Tip.substr(0, p);
}

// ---------------------------------------------------------------------------
// TMyCallback

TMyCallback::TMyCallback(TComponent* AOwner) : QWidget(FormOf(AOwner)), TComponent(AOwner) {
    if (!parentWidget())
        throw EInvalidOperation("コントロール 'TMyCallback' に親ウィンドウがありません");
    setGeometry(0, 0, 0, 0);
    hide();
}

TMyCallback::~TMyCallback() {
    if (gCallback == this) gCallback = nullptr;
    if (FHandle) DeallocateHWnd(FHandle);
}

HWND TMyCallback::Handle() {
    if (!FHandle) FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    return FHandle;
}

void TMyCallback::WndProc(TMessage& Msg) {
    if (Msg.Msg == WM_TASKTRAY) WMTaskTray(Msg);
}

void TMyCallback::WMTaskTray(TMessage& Msg) {
    // Looked up afresh for every message: a callback handled while an
    // earlier one lets events through never sees a stale component.
    const TStringList& reg = Registry();
    const int i = reg.IndexOf(IntToStr(static_cast<int32_t>(Msg.WParam)));
    if (i < 0) return;
    auto* tray = static_cast<TTaskTrayMini*>(reg.Objects(i));
    if (!tray) return;  // that component is gone
    CurrentTray = tray;
    const QPoint pos = GetCursorPos();
    QWidget* owner = FormOf(tray->Owner());
    QWidget* top = owner ? owner->window() : nullptr;

    auto fire = [&](const TMouseEvent& Event, bool Enabled, TMouseButton Button, TShiftState Shift) {
        if (!Event || !Enabled) return;
        SetForegroundWindow(top);
        Event(tray, Button, Shift, pos.x(), pos.y());
        // Last step: nothing of this call is touched after it.
        ProcessMessages();
    };
    switch (Msg.LParam) {
        case WM_LBUTTONDOWN:
            fire(tray->OnMouseDown, tray->EnableMouseDown(), TMouseButton::mbLeft, ssLeft);
            break;
        case WM_LBUTTONUP:
            fire(tray->OnMouseUp, tray->EnableMouseUp(), TMouseButton::mbLeft, ssLeft);
            break;
        case WM_RBUTTONUP:
            if (QMenu* menu = tray->PopupMenuR()) {
                SetForegroundWindow(top);
                menu->popup(pos);
                ProcessMessages();
            }
            break;
        case WM_MBUTTONDOWN:
            fire(tray->OnMMouseDown, tray->EnableMMouseDown(), TMouseButton::mbMiddle, ssMiddle);
            break;
        case WM_MBUTTONUP:
            fire(tray->OnMMouseUp, tray->EnableMMouseUp(), TMouseButton::mbMiddle, ssMiddle);
            break;
        default:
            break;  // moves, double-clicks, the right button's press
    }
}

// ---------------------------------------------------------------------------
// TTaskTrayMini

TTaskTrayMini::TTaskTrayMini(TComponent* AOwner) : TComponent(AOwner) {
    CallbackFor(AOwner);
    // The next id follows the highest ever given, which the last entry
    // holds: ids of destroyed components are never handed out again.
    TStringList& reg = Registry();
    FTrayId = reg.Count() == 0 ? 1 : StrToInt(reg.Strings(reg.Count() - 1)) + 1;
    reg.Add(IntToStr(FTrayId), this);
    FIconData = std::make_unique<NOTIFYICONDATAA>();
    std::memset(FIconData.get(), 0, sizeof(NOTIFYICONDATAA));
    FIconData->cbSize = sizeof(NOTIFYICONDATAA);
    FIconData->uCallbackMessage = WM_TASKTRAY;
    FIconData->uID = static_cast<uint32_t>(FTrayId);
}

TTaskTrayMini::~TTaskTrayMini() {
    QObject::disconnect(FMenuGone);
    // The entry stays, so the next id still follows this one; a callback
    // for this id finds no component and is ignored.
    TStringList& reg = Registry();
    const int i = reg.IndexOf(IntToStr(FTrayId));
    if (i >= 0) reg.SetObjects(i, nullptr);
    if (gCallback && gCallback->CurrentTray == this) gCallback->CurrentTray = nullptr;
}

void TTaskTrayMini::SetPopupMenuR(QMenu* Value) {
    if (Value == FPopupMenuR) return;
    QObject::disconnect(FMenuGone);
    FMenuGone = {};
    FPopupMenuR = Value;
    if (Value) FMenuGone = QObject::connect(Value, &QObject::destroyed, [this] { FPopupMenuR = nullptr; });
}

void TTaskTrayMini::SetIcon(uint8_t Mode, const TIcon& Icon, const std::string& Tip) {
    NOTIFYICONDATAA& d = *FIconData;
    d.cbSize = sizeof(NOTIFYICONDATAA);
    d.hWnd = CallbackFor(Owner()).Handle();
    d.uID = static_cast<uint32_t>(FTrayId);
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.hIcon = Icon.Handle();
    d.uCallbackMessage = WM_TASKTRAY;
    const std::string tip = CutTrayTip(Tip);
    std::memset(d.szTip, 0, sizeof d.szTip);
    std::memcpy(d.szTip, tip.data(), tip.size());
    switch (Mode) {
        case TrayAdd: Shell_NotifyIconA(NIM_ADD, &d); break;
        case TrayModify: Shell_NotifyIconA(NIM_MODIFY, &d); break;
        case TrayDelete: Shell_NotifyIconA(NIM_DELETE, &d); break;
        default: break;
    }
}

}  // namespace lv
