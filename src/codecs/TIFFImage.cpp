#include "TIFFImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Upright.h"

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

struct TRowFormat {
    int Bytes = 1;         // bytes a sample: 1 or 2
    int Samples = 3;       // samples a pixel in the decoded row
    bool Gray = false;     // one colour sample instead of three
    bool Invert = false;   // gray with 0 as white
    TAlpha Alpha = TAlpha::None;  // the sample after the colour samples
};

// 16 bits to 8, rounded (the scale libtiff's own RGBA reader uses).
inline uint8_t To8(uint16_t V) { return static_cast<uint8_t>((V * 255u + 32767u) / 65535u); }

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

template <int Bytes>
void ConvertRowOf(const TRowFormat& F, const uint8_t* S, uint8_t* D, size_t N) {
    const size_t spp = static_cast<size_t>(F.Samples);
    const size_t colours = F.Gray ? 1 : 3;
    for (size_t x = 0; x < N; ++x, D += 3) {
        const size_t i = x * spp;
        uint8_t r, g, b;
        if (F.Gray) {
            r = g = b = F.Invert ? static_cast<uint8_t>(255 - Sample<Bytes>(S, i)) : Sample<Bytes>(S, i);
        } else {
            r = Sample<Bytes>(S, i);
            g = Sample<Bytes>(S, i + 1);
            b = Sample<Bytes>(S, i + 2);
        }
        if (F.Alpha != TAlpha::None) {
            const unsigned a = Sample<Bytes>(S, i + colours);
            if (F.Alpha == TAlpha::Straight) {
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

void ConvertRow(const TRowFormat& F, const uint8_t* S, uint8_t* D, size_t N) {
    if (F.Bytes == 1 && F.Alpha == TAlpha::None) {
        if (!F.Gray && F.Samples == 3) return RgbToBgrRow(S, D, N);
        if (F.Gray && F.Samples == 1 && !F.Invert) {
            for (size_t x = 0; x < N; ++x, D += 3) D[0] = D[1] = D[2] = S[x];
            return;
        }
    }
    if (F.Bytes == 1) ConvertRowOf<1>(F, S, D, N);
    else ConvertRowOf<2>(F, S, D, N);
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
    bool direct = hasPhotometric && format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16) &&
                  (planar == PLANARCONFIG_CONTIG || spp == 1);
    if (direct) {
        f.Bytes = bps / 8;
        f.Samples = spp;
        const TAlpha alpha = extraCount == 0       ? TAlpha::None
                             : extra[0] == EXTRASAMPLE_UNASSALPHA ? TAlpha::Straight
                                                                  : TAlpha::Premultiplied;  // associated, or unspecified as libtiff reads it
        if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
            f.Gray = true;
            f.Invert = photometric == PHOTOMETRIC_MINISWHITE;
            if (spp == 2 && extraCount == 1 && !f.Invert) f.Alpha = alpha;
            else direct = spp == 1;
        } else if (photometric == PHOTOMETRIC_RGB) {
            direct = spp >= 3;
            if (spp >= 4 && extraCount >= 1 && spp - extraCount == 3) f.Alpha = alpha;
        } else if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bps == 8 && spp == 3) {
            // The JPEG codec turns YCbCr into RGB itself, upsampled.
            direct = TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
        } else {
            direct = false;
        }
    }

    Bitmap.NewImage(static_cast<int>(w), static_cast<int>(h), pf24bit, TPixelInit::Undefined);
    if (direct) {
        const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tif.get()) : TIFFScanlineSize(tif.get());
        const uint64_t need = uint64_t(tiled ? tw : w) * spp * f.Bytes;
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
                        ConvertRow(f, buf.data() + size_t(r) * rowBytes, Bitmap.ScanLine(static_cast<int>(ty + r)) + size_t(tx) * 3, cols);
                }
            }
        } else {
            uint32_t rps = h;
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rps);
            if (rps == 0 || rps > h) rps = h;
            std::vector<uint8_t> buf(static_cast<size_t>(rowBytes) * rps);
            for (uint32_t y = 0; y < h; y += rps) {
                const uint32_t rows = std::min(rps, h - y);
                const tmsize_t want = static_cast<tmsize_t>(rowBytes) * rows;
                if (TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), y, 0), buf.data(), want) < want) failWith("broken strip");
                for (uint32_t r = 0; r < rows; ++r)
                    ConvertRow(f, buf.data() + size_t(r) * rowBytes, Bitmap.ScanLine(static_cast<int>(y + r)), w);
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
    TurnUpright24(Bitmap, orientation);
}

}  // namespace lv
