// One harness shape for the picture classes of today's formats: any bytes
// either load into a picture within the bitmap limit or raise the class's
// own error (or the bitmap limit's); nothing else may come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "ModernImage.h"

// TARGET: for HEIF and AVIF, the box a thumbnail may serve (0 x 0: none).
template <class TImage>
int LoadOnce(const uint8_t* data, size_t size, int Target) {
    lv::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TImage img;
    if constexpr (std::is_base_of_v<lv::THeifImage, TImage>) img.SetTarget(Target, Target * 3 / 4);
    try {
        img.LoadFromStream(s);
        const lv::TBitmap& b = img.Bitmap();
        if (b.PixelFormat() != lv::pf24bit || b.Empty()) std::abort();
        if (uint64_t(b.Width()) * uint64_t(b.Height()) > lv::TBitmap::PixelLimit()) std::abort();
        volatile lv::TColor c = b.GetPixel(b.Width() - 1, b.Height() - 1);  // every row is there
        (void)c;
    } catch (const lv::EInvalidGraphic&) {
        if (!img.Empty()) std::abort();  // a failed load leaves no picture
    } catch (const lv::EOutOfResources&) {
    }
    return 0;
}

template <class TImage>
int RunModernHarness(const uint8_t* data, size_t size) {
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 20);
    LoadOnce<TImage>(data, size, 0);
    // A HEIF or AVIF file read for a small box takes a thumbnail's road.
    if constexpr (std::is_base_of_v<lv::THeifImage, TImage>) LoadOnce<TImage>(data, size, 16);
    return 0;
}
