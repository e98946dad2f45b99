// Images of the program, drawn in code: button glyphs, menu images, the
// window and application icon.
#pragma once

#include <QIcon>

class QPainter;

namespace lv {

QIcon GlyphSettings();
QIcon GlyphStop();
QIcon GlyphExit();
// Menu images: 0 exit, 1 settings, 2 show window.
QIcon MenuImage(int Index);
QIcon WindowIcon();
QIcon ApplicationIcon();
// Paints the application icon into a SIZE x SIZE square of P: the one
// drawing behind the window icon and the icons an install puts in the
// desktop's icon theme.
void PaintApplicationIcon(QPainter& P, int Size);

}  // namespace lv
