// Pictures with alpha are shown composed over white, whatever their format:
// the colour under a transparent pixel is whatever the encoder left there
// (black, or garbage), never what the picture's author meant to be seen.
// The row conversions of the formats decoded through their own libraries,
// and the whole-bitmap rule for our own picture classes, live here together
// so that every format follows the one rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Graphics.h"

namespace lv {

// C over white with straight alpha A: C*A/255 + 255 - A, rounded.
inline uint8_t OverWhite(unsigned C, unsigned A) {
    return static_cast<uint8_t>((C * A + 255 * (255 - A) + 127) / 255);
}

// N pixels of red-green-blue (3 bytes) to blue-green-red.
void RgbToBgrRow(const uint8_t* Src, uint8_t* Dst, size_t N);
// N pixels of red-green-blue-alpha (straight alpha) over white, to
// blue-green-red.
void RgbaOverWhiteRow(const uint8_t* Src, uint8_t* Dst, size_t N);
// N pixels of blue-green-red-alpha with premultiplied alpha over white.
void PremultipliedBgraOverWhiteRow(const uint8_t* Src, uint8_t* Dst, size_t N);

// Which pixels of a picture are fully transparent without an alpha mask:
// none, those of one colour table index, or those of one colour.
struct TTransparentKey {
    enum TKind { None, Index, Color } Kind = None;
    uint32_t Value = 0;  // the index, or the TColor
};

// Turns BITMAP into a 24-bit picture composed over white: each pixel blended
// by its entry in INVERSEALPHA (an 8-bit bitmap of the same size holding 255
// minus alpha, as the PNG reader's mask does) when that is given, else the
// pixels KEY names become white. The bitmap is no longer Transparent after.
void ComposeOverWhite(TBitmap& Bitmap, const TBitmap* InverseAlpha, TTransparentKey Key);

// DEST := SOURCE the way the picture box shows it: a PNG's alpha mask or
// transparent colour and a GIF's transparent index composed over white;
// other pictures (today's formats compose while decoding) assigned as they
// are.
void AssignOverWhite(TBitmap& Dest, TGraphic& Source);

}  // namespace lv
