// Writing bitmaps as PNG files: filters chosen per row, deflate, chunks.
#include "GLDPNGStream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "GLDPNGChunks.h"
#include "GLDPNGFilter.h"
#include "ScopeGuard.h"

namespace lv {

using namespace gldpng;

// ---------------------------------------------------------------------------
// TGLDPNGWriteStream

TGLDPNGWriteStream::TGLDPNGWriteStream() = default;
TGLDPNGWriteStream::~TGLDPNGWriteStream() = default;

// The range is checked here, so WriteImage can size its IDAT buffer from FIDATSize without
// checking it again.
void TGLDPNGWriteStream::SetIDATSize(int Value) {
    if (Value < MinIDATSize || Value > MaxIDATSize) throw EGLDPNG(pngmsg::IDATSize);
    FIDATSize = Value;
}

// A chunk is written as length, type, data and then a CRC-32. The CRC covers the type and the data
// but not the length: it starts over the four type bytes and continues over the data. A
// zero-length chunk such as IEND writes only length, type and CRC. Length is cut to 32 bits.
void TGLDPNGWriteStream::WriteChunk(uint32_t Type, const uint8_t* Data, size_t Length) {
    uint8_t t[4];
    PutBE32(t, Type);
    WriteDWord(static_cast<uint32_t>(Length));
    WriteBlock(t, 4);
    if (Length) WriteBlock(Data, Length);
    uLong crc = crc32(0, t, 4);
    if (Length) crc = crc32_z(crc, Data, Length);
    WriteDWord(static_cast<uint32_t>(crc));
}

namespace {

// Appends x most significant byte first, the byte order of PNG's multi-byte fields.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    uint8_t b[4];
    PutBE32(b, x);
    v.insert(v.end(), b, b + 4);
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// Filters Raw (the row's pixels) against Prior into Out (pixels only).
void FilterRow(uint8_t Type, const uint8_t* x, const uint8_t* p, uint8_t* out, size_t n, unsigned bpp) {
    // a is the byte bpp places to the left, b the byte above and c the byte above-left; before the
    // first pixel a and c are 0. Output is the byte minus its prediction, modulo 256. Example with
    // Sub and bpp 3: x[3]=15 and x[0]=10 give 5. Type 0 or an unknown type copies the bytes.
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
    // Each filtered byte is read as a signed value and its magnitude summed: 3 costs 3, and 250
    // (that is -6) costs 6.
    for (size_t i = 0; i < n; ++i) s += f[i] < 128 ? f[i] : 256 - f[i];
    return s;
}

bool IsGrayRamp(const std::vector<TRGBQuad>& cols, int bits) {
    // Requires exactly 2^bits entries, entry i being gray i*255/(n-1). For 4 bits the step is 17,
    // giving 0, 17, …, 255; for 1 bit the entries are 0 and 255.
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

// The mask is used only when it is 8-bit and exactly the bitmap's size; otherwise it is ignored
// and the file is written without alpha.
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
    // Every index starts fully opaque, so indexes below trnsCount that no pixel uses stay opaque.
    trns.fill(255);
    int trnsCount = 0;
    if (bits <= 8) {
        // A gray ramp of 2, 4, 16 or 256 steps is written as gray of that
        // depth (a 2-bit file read into 4 bits goes back to 2 bits).
        int grayDepth = 0;
        // Since IsGrayRamp demands an exact table size, at most one depth can match, and only if
        // it does not exceed the bitmap's depth.
        if (Grayscale)
            for (int dd : {1, 2, 4, 8})
                if (dd <= bits && IsGrayRamp(cols, dd)) grayDepth = dd;
        const bool gray = grayDepth != 0;
        if (!mask) {
            kind = gray ? kGray : kPalette;
            depth = gray ? grayDepth : bits;
        } else if (gray) {
            // Gray with alpha keeps depth 8: each pixel becomes a gray byte and an alpha byte.
            kind = kGrayAlpha;
        } else {
            // Palette alpha when every index has one alpha value, else RGBA.
            std::array<int, 256> seen;
            // seen holds the alpha (255 minus mask) first met at each index, -1 for unused ones.
            // The first conflicting alpha stops both loops.
            seen.fill(-1);
            bool consistent = true;
            for (int y = 0; y < H && consistent; ++y) {
                const uint8_t* s = static_cast<const TBitmap&>(bmp).ScanLine(y);
                const uint8_t* m = mask->ScanLine(y);
                for (int x = 0; x < W; ++x) {
                    // 1-bit pixels are read most significant bit first, 4-bit pixels high nibble
                    // first, anything else one byte each.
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
                // trnsCount ends one past the highest index whose alpha is below 255, so trailing
                // opaque entries are left out. Example: alpha only at index 2 gives the 3 bytes
                // {255, 255, alpha}.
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
    // PNG colour types are 0 gray, 2 RGB, 3 palette, 4 gray plus alpha and 6 RGB plus alpha, with
    // samples counting the values per pixel.
    int colorType = 0, samples = 1;
    switch (kind) {
        case kPalette: colorType = 3; break;
        case kGray: colorType = 0; break;
        case kGrayAlpha: colorType = 4, samples = 2; break;
        case kRGB: colorType = 2, samples = 3; break;
        case kRGBA: colorType = 6, samples = 4; break;
    }
    const int srcBits = depth * samples;
    // bpp rounds up to at least one byte and is the filters' left distance. Example: W=10 at 4
    // bits gives rowLen (40+7)>>3 = 5 and bpp 1; RGBA gives srcBits 32, bpp 4 and rowLen 40.
    const unsigned bpp = static_cast<unsigned>((srcBits + 7) / 8);
    const size_t rowLen = (static_cast<size_t>(W) * srcBits + 7) >> 3;

    ProgressBegin();
    WriteBlock(Signature, 8);
    std::vector<uint8_t> c;
    Put32(c, static_cast<uint32_t>(W));
    Put32(c, static_cast<uint32_t>(H));
    c.push_back(static_cast<uint8_t>(depth));
    c.push_back(static_cast<uint8_t>(colorType));
    // The last three IHDR bytes are compression, filter method and interlace, all 0, so rows are
    // never interlaced.
    c.push_back(0);
    c.push_back(0);
    c.push_back(0);
    WriteChunk(cnIHDR, c.data(), c.size());
    if (Gamma > 0) {
        c.clear();
        // Stored as gamma times 100000, rounded: 0.45455 becomes 45455.
        Put32(c, static_cast<uint32_t>(Gamma * 100000 + 0.5));
        WriteChunk(cngAMA, c.data(), c.size());
    }
    if (kind == kPalette) {
        c.clear();
        // Entries are limited to both the table size and 2^depth. An empty table writes one black
        // entry, so PLTE is never empty.
        const size_t n = std::min<size_t>(cols.size(), size_t(1) << depth);
        for (size_t i = 0; i < n; ++i) {
            c.push_back(cols[i].rgbRed);
            c.push_back(cols[i].rgbGreen);
            c.push_back(cols[i].rgbBlue);
        }
        if (c.empty()) c = {0, 0, 0};
        WriteChunk(cnPLTE, c.data(), c.size());
        // The index is made fully transparent only without a mask, since with a mask the mask
        // alphas already fill trns, and only when its low byte names a written entry.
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
        // A palette file with a non-index background leaves c empty, and no bKGD is written.
        if (kind == kPalette && IsPaletteIndex(BackgroundColor)) c.push_back(static_cast<uint8_t>(BackgroundColor));
        else if (kind == kGray || kind == kGrayAlpha) Put16(c, GetRValue(BackgroundColor));
        else if (kind != kPalette) {
            Put16(c, GetRValue(BackgroundColor));
            Put16(c, GetGValue(BackgroundColor));
            Put16(c, GetBValue(BackgroundColor));
        }
        // Gray files below 8 bits get no bKGD either, because the value is written unscaled.
        if (!c.empty() && (kind != kGray || depth == 8)) WriteChunk(cnbKGD, c.data(), c.size());
    }
    // pHYs is written when either density is nonzero.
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
        // A final CRLF is dropped, so "A\r\n\r\nB\r\n" becomes the two tEXt chunks "A" and "B",
        // each keyed "Comment" and a NUL.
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
    // Scrambling needs both a key and a handler. The announcing chunk carries PrivateMarker
    // followed by the bytes 1 and 0.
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
    // The guard ends the deflate stream on every exit, thrown errors included.
    const TScopeExit end([&z] { deflateEnd(&z); });
    // prior starts as zeros, so the first row's Up, Average and Paeth filters see an all-zero row
    // above. filtered and best keep byte 0 for the filter type.
    std::vector<uint8_t> raw(rowLen + 8), prior(rowLen + 8, 0), filtered(rowLen + 1), best(rowLen + 1);
    std::vector<uint8_t> idat(static_cast<size_t>(FIDATSize));
    z.next_out = idat.data();
    z.avail_out = static_cast<uInt>(idat.size());
    // Each full FIDATSize buffer becomes one IDAT chunk. The loop runs until the input is consumed
    // or, with Z_FINISH, until deflate reports the stream's end.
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
                        // A 2-bit gray file read into 4 bits is packed back four pixels a byte,
                        // most significant first. Example: x=5 takes the low nibble of s[2] and
                        // puts its low two bits into d[1], shifted by 4.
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
                    // The gray value is the palette entry's red; an index beyond the table gives
                    // 0.
                    d[2 * x] = i < cols.size() ? cols[i].rgbRed : 0;
                    d[2 * x + 1] = static_cast<uint8_t>(255 - m[x]);
                }
                break;
            case kRGB:
            case kRGBA:
                for (int x = 0; x < W; ++x) {
                    uint8_t* o = d + x * samples;
                    // 24- and 32-bit rows are stored blue-green-red and swapped to red-green-blue;
                    // 15- and 16-bit pixels go through GetPixel.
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
        // Scrambling changes the raw row before filtering, and because raw then becomes prior, the
        // next row is filtered against the scrambled bytes.
        if (scrambled) OnRowEncode(this, d, Key, y, static_cast<int>(rowLen));
        uint8_t type = static_cast<uint8_t>(Filter);
        if (Filter == TGLDPNGFilter::Adaptive) {
            uint64_t bestCost = UINT64_MAX;
            // Filter types 0 to 4 are each tried, and swapping keeps the cheapest result in best
            // while filtered gets a free buffer. Strict less-than keeps the lowest type on a tie.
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
        // Deflate gets the filter byte followed by rowLen filtered bytes.
        best[0] = type;
        z.next_in = best.data();
        z.avail_in = static_cast<uInt>(rowLen + 1);
        pump(Z_NO_FLUSH);
        // The row just written becomes the row above for the next one; raw's old contents are
        // overwritten in full.
        std::swap(raw, prior);
        ProgressReport(y + 1);
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    pump(Z_FINISH);
    // The bytes deflate produced after the last full buffer form a shorter final IDAT, and IEND
    // closes the file.
    const size_t tail = idat.size() - z.avail_out;
    if (tail) WriteChunk(cnIDAT, idat.data(), tail);
    WriteChunk(cnIEND, nullptr, 0);
    ProgressEnd();
}

}  // namespace lv
