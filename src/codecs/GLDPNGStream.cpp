#include "GLDPNGStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LV_PNG_X86 1
#endif

namespace lv {

namespace {

constexpr uint32_t ChunkId(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t cnIHDR = ChunkId('I', 'H', 'D', 'R');
constexpr uint32_t cnPLTE = ChunkId('P', 'L', 'T', 'E');
constexpr uint32_t cnIDAT = ChunkId('I', 'D', 'A', 'T');
constexpr uint32_t cnIEND = ChunkId('I', 'E', 'N', 'D');
constexpr uint32_t cntRNS = ChunkId('t', 'R', 'N', 'S');
constexpr uint32_t cnbKGD = ChunkId('b', 'K', 'G', 'D');
constexpr uint32_t cngAMA = ChunkId('g', 'A', 'M', 'A');
constexpr uint32_t cnsBIT = ChunkId('s', 'B', 'I', 'T');
constexpr uint32_t cnpHYs = ChunkId('p', 'H', 'Y', 's');
constexpr uint32_t cntIME = ChunkId('t', 'I', 'M', 'E');
constexpr uint32_t cncHRM = ChunkId('c', 'H', 'R', 'M');
constexpr uint32_t cngIFg = ChunkId('g', 'I', 'F', 'g');
constexpr uint32_t cntEXt = ChunkId('t', 'E', 'X', 't');
constexpr uint32_t cntpNG = ChunkId('t', 'p', 'N', 'G');
constexpr uint32_t PrivateMarker = ChunkId('Z', 'E', 'V', '3');

constexpr uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr int64_t InputBufferSize = 32768;

// Bytes of N pixels of BITS, rounded up, plus 3, down to a multiple of 4.
constexpr int64_t Stride(int64_t N, int Bits) { return (((N * Bits + 7) >> 3) + 3) & ~int64_t(3); }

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

// ---------------------------------------------------------------------------
// Unfiltering

inline uint8_t PaethPredict(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    // Ties go to the left neighbour, then to the one above.
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

template <unsigned Bpp>
void UnfilterSubT(uint8_t* x, size_t n) {
    for (size_t i = Bpp; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - Bpp]);
}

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
    for (; i < bpp && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((p[i] + x[i - bpp]) >> 1));
}

void UnfilterPaethScalar(uint8_t* x, const uint8_t* p, size_t n, unsigned bpp) {
    size_t i = 0;
    // Left and upper-left are zero on the first pixel: the prediction is "up".
    for (; i < bpp && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + PaethPredict(x[i - bpp], p[i], p[i - bpp]));
}

#if defined(__SSE2__)
// One pixel of BPP bytes (3, 4, 6 or 8) widened to 16-bit lanes.
// Odd sizes are put together in registers: copying them through a stack
// slot would stall every pixel on a failed store-to-load forward.
template <unsigned Bpp>
inline uint64_t LoadBytes(const uint8_t* s) {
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
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(LoadBytes<Bpp>(s))), _mm_setzero_si128());
}
template <unsigned Bpp>
inline void StorePixel(uint8_t* d, __m128i v) {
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
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Paeth over whole pixels: all channels of a pixel at once, the pixels one
// after another (each depends on its left neighbour).
template <unsigned Bpp>
void UnfilterPaethSSE2(uint8_t* x, const uint8_t* p, size_t n) {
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
        d = _mm_and_si128(_mm_add_epi16(d, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(x + i, d);
        a = d;
    }
}

template <unsigned Bpp>
void UnfilterSubSSE2(uint8_t* x, size_t n) {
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

void ConvertRow(int Kind, const uint8_t* s, uint8_t* d, uint8_t* a, size_t n, int SrcBits) {
    switch (Kind) {
        case cvCopy: std::memcpy(d, s, static_cast<size_t>((n * SrcBits + 7) >> 3)); break;
        case cv2To4: Convert2To4(s, d, n); break;
        case cvGray16:
            for (size_t i = 0; i < n; ++i) d[i] = s[2 * i];
            break;
        case cvGrayAlpha8:
            for (size_t i = 0; i < n; ++i) {
                d[i] = s[2 * i];
                a[i] = static_cast<uint8_t>(255 - s[2 * i + 1]);
            }
            break;
        case cvGrayAlpha16:
            for (size_t i = 0; i < n; ++i) {
                d[i] = s[4 * i];
                a[i] = static_cast<uint8_t>(255 - s[4 * i + 2]);
            }
            break;
        case cvRGB8: ConvertRGB8(s, d, n); break;
        case cvRGB16:
            for (size_t i = 0; i < n; ++i) {
                d[3 * i] = s[6 * i + 4];
                d[3 * i + 1] = s[6 * i + 2];
                d[3 * i + 2] = s[6 * i];
            }
            break;
        case cvRGBA8: ConvertRGBA8(s, d, a, n); break;
        case cvRGBA16:
            for (size_t i = 0; i < n; ++i) {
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

struct TPass {
    int64_t FirstRow, RowStep, FirstCol, ColStep, Width, Rows;
};

}  // namespace

// ---------------------------------------------------------------------------
// The row machinery of one picture: the inflater and the row buffers.

struct TGLDPNGReadStream::TRowInflater {
    z_stream Z{};
    bool ZOpen = false;
    std::unique_ptr<uint8_t[]> In;
    std::unique_ptr<uint8_t[]> Block;  // all row buffers in one allocation
    uint8_t* Cur = nullptr;    // filter byte, then the pixels
    uint8_t* Prior = nullptr;
    uint8_t* Conv = nullptr;   // a converted pass row (interlaced pictures)
    uint8_t* AlphaRow = nullptr;
    int64_t RowLength = 0;  // with the filter byte
    int SourceBits = 0;

    // 0, or -1 when the decompressor cannot start.
    int Open() {
        In.reset(new (std::nothrow) uint8_t[InputBufferSize]);
        if (!In) return -1;
        Z.next_in = In.get();
        Z.avail_in = 0;
        if (inflateInit(&Z) != Z_OK) return -1;
        ZOpen = true;
        // The image data's checksum is never looked at: spare computing it.
        inflateValidate(&Z, 0);
        return 0;
    }
    void Close() {
        if (ZOpen) {
            inflateReset(&Z);
            Z.avail_in = 0;
            inflateEnd(&Z);
            ZOpen = false;
        }
        In.reset();
    }
    ~TRowInflater() { Close(); }
};

TGLDPNGReadStream::TGLDPNGReadStream() = default;
TGLDPNGReadStream::~TGLDPNGReadStream() = default;

void TGLDPNGReadStream::Reset() {
    FAlphaOut = nullptr;
    FFlags = 0;
    FColorType = -1;
    FBitDepth = 0;
    FHasAlpha = false;
    FGrayscale = false;
    FInterlace = 0;
    FBackgroundColor = -1;
    FTransparentColor = -1;
    FTransparentFromTable = false;
    FMaskFromTable = false;
    FSignificantBits = 0;
    FGamma = 0;
    FAlphaTable.fill(255);
    FGrayPalette = false;
    FHasAlphaMask = false;
    FKey.clear();
    FWidth = FHeight = 0;
    FBitsPerPixel = 0;
    FPixelInit = TPixelInit::Zeroed;
    if (TimeTarget) *TimeTarget = TGLDPNGTime{};
    if (ChromaTarget) ChromaTarget->fill(0);
    if (GIFControlTarget) GIFControlTarget->fill(0);
    FComment.clear();
}

void TGLDPNGReadStream::ReadImage() {
    Reset();
    ProgressBegin();
    uint8_t sig[8] = {};
    ReadBlock(sig, 8);
    if (CheckSignature && std::memcmp(sig, Signature, 8) != 0) throw EGLDPNG(pngmsg::NotPNG);

    while (!EndOfData() && !StopFlag() && !(FFlags & cfEnd)) {
        FBytesLeft = ReadDWord();
        FChunkType = ReadDWord();
        if (EndOfData() || StopFlag()) break;
        const bool header = FFlags & cfHeader;
        const bool notDone = !(FFlags & cfImageDone);
        const bool noPalette = !(FFlags & cfPalette);
        // Handlers take only what their chunk holds: a chunk too short for
        // its fixed fields is skipped whole, so the walk stays in step.
        switch (FChunkType) {
            case cnIHDR: ReadHeader(); break;
            case cnPLTE:
                if (header && noPalette && notDone && (!FGrayscale || FGrayPalette)) ReadPalette();
                break;
            case cnIDAT:
                if (notDone) ReadImageData();
                break;
            case cnIEND: FFlags |= cfEnd; break;
            case cntRNS:
                if (header && notDone && !FHasAlpha) ReadTransparency();
                break;
            case cnbKGD:
                if (header) ReadBackground();
                break;
            case cngAMA:
                if (header && noPalette && notDone && FBytesLeft >= 4) {
                    FGamma = ReadDWord() / 100000.0;
                    FBytesLeft -= 4;
                }
                break;
            case cnsBIT:
                if (header && noPalette && notDone && (FColorType == 2 || FColorType == 3)) {
                    const int n = FHasAlpha ? 4 : 3;
                    if (FBytesLeft >= n) {
                        uint32_t v = 0;
                        for (int i = 0; i < n; ++i) v |= uint32_t(ReadByte()) << (8 * i);
                        FSignificantBits = v;
                        FBytesLeft -= n;
                    }
                }
                break;
            case cnpHYs:
                if (header && notDone && FBytesLeft >= 9) {
                    FPhysX = ReadDWord();
                    FPhysY = ReadDWord();
                    FPhysUnit = ReadByte();
                    FBytesLeft -= 9;
                }
                break;
            case cntIME:
                if (FBytesLeft == 7 && TimeTarget) {
                    TGLDPNGTime t;
                    t.Year = ReadWord();
                    t.Month = ReadByte();
                    t.Day = ReadByte();
                    t.Hour = ReadByte();
                    t.Minute = ReadByte();
                    t.Second = ReadByte();
                    if (!EndOfData()) *TimeTarget = t;
                    FBytesLeft -= 7;
                }
                break;
            case cncHRM:
                if (header && noPalette && notDone && FBytesLeft == 32 && ChromaTarget) {
                    for (auto& v : *ChromaTarget) v = ReadDWord();
                    FBytesLeft -= 32;
                }
                break;
            case cngIFg:
                if (header && noPalette && notDone && FBytesLeft == 4 && GIFControlTarget) {
                    ReadBlock(GIFControlTarget->data(), 4);
                    FBytesLeft -= 4;
                }
                break;
            case cntEXt:
                if (FBytesLeft > 0) ReadText();
                break;
            case cntpNG:
                if (header && !(FFlags & cfPrivate) && notDone) ReadPrivate();
                break;
            default: break;
        }
        if (FBytesLeft > 0) Skip(FBytesLeft);
        FBytesLeft = 0;
        ReadDWord();  // the CRC, never checked
    }

    if (!FNoTarget && !EndOfData() && !StopFlag() && !FHasAlphaMask && FTransparentColor != -1 &&
        (FFlags & cfImageDone)) {
        FTarget->SetTransparentColor(FTransparentColor);
        FTarget->SetTransparent(true);
    }
    if (FMaskFromTable && FAlphaOut) PaletteAlphaToMask();
    ProgressEnd();
}

void TGLDPNGReadStream::ReadHeader() {
    if (FFlags & cfHeader) throw EGLDPNG(pngmsg::TwoIHDR);
    if (FBytesLeft < 13) return;  // no header in it: skipped
    FWidth = ReadDWord();
    FHeight = ReadDWord();
    FBitDepth = ReadByte();
    const int ct = ReadByte() & 7;
    if (ct == 1 || ct == 5 || ct == 7) throw EGLDPNG(pngmsg::ColorType);
    FHasAlpha = (ct & 4) != 0;
    FColorType = ct & ~4;
    FGrayscale = FColorType == 0;
    if (ReadByte() > 1) throw EGLDPNG(pngmsg::Compression);
    if (ReadByte() > 1) throw EGLDPNG(pngmsg::Filter);
    FInterlace = ReadByte();
    if (FInterlace > 1) throw EGLDPNG(pngmsg::Interlace);
    FBytesLeft -= 13;
    FFlags |= cfHeader;
}

void TGLDPNGReadStream::ReadPalette() {
    const int n = static_cast<int>(std::min<int64_t>(FBytesLeft / 3, 256));
    uint8_t rgb[768];
    if (n > 0) ReadBlock(rgb, n * 3);
    if (EndOfData()) return;
    auto& pal = Palette();
    for (int i = 0; i < n; ++i) pal[static_cast<size_t>(i)] = {rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
    FPaletteCount = n;
    FBytesLeft -= n * 3;
    FFlags |= cfPalette;
}

void TGLDPNGReadStream::ReadTransparency() {
    switch (FColorType) {
        case 0: {
            if (FBytesLeft < 2) return;
            uint16_t v = ReadWord();
            FBytesLeft -= 2;
            uint8_t g = static_cast<uint8_t>(FBitDepth == 16 ? (v >> 8) : (v & 0xFF));
            FTransparentColor = RGB(g, g, g);
            break;
        }
        case 2: {
            if (FBytesLeft < 6) return;
            uint16_t r = ReadWord(), g = ReadWord(), b = ReadWord();
            FBytesLeft -= 6;
            auto pick = [&](uint16_t v) { return static_cast<uint8_t>(FBitDepth == 16 ? (v >> 8) : (v & 0xFF)); };
            FTransparentColor = RGB(pick(r), pick(g), pick(b));
            break;
        }
        case 3: {
            const int64_t n = std::min<int64_t>(FBytesLeft, FPaletteCount);
            if (n > 0) ReadBlock(FAlphaTable.data(), n);
            FBytesLeft -= n;
            // Analysed when the bitmap is made.
            FTransparentFromTable = true;
            FTransparentColor = 0x01000000;
            break;
        }
        default: break;
    }
}

void TGLDPNGReadStream::ReadBackground() {
    auto pick = [&](uint16_t v) { return static_cast<uint8_t>(FBitDepth == 16 ? (v >> 8) : (v & 0xFF)); };
    switch (FColorType) {
        case 0:
            if (FBytesLeft >= 2) {
                uint8_t g = pick(ReadWord());
                FBytesLeft -= 2;
                FBackgroundColor = RGB(g, g, g);
            }
            break;
        case 2:
            if (FBytesLeft >= 6) {
                uint8_t r = pick(ReadWord()), g = pick(ReadWord()), b = pick(ReadWord());
                FBytesLeft -= 6;
                FBackgroundColor = RGB(r, g, b);
            }
            break;
        case 3:
            if (FBytesLeft >= 1) {
                FBackgroundColor = 0x01000000 | ReadByte();
                FBytesLeft -= 1;
            }
            break;
        default: break;
    }
}

void TGLDPNGReadStream::ReadText() {
    if (FBytesLeft > Remaining()) {
        // The chunk runs past the data: nothing to read, and the walk ends.
        Skip(FBytesLeft);
        return;
    }
    std::string text(static_cast<size_t>(FBytesLeft), '\0');
    ReadBlock(text.data(), FBytesLeft);
    FBytesLeft = 0;
    if (EndOfData() || StopFlag()) return;
    const size_t z = text.find('\0');
    if (z == std::string::npos) return;  // a keyword without text
    if (text.compare(0, z, "Comment") != 0 || z != 7) return;
    if (!FComment.empty()) FComment += "\r\n";
    FComment.append(text, z + 1, std::string::npos);
    FComment += "\r\n";
}

void TGLDPNGReadStream::ReadPrivate() {
    FFlags |= cfPrivate;
    if (FBytesLeft < 4) return;
    const uint32_t marker = ReadDWord();
    FBytesLeft -= 4;
    if (marker != PrivateMarker || FBytesLeft <= 0) return;
    const uint8_t scrambled = ReadByte();
    --FBytesLeft;
    if (scrambled) {
        FKey = Key;
        if (OnKeyRequest) OnKeyRequest(this, FKey);
    }
    if (FBytesLeft > 0) {
        const uint8_t grayPalette = ReadByte();
        --FBytesLeft;
        if (grayPalette == 1 && UseGrayPalette && FGrayscale) FGrayPalette = true;
    }
}

void TGLDPNGReadStream::SelectFormat() {
    const int d = FBitDepth;
    int conv = cvCopy, dst = 0, bpp = d, samples = 1;
    switch (FColorType) {
        case 0:
            if (FHasAlpha) {
                samples = 2;
                if (d == 8) conv = cvGrayAlpha8, dst = 8;
                else if (d == 16) conv = cvGrayAlpha16, dst = 8;
                else if (d == 1 || d == 2 || d == 4) throw EGLDPNG(pngmsg::AlphaChannel);
                else throw EGLDPNG(pngmsg::GrayBitDepth);
            } else {
                if (d == 1 || d == 4 || d == 8) dst = d;
                else if (d == 2) conv = cv2To4, dst = 4;
                else if (d == 16) conv = cvGray16, dst = 8;
                else throw EGLDPNG(pngmsg::GrayBitDepth);
            }
            break;
        case 2:
            samples = FHasAlpha ? 4 : 3;
            if (d == 8) {
                conv = FHasAlpha ? cvRGBA8 : cvRGB8;
                dst = 24;
                bpp = 24;
                const uint32_t rgb = FSignificantBits & 0xFFFFFF;
                if (Use16Bit && (rgb == 0x050505 || rgb == 0x050605)) {
                    conv = FHasAlpha ? cvRGBA8To565 : cvRGB8To565;
                    dst = 16;
                    bpp = rgb == 0x050505 ? 15 : 16;
                }
            } else if (d == 16) {
                conv = FHasAlpha ? cvRGBA16 : cvRGB16;
                dst = 24;
                bpp = 48;
            } else {
                throw EGLDPNG(pngmsg::BitDepth);
            }
            break;
        case 3:
            if (d == 1 || d == 4 || d == 8) dst = d;
            else if (d == 2) conv = cv2To4, dst = 4;
            else throw EGLDPNG(pngmsg::BitDepth);
            break;
        default: throw EGLDPNG(pngmsg::ColorType);  // image data before any header
    }
    FSourceBits = d * samples;
    FDestBitsPerPixel = dst;
    FBitsPerPixel = bpp;
    FConvert = conv;
}

void TGLDPNGReadStream::SetupBitmaps() {
    if (FWidth > INT32_MAX || FHeight > INT32_MAX || !TBitmap::SizeAllowed(FWidth, FHeight, FDestBitsPerPixel) ||
        !TBitmap::SizeAllowed(FWidth, FHeight, FSourceBits))
        throw EGLDPNG(pngmsg::TooLarge);
    if (FGrayscale && !FGrayPalette && FDestBitsPerPixel <= 8) {
        auto& pal = Palette();
        const int n = FBitDepth >= 8 ? 256 : 1 << FBitDepth;
        const int step = 255 / (n - 1);
        for (int i = 0; i < n; ++i) {
            auto v = static_cast<uint8_t>(i * step);
            pal[static_cast<size_t>(i)] = {v, v, v, 0};
        }
        FPaletteCount = n;
    }
    if (FTransparentFromTable) {
        int zeros = 0, opaque = 0, index = -1;
        for (int i = 0; i < 256; ++i) {
            if (FAlphaTable[static_cast<size_t>(i)] == 0) ++zeros, index = i;
            else if (FAlphaTable[static_cast<size_t>(i)] == 255) ++opaque;
        }
        if (zeros == 1 && opaque == 255) {
            FTransparentColor = 0x01000000 | index;
        } else {
            FTransparentColor = -1;
            FMaskFromTable = true;
        }
    }
    // Non-interlaced rows are written whole, top to bottom, and rows not
    // reached are cleared on the way out; interlaced ones start cleared.
    FPixelInit = FInterlace ? TPixelInit::Zeroed : TPixelInit::Undefined;
    CreateBitmap();
    if ((FHasAlpha || FMaskFromTable) && AlphaTarget && !FNoTarget) {
        TBitmap& a = *AlphaTarget;
        a.SetTransparent(false);
        std::vector<TRGBQuad> ramp(256);
        for (int i = 0; i < 256; ++i) ramp[static_cast<size_t>(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        // The palette-alpha mask is filled pixel by pixel later: start it cleared.
        a.NewImage(FTarget->Width(), FTarget->Height(), pf8bit, FHasAlpha ? FPixelInit : TPixelInit::Zeroed);
        a.SetColors(std::move(ramp));
        FAlphaOut = &a;
    }
}

int TGLDPNGReadStream::FeedIDAT() {
    TRowInflater& r = *FInflater;
    if (FBytesLeft <= 0) {
        // This IDAT is used up: the data goes on in the next chunk, which
        // must be another IDAT.
        ReadDWord();  // CRC
        FBytesLeft = ReadDWord();
        FChunkType = ReadDWord();
        if (FChunkType != cnIDAT) return -1;
    }
    const int64_t n = std::min(FBytesLeft, InputBufferSize);
    ReadBlock(r.In.get(), n);
    r.Z.next_in = r.In.get();
    if (EndOfData()) {
        r.Z.avail_in = 0;
        return -1;
    }
    r.Z.avail_in = StopFlag() ? 0 : static_cast<uInt>(n);
    FBytesLeft -= r.Z.avail_in;
    return 0;
}

int TGLDPNGReadStream::ReadRow() {
    TRowInflater& r = *FInflater;
    r.Z.next_out = r.Cur;
    r.Z.avail_out = static_cast<uInt>(r.RowLength);
    while (r.Z.avail_out > 0) {
        if (r.Z.avail_in == 0) {
            int f = FeedIDAT();
            if (f != 0) return f;
        }
        int z = inflate(&r.Z, Z_NO_FLUSH);
        if (z < 0) return z;
        // The stream ended (or wants a dictionary) before the row is full.
        if (z != Z_OK && r.Z.avail_out > 0) return -1;
    }
    const unsigned bpp = static_cast<unsigned>((r.SourceBits + 7) / 8);
    return GLDPNGUnfilter(r.Cur[0], r.Cur + 1, r.Prior + 1, static_cast<size_t>(r.RowLength - 1), bpp) ? 0 : -1;
}

void TGLDPNGReadStream::ReadImageData() {
    SelectFormat();
    SetupBitmaps();
    if (!FNoTarget && FWidth > 0 && FHeight > 0) DecodeRows();
    FFlags |= cfImageDone;
}

void TGLDPNGReadStream::DecodeRows() {
    FInflater = std::make_unique<TRowInflater>();
    struct Release {
        std::unique_ptr<TRowInflater>& R;
        ~Release() { R.reset(); }
    } release{FInflater};
    TRowInflater& r = *FInflater;
    if (r.Open() != 0) throw EGLDPNG(pngmsg::ZLib);
    r.SourceBits = FSourceBits;

    const int64_t W = FWidth, H = FHeight;
    const int64_t srcStride = Stride(W, FSourceBits) + 4;
    const int64_t dstStride = Stride(W, FDestBitsPerPixel) + 4;
    const int64_t alphaStride = Stride(W, 8);
    r.Block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(2 * srcStride + dstStride + alphaStride)]);
    if (!r.Block) throw EGLDPNG(pngmsg::TooLarge);
    r.Cur = r.Block.get();
    r.Prior = r.Cur + srcStride;
    r.Conv = r.Prior + srcStride;
    r.AlphaRow = r.Conv + dstStride;
    std::memset(r.Cur, 0, static_cast<size_t>(srcStride));

    TPass passes[7];
    int passCount = 0;
    if (FInterlace == 0) {
        passes[passCount++] = {0, 1, 0, 1, W, H};
    } else {
        const TPass adam7[7] = {
            {0, 8, 0, 8, (W + 7) >> 3, (H + 7) >> 3}, {0, 8, 4, 8, (W + 3) >> 3, (H + 7) >> 3},
            {4, 8, 0, 4, (W + 3) >> 2, (H + 3) >> 3}, {0, 4, 2, 4, (W + 1) >> 2, (H + 3) >> 2},
            {2, 4, 0, 2, (W + 1) >> 1, (H + 1) >> 2}, {0, 2, 1, 2, W >> 1, (H + 1) >> 1},
            {1, 2, 0, 1, W, H >> 1},
        };
        for (const TPass& p : adam7)
            if (p.Width > 0 && p.Rows > 0) passes[passCount++] = p;
    }
    int64_t totalRows = 0;
    for (int i = 0; i < passCount; ++i) totalRows += passes[i].Rows;
    ProgressStage(1, totalRows, 100);

    TBitmap& bmp = *FTarget;
    const int dstBits = FDestBitsPerPixel;
    const int64_t rowBytes = bmp.RowBytes();
    const int64_t dataBytes = (W * dstBits + 7) >> 3;
    const int tailBits = static_cast<int>((W * dstBits) & 7);  // bits of pixels in the last data byte
    const bool scrambled = !FKey.empty() && OnRowDecode;
    const bool alpha = FHasAlpha && FAlphaOut;
    const int64_t alphaRowBytes = FAlphaOut ? FAlphaOut->RowBytes() : 0;
    if (alpha) FHasAlphaMask = true;

    // Rows a broken file never delivered are cleared, never left as they
    // were in memory.
    int64_t rowsWritten = 0;
    struct ClearRest {
        TBitmap& B;
        TBitmap* A;
        bool Active;
        const int64_t& Written;
        ~ClearRest() {
            if (!Active) return;
            for (int64_t y = Written; y < B.Height(); ++y) {
                std::memset(B.ScanLine(static_cast<int>(y)), 0, static_cast<size_t>(B.RowBytes()));
                if (A && y < A->Height())
                    std::memset(A->ScanLine(static_cast<int>(y)), 0, static_cast<size_t>(A->RowBytes()));
            }
        }
    } clearRest{bmp, FAlphaOut, FInterlace == 0, rowsWritten};

    int64_t rowNumber = 0;
    for (int pi = 0; pi < passCount; ++pi) {
        const TPass& pass = passes[pi];
        r.RowLength = ((pass.Width * FSourceBits + 7) >> 3) + 1;
        std::memset(r.Prior, 0, static_cast<size_t>(r.RowLength));
        for (int64_t pr = 0; pr < pass.Rows; ++pr) {
            const int y = static_cast<int>(pass.FirstRow + pr * pass.RowStep);
            uint8_t* line = bmp.ScanLine(y);
            uint8_t* aline = FAlphaOut ? FAlphaOut->ScanLine(y) : nullptr;
            if (ReadRow() < 0) throw EGLDPNG(pngmsg::ReadError);
            if (scrambled) {
                std::memcpy(r.Prior, r.Cur, static_cast<size_t>(r.RowLength));
                OnRowDecode(this, r.Cur + 1, FKey, static_cast<int>(rowNumber), static_cast<int>(r.RowLength - 1));
            }
            const size_t n = static_cast<size_t>(pass.Width);
            if (FInterlace == 0) {
                ConvertRow(FConvert, r.Cur + 1, line, alpha ? aline : r.AlphaRow, n, FSourceBits);
                // The file's padding bits after the last pixel are no pixels:
                // a 2-bit row widened to 4 bits would carry them in as one.
                if (tailBits) line[dataBytes - 1] &= static_cast<uint8_t>(0xFF00u >> tailBits);
                std::memset(line + dataBytes, 0, static_cast<size_t>(rowBytes - dataBytes));
                if (alpha) std::memset(aline + W, 0, static_cast<size_t>(alphaRowBytes - W));
                rowsWritten = y + 1;
            } else {
                ConvertRow(FConvert, r.Cur + 1, r.Conv, r.AlphaRow, n, FSourceBits);
                ScatterRow(r.Conv, line, n, dstBits, static_cast<size_t>(pass.FirstCol),
                           static_cast<size_t>(pass.ColStep));
                if (alpha)
                    ScatterRow(r.AlphaRow, aline, n, 8, static_cast<size_t>(pass.FirstCol),
                               static_cast<size_t>(pass.ColStep));
            }
            if (!scrambled) std::swap(r.Cur, r.Prior);
            ++rowNumber;
            if (rowNumber % 4 == 2 || totalRows < 4) ProgressReport(rowNumber);
            if (StopFlag()) break;
        }
        if (EndOfData() || StopFlag()) break;
    }
    r.Close();
}

void TGLDPNGReadStream::PaletteAlphaToMask() {
    TBitmap& b = *FTarget;
    TBitmap& a = *FAlphaOut;
    const int bits = b.BitsPerPixel();
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* s = static_cast<const TBitmap&>(b).ScanLine(y);
        uint8_t* d = a.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            unsigned i;
            if (bits == 1) i = (s[x >> 3] >> (7 - (x & 7))) & 1;
            else if (bits == 4) i = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
            else i = s[x];
            d[x] = static_cast<uint8_t>(255 - FAlphaTable[i]);
        }
    }
    FHasAlphaMask = true;
}

// ---------------------------------------------------------------------------
// TGLDPNGWriteStream

TGLDPNGWriteStream::TGLDPNGWriteStream() = default;
TGLDPNGWriteStream::~TGLDPNGWriteStream() = default;

void TGLDPNGWriteStream::SetIDATSize(int Value) {
    if (Value < MinIDATSize || Value > MaxIDATSize) throw EGLDPNG(pngmsg::IDATSize);
    FIDATSize = Value;
}

void TGLDPNGWriteStream::WriteChunk(uint32_t Type, const uint8_t* Data, size_t Length) {
    uint8_t t[4] = {uint8_t(Type >> 24), uint8_t(Type >> 16), uint8_t(Type >> 8), uint8_t(Type)};
    WriteDWord(static_cast<uint32_t>(Length));
    WriteBlock(t, 4);
    if (Length) WriteBlock(Data, Length);
    uLong crc = crc32(0, t, 4);
    if (Length) crc = crc32_z(crc, Data, Length);
    WriteDWord(static_cast<uint32_t>(crc));
}

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// Filters Raw (the row's pixels) against Prior into Out (pixels only).
void FilterRow(uint8_t Type, const uint8_t* x, const uint8_t* p, uint8_t* out, size_t n, unsigned bpp) {
    for (size_t i = 0; i < n; ++i) {
        int a = i >= bpp ? x[i - bpp] : 0, b = p[i], c = i >= bpp ? p[i - bpp] : 0;
        int pred = 0;
        switch (Type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) >> 1; break;
            case 4: pred = PaethPredict(a, b, c); break;
            default: break;
        }
        out[i] = static_cast<uint8_t>(x[i] - pred);
    }
}

uint64_t FilterCost(const uint8_t* f, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += f[i] < 128 ? f[i] : 256 - f[i];
    return s;
}

bool IsGrayRamp(const std::vector<TRGBQuad>& cols, int bits) {
    const size_t n = size_t(1) << bits;
    if (cols.size() != n) return false;
    const int step = 255 / static_cast<int>(n - 1);
    for (size_t i = 0; i < n; ++i) {
        const int v = static_cast<int>(i) * step;
        if (cols[i].rgbRed != v || cols[i].rgbGreen != v || cols[i].rgbBlue != v) return false;
    }
    return true;
}

}  // namespace

void TGLDPNGWriteStream::WriteImage() {
    TBitmap& bmp = *FSource;
    const int W = bmp.Width(), H = bmp.Height();
    if (W <= 0 || H <= 0) throw EGLDPNG(pngmsg::WriteEmpty);
    const int bits = bmp.BitsPerPixel();
    const std::vector<TRGBQuad>& cols = bmp.Colors();
    const TBitmap* mask = (AlphaMask && AlphaMask->Width() == W && AlphaMask->Height() == H &&
                           AlphaMask->BitsPerPixel() == 8)
                              ? AlphaMask
                              : nullptr;

    // Picture layout in the file.
    enum { kPalette, kGray, kGrayAlpha, kRGB, kRGBA } kind;
    int depth = 8;
    std::array<uint8_t, 256> trns{};
    trns.fill(255);
    int trnsCount = 0;
    if (bits <= 8) {
        // A gray ramp of 2, 4, 16 or 256 steps is written as gray of that
        // depth (a 2-bit file read into 4 bits goes back to 2 bits).
        int grayDepth = 0;
        if (Grayscale)
            for (int dd : {1, 2, 4, 8})
                if (dd <= bits && IsGrayRamp(cols, dd)) grayDepth = dd;
        const bool gray = grayDepth != 0;
        if (!mask) {
            kind = gray ? kGray : kPalette;
            depth = gray ? grayDepth : bits;
        } else if (gray) {
            kind = kGrayAlpha;
        } else {
            // Palette alpha when every index has one alpha value, else RGBA.
            std::array<int, 256> seen;
            seen.fill(-1);
            bool consistent = true;
            for (int y = 0; y < H && consistent; ++y) {
                const uint8_t* s = static_cast<const TBitmap&>(bmp).ScanLine(y);
                const uint8_t* m = mask->ScanLine(y);
                for (int x = 0; x < W; ++x) {
                    unsigned i = bits == 1 ? (s[x >> 3] >> (7 - (x & 7))) & 1
                                 : bits == 4 ? ((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4))
                                             : s[x];
                    int al = 255 - m[x];
                    if (seen[i] == -1) seen[i] = al;
                    else if (seen[i] != al) {
                        consistent = false;
                        break;
                    }
                }
            }
            if (consistent) {
                kind = kPalette;
                depth = bits;
                for (int i = 0; i < 256; ++i)
                    if (seen[static_cast<size_t>(i)] >= 0 && seen[static_cast<size_t>(i)] != 255) {
                        trns[static_cast<size_t>(i)] = static_cast<uint8_t>(seen[static_cast<size_t>(i)]);
                        trnsCount = i + 1;
                    }
            } else {
                kind = kRGBA;
            }
        }
    } else {
        kind = mask ? kRGBA : kRGB;
    }
    int colorType = 0, samples = 1;
    switch (kind) {
        case kPalette: colorType = 3; break;
        case kGray: colorType = 0; break;
        case kGrayAlpha: colorType = 4, samples = 2; break;
        case kRGB: colorType = 2, samples = 3; break;
        case kRGBA: colorType = 6, samples = 4; break;
    }
    const int srcBits = depth * samples;
    const unsigned bpp = static_cast<unsigned>((srcBits + 7) / 8);
    const size_t rowLen = (static_cast<size_t>(W) * srcBits + 7) >> 3;

    ProgressBegin();
    WriteBlock(Signature, 8);
    std::vector<uint8_t> c;
    Put32(c, static_cast<uint32_t>(W));
    Put32(c, static_cast<uint32_t>(H));
    c.push_back(static_cast<uint8_t>(depth));
    c.push_back(static_cast<uint8_t>(colorType));
    c.push_back(0);
    c.push_back(0);
    c.push_back(0);
    WriteChunk(cnIHDR, c.data(), c.size());
    if (Gamma > 0) {
        c.clear();
        Put32(c, static_cast<uint32_t>(Gamma * 100000 + 0.5));
        WriteChunk(cngAMA, c.data(), c.size());
    }
    if (kind == kPalette) {
        c.clear();
        const size_t n = std::min<size_t>(cols.size(), size_t(1) << depth);
        for (size_t i = 0; i < n; ++i) {
            c.push_back(cols[i].rgbRed);
            c.push_back(cols[i].rgbGreen);
            c.push_back(cols[i].rgbBlue);
        }
        if (c.empty()) c = {0, 0, 0};
        WriteChunk(cnPLTE, c.data(), c.size());
        if (!mask && IsPaletteIndex(TransparentColor) && (TransparentColor & 0xFF) < static_cast<int>(n)) {
            const int idx = TransparentColor & 0xFF;
            trns[static_cast<size_t>(idx)] = 0;
            trnsCount = idx + 1;
        }
        if (trnsCount > 0) WriteChunk(cntRNS, trns.data(), static_cast<size_t>(trnsCount));
    } else if (!mask && TransparentColor != -1 && !IsPaletteIndex(TransparentColor)) {
        c.clear();
        if (kind == kGray) {
            // The reader gives a gray sample of 1, 2 or 4 bits as it is stored,
            // not scaled: it goes back the same way.
            Put16(c, static_cast<uint16_t>(GetRValue(TransparentColor) & ((1 << depth) - 1)));
        } else {
            Put16(c, GetRValue(TransparentColor));
            Put16(c, GetGValue(TransparentColor));
            Put16(c, GetBValue(TransparentColor));
        }
        WriteChunk(cntRNS, c.data(), c.size());
    }
    if (BackgroundColor != -1) {
        c.clear();
        if (kind == kPalette && IsPaletteIndex(BackgroundColor)) c.push_back(static_cast<uint8_t>(BackgroundColor));
        else if (kind == kGray || kind == kGrayAlpha) Put16(c, GetRValue(BackgroundColor));
        else if (kind != kPalette) {
            Put16(c, GetRValue(BackgroundColor));
            Put16(c, GetGValue(BackgroundColor));
            Put16(c, GetBValue(BackgroundColor));
        }
        if (!c.empty() && (kind != kGray || depth == 8)) WriteChunk(cnbKGD, c.data(), c.size());
    }
    if (PhysX || PhysY) {
        c.clear();
        Put32(c, PhysX);
        Put32(c, PhysY);
        c.push_back(PhysUnit);
        WriteChunk(cnpHYs, c.data(), c.size());
    }
    if (WriteTimeStamp) {
        c.clear();
        Put16(c, ModificationTime.Year);
        c.insert(c.end(), {ModificationTime.Month, ModificationTime.Day, ModificationTime.Hour,
                           ModificationTime.Minute, ModificationTime.Second});
        WriteChunk(cntIME, c.data(), c.size());
    }
    if (!Comment.empty()) {
        // One chunk per paragraph, as the reader joins them with line breaks.
        std::string text = Comment;
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
        size_t pos = 0;
        while (true) {
            size_t e = text.find("\r\n\r\n", pos);
            std::string part = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            c.assign({'C', 'o', 'm', 'm', 'e', 'n', 't', 0});
            c.insert(c.end(), part.begin(), part.end());
            WriteChunk(cntEXt, c.data(), c.size());
            if (e == std::string::npos) break;
            pos = e + 4;
        }
    }
    const bool scrambled = !Key.empty() && OnRowEncode;
    if (scrambled) {
        c.clear();
        Put32(c, PrivateMarker);
        c.push_back(1);
        c.push_back(0);
        WriteChunk(cntpNG, c.data(), c.size());
    }

    // Rows: raw pixels, filtered, deflated into IDAT chunks of FIDATSize.
    z_stream z{};
    if (deflateInit(&z, CompressionLevel) != Z_OK) throw EGLDPNG(pngmsg::WriteError);
    struct End {
        z_stream* Z;
        ~End() { deflateEnd(Z); }
    } end{&z};
    std::vector<uint8_t> raw(rowLen + 8), prior(rowLen + 8, 0), filtered(rowLen + 1), best(rowLen + 1);
    std::vector<uint8_t> idat(static_cast<size_t>(FIDATSize));
    z.next_out = idat.data();
    z.avail_out = static_cast<uInt>(idat.size());
    auto pump = [&](int flush) {
        while (true) {
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw EGLDPNG(pngmsg::WriteError);
            if (z.avail_out == 0) {
                WriteChunk(cnIDAT, idat.data(), idat.size());
                z.next_out = idat.data();
                z.avail_out = static_cast<uInt>(idat.size());
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) break;
        }
    };
    ProgressStage(H);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = static_cast<const TBitmap&>(bmp).ScanLine(y);
        const uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
        uint8_t* d = raw.data();
        switch (kind) {
            case kPalette:
            case kGray:
                if (depth == 2 && bits == 4) {
                    std::memset(d, 0, rowLen);
                    for (int x = 0; x < W; ++x) {
                        unsigned v = ((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)) & 3;
                        d[x >> 2] = static_cast<uint8_t>(d[x >> 2] | (v << (6 - 2 * (x & 3))));
                    }
                } else {
                    std::memcpy(d, s, rowLen);
                    // Bits after the last pixel are written as zero, whatever
                    // the bitmap holds there.
                    if (const size_t tail = (static_cast<size_t>(W) * srcBits) & 7)
                        d[rowLen - 1] &= static_cast<uint8_t>(0xFF00u >> tail);
                }
                break;
            case kGrayAlpha:
                for (int x = 0; x < W; ++x) {
                    unsigned i = bits == 1 ? (s[x >> 3] >> (7 - (x & 7))) & 1
                                 : bits == 4 ? ((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4))
                                             : s[x];
                    d[2 * x] = i < cols.size() ? cols[i].rgbRed : 0;
                    d[2 * x + 1] = static_cast<uint8_t>(255 - m[x]);
                }
                break;
            case kRGB:
            case kRGBA:
                for (int x = 0; x < W; ++x) {
                    uint8_t* o = d + x * samples;
                    if (bits == 24) {
                        o[0] = s[3 * x + 2], o[1] = s[3 * x + 1], o[2] = s[3 * x];
                    } else if (bits == 32) {
                        o[0] = s[4 * x + 2], o[1] = s[4 * x + 1], o[2] = s[4 * x];
                    } else {
                        TColor col = bmp.GetPixel(x, y);
                        o[0] = GetRValue(col), o[1] = GetGValue(col), o[2] = GetBValue(col);
                    }
                    if (kind == kRGBA) o[3] = static_cast<uint8_t>(255 - m[x]);
                }
                break;
        }
        if (scrambled) OnRowEncode(this, d, Key, y, static_cast<int>(rowLen));
        uint8_t type = static_cast<uint8_t>(Filter);
        if (Filter == TGLDPNGFilter::Adaptive) {
            uint64_t bestCost = UINT64_MAX;
            for (uint8_t t = 0; t <= 4; ++t) {
                FilterRow(t, d, prior.data(), filtered.data() + 1, rowLen, bpp);
                uint64_t cost = FilterCost(filtered.data() + 1, rowLen);
                if (cost < bestCost) {
                    bestCost = cost;
                    type = t;
                    best.swap(filtered);
                }
            }
        } else {
            FilterRow(type, d, prior.data(), best.data() + 1, rowLen, bpp);
        }
        best[0] = type;
        z.next_in = best.data();
        z.avail_in = static_cast<uInt>(rowLen + 1);
        pump(Z_NO_FLUSH);
        std::swap(raw, prior);
        ProgressReport(y + 1);
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    pump(Z_FINISH);
    const size_t tail = idat.size() - z.avail_out;
    if (tail) WriteChunk(cnIDAT, idat.data(), tail);
    WriteChunk(cnIEND, nullptr, 0);
    ProgressEnd();
}

}  // namespace lv
