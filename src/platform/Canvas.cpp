/*
 * Draws into TBitmap pixels directly, with no window system. StretchBitmap maps each destination
 * pixel to one source pixel, after RowToBGRX unpacks each needed source row into a common 32-bit
 * form; TCanvas::CopyRect and TBitmap::Draw both go through it. TCanvas fills rectangles itself
 * and hands text to one process-wide driver held in an atomic pointer, so with no driver set text
 * measures 0 and draws nothing. A bitmap's canvas is made on first request and reused after that.
 */
#include "Canvas.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace lv {

// ---------------------------------------------------------------------------
// Stretching

namespace {

// Fetches one row of SRC as 32-bit blue-green-red-0 pixels.
void RowToBGRX(const TBitmap& src, int y, uint32_t* out) {
    const uint8_t* p = src.ScanLine(y);
    const int w = src.Width();
    const auto& cols = src.Colors();
    uint32_t lut[256];
    // The lookup table is filled only for palette formats; the wider formats never read it.
    if (src.BitsPerPixel() <= 8) {
        for (unsigned i = 0; i < 256; ++i) {
            if (i < cols.size())
                lut[i] = cols[i].rgbBlue | (cols[i].rgbGreen << 8) | (cols[i].rgbRed << 16);
            else
                lut[i] = 0;  // an index beyond the table shows as black
        }
    }
    switch (src.PixelFormat()) {
        case pf1bit:
            // Bit 7 is the leftmost pixel: x = 10 reads byte 1 shifted right by 5.
            for (int x = 0; x < w; ++x) out[x] = lut[(p[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case pf4bit:
            // Even x takes the high nibble, odd x the low one.
            for (int x = 0; x < w; ++x) out[x] = lut[(x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4)];
            break;
        case pf8bit:
            for (int x = 0; x < w; ++x) out[x] = lut[p[x]];
            break;
        case pf24bit:
            for (int x = 0; x < w; ++x) out[x] = p[x * 3] | (p[x * 3 + 1] << 8) | (p[x * 3 + 2] << 16);
            break;
        case pf32bit:
            // The fourth byte is dropped, so a 32-bit source's alpha never reaches the key test or
            // the destination.
            for (int x = 0; x < w; ++x) out[x] = p[x * 4] | (p[x * 4 + 1] << 8) | (p[x * 4 + 2] << 16);
            break;
        default:
            // Any other format is read one pixel at a time through GetPixel.
            for (int x = 0; x < w; ++x) {
                TColor c = src.GetPixel(x, y);
                out[x] = static_cast<uint32_t>(GetBValue(c) | (GetGValue(c) << 8) | (GetRValue(c) << 16));
            }
            break;
    }
}

}  // namespace

void StretchBitmap(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect,
                   TColor TransparentColor) {
    if (Dst.GetEmpty() || Src.GetEmpty()) return;
    const int dw = DstRect.Width(), dh = DstRect.Height();
    const int sw = SrcRect.Width(), sh = SrcRect.Height();
    // An empty or inverted rectangle writes nothing, and it also keeps the divisions by 2 * dw and
    // 2 * dh below from seeing zero.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    // Only the part of DstRect inside Dst is written, but the mapping still counts from
    // DstRect.Left and DstRect.Top, so clipping does not shift the picture.
    const int x0 = std::max(DstRect.Left, 0), x1 = std::min(DstRect.Right, Dst.Width());
    const int y0 = std::max(DstRect.Top, 0), y1 = std::min(DstRect.Bottom, Dst.Height());
    if (x0 >= x1 || y0 >= y1) return;

    // Source column for each destination column (pixel centres).
    std::vector<int> sx(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        // Maps the centre of each destination column. With dw = 4 and sw = 2, columns 0 to 3 give
        // (1, 3, 5, 7) * 2 / 8 = 0, 0, 1, 1. The 64-bit product cannot overflow, and the clamp
        // keeps indices inside Src even when SrcRect reaches outside it.
        int64_t s = SrcRect.Left + (static_cast<int64_t>(x - DstRect.Left) * 2 + 1) * sw / (2 * dw);
        sx[static_cast<size_t>(x - x0)] = static_cast<int>(std::clamp<int64_t>(s, 0, Src.Width() - 1));
    }
    // clNone and clDefault both mean that no colour is left out.
    const bool useKey = TransparentColor != clNone && TransparentColor != clDefault;
    // The key is packed in the same blue-green-red order RowToBGRX produces, so each pixel is
    // tested with one integer comparison.
    const uint32_t key = useKey ? static_cast<uint32_t>(GetBValue(TransparentColor) | (GetGValue(TransparentColor) << 8) |
                                                        (GetRValue(TransparentColor) << 16))
                                : 0;
    std::vector<uint32_t> row(static_cast<size_t>(Src.Width()));
    // When enlarging, neighbouring destination rows map to the same source row, which is then
    // converted only once.
    int cachedY = -1;
    const TPixelFormat df = Dst.PixelFormat();
    for (int y = y0; y < y1; ++y) {
        int64_t s = SrcRect.Top + (static_cast<int64_t>(y - DstRect.Top) * 2 + 1) * sh / (2 * dh);
        int syy = static_cast<int>(std::clamp<int64_t>(s, 0, Src.Height() - 1));
        if (syy != cachedY) {
            RowToBGRX(Src, syy, row.data());
            cachedY = syy;
        }
        uint8_t* d = Dst.ScanLine(y);
        for (int x = x0; x < x1; ++x) {
            uint32_t v = row[static_cast<size_t>(sx[static_cast<size_t>(x - x0)])];
            // Keyed pixels leave whatever the destination already held.
            if (useKey && v == key) continue;
            if (df == pf24bit) {
                d[x * 3] = static_cast<uint8_t>(v);
                d[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                d[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
            } else if (df == pf32bit) {
                d[x * 4] = static_cast<uint8_t>(v);
                d[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
                d[x * 4 + 2] = static_cast<uint8_t>(v >> 16);
                d[x * 4 + 3] = 0;
            } else {
                // Palette and other destination formats take the colour through SetPixel, rebuilt
                // as RGB.
                Dst.SetPixel(x, y, RGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)));
            }
        }
    }
    // Modify is called once after all rows are written, not once per pixel.
    Dst.Modify();
}

// ---------------------------------------------------------------------------
// TCanvas

namespace {
// Set once by the application; read by every thread that draws text.
std::atomic<TCanvasTextDriver*> gTextDriver{nullptr};
}

// The pointer is atomic so drawing threads read it whole; the driver object is neither owned nor
// freed here.
void SetCanvasTextDriver(TCanvasTextDriver* Driver) { gTextDriver = Driver; }
TCanvasTextDriver* CanvasTextDriver() { return gTextDriver.load(); }

void TCanvas::FillRect(const TRect& R) {
    TBitmap& b = *FBitmap;
    const int x0 = std::max(R.Left, 0), x1 = std::min(R.Right, b.Width());
    const int y0 = std::max(R.Top, 0), y1 = std::min(R.Bottom, b.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const TColor c = Brush.Color;
    // The byte-copy path is taken only for 24-bit bitmaps and plain RGB colours; palette-index
    // colours go through SetPixel.
    if (b.PixelFormat() == pf24bit && !IsPaletteIndex(c)) {
        const uint8_t px[3] = {GetBValue(c), GetGValue(c), GetRValue(c)};
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = b.ScanLine(y) + x0 * 3;
            // A grey colour has three equal bytes, so a single memset fills the whole row span.
            if (px[0] == px[1] && px[1] == px[2]) {
                std::memset(d, px[0], static_cast<size_t>(x1 - x0) * 3);
            } else {
                for (int x = x0; x < x1; ++x, d += 3) std::memcpy(d, px, 3);
            }
        }
    } else {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) b.SetPixel(x, y, c);
    }
    b.Modify();
}

// The rectangle has the graphic's own size at X, Y, so this draws without stretching.
void TCanvas::Draw(int X, int Y, TGraphic& Graphic) {
    if (Graphic.Empty()) return;
    Graphic.Draw(*this, Bounds(X, Y, Graphic.Width(), Graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& R, TGraphic& Graphic) {
    if (Graphic.Empty()) return;
    Graphic.Draw(*this, R);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect) {
    // No transparent colour is passed, so every pixel is copied.
    StretchBitmap(*FBitmap, Dest, *Source.FBitmap, SourceRect);
}

int TCanvas::TextHeight(std::string_view Text) {
    TCanvasTextDriver* d = gTextDriver.load();
    return d ? d->TextExtent(Font, Text).Y : 0;
}
int TCanvas::TextWidth(std::string_view Text) {
    TCanvasTextDriver* d = gTextDriver.load();
    return d ? d->TextExtent(Font, Text).X : 0;
}
void TCanvas::TextOut(int X, int Y, std::string_view Text) {
    if (TCanvasTextDriver* d = gTextDriver.load()) d->TextOut(*FBitmap, Font, X, Y, Text);
}

// ---------------------------------------------------------------------------
// The bitmap's canvas, and a bitmap drawn on a canvas

TCanvas& TBitmap::Canvas() {
    if (!FCanvas) FCanvas.reset(new TCanvas(this));
    return *FCanvas;
}

void TBitmap::TCanvasDeleter::operator()(TCanvas* C) const { delete C; }

void TBitmap::Draw(TCanvas& ACanvas, const TRect& R) {
    if (GetEmpty()) return;
    // The key is used only while the bitmap is transparent; otherwise clNone draws every pixel.
    TColor key = GetTransparent() ? TransparentColor() : clNone;
    // A transparent colour given as a palette index stands for that entry's colour.
    if (IsPaletteIndex(key)) {
        // The low 16 bits select the palette entry; an index past the table gives black.
        const unsigned i = key & 0xFFFF;
        key = i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
    }
    // The whole bitmap is always the source and is stretched into R.
    StretchBitmap(*ACanvas.Bitmap(), R, *this, Rect(0, 0, FWidth, FHeight), key);
}

}  // namespace lv
