// Event shapes of the framework's controls.
#pragma once

#include <QMouseEvent>
#include <cstdint>
#include <functional>

#include "Classes.h"

namespace lv {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftFlag : uint16_t {
    ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
using TShiftState = uint16_t;

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

// The framework's view of a Qt mouse event.
TMouseButton MouseButtonOf(const QMouseEvent& E);
TShiftState ShiftStateOf(const QMouseEvent& E);

}  // namespace lv
