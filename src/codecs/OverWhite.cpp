#include "OverWhite.h"

#include <algorithm>

#include "GIFImage.h"
#include "GLDPNG.h"

namespace lv {

void RgbToBgrRow(const uint8_t* Src, uint8_t* Dst, size_t N) {
    for (size_t i = 0; i < N; ++i, Src += 3, Dst += 3) {
        Dst[0] = Src[2];
        Dst[1] = Src[1];
        Dst[2] = Src[0];
    }
}

void RgbaOverWhiteRow(const uint8_t* Src, uint8_t* Dst, size_t N) {
    for (size_t i = 0; i < N; ++i, Src += 4, Dst += 3) {
        const unsigned a = Src[3];
        Dst[0] = OverWhite(Src[2], a);
        Dst[1] = OverWhite(Src[1], a);
        Dst[2] = OverWhite(Src[0], a);
    }
}

void PremultipliedBgraOverWhiteRow(const uint8_t* Src, uint8_t* Dst, size_t N) {
    // Premultiplied colour plus the white that shows through: one add each.
    for (size_t i = 0; i < N; ++i, Src += 4, Dst += 3) {
        const unsigned rest = 255u - Src[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = Src[c] + rest;
            Dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

namespace {

// The colour table index of pixel X in a row of BITS (1, 4 or 8) bits a pixel.
inline unsigned IndexAt(const uint8_t* Row, int X, int Bits) {
    switch (Bits) {
        case 1: return (Row[X >> 3] >> (7 - (X & 7))) & 1;
        case 4: return (X & 1) ? (Row[X >> 1] & 0x0F) : (Row[X >> 1] >> 4);
        default: return Row[X];
    }
}

}  // namespace

void ComposeOverWhite(TBitmap& Bitmap, const TBitmap* InverseAlpha, TTransparentKey Key) {
    if (Bitmap.Empty()) return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const bool useMask = InverseAlpha && !InverseAlpha->Empty() && InverseAlpha->Width() == w &&
                         InverseAlpha->Height() == h && InverseAlpha->BitsPerPixel() == 8;
    if (!useMask && Key.Kind == TTransparentKey::None) {
        Bitmap.SetTransparent(false);
        if (Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf24bit);
        return;
    }
    // An index is looked up before the colour table is gone.
    const int bits = Bitmap.BitsPerPixel();
    std::vector<uint8_t> keyed;  // one flag a pixel
    if (!useMask && Key.Kind == TTransparentKey::Index) {
        keyed.assign(size_t(w) * size_t(h), 0);
        if (bits <= 8) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = Bitmap.ScanLine(y);
                uint8_t* k = keyed.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) k[x] = IndexAt(row, x, bits) == Key.Value;
            }
        }
    }
    Bitmap.SetTransparent(false);
    if (Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf24bit);
    const uint8_t kb = static_cast<uint8_t>(Key.Value >> 16), kg = static_cast<uint8_t>(Key.Value >> 8),
                  kr = static_cast<uint8_t>(Key.Value);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = Bitmap.ScanLine(y);
        if (useMask) {
            const uint8_t* m = InverseAlpha->ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                const unsigned a = 255u - m[x];
                if (a == 255) continue;
                p[0] = OverWhite(p[0], a);
                p[1] = OverWhite(p[1], a);
                p[2] = OverWhite(p[2], a);
            }
        } else if (Key.Kind == TTransparentKey::Index) {
            const uint8_t* k = keyed.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x, p += 3)
                if (k[x]) p[0] = p[1] = p[2] = 255;
        } else {
            for (int x = 0; x < w; ++x, p += 3)
                if (p[0] == kb && p[1] == kg && p[2] == kr) p[0] = p[1] = p[2] = 255;
        }
    }
    Bitmap.Modify();
}

namespace {

// A PNG's transparency: its alpha mask, else the one transparent colour its
// tRNS chunk named (a palette index, or a gray or RGB value).
void PngOverWhite(TBitmap& Dest, TGLDPNG& Png) {
    TBitmap& main = Png.Bitmap();
    Dest.Assign(&main);
    if (Png.HasAlphaMask()) {
        ComposeOverWhite(Dest, &Png.AlphaBitmap(), {});
        return;
    }
    TTransparentKey key;
    const TColor t = Png.TransparentColor();
    if (main.Transparent() && t != -1) {
        if (IsPaletteIndex(t)) {
            key = {TTransparentKey::Index, static_cast<uint32_t>(t) & 0xFF};
        } else if (Png.Grayscale() && main.BitsPerPixel() <= 8) {
            // Gray pixels are indexes into a gray ramp; the tRNS value is the
            // stored sample (its high byte at 16 bits), which is the index.
            key = {TTransparentKey::Index, static_cast<uint32_t>(t) & 0xFF};
        } else {
            // A colour reference holds red low; compared against
            // blue-green-red bytes.
            key = {TTransparentKey::Color, static_cast<uint32_t>(GetBValue(t)) << 16 |
                                               static_cast<uint32_t>(GetGValue(t)) << 8 | GetRValue(t)};
        }
    }
    ComposeOverWhite(Dest, nullptr, key);
}

// A GIF's first frame: the pixels of its transparent index show white.
void GifOverWhite(TBitmap& Dest, TGIFImage& Gif) {
    Dest.Assign(&Gif);
    if (Dest.Empty() || Gif.Images().Count() == 0) return;
    TGIFSubImage& f0 = *Gif.Frame(0);
    const TGIFGraphicControlExtension* gce = f0.GraphicControlExtension();
    if (f0.Empty() || !f0.Transparent() || !gce || !f0.Data()) return;
    const uint8_t key = gce->TransparentColorIndex;
    ComposeOverWhite(Dest, nullptr, {});
    const int x0 = std::max(f0.Left(), 0), x1 = std::min(f0.Left() + f0.Width(), Dest.Width());
    const int y0 = std::max(f0.Top(), 0), y1 = std::min(f0.Top() + f0.Height(), Dest.Height());
    for (int y = y0; y < y1; ++y) {
        const uint8_t* s = f0.Data() + int64_t(y - f0.Top()) * f0.Width() + (x0 - f0.Left());
        uint8_t* d = Dest.ScanLine(y) + size_t(x0) * 3;
        for (int x = x0; x < x1; ++x, d += 3)
            if (*s++ == key) d[0] = d[1] = d[2] = 255;
    }
}

}  // namespace

void AssignOverWhite(TBitmap& Dest, TGraphic& Source) {
    if (auto* png = dynamic_cast<TGLDPNG*>(&Source)) return PngOverWhite(Dest, *png);
    if (auto* gif = dynamic_cast<TGIFImage*>(&Source)) return GifOverWhite(Dest, *gif);
    Dest.Assign(&Source);
}

}  // namespace lv
