/*
 * Reverses the PNG row filters in place. x is the row being rebuilt, p the previous row (already
 * rebuilt), n the row's byte count and bpp the bytes per pixel. GLDPNGUnfilter picks a kernel by
 * filter type (0 none, 1 Sub, 2 Up, 3 Average, 4 Paeth). In SSE2 builds, pixels of 3, 4, 6 or 8
 * bytes use the vector kernels and the other widths fall back to the plain loops. All arithmetic
 * wraps modulo 256.
 */
#include "GLDPNGFilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lv {

// The unfilter kernels: plain loops for every pixel width, SSE2 for pixels
// of 3, 4, 6 and 8 bytes.

namespace {

template <unsigned Bpp>
void UnfilterSubT(uint8_t* x, size_t n) {
    // The first pixel has a zero left neighbour and is left as is. Each later byte adds the
    // rebuilt byte Bpp to its left. With Bpp 3 and bytes 10,20,30,5, byte 3 becomes 5+10=15.
    for (size_t i = Bpp; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - Bpp]);
}

// __restrict promises that the two rows do not overlap. The SSE2 part adds 16 bytes at once with
// wrapping byte adds, matching the scalar tail.
void UnfilterUp(uint8_t* __restrict x, const uint8_t* __restrict p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_add_epi8(a, b));
    }
#endif
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
}

void UnfilterAverageScalar(uint8_t* x, const uint8_t* p, size_t n, unsigned bpp) {
    size_t i = 0;
    // The first pixel has no left neighbour, so it adds half the byte above. Later bytes add
    // floor((up+left)/2), summed in int so nothing overflows: up 200 and left 101 add 150.
    for (; i < bpp && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((p[i] + x[i - bpp]) >> 1));
}

void UnfilterPaethScalar(uint8_t* x, const uint8_t* p, size_t n, unsigned bpp) {
    size_t i = 0;
    // Left and upper-left are zero on the first pixel: the prediction is "up".
    for (; i < bpp && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
    // PaethPredict gets the left, up and upper-left bytes, all already rebuilt.
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + PaethPredict(x[i - bpp], p[i], p[i - bpp]));
}

#if defined(__SSE2__)
// One pixel of BPP bytes (3, 4, 6 or 8) widened to 16-bit lanes.
// Odd sizes are put together in registers: copying them through a stack
// slot would stall every pixel on a failed store-to-load forward.
template <unsigned Bpp>
inline uint64_t LoadBytes(const uint8_t* s) {
    // Exactly Bpp bytes are read, so the last pixel of a row never reads past its end.
    if constexpr (Bpp == 3) {
        uint16_t lo;
        std::memcpy(&lo, s, 2);
        return lo | (uint64_t(s[2]) << 16);
    } else if constexpr (Bpp == 6) {
        uint32_t lo;
        uint16_t hi;
        std::memcpy(&lo, s, 4);
        std::memcpy(&hi, s + 4, 2);
        return lo | (uint64_t(hi) << 32);
    } else if constexpr (Bpp == 4) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        return v;
    } else {
        uint64_t v;
        std::memcpy(&v, s, 8);
        return v;
    }
}
template <unsigned Bpp>
inline __m128i LoadPixel(const uint8_t* s) {
    // The pixel fills the low 64 bits, and unpacking with zero widens each byte to a 16-bit lane.
    // Lanes past Bpp are zero.
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(LoadBytes<Bpp>(s))), _mm_setzero_si128());
}
template <unsigned Bpp>
inline void StorePixel(uint8_t* d, __m128i v) {
    // Masking each lane to 0..255 first means packus never saturates. Exactly Bpp bytes are
    // written.
    v = _mm_packus_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
    uint64_t r = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    if constexpr (Bpp == 3) {
        const uint16_t lo = static_cast<uint16_t>(r);
        std::memcpy(d, &lo, 2);
        d[2] = static_cast<uint8_t>(r >> 16);
    } else if constexpr (Bpp == 6) {
        const uint32_t lo = static_cast<uint32_t>(r);
        const uint16_t hi = static_cast<uint16_t>(r >> 32);
        std::memcpy(d, &lo, 4);
        std::memcpy(d + 4, &hi, 2);
    } else {
        std::memcpy(d, &r, Bpp);
    }
}
// max(v, -v). Lanes here hold differences of bytes, within ±510, so negation never overflows 16
// bits.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    // Mask lanes come from cmpeq and are all ones or all zeros, so this picks a or b per lane.
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Paeth over whole pixels: all channels of a pixel at once, the pixels one
// after another (each depends on its left neighbour).
template <unsigned Bpp>
void UnfilterPaethSSE2(uint8_t* x, const uint8_t* p, size_t n) {
    // a is the rebuilt left pixel and c the upper-left one, both zero for the first pixel. With
    // the estimate a+b-c, pa is |b-c|, pb is |a-c| and pc is |a+b-2c|. The tests try pa first,
    // then pb, so ties prefer a, then b, then c.
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i + Bpp <= n; i += Bpp) {
        __m128i b = LoadPixel<Bpp>(p + i);
        __m128i d = LoadPixel<Bpp>(x + i);
        __m128i pa = _mm_sub_epi16(b, c);  // p - a
        __m128i pb = _mm_sub_epi16(a, c);  // p - b
        __m128i pc = Abs16(_mm_add_epi16(pa, pb));
        pa = Abs16(pa);
        pb = Abs16(pb);
        __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i pred = Select(_mm_cmpeq_epi16(smallest, pa), a,
                              Select(_mm_cmpeq_epi16(smallest, pb), b, c));
        // The sum can reach 510; masking to the low byte gives the same wraparound as a byte add.
        d = _mm_and_si128(_mm_add_epi16(d, pred), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(x + i, d);
        a = d;
        c = b;
    }
}

template <unsigned Bpp>
void UnfilterAverageSSE2(uint8_t* x, const uint8_t* p, size_t n) {
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + Bpp <= n; i += Bpp) {
        __m128i b = LoadPixel<Bpp>(p + i);
        __m128i d = LoadPixel<Bpp>(x + i);
        // a+b is at most 510 and fits a 16-bit lane, so the halving shift is exact. Masking then
        // wraps the sum like a byte add.
        d = _mm_and_si128(_mm_add_epi16(d, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(x + i, d);
        a = d;
    }
}

template <unsigned Bpp>
void UnfilterSubSSE2(uint8_t* x, size_t n) {
    // a carries the rebuilt left pixel from one step to the next; it is zero for the first pixel.
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + Bpp <= n; i += Bpp) {
        __m128i d = LoadPixel<Bpp>(x + i);
        d = _mm_and_si128(_mm_add_epi16(d, a), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(x + i, d);
        a = d;
    }
}
#endif

}  // namespace

// Filter 0 leaves the row untouched. Only types above 4 return false.
bool GLDPNGUnfilter(uint8_t Filter, uint8_t* x, const uint8_t* p, size_t n, unsigned bpp) {
    switch (Filter) {
        case 0: return true;
        case 1:
#if defined(__SSE2__)
            switch (bpp) {
                case 3: UnfilterSubSSE2<3>(x, n); return true;
                case 4: UnfilterSubSSE2<4>(x, n); return true;
                case 6: UnfilterSubSSE2<6>(x, n); return true;
                case 8: UnfilterSubSSE2<8>(x, n); return true;
                default: break;
            }
#endif
            switch (bpp) {
                case 1: UnfilterSubT<1>(x, n); break;
                case 2: UnfilterSubT<2>(x, n); break;
                case 3: UnfilterSubT<3>(x, n); break;
                case 4: UnfilterSubT<4>(x, n); break;
                case 6: UnfilterSubT<6>(x, n); break;
                // Any other width falls to the 8-byte kernel.
                default: UnfilterSubT<8>(x, n); break;
            }
            return true;
        case 2: UnfilterUp(x, p, n); return true;
        case 3:
#if defined(__SSE2__)
            switch (bpp) {
                case 3: UnfilterAverageSSE2<3>(x, p, n); return true;
                case 4: UnfilterAverageSSE2<4>(x, p, n); return true;
                case 6: UnfilterAverageSSE2<6>(x, p, n); return true;
                case 8: UnfilterAverageSSE2<8>(x, p, n); return true;
                default: break;
            }
#endif
            // The scalar Average and Paeth loops take bpp at run time, so any width works here.
            UnfilterAverageScalar(x, p, n, bpp);
            return true;
        case 4:
#if defined(__SSE2__)
            switch (bpp) {
                case 3: UnfilterPaethSSE2<3>(x, p, n); return true;
                case 4: UnfilterPaethSSE2<4>(x, p, n); return true;
                case 6: UnfilterPaethSSE2<6>(x, p, n); return true;
                case 8: UnfilterPaethSSE2<8>(x, p, n); return true;
                default: break;
            }
#endif
            UnfilterPaethScalar(x, p, n, bpp);
            return true;
        default: return false;
    }
}

}  // namespace lv
