// PNG row filters: the Paeth predictor that the reader and the writer share,
// and the unfiltering of one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace lv {

// The Paeth predictor of a pixel byte from its left (A), upper (B) and
// upper-left (C) neighbours.
inline uint8_t PaethPredict(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    // Ties go to the left neighbour, then to the one above.
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Unfilters one row in place. Row and Prior point at the pixels (after the
// filter byte), N bytes each; Bpp is the filter's byte distance. Returns
// false for an unknown filter type. Exposed for tests and benchmarks.
bool GLDPNGUnfilter(uint8_t Filter, uint8_t* Row, const uint8_t* Prior, size_t N, unsigned Bpp);

}  // namespace lv
