// Turning a decoded 24-bit picture the right way up from the orientation its
// file records (the values of the TIFF and Exif orientation tag, 1 to 8).
// Readers of formats that keep the tag in their own structure (TIFF, camera
// raw) turn their picture themselves, so every way of reading the file gives
// the same upright picture.
#pragma once

#include "Graphics.h"

namespace lv {

// True for the orientations that swap width and height (5 to 8).
constexpr bool OrientationSwapsSides(int Orientation) { return Orientation >= 5 && Orientation <= 8; }

// Turns the 24-bit BITMAP upright from orientation ORIENTATION into a new
// picture. 1 and values out of range leave it alone.
void TurnUpright24(TBitmap& Bitmap, int Orientation);

}  // namespace lv
