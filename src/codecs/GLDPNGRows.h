// Row conversions of the PNG reader (GLDPNGRows.cpp): one unfiltered row of
// the file into the bitmap's row layout and an alpha row (255 minus alpha,
// one byte a pixel), and interlaced pass rows into their scan lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lv::gldpng {

// Row conversions (chosen once per picture).
enum TConvert : int {
    cvCopy,        // rows are already in the bitmap's layout
    cv2To4,        // 2-bit samples to 4-bit nibbles
    cvGray16,      // high byte of each sample
    cvGrayAlpha8,  // gray, 255 - alpha
    cvGrayAlpha16,
    cvRGB8,  // to blue, green, red
    cvRGB16,
    cvRGBA8,
    cvRGBA16,
    cvRGB8To565,
    cvRGBA8To565,
};

// Converts N pixels of the unfiltered row S (SRCBITS a pixel) by KIND into
// D, the alpha of each pixel into A (layouts with alpha only).
void ConvertRow(int Kind, const uint8_t* S, uint8_t* D, uint8_t* A, size_t N, int SrcBits);
// Scatters N pixels of BITS (1, 4, 8, 16 or 24) of a pass row S into the scan
// line D from column FIRST on, every STEP columns.
void ScatterRow(const uint8_t* S, uint8_t* D, size_t N, int Bits, size_t First, size_t Step);

}  // namespace lv::gldpng
