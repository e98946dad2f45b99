// The row conversions of the PNG reader: unfiltered rows of every colour
// type and depth into the bitmap's layout and a separate alpha row, with
// SSSE3 kernels for the common layouts (chosen at run time), and the scatter
// of interlaced pass rows into their scan lines.
#include "GLDPNGRows.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LV_PNG_X86 1
#endif

namespace lv::gldpng {

namespace {


// ---------------------------------------------------------------------------
// Row conversions. S: the unfiltered pixels; D: the bitmap's layout; A: one
// byte a pixel, 255 minus alpha. N pixels.

struct T2To4Table {
    uint16_t V[256];
    T2To4Table() {
        for (int i = 0; i < 256; ++i) {
            // Four 2-bit pixels, first in the top bits, become two bytes of
            // two nibbles each, first pixel in the high nibble.
            int p0 = (i >> 6) & 3, p1 = (i >> 4) & 3, p2 = (i >> 2) & 3, p3 = i & 3;
            uint8_t b0 = static_cast<uint8_t>((p0 << 4) | p1), b1 = static_cast<uint8_t>((p2 << 4) | p3);
            V[i] = static_cast<uint16_t>(b0 | (b1 << 8));  // byte order in memory: b0, b1
        }
    }
};
const T2To4Table& Table2To4() {
    static const T2To4Table t;
    return t;
}

void Convert2To4(const uint8_t* s, uint8_t* d, size_t n) {
    const auto& t = Table2To4();
    const size_t bytes = (n + 3) >> 2;
    for (size_t i = 0; i < bytes; ++i) {
        uint16_t v = t.V[s[i]];
        std::memcpy(d + 2 * i, &v, 2);
    }
}

#if LV_PNG_X86
__attribute__((target("ssse3"))) size_t RGB8ToBGR_SSSE3(const uint8_t* s, uint8_t* d, size_t n) {
    // Four pixels a step: 16 bytes loaded, 16 stored (the last 4 are
    // rewritten by the next step).
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, m));
    }
    return i;
}

__attribute__((target("ssse3"))) size_t RGBA8ToBGR_SSSE3(const uint8_t* s, uint8_t* d, uint8_t* a, size_t n) {
    const __m128i mc = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i ma = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i ones = _mm_set1_epi8(-1);
    size_t i = 0;
    // 16 bytes stored for 12 written: stop while 4 more pixels follow.
    for (; i + 8 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, mc));
        __m128i al = _mm_xor_si128(_mm_shuffle_epi8(v, ma), ones);
        uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(al));
        std::memcpy(a + i, &w, 4);
    }
    return i;
}

// The other layouts with more than one byte a pixel, 16 pixels a step: each
// output vector gathers its bytes from the loaded input vectors with one
// byte shuffle for each input vector it draws from. The shuffle controls,
// and which input vectors each output vector needs, are worked out at
// compile time from where every output byte comes from.
template <int InVectors, int OutVectors>
struct TGather {
    alignas(16) int8_t M[OutVectors][InVectors][16];
    bool Used[OutVectors][InVectors];
};

// Source(j): the input byte (from the group's start) of output byte j.
template <int InVectors, int OutVectors, class F>
constexpr TGather<InVectors, OutVectors> MakeGather(F Source) {
    TGather<InVectors, OutVectors> g{};
    for (int o = 0; o < OutVectors; ++o)
        for (int v = 0; v < InVectors; ++v)
            for (int j = 0; j < 16; ++j) {
                const int from = Source(16 * o + j);
                g.M[o][v][j] = static_cast<int8_t>(from / 16 == v ? from % 16 : -1);
                if (from / 16 == v) g.Used[o][v] = true;
            }
    return g;
}

template <const auto& G, int O, size_t... I>
__attribute__((target("ssse3"))) inline __m128i GatherVector(const __m128i* In, std::index_sequence<I...>) {
    __m128i v = _mm_setzero_si128();
    auto add = [&]<size_t K>(std::integral_constant<size_t, K>) __attribute__((target("ssse3"))) {
        if constexpr (G.Used[O][K])
            v = _mm_or_si128(v, _mm_shuffle_epi8(In[K], _mm_load_si128(reinterpret_cast<const __m128i*>(G.M[O][K]))));
    };
    (add(std::integral_constant<size_t, I>{}), ...);
    return v;
}

template <const auto& G, size_t InVectors, size_t... O>
__attribute__((target("ssse3"))) inline void Gather(const __m128i* In, uint8_t* d, bool Invert,
                                                    std::index_sequence<O...>) {
    const __m128i ones = _mm_set1_epi8(-1);
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * O),
                      Invert ? _mm_xor_si128(GatherVector<G, O>(In, std::make_index_sequence<InVectors>{}), ones)
                             : GatherVector<G, O>(In, std::make_index_sequence<InVectors>{})),
     ...);
}

// One group of 16 pixels of BytesPerPixel a step: the colour (or gray) bytes
// to D, OutVectors a step, and with an alpha table the inverted alpha bytes
// to A. Returns the pixels done.
template <int BytesPerPixel, int OutVectors, const auto& Colour, const auto* Alpha>
__attribute__((target("ssse3"))) size_t GatherRows(const uint8_t* s, uint8_t* d, uint8_t* a, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i in[BytesPerPixel];
        for (int v = 0; v < BytesPerPixel; ++v)
            in[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + BytesPerPixel * i + 16 * v));
        Gather<Colour, BytesPerPixel>(in, d + OutVectors * i, false, std::make_index_sequence<OutVectors>{});
        if constexpr (Alpha != nullptr)
            Gather<*Alpha, BytesPerPixel>(in, a + i, true, std::make_index_sequence<1>{});
    }
    return i;
}

// The high byte of each 16-bit sample; colour to blue, green, red.
constexpr auto GatherGray16 = MakeGather<2, 1>([](int j) { return 2 * j; });
constexpr auto GatherGrayAlpha8 = MakeGather<2, 1>([](int j) { return 2 * j; });
constexpr auto GatherGrayAlpha8A = MakeGather<2, 1>([](int j) { return 2 * j + 1; });
constexpr auto GatherGrayAlpha16 = MakeGather<4, 1>([](int j) { return 4 * j; });
constexpr auto GatherGrayAlpha16A = MakeGather<4, 1>([](int j) { return 4 * j + 2; });
constexpr auto GatherRGB16 = MakeGather<6, 3>([](int j) { return 6 * (j / 3) + 4 - 2 * (j % 3); });
constexpr auto GatherRGBA16 = MakeGather<8, 3>([](int j) { return 8 * (j / 3) + 4 - 2 * (j % 3); });
constexpr auto GatherRGBA16A = MakeGather<8, 1>([](int j) { return 8 * j + 6; });
constexpr const TGather<2, 1>* NoAlpha2 = nullptr;
constexpr const TGather<6, 1>* NoAlpha6 = nullptr;

bool HaveSSSE3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

void ConvertRGB8(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
#if LV_PNG_X86
    if (HaveSSSE3()) i = RGB8ToBGR_SSSE3(s, d, n);
#endif
    for (; i < n; ++i) {
        d[3 * i] = s[3 * i + 2];
        d[3 * i + 1] = s[3 * i + 1];
        d[3 * i + 2] = s[3 * i];
    }
}

void ConvertRGBA8(const uint8_t* s, uint8_t* d, uint8_t* a, size_t n) {
    size_t i = 0;
#if LV_PNG_X86
    if (HaveSSSE3()) i = RGBA8ToBGR_SSSE3(s, d, a, n);
#endif
    for (; i < n; ++i) {
        d[3 * i] = s[4 * i + 2];
        d[3 * i + 1] = s[4 * i + 1];
        d[3 * i + 2] = s[4 * i];
        a[i] = static_cast<uint8_t>(255 - s[4 * i + 3]);
    }
}

inline void Put565(uint8_t* d, unsigned r, unsigned g, unsigned b) {
    unsigned v = ((r >> 3) << 11) + ((g << 3) & 0x07E0) + (b >> 3);
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
}

// The SIMD part of the conversions below, where the processor has it:
// returns the pixels done and leaves the rest to the plain loops.
size_t ConvertFast(int Kind, const uint8_t* s, uint8_t* d, uint8_t* a, size_t n) {
#if LV_PNG_X86
    if (!HaveSSSE3()) return 0;
    switch (Kind) {
        case cvGray16: return GatherRows<2, 1, GatherGray16, NoAlpha2>(s, d, a, n);
        case cvGrayAlpha8: return GatherRows<2, 1, GatherGrayAlpha8, &GatherGrayAlpha8A>(s, d, a, n);
        case cvGrayAlpha16: return GatherRows<4, 1, GatherGrayAlpha16, &GatherGrayAlpha16A>(s, d, a, n);
        case cvRGB16: return GatherRows<6, 3, GatherRGB16, NoAlpha6>(s, d, a, n);
        case cvRGBA16: return GatherRows<8, 3, GatherRGBA16, &GatherRGBA16A>(s, d, a, n);
        default: return 0;
    }
#else
    (void)Kind, (void)s, (void)d, (void)a, (void)n;
    return 0;
#endif
}

}  // namespace

void ConvertRow(int Kind, const uint8_t* s, uint8_t* d, uint8_t* a, size_t n, int SrcBits) {
    switch (Kind) {
        case cvCopy: std::memcpy(d, s, static_cast<size_t>((n * SrcBits + 7) >> 3)); break;
        case cv2To4: Convert2To4(s, d, n); break;
        case cvGray16:
            for (size_t i = ConvertFast(Kind, s, d, a, n); i < n; ++i) d[i] = s[2 * i];
            break;
        case cvGrayAlpha8:
            for (size_t i = ConvertFast(Kind, s, d, a, n); i < n; ++i) {
                d[i] = s[2 * i];
                a[i] = static_cast<uint8_t>(255 - s[2 * i + 1]);
            }
            break;
        case cvGrayAlpha16:
            for (size_t i = ConvertFast(Kind, s, d, a, n); i < n; ++i) {
                d[i] = s[4 * i];
                a[i] = static_cast<uint8_t>(255 - s[4 * i + 2]);
            }
            break;
        case cvRGB8: ConvertRGB8(s, d, n); break;
        case cvRGB16:
            for (size_t i = ConvertFast(Kind, s, d, a, n); i < n; ++i) {
                d[3 * i] = s[6 * i + 4];
                d[3 * i + 1] = s[6 * i + 2];
                d[3 * i + 2] = s[6 * i];
            }
            break;
        case cvRGBA8: ConvertRGBA8(s, d, a, n); break;
        case cvRGBA16:
            for (size_t i = ConvertFast(Kind, s, d, a, n); i < n; ++i) {
                d[3 * i] = s[8 * i + 4];
                d[3 * i + 1] = s[8 * i + 2];
                d[3 * i + 2] = s[8 * i];
                a[i] = static_cast<uint8_t>(255 - s[8 * i + 6]);
            }
            break;
        case cvRGB8To565:
            for (size_t i = 0; i < n; ++i) Put565(d + 2 * i, s[3 * i], s[3 * i + 1], s[3 * i + 2]);
            break;
        case cvRGBA8To565:
            for (size_t i = 0; i < n; ++i) {
                Put565(d + 2 * i, s[4 * i], s[4 * i + 1], s[4 * i + 2]);
                a[i] = static_cast<uint8_t>(255 - s[4 * i + 3]);
            }
            break;
        default: break;
    }
}

// Scatters N pixels of a pass row into a scan line from column First on,
// every Step columns.
void ScatterRow(const uint8_t* s, uint8_t* d, size_t n, int Bits, size_t First, size_t Step) {
    size_t x = First;
    switch (Bits) {
        case 1:
            for (size_t i = 0; i < n; ++i, x += Step) {
                unsigned bit = (s[i >> 3] >> (7 - (i & 7))) & 1;
                uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
                d[x >> 3] = static_cast<uint8_t>(bit ? (d[x >> 3] | m) : (d[x >> 3] & ~m));
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i, x += Step) {
                unsigned v = (i & 1) ? (s[i >> 1] & 0x0F) : (s[i >> 1] >> 4);
                uint8_t& t = d[x >> 1];
                t = static_cast<uint8_t>((x & 1) ? ((t & 0xF0) | v) : ((t & 0x0F) | (v << 4)));
            }
            break;
        case 8:
            for (size_t i = 0; i < n; ++i, x += Step) d[x] = s[i];
            break;
        case 16:
            for (size_t i = 0; i < n; ++i, x += Step) std::memcpy(d + 2 * x, s + 2 * i, 2);
            break;
        default:  // 24
            for (size_t i = 0; i < n; ++i, x += Step) std::memcpy(d + 3 * x, s + 3 * i, 3);
            break;
    }
}


}  // namespace lv::gldpng
