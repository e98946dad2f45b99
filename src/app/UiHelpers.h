// What the program's windows share: the design font and the placing of a
// window in the middle of the screen.
#pragma once

#include <QFont>

class QWidget;

namespace lv {

// The design font "ＭＳ Ｐゴシック" (IPAPGothic here) at a pixel height.
QFont UiFont(int Pixels);
// Centres W on the primary screen, as the dialogs are placed when shown.
void CentreOnScreen(QWidget* W);

}  // namespace lv
