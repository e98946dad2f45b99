#include "ImgOrient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libexif/exif-data.h>

#include "ByteOrder.h"
#include "ScopeGuard.h"

namespace lv {

namespace {

struct TExifDataFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// An Exif block larger than this is not read (libexif takes sizes below it).
constexpr uint64_t kMaxExifBlock = 0xFFFFFF;

// The orientation tag of an Exif block ("Exif\0\0" and a TIFF structure),
// parsed by libexif.
TExifOrientation FromExifBlock(const uint8_t* Block, size_t Size) {
    if (Size < 14 || Size > kMaxExifBlock) return eoNormal;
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

// Bytes at any offset of a file or of memory. The walks below read the small
// headers of a format's blocks and seek over everything else, so the tag is
// found however far into the file it sits, and nothing is read twice.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    uint64_t Size() const { return FSize; }
    // Reads exactly N bytes at OFFSET; false when they are not all there.
    virtual bool ReadAt(uint64_t Offset, void* Buffer, size_t N) const = 0;

protected:
    uint64_t FSize = 0;
};

class TMemorySource final : public TByteSource {
public:
    TMemorySource(const uint8_t* Data, size_t Size) : FData(Data) { FSize = Data ? Size : 0; }
    bool ReadAt(uint64_t Offset, void* Buffer, size_t N) const override {
        if (Offset > FSize || N > FSize - Offset) return false;
        if (N) std::memcpy(Buffer, FData + Offset, N);
        return true;
    }

private:
    const uint8_t* FData;
};

class TFileSource final : public TByteSource {
public:
    TFileSource(int Fd, uint64_t Size) : FFd(Fd) { FSize = Size; }
    bool ReadAt(uint64_t Offset, void* Buffer, size_t N) const override {
        if (Offset > FSize || N > FSize - Offset) return false;
        if (N <= kSmall) {
            // Block headers come through a small window, so a run of tiny
            // reads (a JPEG's fill bytes) does not cost a call each, while a
            // block's data that is passed over is hardly touched.
            if (Offset < FWindowAt || Offset + N > FWindowAt + FWindowLen) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, FSize - Offset));
                if (!ReadFully(Offset, FWindow, want)) return false;
                FWindowAt = Offset;
                FWindowLen = want;
            }
            std::memcpy(Buffer, FWindow + (Offset - FWindowAt), N);
            return true;
        }
        return ReadFully(Offset, static_cast<uint8_t*>(Buffer), N);
    }

private:
    static constexpr size_t kSmall = 16, kWindow = 512;

    bool ReadFully(uint64_t Offset, uint8_t* P, size_t N) const {
        while (N > 0) {
            const ssize_t r = pread(FFd, P, N, static_cast<off_t>(Offset));
            if (r <= 0) return false;
            P += r;
            N -= static_cast<size_t>(r);
            Offset += static_cast<uint64_t>(r);
        }
        return true;
    }

    int FFd;
    mutable uint8_t FWindow[kWindow];
    mutable uint64_t FWindowAt = 0;
    mutable size_t FWindowLen = 0;
};

// The Exif block of SIZE bytes at OFFSET; with Header the TIFF structure
// alone is stored there and "Exif\0\0" is put in front of it.
TExifOrientation FromBlockAt(const TByteSource& Src, uint64_t Offset, uint64_t Size, bool AddHeader) {
    if (Size > kMaxExifBlock || Offset > Src.Size() || Size > Src.Size() - Offset) return eoNormal;
    const size_t head = AddHeader ? 6 : 0;
    std::vector<uint8_t> block(head + static_cast<size_t>(Size));
    if (head) std::memcpy(block.data(), "Exif\0\0", head);
    if (!Src.ReadAt(Offset, block.data() + head, static_cast<size_t>(Size))) return eoNormal;
    return FromExifBlock(block.data(), block.size());
}

// JPEG: the markers before the image data; APP1 segments that start with
// "Exif\0\0". Other segments (large APP2 colour profiles, APP13...) are
// passed over by their lengths.
TExifOrientation FromJpeg(const TByteSource& Src) {
    uint64_t i = 2;
    uint8_t m[4];
    while (Src.ReadAt(i, m, 2)) {
        if (m[0] != 0xFF) return eoNormal;
        if (m[1] == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m[1] == 0xD9 || m[1] == 0xDA) return eoNormal;  // the image data starts: no Exif before it
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
            i += 2;
            continue;
        }
        if (!Src.ReadAt(i + 2, m + 2, 2)) return eoNormal;
        const uint64_t len = GetBE16(m + 2);
        if (len < 2 || len > Src.Size() - i - 2) return eoNormal;
        if (m[1] == 0xE1 && len - 2 >= 6) {
            uint8_t sig[6];
            if (Src.ReadAt(i + 4, sig, 6) && std::memcmp(sig, "Exif\0\0", 6) == 0)
                return FromBlockAt(Src, i + 4, len - 2, false);
        }
        i += 2 + len;
    }
    return eoNormal;
}

// PNG: every chunk up to IEND, image data included (writers put eXIf after
// IDAT too); each chunk's data is passed over by its length.
TExifOrientation FromPng(const TByteSource& Src) {
    uint64_t i = 8;
    uint8_t h[8];
    while (Src.ReadAt(i, h, 8)) {
        const uint64_t len = GetBE32(h);
        if (len > Src.Size() - i - 8) return eoNormal;  // a chunk running past the file
        if (std::memcmp(h + 4, "IEND", 4) == 0) return eoNormal;
        if (std::memcmp(h + 4, "eXIf", 4) == 0) return FromBlockAt(Src, i + 8, len, true);
        i += 12 + len;  // data and CRC
    }
    return eoNormal;
}

// A WebP file: RIFF chunks, the Exif block in "EXIF" (the TIFF structure,
// with or without its "Exif" header), usually after the image data.
TExifOrientation FromWebP(const TByteSource& Src) {
    uint8_t riff[8];
    if (!Src.ReadAt(0, riff, 8)) return eoNormal;
    // The RIFF size bounds the chunks; a file longer than it has trailing
    // bytes that are not ours to read.
    const uint64_t end = std::min<uint64_t>(Src.Size(), uint64_t(GetLE32(riff + 4)) + 8);
    uint64_t i = 12;
    uint8_t h[8];
    while (i + 8 <= end && Src.ReadAt(i, h, 8)) {
        const uint64_t len = GetLE32(h + 4);
        if (len > end - i - 8) return eoNormal;
        if (std::memcmp(h, "EXIF", 4) == 0) {
            uint8_t sig[6];
            const bool withHeader = len >= 6 && Src.ReadAt(i + 8, sig, 6) && std::memcmp(sig, "Exif\0\0", 6) == 0;
            return FromBlockAt(Src, i + 8, len, !withHeader);
        }
        i += 8 + len + (len & 1);  // chunks are padded to an even size
    }
    return eoNormal;
}

TExifOrientation FromSource(const TByteSource& Src) {
    uint8_t head[12];
    if (!Src.ReadAt(0, head, 8)) return eoNormal;
    if (head[0] == 0xFF && head[1] == 0xD8) return FromJpeg(Src);
    static const uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(head, kPng, 8) == 0) return FromPng(Src);
    if (Src.ReadAt(0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return FromWebP(Src);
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
    return FromSource(TMemorySource(Data, Size));
}

TExifOrientation ExifOrientationOfFile(const std::string& FileName) {
    // Only a regular file is read.
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return eoNormal;
    const TScopeExit closeFile([fd] { close(fd); });
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return eoNormal;
    return FromSource(TFileSource(fd, static_cast<uint64_t>(st.st_size)));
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
