#include "ImgUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePage.h"
#include "MediaServices.h"
#include "ShellIcons.h"
#include "SysUtils.h"
#include "TextDraw.h"

namespace lv {

// ---------------------------------------------------------------------------
// Fitting

namespace {

// Conversions from floating point truncate toward zero.
inline int Trunc(double v) { return static_cast<int>(v); }

// The largest rectangle of the picture's aspect in the box: a landscape
// picture takes the box width first, any other the box height first.
TRect AspectInBox(int sw, int sh, int BoxWidth, int BoxHeight) {
    const double r = static_cast<double>(sw) / sh;
    int w, h;
    if (sh < sw) {
        w = BoxWidth;
        h = Trunc(BoxWidth / r);
        if (h > BoxHeight) {
            h = BoxHeight;
            w = Trunc(BoxHeight * r);
        }
    } else {
        h = BoxHeight;
        w = Trunc(BoxHeight * r);
        if (w > BoxWidth) {
            w = BoxWidth;
            h = Trunc(BoxWidth / r);
        }
    }
    return Rect(0, 0, w, h);
}

}  // namespace

TRect FitRect(int SrcWidth, int SrcHeight, int BoxWidth, int BoxHeight) {
    const int sw = SrcWidth, sh = SrcHeight;
    if (sw <= BoxWidth && sh <= BoxHeight) return Rect(0, 0, sw, sh);  // never enlarged
    if (sw <= 0 || sh <= 0) return Rect(0, 0, BoxWidth, BoxHeight);
    return AspectInBox(sw, sh, BoxWidth, BoxHeight);
}

// ---------------------------------------------------------------------------
// The resampler. Each pass works on 3-byte pixels, every byte channel on its
// own, in fixed point: the enlarger in 20 bits, the reducer's coverage in 18
// bits with its scale factor in 22 bits.

namespace {

constexpr int64_t kCubicOne = 0x100000;      // 1.0 of the cubic weights
constexpr int32_t kCubicHalf = 0x80000;      // rounding of the cubic sum
constexpr int32_t kCubicMax = 0xFF00000;     // 255.0
constexpr uint64_t kAreaOne = 0x40000;       // full coverage of one source pixel
constexpr uint64_t kAreaHalf = 0x20000;      // rounding of the coverage sum
constexpr double kAreaScale = 4194304.0;     // 2^22: fixed point of d / s

// The four taps of one destination pixel of the enlarger.
struct TCubicTap {
    std::array<int, 4> Index;
    std::array<int32_t, 4> Weight;
};

std::vector<TCubicTap> CubicTaps(int s, int d) {
    std::vector<TCubicTap> taps(static_cast<size_t>(d));
    for (int i = 0; i < d; ++i) {
        const double p = static_cast<double>(s - 1) * i / (d - 1);
        const int m = Trunc(p);
        const double t = p - m;
        const double x = t + 1;
        const double w[4] = {-(x - 1) * (x - 2) * (x - 3) / 6, x * (x - 2) * (x - 3) / 2,
                             -x * (x - 1) * (x - 3) / 2, x * (x - 1) * (x - 2) / 6};
        TCubicTap& tap = taps[static_cast<size_t>(i)];
        for (int k = 0; k < 4; ++k) {
            tap.Index[k] = std::clamp(m - 1 + k, 0, s - 1);
            tap.Weight[k] = static_cast<int32_t>(Trunc(w[k] * static_cast<double>(kCubicOne) + 0.5));
        }
    }
    return taps;
}

inline uint8_t CubicByte(int32_t sum) {
    return static_cast<uint8_t>(std::clamp(kCubicHalf + sum, 0, kCubicMax) >> 20);
}

// One destination pixel of the reducer: the source span [Left, Right] with
// the coverage of its two end pixels.
struct TAreaSpan {
    int Left;
    uint32_t LeftWeight;  // 262144 - frac(j); 0 leaves the pixel out
    int Right;
    uint32_t RightWeight;  // frac(j + 1); 0 leaves the pixel out
};

std::vector<TAreaSpan> AreaSpans(int s, int d, uint64_t& F) {
    F = static_cast<uint64_t>(Trunc(static_cast<double>(d) / s * kAreaScale + 0.5));
    std::vector<int> edge(static_cast<size_t>(d) + 1);
    std::vector<uint32_t> frac(static_cast<size_t>(d) + 1);
    for (int j = 0; j <= d; ++j) {
        const double v = static_cast<double>(s) * j / d;
        const int e = Trunc(v);
        edge[static_cast<size_t>(j)] = e;
        frac[static_cast<size_t>(j)] = static_cast<uint32_t>(Trunc((v - e) * static_cast<double>(kAreaOne) + 0.5));
    }
    std::vector<TAreaSpan> spans(static_cast<size_t>(d));
    for (int j = 0; j < d; ++j) {
        TAreaSpan& sp = spans[static_cast<size_t>(j)];
        sp.Left = edge[static_cast<size_t>(j)];
        sp.LeftWeight = static_cast<uint32_t>(kAreaOne) - frac[static_cast<size_t>(j)];
        sp.Right = edge[static_cast<size_t>(j) + 1];
        sp.RightWeight = frac[static_cast<size_t>(j) + 1];
        // The last span ends at the source's end, where no pixel is left to
        // cover: its right pixel is never read.
        if (sp.Right >= s) sp.RightWeight = 0;
    }
    return spans;
}

inline uint8_t AreaByte(uint64_t acc, uint64_t F) { return static_cast<uint8_t>((acc * F) >> 40); }

std::vector<const uint8_t*> Rows(const TBitmap& B) {
    std::vector<const uint8_t*> r(static_cast<size_t>(B.Height()));
    for (int y = 0; y < B.Height(); ++y) r[static_cast<size_t>(y)] = B.ScanLine(y);
    return r;
}

std::vector<uint8_t*> Rows(TBitmap& B) {
    std::vector<uint8_t*> r(static_cast<size_t>(B.Height()));
    if (B.Height() > 0) B.ScanLine(0);  // unshare once
    for (int y = 0; y < B.Height(); ++y) r[static_cast<size_t>(y)] = B.ScanLine(y);
    return r;
}

void EnlargeH(const TBitmap& Src, TBitmap& Dst) {
    const int s = Src.Width(), d = Dst.Width();
    const std::vector<TCubicTap> taps = CubicTaps(s, d);
    const auto src = Rows(Src);
    const auto dst = Rows(Dst);
    for (size_t y = 0; y < src.size(); ++y) {
        const uint8_t* sp = src[y];
        uint8_t* dp = dst[y];
        for (const TCubicTap& t : taps) {
            for (int c = 0; c < 3; ++c) {
                int32_t sum = 0;
                for (int k = 0; k < 4; ++k) sum += sp[t.Index[k] * 3 + c] * t.Weight[k];
                *dp++ = CubicByte(sum);
            }
        }
    }
}

void EnlargeV(const TBitmap& Src, TBitmap& Dst) {
    const int s = Src.Height(), d = Dst.Height();
    const size_t bytes = static_cast<size_t>(Dst.Width()) * 3;
    const std::vector<TCubicTap> taps = CubicTaps(s, d);
    const auto src = Rows(Src);
    const auto dst = Rows(Dst);
    for (int y = 0; y < d; ++y) {
        const TCubicTap& t = taps[static_cast<size_t>(y)];
        const uint8_t* r0 = src[static_cast<size_t>(t.Index[0])];
        const uint8_t* r1 = src[static_cast<size_t>(t.Index[1])];
        const uint8_t* r2 = src[static_cast<size_t>(t.Index[2])];
        const uint8_t* r3 = src[static_cast<size_t>(t.Index[3])];
        uint8_t* dp = dst[static_cast<size_t>(y)];
        for (size_t x = 0; x < bytes; ++x)
            dp[x] = CubicByte(r0[x] * t.Weight[0] + r1[x] * t.Weight[1] + r2[x] * t.Weight[2] + r3[x] * t.Weight[3]);
    }
}

// Adds the blue, green and red bytes of whole 48-byte blocks (16 pixels)
// from Q on to S0, S1, S2 and advances Q past them. Each channel is masked
// out of the three loads and summed eight bytes at a time (psadbw); the
// sums are exact, so the result is the same as adding byte by byte.
inline void SumChannels48(const uint8_t*& Q, const uint8_t* End, uint64_t& S0, uint64_t& S1, uint64_t& S2) {
#if defined(__SSE2__)
    if (End - Q < 48) return;
    alignas(16) static const uint8_t kMask[3][48] = {
#define LV_M(c) \
    {(0 % 3 == c) * 255, (1 % 3 == c) * 255, (2 % 3 == c) * 255, (3 % 3 == c) * 255, (4 % 3 == c) * 255, \
     (5 % 3 == c) * 255, (6 % 3 == c) * 255, (7 % 3 == c) * 255, (8 % 3 == c) * 255, (9 % 3 == c) * 255, \
     (10 % 3 == c) * 255, (11 % 3 == c) * 255, (12 % 3 == c) * 255, (13 % 3 == c) * 255, (14 % 3 == c) * 255, \
     (15 % 3 == c) * 255, (16 % 3 == c) * 255, (17 % 3 == c) * 255, (18 % 3 == c) * 255, (19 % 3 == c) * 255, \
     (20 % 3 == c) * 255, (21 % 3 == c) * 255, (22 % 3 == c) * 255, (23 % 3 == c) * 255, (24 % 3 == c) * 255, \
     (25 % 3 == c) * 255, (26 % 3 == c) * 255, (27 % 3 == c) * 255, (28 % 3 == c) * 255, (29 % 3 == c) * 255, \
     (30 % 3 == c) * 255, (31 % 3 == c) * 255, (32 % 3 == c) * 255, (33 % 3 == c) * 255, (34 % 3 == c) * 255, \
     (35 % 3 == c) * 255, (36 % 3 == c) * 255, (37 % 3 == c) * 255, (38 % 3 == c) * 255, (39 % 3 == c) * 255, \
     (40 % 3 == c) * 255, (41 % 3 == c) * 255, (42 % 3 == c) * 255, (43 % 3 == c) * 255, (44 % 3 == c) * 255, \
     (45 % 3 == c) * 255, (46 % 3 == c) * 255, (47 % 3 == c) * 255}
        LV_M(0), LV_M(1), LV_M(2)
#undef LV_M
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m[c][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask[c] + 16 * k));
    __m128i a0 = zero, a1 = zero, a2 = zero;
    for (; End - Q >= 48; Q += 48) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + 32));
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_and_si128(v0, m[0][0]), zero));
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_and_si128(v1, m[0][1]), zero));
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_and_si128(v2, m[0][2]), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_and_si128(v0, m[1][0]), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_and_si128(v1, m[1][1]), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_and_si128(v2, m[1][2]), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_and_si128(v0, m[2][0]), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_and_si128(v1, m[2][1]), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_and_si128(v2, m[2][2]), zero));
    }
    auto lanes = [](__m128i v) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(v, 8)));
    };
    S0 += lanes(a0);
    S1 += lanes(a1);
    S2 += lanes(a2);
#else
    (void)Q, (void)End, (void)S0, (void)S1, (void)S2;
#endif
}

void ReduceH(const TBitmap& Src, TBitmap& Dst) {
    const int s = Src.Width(), d = Dst.Width();
    uint64_t F = 0;
    const std::vector<TAreaSpan> spans = AreaSpans(s, d, F);
    const auto src = Rows(Src);
    const auto dst = Rows(Dst);
    for (size_t y = 0; y < src.size(); ++y) {
        const uint8_t* row = src[y];
        uint8_t* dp = dst[y];
        for (const TAreaSpan& sp : spans) {
            uint64_t a0 = kAreaHalf, a1 = kAreaHalf, a2 = kAreaHalf;
            const uint8_t* p = row + static_cast<ptrdiff_t>(sp.Left) * 3;
            if (sp.LeftWeight) {
                a0 += uint64_t(p[0]) * sp.LeftWeight;
                a1 += uint64_t(p[1]) * sp.LeftWeight;
                a2 += uint64_t(p[2]) * sp.LeftWeight;
            }
            // The pixels strictly inside the span are fully covered: their
            // plain sums, scaled once.
            // (64-bit: a very wide span of bright pixels passes 2^32.)
            uint64_t s0 = 0, s1 = 0, s2 = 0;
            const uint8_t* q = p + 3;
            const uint8_t* end = row + static_cast<ptrdiff_t>(sp.Right) * 3;
            SumChannels48(q, end, s0, s1, s2);
            for (; q + 12 <= end; q += 12) {
                s0 += uint32_t(q[0]) + q[3] + q[6] + q[9];
                s1 += uint32_t(q[1]) + q[4] + q[7] + q[10];
                s2 += uint32_t(q[2]) + q[5] + q[8] + q[11];
            }
            for (; q < end; q += 3) {
                s0 += q[0];
                s1 += q[1];
                s2 += q[2];
            }
            a0 += s0 * kAreaOne;
            a1 += s1 * kAreaOne;
            a2 += s2 * kAreaOne;
            if (sp.RightWeight) {
                a0 += uint64_t(end[0]) * sp.RightWeight;
                a1 += uint64_t(end[1]) * sp.RightWeight;
                a2 += uint64_t(end[2]) * sp.RightWeight;
            }
            dp[0] = AreaByte(a0, F);
            dp[1] = AreaByte(a1, F);
            dp[2] = AreaByte(a2, F);
            dp += 3;
        }
    }
}

void ReduceV(const TBitmap& Src, TBitmap& Dst) {
    const int s = Src.Height(), d = Dst.Height();
    const size_t bytes = static_cast<size_t>(Dst.Width()) * 3;
    uint64_t F = 0;
    const std::vector<TAreaSpan> spans = AreaSpans(s, d, F);
    const auto src = Rows(Src);
    const auto dst = Rows(Dst);
    // One accumulator per column byte for the current destination row, and
    // plain sums of the fully covered rows.
    std::vector<uint64_t> acc(bytes);
    std::vector<uint64_t> sum(bytes);
    for (int j = 0; j < d; ++j) {
        const TAreaSpan& sp = spans[static_cast<size_t>(j)];
        std::fill(acc.begin(), acc.end(), kAreaHalf);
        std::fill(sum.begin(), sum.end(), uint64_t(0));
        if (sp.LeftWeight) {
            const uint8_t* r = src[static_cast<size_t>(sp.Left)];
            for (size_t x = 0; x < bytes; ++x) acc[x] += uint64_t(r[x]) * sp.LeftWeight;
        }
        for (int y = sp.Left + 1; y < sp.Right; ++y) {
            const uint8_t* r = src[static_cast<size_t>(y)];
            for (size_t x = 0; x < bytes; ++x) sum[x] += r[x];
        }
        if (sp.RightWeight) {
            const uint8_t* r = src[static_cast<size_t>(sp.Right)];
            for (size_t x = 0; x < bytes; ++x) acc[x] += uint64_t(r[x]) * sp.RightWeight;
        }
        uint8_t* dp = dst[static_cast<size_t>(j)];
        for (size_t x = 0; x < bytes; ++x) dp[x] = AreaByte(acc[x] + sum[x] * kAreaOne, F);
    }
}

}  // namespace

void ResizeBitmap(TBitmap& Bitmap, int Width, int Height) {
    if (Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf24bit);
    if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return;
    if (Width <= 0 || Height <= 0) {
        // Nothing to sample into: the picture becomes an empty one of that
        // size rather than dividing by a zero size.
        Bitmap.NewImage(std::max(Width, 0), std::max(Height, 0), pf24bit);
        return;
    }
    if (Width != Bitmap.Width()) {
        TBitmap scratch;
        scratch.NewImage(Width, Bitmap.Height(), pf24bit, TPixelInit::Undefined);
        const TBitmap& src = Bitmap;
        if (src.Width() < Width)
            EnlargeH(src, scratch);
        else
            ReduceH(src, scratch);
        Bitmap.NewImage(0, 0, pf24bit);
        Bitmap.Assign(&scratch);
    }
    if (Height != Bitmap.Height()) {
        TBitmap scratch;
        scratch.NewImage(Bitmap.Width(), Height, pf24bit, TPixelInit::Undefined);
        const TBitmap& src = Bitmap;
        if (src.Height() < Height)
            EnlargeV(src, scratch);
        else
            ReduceV(src, scratch);
        Bitmap.NewImage(0, 0, pf24bit);
        Bitmap.Assign(&scratch);
    }
}

// ---------------------------------------------------------------------------
// TImgUtil

TImgUtil::TImgUtil() : Bitmap(std::make_unique<TBitmap>()), FFont(std::make_unique<TFont>()) {
    Bitmap->SetPixelFormat(pf24bit);
    FFont->Height = -16;  // 12 points on a 96 dpi screen
}

TImgUtil::~TImgUtil() = default;

void TImgUtil::SetQuality(TJPEGQualityRange Value) {
    if (Value != FQuality) FQuality = Value;
}

void TImgUtil::SetPerformance(TJPEGPerformance Value) {
    if (Value != FPerformance) FPerformance = Value;
}

void TImgUtil::SetSusiePriority(bool Value) {
    if (Value != FSusiePriority) FSusiePriority = Value;
}

void TImgUtil::SetAutoThumb(bool Value) {
    if (Value != FAutoThumb) FAutoThumb = Value;
}

void TImgUtil::SetFont(const TFont& Value) { FFont->Assign(const_cast<TFont*>(&Value)); }

void TImgUtil::SetBKColor(TColor Value) {
    if (Value == FBKColor) return;
    FBKColor = Value;
    if (OnChange) OnChange(this);
}

void TImgUtil::SetAviFramePos(int Value) {
    if (Value >= 0 && Value <= 100 && Value != FAviFramePos) FAviFramePos = Value;
}

void TImgUtil::SetTextExt(const std::string& Value) {
    if (Value == FTextExt) return;
    FTextExt = LowerCase(Value);
    std::string list = FTextExt;
    if (!list.empty()) {
        if (list.front() != ';') list.insert(list.begin(), ';');
        if (list.back() != ';') list.push_back(';');
        std::erase(list, '*');
    }
    FTextExtList = std::move(list);
}

bool TImgUtil::IsTextFile(const std::string& FileName) const {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ext.empty() || ext == ".") return false;
    return FTextExtList.find(ext) != std::string::npos;
}

void TImgUtil::Clear() {
    FileKind = ifkUnknown;
    IconIndex = -1;
    IconCount = 0;
    Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
}

int TImgUtil::ClassifyFile(const std::string& FileName) {
    FileKind = ifkUnknown;
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ImgCustom && ImgCustom->CanLoad(FileName)) {
        FileKind = ifkCustom;
        return 0;
    }
    if (ext.empty()) {
        static const std::string driveRoot = std::string(":") + PathDelim;
        const bool root = FileName.size() >= 2 && FileName.compare(FileName.size() - 2, 2, driveRoot) == 0;
        if (root || DirectoryExists(FileName)) {
            FileKind = ifkFolder;
            return 0;
        }
        return 3;
    }
    static const struct {
        const char* Ext;
        TImgFileKind Kind;
    } table[] = {{".bmp", ifkBitmap}, {".jpg", ifkJpeg}, {".jpeg", ifkJpeg}, {".ico", ifkIcon},
                 {".cur", ifkCursor}, {".ani", ifkAniCursor}, {".emf", ifkEmf}, {".wmf", ifkWmf},
                 {".exe", ifkExe},    {".dll", ifkDll},     {".html", ifkHtml}, {".htm", ifkHtml},
                 {".eml", ifkMail},   {".txt", ifkText},    {".avi", ifkAvi}};
    for (const auto& e : table) {
        if (ext == e.Ext) {
            FileKind = e.Kind;
            return 0;
        }
    }
    if (IsTextFile(FileName)) {
        FileKind = ifkText;
        return 0;
    }
    if (SPlugin && SPlugin->FindPlugin(FileName) != -1) {
        FileKind = ifkPlugin;
        return 0;
    }
    return 3;
}

int TImgUtil::LoadFile(const std::string& FileName, int Width, int Height, int AIconIndex) {
    Clear();
    if (!FileExists(FileName) && !DirectoryExists(FileName)) return 1;
    if (ClassifyFile(FileName) != 0) return LoadShellIcon(FileName, AIconIndex);
    switch (FileKind) {
        case ifkUnknown:
        case ifkIcon:
        case ifkCursor:
        case ifkAniCursor:
        case ifkExe:
        case ifkDll:
        case ifkFolder: LoadShellIcon(FileName, AIconIndex); return 0;
        default: break;
    }
    if (UseThumbnails() && ReadThumbnail(FileName, Width, Height)) return 0;
    const int result = LoadByKind(FileName, Width, Height, 0);
    if (result == 0 && UseThumbnails()) WriteThumbnail(FileName);
    return result;
}

// Fits the loaded picture by GetType.
void TImgUtil::ScaleBitmap(TBitmap& ABitmap, int Width, int Height) const {
    const int sw = ABitmap.Width(), sh = ABitmap.Height();
    // A picture without area has nothing to fit (and no aspect to keep).
    if (sw <= 0 || sh <= 0) return;
    TRect r;
    switch (FGetType) {
        case igtNormal: return;
        case igtPreview: r = lv::FitRect(sw, sh, Width, Height); break;
        case igtStretch:
            // Smaller pictures are enlarged to the box, larger ones fitted.
            if (sw < Width && sh < Height) {
                r = AspectInBox(sw, sh, Width, Height);
            } else {
                r = lv::FitRect(sw, sh, Width, Height);
            }
            break;
        case igtFit: r = Rect(0, 0, Width, Height); break;
    }
    lv::ResizeBitmap(ABitmap, r.Width(), r.Height());
}

// Decodes JPEG for the target size: pictures much larger than the target are
// decoded at 1/2, 1/4 or 1/8 scale before the resampler runs.
void TImgUtil::LoadJpeg(TJPEGImage& Jpeg, int Width, int Height) {
    if (FGetType == igtNormal) {
        Bitmap->Assign(&Jpeg);
        return;
    }
    const int iw = Jpeg.Width(), ih = Jpeg.Height();
    if (iw == Width && ih == Height) {
        Bitmap->Assign(&Jpeg);
        return;
    }
    if (ih / 8 >= Height && iw / 8 >= Width)
        Jpeg.SetScaleDown(sdEighth);
    else if (ih / 4 >= Height && iw / 4 >= Width)
        Jpeg.SetScaleDown(sdQuarter);
    else if (ih / 2 >= Height && iw / 2 >= Width)
        Jpeg.SetScaleDown(sdHalf);
    Bitmap->Assign(&Jpeg);
    ScaleBitmap(*Bitmap, Width, Height);
}

int TImgUtil::LoadByKind(const std::string& FileName, int Width, int Height, int AIconIndex) {
    int result = 0;
    bool failed = false;
    try {
        switch (FileKind) {
            case ifkBitmap:
                Bitmap->LoadFromFile(FileName);
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                if (FGetType != igtNormal) ScaleBitmap(*Bitmap, Width, Height);
                break;
            case ifkJpeg: {
                TJPEGImage jpeg;
                if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
                jpeg.LoadFromFile(FileName);
                OrgWidth = jpeg.Width();
                OrgHeight = jpeg.Height();
                LoadJpeg(jpeg, Width, Height);
                break;
            }
            case ifkEmf:
            case ifkWmf:
                DrawMetafile(FileName, *Bitmap, FBKColor);
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            case ifkHtml:
            case ifkMail: {
                // Width 0 would divide by zero: such a request gets no picture.
                const int h = Width > 0 ? Trunc(640.0 / Width * Height) : 0;
                Bitmap->NewImage(640, h, pf24bit);
                ExtractShellThumbnail(FileName, *Bitmap);  // no picture still counts as loaded
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                if (FGetType != igtNormal) lv::ResizeBitmap(*Bitmap, Width, Height);
                break;
            }
            case ifkText: result = LoadText(FileName, Width, Height); break;
            case ifkCustom:
                if (!ImgCustom || !ImgCustom->LoadToBitmap(FileName, *Bitmap)) {
                    result = -1;
                    break;
                }
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            case ifkAvi:
                if (!GrabVideoFrame(FileName, FAviFramePos, *Bitmap)) {
                    result = -1;
                    break;
                }
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            default:
                if (SPlugin && (FileKind == ifkPlugin || (FSusiePriority && SPlugin->FindPlugin(FileName) != -1))) {
                    SPlugin->LoadPicture(FileName, *Bitmap);  // its code is not looked at
                    OrgWidth = Bitmap->Width();
                    OrgHeight = Bitmap->Height();
                    ScaleBitmap(*Bitmap, Width, Height);
                } else {
                    result = -1;
                }
                break;
        }
    } catch (...) {
        failed = true;
    }
    if (failed || result != 0) {
        LoadShellIcon(FileName, AIconIndex);
        return failed ? -1 : result;
    }
    return 0;
}

// Renders the head of a text file onto a canvas twice the target size.
int TImgUtil::LoadText(const std::string& FileName, int Width, int Height) {
    if (!FileExists(FileName)) return 1;
    Bitmap->NewImage(2 * Width, 2 * Height, pf24bit);
    OrgWidth = Bitmap->Width();
    OrgHeight = Bitmap->Height();
    TCanvas& canvas = Bitmap->Canvas();
    InstallTextDriver();
    canvas.Font.Assign(FFont.get());
    canvas.Brush.Color = FBKColor;
    canvas.FillRect(Rect(0, 0, Bitmap->Width(), Bitmap->Height()));
    const int lineHeight = canvas.TextHeight("H");
    if (lineHeight < 1) return 1;

    // Only what fits is read: a line more than the canvas holds, and a byte
    // more than half its width per line (bytes, so a double-byte character
    // may be cut at the limit).
    const int maxLines = Bitmap->Height() / lineHeight + 1;
    const int colLimit = Bitmap->Width() / 2;
    std::string text;
    {
        TFileStream f(FileName, TFileMode::fmOpenRead);
        int lines = 0;
        int64_t col = 0;
        bool done = false;
        // Takes the bytes of one chunk by the line rules; returns how many
        // were looked at (up to a zero byte, or the line that ends the read).
        auto take = [&](std::string_view chunk) {
            size_t i = 0;
            for (; i < chunk.size(); ++i) {
                const char b = chunk[i];
                if (b == '\0') return i + 1;  // the rest of this chunk is skipped
                if (b == '\n') {
                    if (++lines >= maxLines) {
                        done = true;
                        return i + 1;
                    }
                    text += "\r\n";
                    col = 0;
                } else if (b != '\r') {
                    if (col <= colLimit) text += b;
                    ++col;
                }
            }
            return i;
        };
        // The encoding: a byte-order mark says it. Without one the bytes are
        // UTF-8 when they are valid UTF-8, else code page 932, the encoding
        // of text files written on Japanese Windows.
        enum class TTextEncoding { Guess, Utf8, Utf16 } encoding = TTextEncoding::Guess;
        std::unique_ptr<TToUtf8> utf16;
        TUtf8Check check;
        char buf[TextChunkSize];
        bool first = true;
        while (!done) {
            const int64_t n = f.Read(buf, sizeof buf);
            if (n <= 0) break;
            std::string_view chunk(buf, static_cast<size_t>(n));
            if (first) {
                first = false;
                if (chunk.starts_with("\xEF\xBB\xBF")) {
                    encoding = TTextEncoding::Utf8;
                    chunk.remove_prefix(3);
                } else if (chunk.starts_with("\xFF\xFE") || chunk.starts_with("\xFE\xFF")) {
                    encoding = TTextEncoding::Utf16;
                    utf16 = std::make_unique<TToUtf8>(chunk[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE");
                    chunk.remove_prefix(2);
                }
            }
            if (encoding == TTextEncoding::Utf16) {
                std::string piece;
                utf16->Feed(chunk, piece);
                take(piece);
            } else {
                const size_t seen = take(chunk);
                if (encoding == TTextEncoding::Guess) check.Feed(chunk.substr(0, seen));
            }
        }
        if (encoding == TTextEncoding::Guess && !check.Valid()) text = ToUtf8("CP932", text);
    }
    TRect r = Rect(0, 0, Bitmap->Width(), Bitmap->Height());
    DrawTextA(canvas, text, r, DT_EXPANDTABS);
    if (FGetType != igtNormal) ScaleBitmap(*Bitmap, Width, Height);
    return 0;
}

int TImgUtil::LoadShellIcon(const std::string& FileName, int AIconIndex) {
    if ((FileKind == ifkExe || FileKind == ifkDll) && IconCount == 0) IconCount = ExtractIconCount(FileName);
    const TIconImage icon = AIconIndex != 0 ? ExtractIcon(FileName, AIconIndex) : ExtractAssociatedIcon(FileName);
    Bitmap = std::make_unique<TBitmap>();
    Bitmap->NewImage(icon.Width, icon.Height, pf24bit);
    OrgWidth = Bitmap->Width();
    OrgHeight = Bitmap->Height();
    Bitmap->Canvas().Brush.Color = FBKColor;
    Bitmap->Canvas().FillRect(Rect(0, 0, icon.Width, icon.Height));
    icon.DrawOn(*Bitmap, 0, 0);
    IconIndex = AIconIndex;
    return 0;
}

bool TImgUtil::ReadThumbnail(const std::string& FileName, int Width, int Height) {
    TMemoryStream stream;
    if (!Thumbnail->ReadEntry(FileName, stream)) return false;
    OrgWidth = Thumbnail->Entry.SrcWidth;
    OrgHeight = Thumbnail->Entry.SrcHeight;
    TJPEGImage jpeg;
    if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
    jpeg.LoadFromStream(stream);
    LoadJpeg(jpeg, Width, Height);
    return true;
}

void TImgUtil::WriteThumbnail(const std::string& FileName) {
    TThumbEntry& e = Thumbnail->Entry;
    e.Reserved = 0;
    e.ThumbWidth = Bitmap->Width();
    e.ThumbHeight = Bitmap->Height();
    e.SrcWidth = OrgWidth;
    e.SrcHeight = OrgHeight;
    e.Reserved2 = 0;
    TJPEGImage jpeg;
    if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
    jpeg.SetEncodeQuality(FQuality);
    jpeg.Assign(Bitmap.get());
    jpeg.Compress();
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    Thumbnail->WriteEntry(FileName, stream);
}

}  // namespace lv
