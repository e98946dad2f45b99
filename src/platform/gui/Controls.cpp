/*
 * Turns a Qt mouse event into the framework's button value and shift-state flag set, for handlers
 * of the TMouseEvent shape.
 */
#include "Controls.h"

namespace lv {

// Only right and middle are told apart; any other button, and no button at all, counts as left.
TMouseButton MouseButtonOf(const QMouseEvent& E) {
    switch (E.button()) {
        case Qt::RightButton: return TMouseButton::mbRight;
        case Qt::MiddleButton: return TMouseButton::mbMiddle;
        default: return TMouseButton::mbLeft;
    }
}

// Keyboard modifiers, the buttons held during the event and a double-click mark are combined into
// one bit set.
TShiftState ShiftStateOf(const QMouseEvent& E) {
    TShiftState s = 0;
    const auto m = E.modifiers();
    if (m & Qt::ShiftModifier) s |= ssShift;
    if (m & Qt::AltModifier) s |= ssAlt;
    if (m & Qt::ControlModifier) s |= ssCtrl;
    const auto b = E.buttons();
    if (b & Qt::LeftButton) s |= ssLeft;
    if (b & Qt::RightButton) s |= ssRight;
    if (b & Qt::MiddleButton) s |= ssMiddle;
    if (E.type() == QEvent::MouseButtonDblClick) s |= ssDouble;
    return s;
}

}  // namespace lv
