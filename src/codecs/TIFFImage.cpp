#include "TIFFImage.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Orientation.h"

namespace lv {

namespace {

// ---------------------------------------------------------------------------
// The file in memory, as libtiff's client procedures see it, with the first
// error libtiff reported about it. One per decode: nothing is shared between
// files, so decodes may run on several threads at once.

struct TTiffSource {
    const uint8_t* Data;
    uint64_t Size;
    uint64_t Pos = 0;
    std::string Error;
};

tmsize_t ReadProc(thandle_t H, void* Buf, tmsize_t N) {
    auto* s = static_cast<TTiffSource*>(H);
    if (N <= 0 || s->Pos >= s->Size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(N), s->Size - s->Pos);
    std::memcpy(Buf, s->Data + s->Pos, n);
    s->Pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t H, toff_t Off, int Whence) {
    auto* s = static_cast<TTiffSource*>(H);
    int64_t base = 0;
    if (Whence == SEEK_CUR) base = static_cast<int64_t>(s->Pos);
    else if (Whence == SEEK_END) base = static_cast<int64_t>(s->Size);
    else if (Whence != SEEK_SET) return static_cast<toff_t>(-1);
    const int64_t off = static_cast<int64_t>(Off);
    if (Whence == SEEK_SET ? off < 0 : (off < 0 ? base < -off : off > INT64_MAX - base)) return static_cast<toff_t>(-1);
    s->Pos = static_cast<uint64_t>(Whence == SEEK_SET ? off : base + off);
    return s->Pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t H) { return static_cast<TTiffSource*>(H)->Size; }

// The bytes are in memory already: libtiff reads uncompressed strips in
// place instead of copying them.
int MapProc(thandle_t H, void** Base, toff_t* Size) {
    auto* s = static_cast<TTiffSource*>(H);
    *Base = const_cast<uint8_t*>(s->Data);
    *Size = s->Size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* User, const char* Module, const char* Fmt, va_list Args) {
    auto* s = static_cast<TTiffSource*>(User);
    if (s->Error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, Fmt, Args);
        s->Error = (Module && *Module ? std::string(Module) + ": " : std::string()) + buf;
    }
    return 1;  // handled: the process-wide handler stays quiet
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A few of libtiff's codecs still report through the process-wide handlers
// only; those would print to the terminal. They are silenced once; what the
// file did wrong still reaches us through the read that failed.
void SilenceProcessHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TTiffClose {
    void operator()(TIFF* T) const { TIFFClose(T); }
};
struct TOptionsFree {
    void operator()(TIFFOpenOptions* O) const { TIFFOpenOptionsFree(O); }
};

// ---------------------------------------------------------------------------
// Rows

enum class TAlpha { None, Straight, Premultiplied };

// How the decoded rows of a file become bitmap rows.
struct TRowFormat {
    int Samples = 3;              // samples a pixel in the decoded row
    int Bits = 8;                 // bits a sample
    TAlpha Alpha = TAlpha::None;  // the sample after the colour samples
    // Palette and gray pictures of up to 8 bits: blue-green-red of each value.
    // (Blue, green, red and a spare byte, in memory order.)
    std::array<uint32_t, 256> Table32{};
    void (*Convert)(const TRowFormat&, const uint8_t*, uint8_t*, size_t) = nullptr;
};

// 16 bits to 8, rounded: (V * 255 + 32767) / 65535 for every V, without the
// division (the scale libtiff's own RGBA reader uses).
inline uint8_t To8(uint16_t V) { return static_cast<uint8_t>((V + 128u - ((V + 128u) >> 8)) >> 8); }

inline uint8_t StraightOverWhite(unsigned C, unsigned A) {
    return static_cast<uint8_t>((C * A + 255 * (255 - A) + 127) / 255);
}
inline uint8_t PremultipliedOverWhite(unsigned C, unsigned A) {
    const unsigned v = C + 255 - A;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

template <int Bytes>
inline uint8_t Sample(const uint8_t* Row, size_t I) {
    if constexpr (Bytes == 1) {
        return Row[I];
    } else {
        uint16_t v;
        std::memcpy(&v, Row + I * 2, 2);  // libtiff gives samples in the machine's order
        return To8(v);
    }
}

// Gray (one sample) or RGB (three), 8 or 16 bits, with or without alpha.
template <int Bytes, bool Gray, TAlpha Alpha>
void ConvertColour(const TRowFormat& F, const uint8_t* S, uint8_t* D, size_t N) {
    const size_t spp = static_cast<size_t>(F.Samples);
    constexpr size_t colours = Gray ? 1 : 3;
    for (size_t x = 0; x < N; ++x, D += 3) {
        const size_t i = x * spp;
        uint8_t r = Sample<Bytes>(S, i), g = r, b = r;
        if constexpr (!Gray) {
            g = Sample<Bytes>(S, i + 1);
            b = Sample<Bytes>(S, i + 2);
        }
        if constexpr (Alpha != TAlpha::None) {
            const unsigned a = Sample<Bytes>(S, i + colours);
            if constexpr (Alpha == TAlpha::Straight) {
                r = StraightOverWhite(r, a);
                g = StraightOverWhite(g, a);
                b = StraightOverWhite(b, a);
            } else {
                r = PremultipliedOverWhite(r, a);
                g = PremultipliedOverWhite(g, a);
                b = PremultipliedOverWhite(b, a);
            }
        }
        D[0] = b;
        D[1] = g;
        D[2] = r;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step: 16 bytes loaded, 16 stored, of which the next step
// rewrites the last four; stops while two more pixels follow.
__attribute__((target("ssse3"))) size_t RgbToBgrSSSE3(const uint8_t* S, uint8_t* D, size_t N) {
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 6 <= N; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 3 * i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 3 * i)), m));
    return i;
}
const bool kHaveSSSE3 = __builtin_cpu_supports("ssse3");
#endif

void ConvertRgb8(const TRowFormat&, const uint8_t* S, uint8_t* D, size_t N) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kHaveSSSE3) i = RgbToBgrSSSE3(S, D, N);
#endif
    RgbToBgrRow(S + 3 * i, D + 3 * i, N - i);
}

// Palette indices or gray values of BITS bits, packed from the high bit.
template <int Bits>
void ConvertIndexed(const TRowFormat& F, const uint8_t* S, uint8_t* D, size_t N) {
    auto value = [S](size_t X) -> unsigned {
        if constexpr (Bits == 8) {
            return S[X];
        } else {
            constexpr unsigned perByte = 8 / Bits, mask = (1u << Bits) - 1;
            return (S[X / perByte] >> (8 - Bits * (1 + X % perByte))) & mask;
        }
    };
    if (N == 0) return;
    // Four bytes a pixel, the fourth overwritten by the next pixel; the
    // last pixel gets its three.
    const uint32_t* t = F.Table32.data();
    for (size_t x = 0; x + 1 < N; ++x, D += 3) std::memcpy(D, &t[value(x)], 4);
    std::memcpy(D, &t[value(N - 1)], 3);
}

// 8-bit CMYK inks, as libtiff's RGBA reader turns them into light.
void ConvertCmyk8(const TRowFormat& F, const uint8_t* S, uint8_t* D, size_t N) {
    const size_t spp = static_cast<size_t>(F.Samples);
    for (size_t x = 0; x < N; ++x, D += 3, S += spp) {
        const unsigned k = 255u - S[3];
        D[0] = static_cast<uint8_t>(k * (255u - S[2]) / 255u);
        D[1] = static_cast<uint8_t>(k * (255u - S[1]) / 255u);
        D[2] = static_cast<uint8_t>(k * (255u - S[0]) / 255u);
    }
}

template <int Bytes, bool Gray>
auto ColourConverter(TAlpha A) -> void (*)(const TRowFormat&, const uint8_t*, uint8_t*, size_t) {
    switch (A) {
        case TAlpha::Straight: return ConvertColour<Bytes, Gray, TAlpha::Straight>;
        case TAlpha::Premultiplied: return ConvertColour<Bytes, Gray, TAlpha::Premultiplied>;
        default: return ConvertColour<Bytes, Gray, TAlpha::None>;
    }
}

}  // namespace

void TTIFFImage::Fail(const std::string& Message) const { throw ETIFFImage("TIFF: " + Message); }

bool TTIFFImage::CanRead(TStream& Stream) {
    uint8_t b[4];
    if (Stream.Read(b, 4) != 4) return false;
    const bool ii = b[0] == 'I' && b[1] == 'I' && b[3] == 0 && (b[2] == 42 || b[2] == 43);
    const bool mm = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
    return ii || mm;
}

void TTIFFImage::Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const {
    SilenceProcessHandlers();
    TTiffSource src{Data, Size, 0, {}};
    std::unique_ptr<TIFF, TTiffClose> tif;
    {
        std::unique_ptr<TIFFOpenOptions, TOptionsFree> opts(TIFFOpenOptionsAlloc());
        if (!opts) Fail("out of memory");
        TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &src);
        TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &src);
        // No single block of libtiff's (tag arrays, strip buffers) may be
        // larger than the biggest picture the bitmap limit allows, at eight
        // bytes a pixel: a header cannot make it ask for gigabytes.
        const uint64_t most = std::max<uint64_t>(TBitmap::PixelLimit() * 8, uint64_t(16) << 20);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(std::min<uint64_t>(most, INT64_MAX)));
        tif.reset(TIFFClientOpenExt("TIFF", "r", &src, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                    UnmapProc, opts.get()));
    }
    auto failWith = [&](const char* Fallback) { Fail(src.Error.empty() ? Fallback : src.Error); };
    if (!tif) failWith("not a TIFF file, or a broken one");

    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    uint16_t format = SAMPLEFORMAT_UINT, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (w == 0 || h == 0) Fail("picture without size");
    // Checked before any pixel is read or any row buffer made.
    TBitmap::CheckSize(w, h, 32);
    const bool tiled = TIFFIsTiled(tif.get()) != 0;
    uint32_t tw = 0, th = 0;
    if (tiled) {
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) Fail("tiles without size");
        // A tile may overhang the picture, but a tiny picture with giant
        // tiles would make every tile read decode megabytes of nothing.
        if (uint64_t(tw) * th > std::max<uint64_t>(uint64_t(w) * h * 4, 1024 * 1024)) Fail("tiles far larger than the picture");
        TBitmap::CheckSize(tw, th, 64);
    }

    // The layouts read straight into the bitmap.
    TRowFormat f;
    f.Samples = spp;
    f.Bits = bps;
    const bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
    const TAlpha alpha = extraCount == 0                        ? TAlpha::None
                         : extra[0] == EXTRASAMPLE_UNASSALPHA ? TAlpha::Straight
                                                                : TAlpha::Premultiplied;  // associated, or unspecified as libtiff reads it
    if (hasPhotometric && format == SAMPLEFORMAT_UINT && contig) {
        const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        if ((gray || photometric == PHOTOMETRIC_PALETTE) && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8)) {
            // One table lookup a pixel.
            const unsigned entries = 1u << bps;
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            bool ok = true;
            if (photometric == PHOTOMETRIC_PALETTE) {
                ok = TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red && green && blue;
            }
            if (ok) {
                // Old writers put 8-bit values in the 16-bit colour map.
                bool eight = true;
                for (unsigned i = 0; red && i < entries; ++i) eight = eight && red[i] < 256 && green[i] < 256 && blue[i] < 256;
                for (unsigned i = 0; i < entries; ++i) {
                    uint8_t t[4] = {};
                    if (red) {
                        t[0] = static_cast<uint8_t>(eight ? blue[i] : blue[i] >> 8);
                        t[1] = static_cast<uint8_t>(eight ? green[i] : green[i] >> 8);
                        t[2] = static_cast<uint8_t>(eight ? red[i] : red[i] >> 8);
                    } else {
                        const unsigned v = i * 255u / (entries - 1);
                        t[0] = t[1] = t[2] = static_cast<uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
                    }
                    std::memcpy(&f.Table32[i], t, 4);
                }
                f.Convert = bps == 1 ? ConvertIndexed<1> : bps == 2 ? ConvertIndexed<2> : bps == 4 ? ConvertIndexed<4> : ConvertIndexed<8>;
            }
        } else if (gray && bps == 16 && photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || (spp == 2 && extraCount == 1))) {
            f.Convert = ColourConverter<2, true>(spp == 2 ? alpha : TAlpha::None);
        } else if (gray && bps == 8 && photometric == PHOTOMETRIC_MINISBLACK && spp == 2 && extraCount == 1) {
            f.Convert = ColourConverter<1, true>(alpha);
        } else if (photometric == PHOTOMETRIC_RGB && spp >= 3 && (bps == 8 || bps == 16)) {
            const TAlpha a = spp >= 4 && extraCount >= 1 && spp - extraCount == 3 ? alpha : TAlpha::None;
            if (bps == 8 && spp == 3) f.Convert = ConvertRgb8;
            else if (bps == 8) f.Convert = ColourConverter<1, false>(a);
            else f.Convert = ColourConverter<2, false>(a);
        } else if (photometric == PHOTOMETRIC_SEPARATED && bps == 8 && spp == 4) {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inks);
            if (inks == INKSET_CMYK) f.Convert = ConvertCmyk8;
        } else if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bps == 8 && spp == 3) {
            // The JPEG codec turns YCbCr into RGB itself, upsampled.
            if (TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1) f.Convert = ConvertRgb8;
        }
    }
    const bool direct = f.Convert != nullptr;

    Bitmap.NewImage(static_cast<int>(w), static_cast<int>(h), pf24bit, TPixelInit::Undefined);
    if (direct) {
        const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tif.get()) : TIFFScanlineSize(tif.get());
        const uint64_t need = (uint64_t(tiled ? tw : w) * spp * bps + 7) / 8;
        if (rowBytes <= 0 || static_cast<uint64_t>(rowBytes) < need) failWith("unexpected row size");
        if (tiled) {
            const tmsize_t tileBytes = TIFFTileSize(tif.get());
            if (tileBytes <= 0 || static_cast<uint64_t>(tileBytes) < static_cast<uint64_t>(rowBytes) * th) failWith("unexpected tile size");
            std::vector<uint8_t> buf(static_cast<size_t>(tileBytes));
            for (uint32_t ty = 0; ty < h; ty += th) {
                for (uint32_t tx = 0; tx < w; tx += tw) {
                    if (TIFFReadEncodedTile(tif.get(), TIFFComputeTile(tif.get(), tx, ty, 0, 0), buf.data(), tileBytes) < 0)
                        failWith("broken tile");
                    const uint32_t rows = std::min(th, h - ty), cols = std::min(tw, w - tx);
                    for (uint32_t r = 0; r < rows; ++r)
                        f.Convert(f, buf.data() + size_t(r) * rowBytes, Bitmap.ScanLine(static_cast<int>(ty + r)) + size_t(tx) * 3, cols);
                }
            }
        } else {
            uint32_t rps = h;
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rps);
            if (rps == 0 || rps > h) rps = h;
            // Uncompressed 8-bit strips are converted from the file's bytes
            // where they lie: the bytes are in memory already.
            uint16_t fillOrder = FILLORDER_MSB2LSB;
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fillOrder);
            const bool inPlace = compression == COMPRESSION_NONE && bps <= 8 && fillOrder == FILLORDER_MSB2LSB;
            std::vector<uint8_t> buf;
            for (uint32_t y = 0; y < h; y += rps) {
                const uint32_t rows = std::min(rps, h - y), strip = TIFFComputeStrip(tif.get(), y, 0);
                const tmsize_t want = static_cast<tmsize_t>(rowBytes) * rows;
                const uint8_t* rowsAt = nullptr;
                if (inPlace) {
                    const uint64_t at = TIFFGetStrileOffset(tif.get(), strip);
                    if (at < Size && static_cast<uint64_t>(want) <= Size - at) rowsAt = Data + at;
                }
                if (!rowsAt) {
                    // Anything else (and a strip that does not fit in the file,
                    // whose error libtiff words) is read through libtiff.
                    if (buf.empty()) buf.resize(static_cast<size_t>(rowBytes) * rps);
                    if (TIFFReadEncodedStrip(tif.get(), strip, buf.data(), want) < want) failWith("broken strip");
                    rowsAt = buf.data();
                }
                for (uint32_t r = 0; r < rows; ++r)
                    f.Convert(f, rowsAt + size_t(r) * rowBytes, Bitmap.ScanLine(static_cast<int>(y + r)), w);
            }
        }
    } else {
        // Everything else libtiff knows: palettes, 1 to 4 bits, CMYK (its
        // inks turned into RGB the simple way), YCbCr without JPEG, planes
        // stored apart, LogLuv...
        char emsg[1024] = {};
        if (!TIFFRGBAImageOK(tif.get(), emsg)) Fail(emsg);
        TIFFRGBAImage img{};
        if (!TIFFRGBAImageBegin(&img, tif.get(), 1, emsg)) Fail(emsg[0] ? emsg : "unsupported layout");
        struct TEnd {
            TIFFRGBAImage* I;
            ~TEnd() { TIFFRGBAImageEnd(I); }
        } end{&img};
        // Rows as stored: the turn below is ours, for every layout alike.
        img.req_orientation = ORIENTATION_TOPLEFT;
        img.orientation = ORIENTATION_TOPLEFT;
        std::vector<uint32_t> raster(size_t(w) * h);
        if (!TIFFRGBAImageGet(&img, raster.data(), w, h)) failWith("broken picture data");
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t* s = raster.data() + size_t(y) * w;
            uint8_t* d = Bitmap.ScanLine(static_cast<int>(y));
            for (uint32_t x = 0; x < w; ++x, d += 3) {
                // libtiff hands out premultiplied alpha.
                const uint32_t p = s[x];
                const unsigned a = TIFFGetA(p);
                d[0] = PremultipliedOverWhite(TIFFGetB(p), a);
                d[1] = PremultipliedOverWhite(TIFFGetG(p), a);
                d[2] = PremultipliedOverWhite(TIFFGetR(p), a);
            }
        }
    }
    OrientBitmapByTag(Bitmap, orientation);
}

}  // namespace lv
