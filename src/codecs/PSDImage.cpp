#include "PSDImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteOrder.h"

namespace lv {

namespace {

enum TPSDMode : uint16_t { pmGray = 1, pmIndexed = 2, pmRGB = 3, pmCMYK = 4 };
enum TPSDCompression : uint16_t { pcRaw = 0, pcRLE = 1 };

// Reads exactly COUNT bytes or raises the reader's own error.
void ReadExact(TStream& S, void* Buf, int64_t Count) {
    if (Count > 0 && S.Read(Buf, Count) != Count) throw EPSDImage(psdmsg::Corrupt);
}

// Skips a section that starts with its 32-bit length, checking that it lies
// within the stream.
void SkipSection(TStream& S, int64_t Size) {
    uint8_t b[4];
    ReadExact(S, b, 4);
    const int64_t len = GetBE32(b);
    if (len > Size - S.Position()) throw EPSDImage(psdmsg::Corrupt);
    S.Seek(len, TSeekOrigin::soCurrent);
}

// Unpacks one PackBits row of SRC into exactly DST.size() bytes.
void UnpackRow(const uint8_t* Src, size_t SrcLen, std::vector<uint8_t>& Dst) {
    size_t i = 0, o = 0;
    const size_t n = Dst.size();
    while (o < n) {
        if (i >= SrcLen) throw EPSDImage(psdmsg::Corrupt);
        const int c = static_cast<int8_t>(Src[i++]);
        if (c >= 0) {
            const size_t len = static_cast<size_t>(c) + 1;
            if (len > SrcLen - i || len > n - o) throw EPSDImage(psdmsg::Corrupt);
            std::memcpy(Dst.data() + o, Src + i, len);
            i += len;
            o += len;
        } else if (c != -128) {
            const size_t len = static_cast<size_t>(1 - c);
            if (i >= SrcLen || len > n - o) throw EPSDImage(psdmsg::Corrupt);
            std::memset(Dst.data() + o, Src[i++], len);
            o += len;
        }
    }
}

}  // namespace

bool TPSDGraphic::CanRead(TStream& Stream) {
    uint8_t b[6];
    if (Stream.Read(b, 6) != 6) return false;
    return std::memcmp(b, "8BPS", 4) == 0 && GetBE16(b + 4) == 1;
}

void TPSDGraphic::SaveToStream(TStream&) { throw EPSDImage(psdmsg::CannotSave); }

void TPSDGraphic::LoadFromStream(TStream& Stream) {
    const int64_t size = Stream.Size();
    uint8_t h[26];
    if (Stream.Read(h, 26) != 26) throw EPSDImage(psdmsg::NotPSD);
    if (std::memcmp(h, "8BPS", 4) != 0 || GetBE16(h + 4) != 1) throw EPSDImage(psdmsg::NotPSD);
    const int channels = GetBE16(h + 12);
    const uint32_t height = GetBE32(h + 14), width = GetBE32(h + 18);
    const int depth = GetBE16(h + 22), mode = GetBE16(h + 24);
    if (channels < 1 || channels > 56) throw EPSDImage(psdmsg::Corrupt);
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) throw EPSDImage(psdmsg::BadSize);
    if (depth != 8 && depth != 16) throw EPSDImage(psdmsg::Unsupported);
    if (mode != pmGray && mode != pmIndexed && mode != pmRGB && mode != pmCMYK) throw EPSDImage(psdmsg::Unsupported);
    if (mode == pmIndexed && depth != 8) throw EPSDImage(psdmsg::Unsupported);
    // The colour planes the merged picture needs; further channels (alpha,
    // spot colours) follow them and are not shown.
    const int planes = mode == pmRGB ? 3 : mode == pmCMYK ? 4 : 1;
    if (channels < planes) throw EPSDImage(psdmsg::Corrupt);
    const bool colour = mode == pmRGB || mode == pmCMYK;
    const int w = static_cast<int>(width), ht = static_cast<int>(height);
    CheckSize(w, ht, colour ? 24 : 8);

    // Colour mode data: the colour table of an indexed file (all reds, all
    // greens, all blues); other modes' data is not needed.
    std::vector<TRGBQuad> colors(256);
    {
        uint8_t b[4];
        ReadExact(Stream, b, 4);
        const int64_t len = GetBE32(b);
        if (len > size - Stream.Position()) throw EPSDImage(psdmsg::Corrupt);
        if (mode == pmIndexed) {
            if (len < 768) throw EPSDImage(psdmsg::Corrupt);
            uint8_t table[768];
            ReadExact(Stream, table, 768);
            for (int i = 0; i < 256; ++i) {
                colors[i].rgbRed = table[i];
                colors[i].rgbGreen = table[256 + i];
                colors[i].rgbBlue = table[512 + i];
            }
            Stream.Seek(len - 768, TSeekOrigin::soCurrent);
        } else {
            for (int i = 0; i < 256; ++i) {
                const auto g = static_cast<uint8_t>(i);
                colors[i] = TRGBQuad{g, g, g, 0};
            }
            Stream.Seek(len, TSeekOrigin::soCurrent);
        }
    }
    SkipSection(Stream, size);  // image resources
    SkipSection(Stream, size);  // layers and masks: the merged picture follows them
    uint8_t cb[2];
    ReadExact(Stream, cb, 2);
    const int compression = GetBE16(cb);
    if (compression != pcRaw && compression != pcRLE) throw EPSDImage(psdmsg::Unsupported);

    const int bytes = depth / 8;
    const int64_t rowBytes = int64_t{w} * bytes;
    const int64_t planeSize = rowBytes * ht;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<int64_t> rowAt;   // file offset of each needed row
    std::vector<uint16_t> rowLen; // packed length of each needed row (RLE)

    const int64_t dataStart = Stream.Position();
    if (compression == pcRaw) {
        if (planeSize * planes > size - dataStart) throw EPSDImage(psdmsg::Corrupt);
    } else {
        // One 16-bit length per row of every channel, then the rows.
        const int64_t counts = int64_t{channels} * ht;
        if (counts * 2 > size - dataStart) throw EPSDImage(psdmsg::Corrupt);
        std::vector<uint8_t> table(static_cast<size_t>(planes) * ht * 2);
        ReadExact(Stream, table.data(), static_cast<int64_t>(table.size()));
        int64_t at = dataStart + counts * 2;
        rowAt.resize(static_cast<size_t>(planes) * ht);
        rowLen.resize(rowAt.size());
        // A packed row holds at least two bytes for every 128 it unpacks
        // to: a header cannot claim a picture far larger than its file.
        const int64_t leastPacked = 2 * ((rowBytes + 127) / 128);
        for (size_t i = 0; i < rowAt.size(); ++i) {
            rowLen[i] = GetBE16(&table[i * 2]);
            if (rowLen[i] < leastPacked) throw EPSDImage(psdmsg::Corrupt);
            rowAt[i] = at;
            at += rowLen[i];
        }
        if (at > size) throw EPSDImage(psdmsg::Corrupt);
    }

    TBitmap out;
    out.NewImage(w, ht, colour ? pf24bit : pf8bit);
    if (!colour) out.SetColors(colors);
    // Row by row: the same row of each plane, 8-bit samples, then the
    // bitmap's row made of them.
    std::vector<uint8_t> samples(static_cast<size_t>(planes) * w);
    std::vector<uint8_t> packed;
    for (int y = 0; y < ht; ++y) {
        for (int p = 0; p < planes; ++p) {
            if (compression == pcRaw) {
                Stream.SetPosition(dataStart + p * planeSize + y * rowBytes);
                ReadExact(Stream, row.data(), rowBytes);
            } else {
                const size_t i = static_cast<size_t>(p) * ht + y;
                packed.resize(rowLen[i]);
                Stream.SetPosition(rowAt[i]);
                ReadExact(Stream, packed.data(), rowLen[i]);
                UnpackRow(packed.data(), packed.size(), row);
            }
            uint8_t* plane = samples.data() + static_cast<size_t>(p) * w;
            if (bytes == 1) {
                std::memcpy(plane, row.data(), static_cast<size_t>(w));
            } else {
                // Big-endian 16-bit samples, rounded to 8 bits.
                for (int x = 0; x < w; ++x) {
                    const unsigned v = (unsigned{row[x * 2]} << 8) | row[x * 2 + 1];
                    plane[x] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
                }
            }
        }
        uint8_t* d = out.ScanLine(y);
        const uint8_t* s0 = samples.data();
        if (mode == pmRGB) {
            const uint8_t *r = s0, *g = s0 + w, *b = s0 + 2 * w;
            for (int x = 0; x < w; ++x, d += 3) {  // bitmap rows are blue-green-red
                d[0] = b[x];
                d[1] = g[x];
                d[2] = r[x];
            }
        } else if (mode == pmCMYK) {
            // Photoshop stores inks inverted (255 = no ink): what is left of
            // each colour after its ink and the black.
            const uint8_t *c = s0, *m = s0 + w, *yl = s0 + 2 * w, *k = s0 + 3 * w;
            for (int x = 0; x < w; ++x, d += 3) {
                d[0] = static_cast<uint8_t>((unsigned{yl[x]} * k[x] + 127) / 255);
                d[1] = static_cast<uint8_t>((unsigned{m[x]} * k[x] + 127) / 255);
                d[2] = static_cast<uint8_t>((unsigned{c[x]} * k[x] + 127) / 255);
            }
        } else {
            std::memcpy(d, s0, static_cast<size_t>(w));
        }
    }
    Assign(&out);
}

}  // namespace lv
