// The eight ways a picture can be stored (the values of the Exif and TIFF
// orientation tag), and turning a bitmap the right way up from one of them.
// Readers of formats that record the tag in their own structure (TIFF,
// camera raw) turn their pictures with it, and so does the loader after it
// read a photo's Exif tag.
#pragma once

#include <cstdint>

#include "Bitmap.h"

namespace lv {

// Exif orientation values: how the stored rows must be turned to stand the
// right way up.
enum TExifOrientation : uint8_t {
    eoNormal = 1,          // as stored
    eoMirror = 2,          // mirrored left to right
    eoRotate180 = 3,
    eoFlip = 4,            // mirrored top to bottom
    eoTranspose = 5,       // mirrored along the main diagonal
    eoRotate90 = 6,        // turned 90 degrees clockwise
    eoTransverse = 7,      // mirrored along the other diagonal
    eoRotate270 = 8,       // turned 90 degrees anticlockwise
};

// True for the orientations that swap width and height.
constexpr bool SwapsSides(TExifOrientation O) { return O >= eoTranspose && O <= eoRotate270; }

// Turns BITMAP upright from orientation O in one pass into a new picture of
// the same pixel format (colour table and transparency kept). eoNormal and
// values out of range leave it alone.
void OrientBitmap(TBitmap& Bitmap, TExifOrientation O);

// OrientBitmap for a tag's raw value: anything but 2 to 8 leaves BITMAP alone.
void OrientBitmapByTag(TBitmap& Bitmap, int Tag);

}  // namespace lv
