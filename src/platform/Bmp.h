// Windows .bmp files.
#pragma once

#include "Bitmap.h"
#include "Classes.h"

namespace lv {

// Reads a .bmp image (all common header versions, bottom-up and top-down,
// RLE4/RLE8, bit fields) into Bitmap. Raises EInvalidGraphic for a broken
// file and EReadError for one that ends early.
void ReadBmp(TStream& Stream, TBitmap& Bitmap);
// Writes Bitmap as a .bmp image in its own pixel format.
void WriteBmp(TStream& Stream, const TBitmap& Bitmap);

}  // namespace lv
