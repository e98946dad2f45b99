#include "Orientation.h"

#include <cstddef>
#include <cstring>

namespace lv {

namespace {

// Where destination pixel (x, y) comes from: source column ax*x + bx*y + cx,
// row ay*x + by*y + cy.
struct TMap {
    int ax, bx, cx, ay, by, cy;
};

TMap MapFor(TExifOrientation o, int w, int h) {
    switch (o) {
        case eoMirror: return {-1, 0, w - 1, 0, 1, 0};
        case eoRotate180: return {-1, 0, w - 1, 0, -1, h - 1};
        case eoFlip: return {1, 0, 0, 0, -1, h - 1};
        case eoTranspose: return {0, 1, 0, 1, 0, 0};
        case eoRotate90: return {0, 1, 0, -1, 0, h - 1};
        case eoTransverse: return {0, -1, w - 1, -1, 0, h - 1};
        case eoRotate270: return {0, -1, w - 1, 1, 0, 0};
        default: return {1, 0, 0, 0, 1, 0};
    }
}

// Copies a run of N pixels of BPP bytes, the source stepping by STEP bytes.
// Three-byte pixels move as four bytes where the fourth is harmless: the
// destination's belongs to the next pixel of the same run (written right
// after), the source's is still inside the picture; the run's last pixel,
// and a run that reads the picture's last bytes, move three at a time.
template <int BPP>
inline void CopyRun(uint8_t* dp, const uint8_t* sp, ptrdiff_t step, int n, const uint8_t* sEnd) {
    if constexpr (BPP == 3) {
        const uint8_t* last = sp + step * (n - 1);
        if (n > 1 && std::max(sp, last) + 4 <= sEnd) {
            for (int i = 0; i < n - 1; ++i, dp += 3, sp += step) {
                uint32_t v;
                std::memcpy(&v, sp, 4);
                std::memcpy(dp, &v, 4);
            }
            std::memcpy(dp, sp, 3);
            return;
        }
    }
    (void)sEnd;
    for (int i = 0; i < n; ++i, dp += BPP, sp += step) std::memcpy(dp, sp, BPP);
}

// Whole-byte pixels of BPP bytes. When the sides swap, the destination is
// walked in tiles 16 pixels wide and 256 high: each tile reads runs of 256
// pixels from 16 source rows, long enough for the hardware to stream them,
// and its destination lines stay in the cache while they fill. Otherwise
// whole rows at a time.
template <int BPP>
void TurnBytes(const TBitmap& src, TBitmap& dst, const TMap& m) {
    const int dw = dst.Width(), dh = dst.Height();
    const uint8_t* s0 = src.ScanLine(0);
    const ptrdiff_t srow = src.RowBytes();
    const uint8_t* const sEnd = s0 + srow * src.Height();
    uint8_t* const d0 = dst.ScanLine(0);
    const ptrdiff_t drow = dst.RowBytes();
    const ptrdiff_t step = static_cast<ptrdiff_t>(m.ax) * BPP + static_cast<ptrdiff_t>(m.ay) * srow;
    const bool swap = m.bx != 0;
    const int tileW = swap ? 16 : dw, tileH = swap ? 256 : dh;
    for (int ty = 0; ty < dh; ty += tileH) {
        const int yend = std::min(dh, ty + tileH);
        for (int tx = 0; tx < dw; tx += tileW) {
            const int n = std::min(dw, tx + tileW) - tx;
            for (int y = ty; y < yend; ++y) {
                uint8_t* dp = d0 + static_cast<ptrdiff_t>(y) * drow + static_cast<ptrdiff_t>(tx) * BPP;
                const int sx = m.ax * tx + m.bx * y + m.cx, sy = m.ay * tx + m.by * y + m.cy;
                const uint8_t* sp = s0 + static_cast<ptrdiff_t>(sy) * srow + static_cast<ptrdiff_t>(sx) * BPP;
                CopyRun<BPP>(dp, sp, step, n, sEnd);
            }
        }
    }
}

// Pixels of 1 or 4 bits.
void TurnBits(const TBitmap& src, TBitmap& dst, const TMap& m, int bits) {
    const int dw = dst.Width(), dh = dst.Height();
    const int per = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < dh; ++y) {
        uint8_t* dp = dst.ScanLine(y);
        std::memset(dp, 0, static_cast<size_t>(dst.RowBytes()));
        for (int x = 0; x < dw; ++x) {
            const int sx = m.ax * x + m.bx * y + m.cx, sy = m.ay * x + m.by * y + m.cy;
            const uint8_t* sp = src.ScanLine(sy);
            const int sshift = (per - 1 - sx % per) * bits;
            const unsigned v = (sp[sx / per] >> sshift) & mask;
            dp[x / per] |= static_cast<uint8_t>(v << ((per - 1 - x % per) * bits));
        }
    }
}

}  // namespace

void OrientBitmap(TBitmap& Bitmap, TExifOrientation O) {
    if (O <= eoNormal || O > eoRotate270 || Bitmap.Empty()) return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const TMap m = MapFor(O, w, h);
    TBitmap turned;
    turned.NewImage(SwapsSides(O) ? h : w, SwapsSides(O) ? w : h, Bitmap.PixelFormat(), TPixelInit::Undefined);
    if (Bitmap.BitsPerPixel() <= 8) turned.SetColors(Bitmap.Colors());
    const TBitmap& src = Bitmap;
    switch (Bitmap.BitsPerPixel()) {
        case 1: TurnBits(src, turned, m, 1); break;
        case 4: TurnBits(src, turned, m, 4); break;
        case 8: TurnBytes<1>(src, turned, m); break;
        case 15:
        case 16: TurnBytes<2>(src, turned, m); break;
        case 24: TurnBytes<3>(src, turned, m); break;
        case 32: TurnBytes<4>(src, turned, m); break;
        default: return;  // a format without pixels of its own: nothing to turn
    }
    const TColor transparent = Bitmap.TransparentColor();
    const TTransparentMode mode = Bitmap.TransparentMode();
    const bool isTransparent = Bitmap.Transparent();
    Bitmap.NewImage(0, 0, Bitmap.PixelFormat());  // the source's block goes back before the copy is shared
    Bitmap.Assign(&turned);
    if (mode == tmFixed) Bitmap.SetTransparentColor(transparent);
    Bitmap.SetTransparent(isTransparent);
}


void OrientBitmapByTag(TBitmap& Bitmap, int Tag) {
    if (Tag >= eoMirror && Tag <= eoRotate270) OrientBitmap(Bitmap, static_cast<TExifOrientation>(Tag));
}

}  // namespace lv
