// Fitting a picture into a box and resampling it to an exact size. Works on
// bitmaps alone, without any window system, so it is tested under the
// sanitizers and fuzzed like the codecs.
#pragma once

#include "Graphics.h"

namespace lv {

// The largest rectangle of a SW x SH picture's aspect in a BoxWidth x
// BoxHeight box: a landscape picture takes the box width first, any other
// the box height first. SW and SH must be positive. Returns (0, 0, w, h).
TRect AspectFitRect(int SrcWidth, int SrcHeight, int BoxWidth, int BoxHeight);

// The shrink-to-fit size of SW x SH in a BW x BH box: never enlarged; a
// source without area gets the box size. Returns the rectangle (0, 0, w, h).
TRect FitRect(int SrcWidth, int SrcHeight, int BoxWidth, int BoxHeight);

// Resamples BITMAP to exactly WIDTH x HEIGHT as 24 bits: a Lagrange cubic
// where a direction grows, an area average where it shrinks, width first,
// in fixed point. A bitmap without area is left as it is; a target without
// area empties the bitmap.
void ResizeBitmap(TBitmap& Bitmap, int Width, int Height);

}  // namespace lv
