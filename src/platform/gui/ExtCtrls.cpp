#include "ExtCtrls.h"

#include "Forms.h"

namespace lv {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    FTimer.setTimerType(Qt::CoarseTimer);
    // A tick is posted, not run inside the timer's own activation: Qt never
    // activates a timer again while its handler runs, but a tick handler that
    // opens a modal dialog must see further ticks in the dialog's loop. At
    // most one tick waits at a time, as with the system's timer messages.
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] {
        if (FTickPosted) return;
        FTickPosted = true;
        QMetaObject::invokeMethod(
            &FTimer,
            [this] {
                FTickPosted = false;
                if (FEnabled && FInterval != 0 && OnTimer) Guarded([this] { OnTimer(this); });
            },
            Qt::QueuedConnection);
    });
    // Like the framework's timer, a new one is enabled with a one-second
    // period; the count starts once the event loop runs.
    Update();
}

void TTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    Update();
}

void TTimer::SetInterval(uint32_t Milliseconds) {
    if (Milliseconds == FInterval) return;
    FInterval = Milliseconds;
    Update();
}

void TTimer::Update() {
    FTimer.stop();
    if (FEnabled && FInterval != 0) FTimer.start(static_cast<int>(std::min<uint32_t>(FInterval, INT32_MAX)));
}

}  // namespace lv
