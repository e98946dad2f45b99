#include "ImgOrient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libexif/exif-data.h>

namespace lv {

namespace {

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

struct TExifDataFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The orientation tag of an Exif block ("Exif\0\0" and a TIFF structure),
// parsed by libexif.
TExifOrientation FromExifBlock(const uint8_t* Block, size_t Size) {
    if (Size < 14 || Size > 0xFFFFFF) return eoNormal;
    std::unique_ptr<ExifData, TExifDataFree> ed(exif_data_new());
    if (!ed) return eoNormal;
    // Read the block as it is: no tags added or "fixed" on the way in.
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(ed.get(), Block, static_cast<unsigned int>(Size));
    // The picture's own directory holds the tag; a thumbnail's does not count.
    ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!e || !e->data || e->size < 2 || e->components < 1 || e->format != EXIF_FORMAT_SHORT) return eoNormal;
    const ExifShort v = exif_get_short(e->data, exif_data_get_byte_order(ed.get()));
    if (v < eoNormal || v > eoRotate270) return eoNormal;
    return static_cast<TExifOrientation>(v);
}

TExifOrientation FromJpeg(const uint8_t* d, size_t n) {
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return eoNormal;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return eoNormal;  // the image data starts: no Exif before it
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        const size_t len = Be16(d + i + 2);
        if (len < 2 || len > n - i - 2) return eoNormal;
        const uint8_t* seg = d + i + 4;
        const size_t segLen = len - 2;
        if (m == 0xE1 && segLen >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0) return FromExifBlock(seg, segLen);
        i += 2 + len;
    }
    return eoNormal;
}

TExifOrientation FromPng(const uint8_t* d, size_t n) {
    size_t i = 8;
    while (i + 12 <= n) {
        const uint32_t len = Be32(d + i);
        const uint8_t* type = d + i + 4;
        if (len > n - i - 12) return eoNormal;  // a chunk running past what was read
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return eoNormal;
        if (std::memcmp(type, "eXIf", 4) == 0) {
            // The chunk holds the TIFF structure alone: give it its header.
            std::vector<uint8_t> block(6 + len);
            std::memcpy(block.data(), "Exif\0\0", 6);
            std::memcpy(block.data() + 6, d + i + 8, len);
            return FromExifBlock(block.data(), block.size());
        }
        i += 12 + size_t(len);
    }
    return eoNormal;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// A WebP file: RIFF chunks, the Exif block in "EXIF" (the TIFF structure,
// with or without its "Exif" header).
TExifOrientation FromWebP(const uint8_t* d, size_t n) {
    size_t i = 12;
    while (i + 8 <= n) {
        const uint32_t len = Le32(d + i + 4);
        if (len > n - i - 8) return eoNormal;
        if (std::memcmp(d + i, "EXIF", 4) == 0) {
            const uint8_t* p = d + i + 8;
            if (len >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) return FromExifBlock(p, len);
            std::vector<uint8_t> block(6 + size_t(len));
            std::memcpy(block.data(), "Exif\0\0", 6);
            std::memcpy(block.data() + 6, p, len);
            return FromExifBlock(block.data(), block.size());
        }
        i += 8 + size_t(len) + (len & 1);  // chunks are padded to an even size
    }
    return eoNormal;
}

// ---------------------------------------------------------------------------
// Turning

// Where destination pixel (x, y) comes from: source column ax*x + bx*y + cx,
// row ay*x + by*y + cy.
struct TMap {
    int ax, bx, cx, ay, by, cy;
};

TMap MapFor(TExifOrientation o, int w, int h) {
    switch (o) {
        case eoMirror: return {-1, 0, w - 1, 0, 1, 0};
        case eoRotate180: return {-1, 0, w - 1, 0, -1, h - 1};
        case eoFlip: return {1, 0, 0, 0, -1, h - 1};
        case eoTranspose: return {0, 1, 0, 1, 0, 0};
        case eoRotate90: return {0, 1, 0, -1, 0, h - 1};
        case eoTransverse: return {0, -1, w - 1, -1, 0, h - 1};
        case eoRotate270: return {0, -1, w - 1, 1, 0, 0};
        default: return {1, 0, 0, 0, 1, 0};
    }
}

// Copies a run of N pixels of BPP bytes, the source stepping by STEP bytes.
// Three-byte pixels move as four bytes where the fourth is harmless: the
// destination's belongs to the next pixel of the same run (written right
// after), the source's is still inside the picture; the run's last pixel,
// and a run that reads the picture's last bytes, move three at a time.
template <int BPP>
inline void CopyRun(uint8_t* dp, const uint8_t* sp, ptrdiff_t step, int n, const uint8_t* sEnd) {
    if constexpr (BPP == 3) {
        const uint8_t* last = sp + step * (n - 1);
        if (n > 1 && std::max(sp, last) + 4 <= sEnd) {
            for (int i = 0; i < n - 1; ++i, dp += 3, sp += step) {
                uint32_t v;
                std::memcpy(&v, sp, 4);
                std::memcpy(dp, &v, 4);
            }
            std::memcpy(dp, sp, 3);
            return;
        }
    }
    (void)sEnd;
    for (int i = 0; i < n; ++i, dp += BPP, sp += step) std::memcpy(dp, sp, BPP);
}

// Whole-byte pixels of BPP bytes. When the sides swap, the destination is
// walked in tiles 16 pixels wide and 256 high: each tile reads runs of 256
// pixels from 16 source rows, long enough for the hardware to stream them,
// and its destination lines stay in the cache while they fill. Otherwise
// whole rows at a time.
template <int BPP>
void TurnBytes(const TBitmap& src, TBitmap& dst, const TMap& m) {
    const int dw = dst.Width(), dh = dst.Height();
    const uint8_t* s0 = src.ScanLine(0);
    const ptrdiff_t srow = src.RowBytes();
    const uint8_t* const sEnd = s0 + srow * src.Height();
    uint8_t* const d0 = dst.ScanLine(0);
    const ptrdiff_t drow = dst.RowBytes();
    const ptrdiff_t step = static_cast<ptrdiff_t>(m.ax) * BPP + static_cast<ptrdiff_t>(m.ay) * srow;
    const bool swap = m.bx != 0;
    const int tileW = swap ? 16 : dw, tileH = swap ? 256 : dh;
    for (int ty = 0; ty < dh; ty += tileH) {
        const int yend = std::min(dh, ty + tileH);
        for (int tx = 0; tx < dw; tx += tileW) {
            const int n = std::min(dw, tx + tileW) - tx;
            for (int y = ty; y < yend; ++y) {
                uint8_t* dp = d0 + static_cast<ptrdiff_t>(y) * drow + static_cast<ptrdiff_t>(tx) * BPP;
                const int sx = m.ax * tx + m.bx * y + m.cx, sy = m.ay * tx + m.by * y + m.cy;
                const uint8_t* sp = s0 + static_cast<ptrdiff_t>(sy) * srow + static_cast<ptrdiff_t>(sx) * BPP;
                CopyRun<BPP>(dp, sp, step, n, sEnd);
            }
        }
    }
}

// Pixels of 1 or 4 bits.
void TurnBits(const TBitmap& src, TBitmap& dst, const TMap& m, int bits) {
    const int dw = dst.Width(), dh = dst.Height();
    const int per = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < dh; ++y) {
        uint8_t* dp = dst.ScanLine(y);
        std::memset(dp, 0, static_cast<size_t>(dst.RowBytes()));
        for (int x = 0; x < dw; ++x) {
            const int sx = m.ax * x + m.bx * y + m.cx, sy = m.ay * x + m.by * y + m.cy;
            const uint8_t* sp = src.ScanLine(sy);
            const int sshift = (per - 1 - sx % per) * bits;
            const unsigned v = (sp[sx / per] >> sshift) & mask;
            dp[x / per] |= static_cast<uint8_t>(v << ((per - 1 - x % per) * bits));
        }
    }
}

}  // namespace

TExifOrientation ExifOrientationOf(const uint8_t* Data, size_t Size) {
    if (!Data || Size < 8) return eoNormal;
    if (Data[0] == 0xFF && Data[1] == 0xD8) return FromJpeg(Data, Size);
    static const uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(Data, kPng, 8) == 0) return FromPng(Data, Size);
    if (Size >= 12 && std::memcmp(Data, "RIFF", 4) == 0 && std::memcmp(Data + 8, "WEBP", 4) == 0)
        return FromWebP(Data, Size);
    return eoNormal;
}

TExifOrientation ExifOrientationOfFile(const std::string& FileName) {
    // Only a regular file is read, and never more than its head.
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return eoNormal;
    struct stat st {};
    std::vector<uint8_t> head;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kOrientationHeadBytes))));
        size_t got = 0;
        while (got < head.size()) {
            const ssize_t r = read(fd, head.data() + got, head.size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        head.resize(got);
    }
    close(fd);
    return ExifOrientationOf(head.data(), head.size());
}

void OrientBitmap(TBitmap& Bitmap, TExifOrientation O) {
    if (O <= eoNormal || O > eoRotate270 || Bitmap.Empty()) return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const TMap m = MapFor(O, w, h);
    TBitmap turned;
    turned.NewImage(SwapsSides(O) ? h : w, SwapsSides(O) ? w : h, Bitmap.PixelFormat(), TPixelInit::Undefined);
    if (Bitmap.BitsPerPixel() <= 8) turned.SetColors(Bitmap.Colors());
    const TBitmap& src = Bitmap;
    switch (Bitmap.BitsPerPixel()) {
        case 1: TurnBits(src, turned, m, 1); break;
        case 4: TurnBits(src, turned, m, 4); break;
        case 8: TurnBytes<1>(src, turned, m); break;
        case 15:
        case 16: TurnBytes<2>(src, turned, m); break;
        case 24: TurnBytes<3>(src, turned, m); break;
        case 32: TurnBytes<4>(src, turned, m); break;
        default: return;  // a format without pixels of its own: nothing to turn
    }
    const TColor transparent = Bitmap.TransparentColor();
    const TTransparentMode mode = Bitmap.TransparentMode();
    const bool isTransparent = Bitmap.Transparent();
    Bitmap.NewImage(0, 0, Bitmap.PixelFormat());  // the source's block goes back before the copy is shared
    Bitmap.Assign(&turned);
    if (mode == tmFixed) Bitmap.SetTransparentColor(transparent);
    Bitmap.SetTransparent(isTransparent);
}

}  // namespace lv
