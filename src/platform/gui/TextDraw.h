// Text drawn into bitmaps: the canvas text calls of the core (text extent,
// TextOut, DrawText) done with Qt on the bitmap's own rows. Byte strings are
// in the active code page. Drawing needs the GUI application object; without
// one text measures 0 x 0 and nothing is drawn.
#pragma once

#include <QFont>
#include <cstdint>
#include <string_view>

#include "Graphics.h"

namespace lv {

// The DrawText format flags this layer knows.
inline constexpr uint32_t DT_LEFT = 0x0000;
inline constexpr uint32_t DT_CENTER = 0x0001;
inline constexpr uint32_t DT_RIGHT = 0x0002;
inline constexpr uint32_t DT_VCENTER = 0x0004;
inline constexpr uint32_t DT_BOTTOM = 0x0008;
inline constexpr uint32_t DT_SINGLELINE = 0x0020;
inline constexpr uint32_t DT_EXPANDTABS = 0x0040;
inline constexpr uint32_t DT_NOCLIP = 0x0100;
inline constexpr uint32_t DT_CALCRECT = 0x0400;

// Makes the Qt driver the canvas text driver (once; later calls do nothing).
void InstallTextDriver();

// The Qt font for a framework font description.
QFont QFontOf(const TFont& Font);

// DrawTextA on a bitmap's canvas: draws TEXT into R with Canvas.Font and
// returns the height of the text. Lines break at CR, LF and CR LF; with
// DT_EXPANDTABS a tab moves to the next multiple of eight average character
// widths from R's left edge. The text is clipped to R unless DT_NOCLIP; with
// DT_CALCRECT nothing is drawn and R's right and bottom are set to the
// extent of the text.
int DrawTextA(TCanvas& Canvas, std::string_view Text, TRect& R, uint32_t Format);

}  // namespace lv
