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
}  // namespace lv
