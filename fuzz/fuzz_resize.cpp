// The resampler and the fit: any source picture (size, pixel format, colour
// table, pixels) resampled to any target gives exactly the bytes of the plain
// reference, and fitted rectangles stay inside their box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ImgResize.h"
#include "ResizeReference.h"

namespace {

// Reads bytes off the front of the input; zeros once it runs out.
struct TBytes {
    const uint8_t* P;
    size_t N;
    uint8_t Next() {
        if (N == 0) return 0;
        --N;
        return *P++;
    }
};

constexpr lv::TPixelFormat kFormats[] = {lv::pf1bit,  lv::pf4bit,  lv::pf8bit, lv::pf15bit,
                                         lv::pf16bit, lv::pf24bit, lv::pf32bit};

void CheckFit(int sw, int sh, int bw, int bh) {
    const lv::TRect f = lv::FitRect(sw, sh, bw, bh);
    if (f.Left != 0 || f.Top != 0) std::abort();
    if (sw > 0 && sh > 0 && (sw > bw || sh > bh)) {
        // Shrunk: inside the box, and one side fills it.
        if (f.Width() > bw || f.Height() > bh) std::abort();
        if (f.Width() != bw && f.Height() != bh) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 16);
    TBytes in{data, size};
    const int sw = in.Next() % 97;  // 0 gives a picture without area
    const int sh = in.Next() % 97;
    const int dw = in.Next() % 161;
    const int dh = in.Next() % 161;
    const lv::TPixelFormat pf = kFormats[in.Next() % 7];
    CheckFit(sw, sh, dw, dh);

    lv::TBitmap b;
    b.NewImage(sw, sh, pf);
    if (b.BitsPerPixel() <= 8) {
        std::vector<lv::TRGBQuad> colors(size_t(1) << b.BitsPerPixel());
        for (auto& q : colors) q = lv::TRGBQuad{in.Next(), in.Next(), in.Next(), 0};
        b.SetColors(colors);
    }
    for (int y = 0; y < sh; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t x = 0; x < b.RowBytes(); ++x) row[x] = in.Next();
    }

    // The reference starts from the same 24-bit picture the resampler makes.
    lv::TBitmap ref24;
    ref24.Assign(&b);
    ref24.SetPixelFormat(lv::pf24bit);
    const lv::resize_reference::Plain src = lv::resize_reference::FromBitmap(ref24);

    lv::ResizeBitmap(b, dw, dh);
    if (b.PixelFormat() != lv::pf24bit) std::abort();
    if (sw == 0 || sh == 0) {
        // Nothing to sample: the picture stays without area.
        if (b.Width() != sw || b.Height() != sh) std::abort();
        return 0;
    }
    if (dw == 0 || dh == 0) {
        if (b.Width() != dw || b.Height() != dh) std::abort();
        return 0;
    }
    if (b.Width() != dw || b.Height() != dh) std::abort();
    const lv::resize_reference::Plain want = lv::resize_reference::RefResize(src, dw, dh);
    const lv::resize_reference::Plain got = lv::resize_reference::FromBitmap(b);
    if (want.B != got.B) std::abort();
    return 0;
}
