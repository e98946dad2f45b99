// Images of the program, drawn in code: button glyphs, menu images, the
// window and application icon.
#pragma once

#include <QIcon>

namespace lv {

QIcon GlyphSettings();
QIcon GlyphStop();
QIcon GlyphExit();
// Menu images: 0 exit, 1 settings, 2 show window.
QIcon MenuImage(int Index);
QIcon WindowIcon();
QIcon ApplicationIcon();

}  // namespace lv
