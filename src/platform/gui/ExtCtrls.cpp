#include "ExtCtrls.h"

#include "Forms.h"

namespace lv {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    FTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (OnTimer) Guarded([this] { OnTimer(this); });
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
