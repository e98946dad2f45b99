// TTimer: a period in milliseconds and an enabled flag over a Qt timer.
//  - it ticks every period while enabled and the period is not 0;
//  - setting the period or the flag to the value it has changes nothing;
//  - a new period while enabled restarts the count from that moment.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

#include "Classes.h"

namespace lv {

class TTimer : public QObject, public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    const char* ClassName() const override { return "TTimer"; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Milliseconds);
    // Ticks run through the application's error report (Guarded).
    TNotifyEvent OnTimer;

    // Whether a count is running, and what is left of it (-1: none).
    bool Active() const { return FTimer.isActive(); }
    int RemainingMs() const { return FTimer.remainingTime(); }

private:
    void Update();
    QTimer FTimer;
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    bool FTickPosted = false;
};

}  // namespace lv
