// The .bmp reader and writer of TBitmap. The reader takes untrusted bytes:
// every size from a header is checked before it sizes a buffer or a loop.
#include <algorithm>
#include <cstring>

#include "Bmp.h"
#include "ByteOrder.h"
#include "SysUtils.h"

namespace lv {

namespace {

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

bool KnownHeaderSize(uint32_t Size) {
    return Size == 12 || Size == 16 || Size == 40 || Size == 52 || Size == 56 || Size == 64 || Size == 108 ||
           Size == 124;
}

// Bytes of bit masks after a header of HSIZE bytes.
int MaskBytesAfter(uint32_t HSize, uint32_t Compression) {
    if (HSize >= 52) return 0;  // inside the header
    if (Compression == BI_BITFIELDS) return 12;
    if (Compression == BI_ALPHABITFIELDS) return 16;
    return 0;
}

// Colour table entries a header announces.
uint32_t ColorTableEntries(int Bits, uint32_t ClrUsed) {
    if (ClrUsed) return ClrUsed;
    return Bits <= 8 ? 1u << Bits : 0;
}

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidBitmap); }

// One channel described by a bit mask, scaled to 8 bits.
struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;
    explicit Channel(uint32_t m = 0) : Mask(m) {
        if (!m) return;
        while (!((m >> Shift) & 1)) ++Shift;
        while (Shift + Bits < 32 && ((m >> (Shift + Bits)) & 1)) ++Bits;
    }
    uint8_t Get(uint32_t v) const {
        if (!Bits) return 0;
        uint32_t x = (v & Mask) >> Shift;
        if (Bits >= 8) return static_cast<uint8_t>(x >> (Bits - 8));
        // Replicate the high bits down so that full scale stays full scale.
        uint32_t r = 0;
        int have = 0;
        while (have < 8) {
            r = (r << Bits) | x;
            have += Bits;
        }
        return static_cast<uint8_t>(r >> (have - 8));
    }
};

// Decodes RLE8 or RLE4 data into an 8- or 4-bit bitmap. Rows in the data
// run bottom-up; runs past the end of a row are clipped, a jump past the
// image ends the decoding, and so does the end of the data.
void DecodeRle(const uint8_t* data, size_t size, TBitmap& bmp, bool rle4, bool topDown) {
    const int w = bmp.Width(), h = bmp.Height();
    int x = 0, y = 0;  // y counts rows from the bottom of the picture
    size_t i = 0;
    auto put = [&](int px, int v) {
        if (px < 0 || px >= w || y >= h) return;
        uint8_t* row = bmp.ScanLine(topDown ? y : h - 1 - y);
        if (rle4) {
            uint8_t& b = row[px >> 1];
            b = static_cast<uint8_t>((px & 1) ? ((b & 0xF0) | (v & 15)) : ((b & 0x0F) | ((v & 15) << 4)));
        } else {
            row[px] = static_cast<uint8_t>(v);
        }
    };
    while (i + 1 < size && y < h) {
        const uint8_t n = data[i], c = data[i + 1];
        i += 2;
        if (n > 0) {
            // Encoded run: N pixels of C (RLE4: its two nibbles in turn).
            int count = std::min<int>(n, std::max(0, w - x));
            for (int k = 0; k < count; ++k) put(x + k, rle4 ? ((k & 1) ? (c & 15) : (c >> 4)) : c);
            x += n;
            continue;
        }
        if (c == 0) {  // end of line
            x = 0;
            ++y;
        } else if (c == 1) {  // end of bitmap
            break;
        } else if (c == 2) {  // delta
            if (i + 1 >= size) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            // Absolute run of C pixels, padded to a 16-bit boundary.
            size_t bytes = rle4 ? (c + 1u) / 2u : c;
            if (i + bytes > size) bytes = size - i;
            int pixels = rle4 ? static_cast<int>(std::min<size_t>(c, bytes * 2)) : static_cast<int>(bytes);
            if (x < w) {
                int count = std::min(pixels, w - x);
                for (int k = 0; k < count; ++k)
                    put(x + k, rle4 ? ((k & 1) ? (data[i + k / 2] & 15) : (data[i + k / 2] >> 4)) : data[i + k]);
            }
            x += c;
            i += bytes + (bytes & 1);
        }
    }
}

// A DIB from the stream's position on: its header, masks, colour table and
// rows. START is where the file (or DIB) begins in the stream, CONSUMED how
// many of its bytes were read before the header, PIXELSAT where the rows
// begin counted from START; when that is not past the colour table, the rows
// follow the table.
void ReadDibAt(TStream& Stream, int64_t Start, int64_t Consumed, int64_t PixelsAt, TBitmap& Bitmap) {
    const int64_t available = Stream.Size() - Start;

    uint8_t ih[124] = {};
    Stream.ReadBuffer(ih, 4);
    const uint32_t hsize = GetLE32(ih);
    if (!KnownHeaderSize(hsize)) Invalid();
    Stream.ReadBuffer(ih + 4, hsize - 4);

    int64_t width, height;
    int bpp;
    uint32_t compression = BI_RGB, clrUsed = 0;
    bool core = hsize == 12;
    if (core) {
        width = GetLE16(ih + 4);
        height = static_cast<int16_t>(GetLE16(ih + 6));
        bpp = GetLE16(ih + 10);
    } else {
        width = GetLES32(ih + 4);
        height = GetLES32(ih + 8);
        bpp = GetLE16(ih + 14);
        compression = GetLE32(ih + 16);
        if (hsize >= 40) clrUsed = GetLE32(ih + 32);
    }
    if (hsize == 16 || hsize == 64) {
        // OS/2 2.x: its compression numbers 3 and 4 mean Huffman and RLE24,
        // which nothing here decodes.
        if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4) Invalid();
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) Invalid();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Invalid();
    if (compression == BI_RLE8 && bpp != 8) Invalid();
    if (compression == BI_RLE4 && bpp != 4) Invalid();
    if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && bpp != 16 && bpp != 32) Invalid();
    if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4 && compression != BI_BITFIELDS &&
        compression != BI_ALPHABITFIELDS)
        Invalid();
    if (topDown && (compression == BI_RLE8 || compression == BI_RLE4)) Invalid();

    // Bit masks: inside a header of version 2 or later, else after it.
    uint32_t masks[4] = {0, 0, 0, 0};
    int64_t consumed = Consumed + hsize;
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
        const int maskBytes = MaskBytesAfter(hsize, compression);
        if (maskBytes == 0) {
            for (int k = 0; k < 4 && 40 + 4 * k + 4 <= static_cast<int>(hsize); ++k) masks[k] = GetLE32(ih + 40 + 4 * k);
        } else {
            uint8_t mb[16];
            Stream.ReadBuffer(mb, maskBytes);
            consumed += maskBytes;
            for (int k = 0; k < maskBytes / 4; ++k) masks[k] = GetLE32(mb + 4 * k);
        }
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    // Colour table. Above 8 bits one may be there, for a display of 256
    // colours; it is stepped over.
    std::vector<TRGBQuad> colors;
    int64_t afterTable = consumed;
    if (bpp > 8) afterTable += int64_t(ColorTableEntries(bpp, clrUsed)) * 4;
    if (bpp <= 8) {
        uint32_t maxColors = 1u << bpp;
        uint32_t n = ColorTableEntries(bpp, clrUsed);
        const int entry = core ? 3 : 4;
        // The table cannot be larger than what lies between the header and
        // the pixels (or the rest of the file).
        if (n > 65536 || static_cast<int64_t>(n) * entry > available - consumed) {
            if (clrUsed) Invalid();
            n = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(n, (available - consumed) / entry)));
        }
        std::vector<uint8_t> raw(static_cast<size_t>(n) * entry);
        Stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
        consumed += static_cast<int64_t>(raw.size());
        uint32_t keep = std::min(n, maxColors);
        colors.resize(keep);
        for (uint32_t k = 0; k < keep; ++k)
            colors[k] = {raw[k * entry], raw[k * entry + 1], raw[k * entry + 2], 0};
        afterTable = consumed;
    }

    // Pixels start at PixelsAt when that lies past what was read; a zero or
    // impossible offset means "after the colour table".
    const int64_t pixelsAt = PixelsAt > consumed ? PixelsAt : afterTable;
    if (pixelsAt > consumed) {
        if (pixelsAt > available) throw EReadError(msg::ReadError);
        Stream.SetPosition(Start + pixelsAt);
        consumed = pixelsAt;
    }
    const int64_t rest = available - consumed;

    // Output format.
    TPixelFormat pf;
    bool convert = false;
    if (bpp <= 8) {
        pf = PixelFormatFromBits(bpp);
    } else if (bpp == 16) {
        if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) pf = pf15bit;
        else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) pf = pf16bit;
        else pf = pf24bit, convert = true;
    } else if (bpp == 24) {
        pf = pf24bit;
    } else {
        pf = pf32bit;
        convert = !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    TBitmap::CheckSize(width, height, BitsPerPixel(pf));
    const int64_t srcRow = TBitmap::RowBytesFor(width, bpp);
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    // Uncompressed pixels must be in the file before we allocate for them.
    if (!rle && srcRow * height > rest) throw EReadError(msg::ReadError);

    TBitmap tmp;
    if (bpp <= 8) tmp.SetColors(colors);
    tmp.NewImage(w, h, pf, rle ? TPixelInit::Zeroed : TPixelInit::Undefined);
    if (bpp <= 8) tmp.SetColors(colors);

    if (rle) {
        uint32_t sizeImage = GetLE32(ih + 20);
        int64_t n = rest;
        if (sizeImage && sizeImage < n) n = sizeImage;
        std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(n, 0)));
        Stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
        DecodeRle(data.data(), data.size(), tmp, compression == BI_RLE4, topDown);
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(srcRow));
        Channel cr(masks[0]), cg(masks[1]), cb(masks[2]);
        for (int k = 0; k < h; ++k) {
            uint8_t* d = tmp.ScanLine(topDown ? k : h - 1 - k);
            if (!convert) {
                Stream.ReadBuffer(d, srcRow);
                continue;
            }
            Stream.ReadBuffer(row.data(), srcRow);
            const int step = bpp / 8;
            const int dstep = pf == pf24bit ? 3 : 4;
            for (int x = 0; x < w; ++x) {
                uint32_t v = step == 2 ? GetLE16(&row[static_cast<size_t>(x) * 2]) : GetLE32(&row[static_cast<size_t>(x) * 4]);
                d[x * dstep] = cb.Get(v);
                d[x * dstep + 1] = cg.Get(v);
                d[x * dstep + 2] = cr.Get(v);
                if (dstep == 4) d[x * 4 + 3] = 0;
            }
        }
    }
    Bitmap.Assign(&tmp);
}

// Two blocks of memory read as one stream, in place: a DIB whose header and
// rows lie apart.
class TTwoBlockStream : public TStream {
public:
    TTwoBlockStream(const uint8_t* A, size_t ASize, const uint8_t* B, size_t BSize)
        : FA(A), FB(B), FASize(static_cast<int64_t>(ASize)), FSize(static_cast<int64_t>(ASize + BSize)) {}
    const char* ClassName() const override { return "TTwoBlockStream"; }
    int64_t Read(void* Buffer, int64_t Count) override {
        auto* d = static_cast<uint8_t*>(Buffer);
        int64_t done = 0;
        while (done < Count && FPos < FSize) {
            const bool first = FPos < FASize;
            const int64_t n = std::min(Count - done, (first ? FASize : FSize) - FPos);
            std::memcpy(d + done, first ? FA + FPos : FB + (FPos - FASize), static_cast<size_t>(n));
            done += n;
            FPos += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw EWriteError("The bitmap is read-only"); }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPos : FSize;
        FPos = std::clamp<int64_t>(base + Offset, 0, FSize);
        return FPos;
    }
    int64_t Size() override { return FSize; }

private:
    const uint8_t* FA;
    const uint8_t* FB;
    int64_t FASize, FSize;
    int64_t FPos = 0;
};

}  // namespace

void ReadBmp(TStream& Stream, TBitmap& Bitmap) {
    const int64_t start = Stream.Position();
    uint8_t fh[14];
    Stream.ReadBuffer(fh, sizeof fh);
    if (fh[0] != 'B' || fh[1] != 'M') Invalid();
    ReadDibAt(Stream, start, sizeof fh, GetLE32(fh + 10), Bitmap);
}

int64_t DibHeaderBytes(const uint8_t* Info, size_t Size) {
    if (!Info || Size < 4) return -1;
    const uint32_t hsize = GetLE32(Info);
    if (!KnownHeaderSize(hsize) || hsize > Size) return -1;
    // Fields a short header leaves out read as 0.
    uint8_t h[124] = {};
    std::memcpy(h, Info, hsize);
    if (hsize == 12) {
        const int bits = GetLE16(h + 10);
        return 12 + (bits <= 8 ? int64_t(3) << bits : 0);
    }
    const int bits = GetLE16(h + 14);
    return int64_t(hsize) + MaskBytesAfter(hsize, GetLE32(h + 16)) + int64_t(ColorTableEntries(bits, GetLE32(h + 32))) * 4;
}

void ReadDib(const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize, TBitmap& Bitmap) {
    if (!Info) InfoSize = 0;
    if (!Bits) BitsSize = 0;
    TTwoBlockStream s(Info, InfoSize, Bits, BitsSize);
    ReadDibAt(s, 0, 0, static_cast<int64_t>(InfoSize), Bitmap);
}

void ReadPackedDib(const uint8_t* Dib, size_t Size, TBitmap& Bitmap) {
    TReadOnlyMemoryStream s(Dib, Dib ? static_cast<int64_t>(Size) : 0);
    ReadDibAt(s, 0, 0, 0, Bitmap);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    ReadBmp(Stream, *this);
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) { WriteBmp(Stream, *this); }

void WriteBmp(TStream& Stream, const TBitmap& Bitmap) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const TPixelFormat pf = Bitmap.PixelFormat();
    const int bpp = BitsPerPixel(pf);
    const bool bitfields = pf == pf16bit;
    const uint32_t ncolors = bpp <= 8 ? (1u << bpp) : 0;
    const uint32_t headerBytes = 14 + 40 + (bitfields ? 12 : 0) + ncolors * 4;
    const int64_t rowBytes = TBitmap::RowBytesFor(w, bpp);
    const int64_t imageBytes = rowBytes * h;

    std::vector<uint8_t> hdr(headerBytes, 0);
    hdr[0] = 'B';
    hdr[1] = 'M';
    PutLE32(&hdr[2], static_cast<uint32_t>(headerBytes + imageBytes));
    PutLE32(&hdr[10], headerBytes);
    PutLE32(&hdr[14], 40);
    PutLE32(&hdr[18], static_cast<uint32_t>(w));
    PutLE32(&hdr[22], static_cast<uint32_t>(h));
    PutLE16(&hdr[26], 1);
    PutLE16(&hdr[28], static_cast<uint32_t>(bpp ? bpp : 24));
    PutLE32(&hdr[30], bitfields ? BI_BITFIELDS : BI_RGB);
    PutLE32(&hdr[34], static_cast<uint32_t>(imageBytes));
    PutLE32(&hdr[38], 3780);  // 96 dpi
    PutLE32(&hdr[42], 3780);
    PutLE32(&hdr[46], ncolors);
    size_t p = 54;
    if (bitfields) {
        PutLE32(&hdr[p], 0xF800);
        PutLE32(&hdr[p + 4], 0x07E0);
        PutLE32(&hdr[p + 8], 0x001F);
        p += 12;
    }
    const auto& cols = Bitmap.Colors();
    for (uint32_t k = 0; k < ncolors; ++k, p += 4) {
        TRGBQuad q = k < cols.size() ? cols[k] : TRGBQuad{};
        hdr[p] = q.rgbBlue;
        hdr[p + 1] = q.rgbGreen;
        hdr[p + 2] = q.rgbRed;
        hdr[p + 3] = 0;
    }
    Stream.WriteBuffer(hdr.data(), static_cast<int64_t>(hdr.size()));
    for (int y = h - 1; y >= 0; --y) Stream.WriteBuffer(Bitmap.ScanLine(y), rowBytes);
}

}  // namespace lv
