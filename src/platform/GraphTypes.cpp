/*
 * Builds and reads palette handles, converts between pixel formats and bit depths, finds the
 * nearest colour-table entry for a colour, and copies font settings from one TFont to another.
 */
#include "GraphTypes.h"

#include <cstdlib>

namespace lv {

// ---------------------------------------------------------------------------
// Palettes

HPALETTE CreatePalette(const TLogPalette& lp) { return std::make_shared<const TLogPalette>(lp); }

HPALETTE CreatePalette(const std::vector<TRGBQuad>& colors, uint8_t flags) {
    TLogPalette lp;
    lp.palPalEntry.reserve(colors.size());
    // TRGBQuad stores blue first and TPaletteEntry stores red first, so each field is copied by
    // name. Every entry gets the same flags byte.
    for (const auto& q : colors) lp.palPalEntry.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, flags});
    return CreatePalette(lp);
}

std::vector<TRGBQuad> PaletteToColors(const HPALETTE& pal) {
    std::vector<TRGBQuad> r;
    if (!pal) return r;
    r.reserve(pal->palPalEntry.size());
    // Flags are dropped and rgbReserved is set to 0. A null handle gives an empty vector.
    for (const auto& e : pal->palPalEntry) r.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    return r;
}

int BitsPerPixel(TPixelFormat pf) {
    switch (pf) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf32bit: return 32;
        default: return 0;
    }
}

// Both 15 and 16 map to pf15bit, so a count of 16 never yields pf16bit, even though
// BitsPerPixel(pf15bit) is also 16.
TPixelFormat PixelFormatFromBits(int bits) {
    switch (bits) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 15:
        case 16: return pf15bit;
        case 24: return pf24bit;
        case 32: return pf32bit;
        default: return pfCustom;
    }
}

// Uses squared RGB distance, and an empty table returns 0. Example: RGB(250,0,0) against {black,
// RGB(255,0,0)} scores 62500 and 25, so the result is index 1.
int NearestColorIndex(const std::vector<TRGBQuad>& colors, TColor c) {
    int best = 0;
    int bestd = INT32_MAX;
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    for (size_t i = 0; i < colors.size(); ++i) {
        int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        // Strict < keeps the lowest index among equally near entries. Distance 0 cannot be beaten,
        // so the search stops there.
        if (d < bestd) {
            bestd = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// TFont

void TFont::Assign(TPersistent* Source) {
    if (auto* f = dynamic_cast<TFont*>(Source)) {
        Name = f->Name;
        Height = f->Height;
        Color = f->Color;
        Charset = f->Charset;
        Style = f->Style;
        // One change event fires after all five fields are set. The source's OnChange handler is
        // not copied.
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

}  // namespace lv
