// Reading PNG files: chunks, inflate across IDAT chunks, unfilter and
// convert one row at a time into the target bitmap.
#include "GLDPNGStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "GLDPNGChunks.h"
#include "GLDPNGInflater.h"
#include "GLDPNGRows.h"
#include "ScopeGuard.h"

namespace lv {

using namespace gldpng;

namespace {

// The most compressed bytes FeedIDAT reads from an IDAT chunk at once; a longer chunk is handed to
// the inflater in pieces of this size.
constexpr int64_t InputBufferSize = 32768;
// Bytes of N pixels of BITS, rounded up, plus 3, down to a multiple of 4.
constexpr int64_t Stride(int64_t N, int Bits) { return (((N * Bits + 7) >> 3) + 3) & ~int64_t(3); }

// One pass of rows: the scan line of its first row and the step to the next, the column of its
// first pixel and the step between pixels, the pixels in each of its rows and how many rows it
// has. A picture that is not interlaced is the single pass {0, 1, 0, 1, W, H}.
struct TPass {
    int64_t FirstRow, RowStep, FirstCol, ColStep, Width, Rows;
};

}  // namespace

// ---------------------------------------------------------------------------
// The row machinery of one picture: the inflater and the row buffers.

struct TGLDPNGReadStream::TRowInflater {
    // Reads its input straight from In, so it is released before In in Close.
    std::unique_ptr<TGLDPNGInflater> Z;
    std::unique_ptr<uint8_t[]> In;
    // Holds Cur, Prior, Conv and AlphaRow one after another, each with the size worked out in
    // DecodeRows.
    std::unique_ptr<uint8_t[]> Block;  // all row buffers in one allocation
    // Cur and Prior trade places after each row (scrambled rows aside), so the row just unfiltered
    // becomes the one the next row is unfiltered against.
    uint8_t* Cur = nullptr;    // filter byte, then the pixels
    uint8_t* Prior = nullptr;
    uint8_t* Conv = nullptr;   // a converted pass row (interlaced pictures)
    // A scratch alpha row, used whenever the alpha bytes of a conversion have no bitmap to go to.
    uint8_t* AlphaRow = nullptr;
    int64_t RowLength = 0;  // with the filter byte
    int SourceBits = 0;
    // Set once FeedIDAT fails or brings nothing, and Finish has been called; after that a row the
    // inflater cannot complete fails instead of asking for more input.
    bool InputEnded = false;  // no more image data to come

    // 0, or -1 when the decompressor cannot start. Expected: the bytes of
    // all rows with their filter bytes.
    int Open(uint64_t Expected) {
        // A failed allocation returns -1 instead of throwing; DecodeRows turns that into
        // pngmsg::ZLib.
        In.reset(new (std::nothrow) uint8_t[InputBufferSize]);
        if (!In) return -1;
        // Expected lets Create give a short stream the zlib inflater, with the same output.
        Z = TGLDPNGInflater::Create(Expected);
        return Z ? 0 : -1;
    }
    void Close() {
        Z.reset();
        In.reset();
    }
    ~TRowInflater() { Close(); }
};

TGLDPNGReadStream::TGLDPNGReadStream() = default;
TGLDPNGReadStream::~TGLDPNGReadStream() = default;

// Clears every per-picture value before a read, so nothing carries over from an earlier file; the
// caller's time, chroma and GIF control targets are zeroed, so a file without those chunks leaves
// them cleared. Alpha table entries start at 255, fully opaque, for indices a tRNS chunk does not
// reach.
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

    // The walk stops at the end of the data, on a stop request, or once IEND has been seen.
    while (!EndOfData() && !StopFlag() && !(FFlags & cfEnd)) {
        FBytesLeft = ReadDWord();
        FChunkType = ReadDWord();
        if (EndOfData() || StopFlag()) break;
        // The flags are read before the handler runs, so a chunk is judged by what came before it.
        const bool header = FFlags & cfHeader;
        const bool notDone = !(FFlags & cfImageDone);
        const bool noPalette = !(FFlags & cfPalette);
        // Handlers take only what their chunk holds: a chunk too short for
        // its fixed fields is skipped whole, so the walk stays in step.
        switch (FChunkType) {
            case cnIHDR: ReadHeader(); break;
            case cnPLTE:
                // Only the first PLTE after the header and before the image data is taken, and for
                // grayscale only when tpNG asked for a gray palette.
                if (header && noPalette && notDone && (!FGrayscale || FGrayPalette)) ReadPalette();
                break;
            case cnIDAT:
                if (notDone) ReadImageData();
                break;
            case cnIEND: FFlags |= cfEnd; break;
            case cntRNS:
                // A picture with an alpha channel ignores tRNS.
                if (header && notDone && !FHasAlpha) ReadTransparency();
                break;
            case cnbKGD:
                if (header) ReadBackground();
                break;
            case cngAMA:
                if (header && noPalette && notDone && FBytesLeft >= 4) {
                    // The chunk stores gamma times 100000: 45455 becomes 0.45455.
                    FGamma = ReadDWord() / 100000.0;
                    FBytesLeft -= 4;
                }
                break;
            case cnsBIT:
                if (header && noPalette && notDone && (FColorType == 2 || FColorType == 3)) {
                    const int n = FHasAlpha ? 4 : 3;
                    if (FBytesLeft >= n) {
                        uint32_t v = 0;
                        // The first byte lands in the low bits: red 5, green 6, blue 5 give
                        // 0x050605, the value SelectFormat checks for 565 output.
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
                    // The time reaches the caller only when all seven bytes were read.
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
        // Whatever a handler left unread, or the whole chunk if none ran, is skipped, so the next
        // read starts at the CRC.
        if (FBytesLeft > 0) Skip(FBytesLeft);
        FBytesLeft = 0;
        ReadDWord();  // the CRC, never checked
    }
    // A file cut before its image data (right after the signature, or after
    // the header) is a truncated picture like one cut inside its rows, not
    // an empty picture read without fault.
    if (EndOfData() && !(FFlags & cfImageDone)) throw EGLDPNG(pngmsg::ReadError);

    // The single transparent colour goes to the target only for a complete read of the image data
    // with no alpha mask made.
    if (!FNoTarget && !EndOfData() && !StopFlag() && !FHasAlphaMask && FTransparentColor != -1 &&
        (FFlags & cfImageDone)) {
        FTarget->SetTransparentColor(FTransparentColor);
        FTarget->SetTransparent(true);
    }
    // The palette-alpha mask is built from the finished bitmap, after all rows are in.
    if (FMaskFromTable && FAlphaOut) PaletteAlphaToMask();
    ProgressEnd();
}

// A second IHDR throws; one shorter than 13 bytes leaves the header unset, so any image data later
// throws in SelectFormat.
void TGLDPNGReadStream::ReadHeader() {
    if (FFlags & cfHeader) throw EGLDPNG(pngmsg::TwoIHDR);
    if (FBytesLeft < 13) return;  // no header in it: skipped
    FWidth = ReadDWord();
    FHeight = ReadDWord();
    FBitDepth = ReadByte();
    // Bit 2 of the colour type is the alpha flag and is split off: type 6 becomes colour type 2
    // with FHasAlpha, type 4 becomes 0 with FHasAlpha.
    const int ct = ReadByte() & 7;
    if (ct == 1 || ct == 5 || ct == 7) throw EGLDPNG(pngmsg::ColorType);
    FHasAlpha = (ct & 4) != 0;
    FColorType = ct & ~4;
    FGrayscale = FColorType == 0;
    // Compression and filter method bytes above 1 are rejected.
    if (ReadByte() > 1) throw EGLDPNG(pngmsg::Compression);
    if (ReadByte() > 1) throw EGLDPNG(pngmsg::Filter);
    FInterlace = ReadByte();
    if (FInterlace > 1) throw EGLDPNG(pngmsg::Interlace);
    FBytesLeft -= 13;
    FFlags |= cfHeader;
}

void TGLDPNGReadStream::ReadPalette() {
    // At most 256 entries; bytes beyond whole entries, or beyond 768, are left for the skip in
    // ReadImage.
    const int n = static_cast<int>(std::min<int64_t>(FBytesLeft / 3, 256));
    uint8_t rgb[768];
    if (n > 0) ReadBlock(rgb, n * 3);
    // A palette cut by the end of the data is dropped, and cfPalette stays unset.
    if (EndOfData()) return;
    auto& pal = Palette();
    // Entries are stored blue, green, red, 0, the order of the file reversed.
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
            // At depth 16 the high byte is kept, otherwise the low one: 0x80FF at depth 16 gives
            // 0x80, 0x00C0 at depth 8 gives 0xC0.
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
            // Entries past the palette are left to the skip; entries not given keep the 255 set in
            // Reset.
            const int64_t n = std::min<int64_t>(FBytesLeft, FPaletteCount);
            if (n > 0) ReadBlock(FAlphaTable.data(), n);
            FBytesLeft -= n;
            // Analysed when the bitmap is made.
            FTransparentFromTable = true;
            // The 0x01000000 bit marks a palette form, as in bKGD; SetupBitmaps replaces this
            // value after checking the table.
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
                // A palette background keeps its index in the low byte under the 0x01000000 flag.
                FBackgroundColor = 0x01000000 | ReadByte();
                FBytesLeft -= 1;
            }
            break;
        default: break;
    }
}

void TGLDPNGReadStream::ReadText() {
    // A length larger than the data left is skipped unread, which runs the stream to its end.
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
    // Only a keyword of exactly "Comment" is taken; its text follows the zero byte.
    if (text.compare(0, z, "Comment") != 0 || z != 7) return;
    // Each text ends with CRLF and a further CRLF separates texts: "a" then "b" give
    // "a\r\n\r\nb\r\n".
    if (!FComment.empty()) FComment += "\r\n";
    FComment.append(text, z + 1, std::string::npos);
    FComment += "\r\n";
}

void TGLDPNGReadStream::ReadPrivate() {
    // Set before any length check, so only the first tpNG chunk is looked at, even a short one.
    FFlags |= cfPrivate;
    if (FBytesLeft < 4) return;
    const uint32_t marker = ReadDWord();
    FBytesLeft -= 4;
    if (marker != PrivateMarker || FBytesLeft <= 0) return;
    const uint8_t scrambled = ReadByte();
    --FBytesLeft;
    if (scrambled) {
        // A scrambled picture takes the preset Key, which the OnKeyRequest handler may replace; a
        // non-empty FKey together with OnRowDecode turns on row decoding in DecodeRows.
        FKey = Key;
        if (OnKeyRequest) OnKeyRequest(this, FKey);
    }
    if (FBytesLeft > 0) {
        const uint8_t grayPalette = ReadByte();
        --FBytesLeft;
        if (grayPalette == 1 && UseGrayPalette && FGrayscale) FGrayPalette = true;
    }
}

// Picks, from colour type and depth, the row conversion, the bitmap's bits a pixel (dst), the bits
// a pixel reported (bpp) and the file's bits a pixel, FSourceBits = depth times samples: RGBA at
// 16 bits gives 64.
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
                // sBIT of 5, 5, 5 reports 15 bits and 5, 6, 5 reports 16; both are written as
                // 16-bit 565 pixels.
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
        // Also reached when image data comes before a header, as Reset leaves the colour type at
        // -1.
        default: throw EGLDPNG(pngmsg::ColorType);  // image data before any header
    }
    FSourceBits = d * samples;
    FDestBitsPerPixel = dst;
    FBitsPerPixel = bpp;
    FConvert = conv;
}

// The size is checked against both the bitmap's and the file's bits a pixel before anything is
// allocated.
void TGLDPNGReadStream::SetupBitmaps() {
    if (FWidth > INT32_MAX || FHeight > INT32_MAX || !TBitmap::SizeAllowed(FWidth, FHeight, FDestBitsPerPixel) ||
        !TBitmap::SizeAllowed(FWidth, FHeight, FSourceBits))
        throw EGLDPNG(pngmsg::TooLarge);
    if (FGrayscale && !FGrayPalette && FDestBitsPerPixel <= 8) {
        auto& pal = Palette();
        const int n = FBitDepth >= 8 ? 256 : 1 << FBitDepth;
        // Spreads the levels evenly over 0 to 255: depth 1 gives 0 and 255, depth 2 gives 0, 85,
        // 170, 255, depth 4 steps by 17, and depth 8 or 16 by 1.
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
        // A table with exactly one entry at 0 and the other 255 all at 255 becomes one transparent
        // palette index; any other mix needs a per-pixel mask.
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
    // The alpha bitmap is 8-bit gray, the same size as the target, with a ramp palette so each
    // byte shows as its own level.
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

// Hands the inflater its next piece of compressed data, going on into the following chunk when
// this one is used up. Returns -1 when that chunk is not an IDAT or the data ends, 0 otherwise.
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
    if (EndOfData()) {
        // Empty input at the end of the data leaves InputLeft at 0, so ReadRow goes on to Finish.
        r.Z->SetInput(r.In.get(), 0);
        return -1;
    }
    // On a stop the read bytes are not given and FBytesLeft is left as it was.
    const int64_t given = StopFlag() ? 0 : n;
    r.Z->SetInput(r.In.get(), static_cast<size_t>(given));
    FBytesLeft -= given;
    return 0;
}

// Fills Cur with one row, filter byte first, then unfilters it against Prior. Returns 0, or -1 on
// broken, short or ended data.
int TGLDPNGReadStream::ReadRow() {
    TRowInflater& r = *FInflater;
    uint8_t* out = r.Cur;
    size_t left = static_cast<size_t>(r.RowLength);
    for (;;) {
        size_t written = 0;
        const TGLDPNGInflater::TResult z = r.Z->Inflate(out, left, written);
        out += written;
        left -= written;
        if (z == TGLDPNGInflater::TResult::Error) return -1;
        if (left == 0) break;
        // The stream ended before the row is full.
        if (z == TGLDPNGInflater::TResult::End) return -1;
        // Input is fetched only once the inflater has written all that the
        // input so far holds, so when a row fails does not hang on how far
        // an inflater reads ahead.
        if (r.Z->InputLeft() == 0) {
            if (r.InputEnded) return -1;
            // The data ends, or a zero-length IDAT chunk (or a stop) brings
            // nothing to inflate: the row stands if what the inflater still
            // holds completes it, and no more input is asked for.
            if (FeedIDAT() == 0 && r.Z->InputLeft() > 0) continue;
            r.InputEnded = true;
            written = 0;
            const TGLDPNGInflater::TResult f = r.Z->Finish(out, left, written);
            out += written;
            left -= written;
            if (f == TGLDPNGInflater::TResult::Error || left > 0) return -1;
            break;
        }
    }
    // Whole bytes a pixel, at least 1: 2-bit gray gives 1, RGB at 16 bits gives 6.
    const unsigned bpp = static_cast<unsigned>((r.SourceBits + 7) / 8);
    return GLDPNGUnfilter(r.Cur[0], r.Cur + 1, r.Prior + 1, static_cast<size_t>(r.RowLength - 1), bpp) ? 0 : -1;
}

// cfImageDone is set even when no rows are decoded, so later IDAT chunks are skipped and the
// chunks gated on notDone are ignored from then on.
void TGLDPNGReadStream::ReadImageData() {
    SelectFormat();
    SetupBitmaps();
    if (!FNoTarget && FWidth > 0 && FHeight > 0) DecodeRows();
    FFlags |= cfImageDone;
}

// Decodes every row, reading the rest of the IDAT chunks through FeedIDAT. A non-interlaced
// picture converts rows straight into the bitmap; an interlaced one converts each pass row into
// Conv and scatters it.
void TGLDPNGReadStream::DecodeRows() {
    FInflater = std::make_unique<TRowInflater>();
    const TScopeExit release([this] { FInflater.reset(); });
    TRowInflater& r = *FInflater;
    const int64_t W = FWidth, H = FHeight;
    TPass passes[7];
    int passCount = 0;
    if (FInterlace == 0) {
        passes[passCount++] = {0, 1, 0, 1, W, H};
    } else {
        // Width 5 gives pass widths 1, 1, 2, 1, 3, 2, 5; a pass with no columns or rows is left
        // out, so a 1 by 1 picture keeps only the first.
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
    uint64_t expected = 0;  // inflated bytes of all rows
    for (int i = 0; i < passCount; ++i) {
        totalRows += passes[i].Rows;
        // Each row is its bytes rounded up plus the filter byte: 2 rows of 10 RGB pixels at 8 bits
        // give 2 times 31 = 62.
        expected += static_cast<uint64_t>(passes[i].Rows) *
                    static_cast<uint64_t>(((passes[i].Width * FSourceBits + 7) >> 3) + 1);
    }
    if (r.Open(expected) != 0) throw EGLDPNG(pngmsg::ZLib);
    r.SourceBits = FSourceBits;

    // The extra 4 bytes on top of the rounded stride leave room at least for the filter byte in
    // Cur and Prior.
    const int64_t srcStride = Stride(W, FSourceBits) + 4;
    const int64_t dstStride = Stride(W, FDestBitsPerPixel) + 4;
    const int64_t alphaStride = Stride(W, 8);
    r.Block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(2 * srcStride + dstStride + alphaStride)]);
    if (!r.Block) throw EGLDPNG(pngmsg::TooLarge);
    r.Cur = r.Block.get();
    r.Prior = r.Cur + srcStride;
    r.Conv = r.Prior + srcStride;
    r.AlphaRow = r.Conv + dstStride;
    // Cur is zeroed for the scrambled path, where Prior is a copy of it.
    std::memset(r.Cur, 0, static_cast<size_t>(srcStride));

    ProgressStage(1, totalRows, 100);

    TBitmap& bmp = *FTarget;
    const int dstBits = FDestBitsPerPixel;
    // A 3-pixel row at 4 bits gives dataBytes 2 and tailBits 4, so the last byte keeps its top
    // nibble under the mask 0xF0.
    const int64_t rowBytes = bmp.RowBytes();
    const int64_t dataBytes = (W * dstBits + 7) >> 3;
    const int tailBits = static_cast<int>((W * dstBits) & 7);  // bits of pixels in the last data byte
    // Scrambled rows are passed to OnRowDecode after unfiltering.
    const bool scrambled = !FKey.empty() && OnRowDecode;
    // Alpha bytes reach the bitmap only for a colour type with an alpha channel; a palette-alpha
    // mask stays cleared here and is filled by PaletteAlphaToMask.
    const bool alpha = FHasAlpha && FAlphaOut;
    const int64_t alphaRowBytes = FAlphaOut ? FAlphaOut->RowBytes() : 0;
    if (alpha) FHasAlphaMask = true;

    // Rows a broken file never delivered are cleared, never left as they
    // were in memory.
    int64_t rowsWritten = 0;
    // Runs on every exit, throws included, for pictures that are not interlaced; interlaced
    // bitmaps were created zeroed.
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
                // Prior takes the unfiltered bytes before OnRowDecode changes Cur, so the next row
                // is unfiltered against what the file held, and the swap below is skipped.
                std::memcpy(r.Prior, r.Cur, static_cast<size_t>(r.RowLength));
                OnRowDecode(this, r.Cur + 1, FKey, static_cast<int>(rowNumber), static_cast<int>(r.RowLength - 1));
            }
            const size_t n = static_cast<size_t>(pass.Width);
            if (FInterlace == 0) {
                ConvertRow(FConvert, r.Cur + 1, line, alpha ? aline : r.AlphaRow, n, FSourceBits);
                // The file's padding bits after the last pixel are no pixels:
                // a 2-bit row widened to 4 bits would carry them in as one.
                if (tailBits) line[dataBytes - 1] &= static_cast<uint8_t>(0xFF00u >> tailBits);
                // The row's padding after the pixel data is zeroed, and the alpha row's too.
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
            // Progress goes out for rows 2, 6, 10 and so on, or for every row of a picture with
            // fewer than 4.
            if (rowNumber % 4 == 2 || totalRows < 4) ProgressReport(rowNumber);
            if (StopFlag()) break;
        }
        // A stop or the end of the data also ends the pass loop; rows not reached are cleared by
        // clearRest.
        if (EndOfData() || StopFlag()) break;
    }
    // Frees the inflater and its input buffer early; the scope guard releases the rest of
    // FInflater.
    r.Close();
}

// Turns each pixel's palette index into 255 minus that entry's alpha: alpha 64 gives 191. Only 1,
// 4 and 8 bits a pixel occur here, as 2-bit indices were widened to 4.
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

}  // namespace lv
