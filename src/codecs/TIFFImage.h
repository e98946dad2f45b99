// TIFF pictures (".tif", ".tiff") over libtiff: the first page of the file,
// turned upright by its Orientation tag, as a 24-bit blue-green-red bitmap
// (alpha composed over white, as for the other formats). The common layouts
// (8-bit gray, 8- and 16-bit RGB with or without alpha, JPEG-compressed
// YCbCr, in strips or tiles) are read row by row straight into the bitmap;
// every other layout libtiff knows goes through its RGBA reader. libtiff's
// errors and warnings come back to us per file, never to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ModernImage.h"

namespace lv {

LV_EXCEPTION(ETIFFImage, EInvalidGraphic);

class TTIFFImage : public TModernImage {
public:
    const char* ClassName() const override { return "TTIFFImage"; }
    void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const override;

    // True when STREAM (from its position) starts with a TIFF header, classic
    // or big, in either byte order.
    static bool CanRead(TStream& Stream);

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;
};

}  // namespace lv
