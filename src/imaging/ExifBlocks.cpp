#include "ExifBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"

namespace lv::exif {

TMemorySource::TMemorySource(const uint8_t* Data, size_t Size) : FData(Data) { FSize = Data ? Size : 0; }

bool TMemorySource::ReadAt(uint64_t Offset, void* Buffer, size_t N) const {
    if (Offset > FSize || N > FSize - Offset) return false;
    if (N) std::memcpy(Buffer, FData + Offset, N);
    return true;
}

TFileSource::TFileSource(const std::string& FileName) {
    // Only a regular file is read; O_NONBLOCK keeps a FIFO from blocking the
    // open before it is turned away.
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return;
    }
    FFd = fd;
    FSize = static_cast<uint64_t>(st.st_size);
}

TFileSource::~TFileSource() {
    if (FFd >= 0) close(FFd);
}

bool TFileSource::ReadAt(uint64_t Offset, void* Buffer, size_t N) const {
    if (FFd < 0 || Offset > FSize || N > FSize - Offset) return false;
    if (N <= kSmall) {
        // Block headers come through a small window, so a run of tiny reads
        // (a JPEG's fill bytes) does not cost a call each, while a block's
        // data that is passed over is hardly touched.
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

bool TFileSource::ReadFully(uint64_t Offset, uint8_t* P, size_t N) const {
    while (N > 0) {
        const ssize_t r = pread(FFd, P, N, static_cast<off_t>(Offset));
        if (r <= 0) return false;
        P += r;
        N -= static_cast<size_t>(r);
        Offset += static_cast<uint64_t>(r);
    }
    return true;
}

namespace {

std::optional<TExifBlock> Block(const TByteSource& Src, uint64_t Offset, uint64_t Size, bool HasHeader) {
    if (Size > MaxExifBlock || Offset > Src.Size() || Size > Src.Size() - Offset) return std::nullopt;
    if (HasHeader && Size < 6) return std::nullopt;
    return TExifBlock{Offset, Size, HasHeader};
}

// JPEG: the markers before the image data; APP1 segments that start with
// "Exif\0\0". Other segments (large APP2 colour profiles, APP13...) are
// passed over by their lengths.
std::optional<TExifBlock> FromJpeg(const TByteSource& Src) {
    uint64_t i = 2;
    uint8_t m[4];
    while (Src.ReadAt(i, m, 2)) {
        if (m[0] != 0xFF) return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m[1] == 0xD9 || m[1] == 0xDA) return std::nullopt;  // the image data starts: no Exif before it
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
            i += 2;
            continue;
        }
        if (!Src.ReadAt(i + 2, m + 2, 2)) return std::nullopt;
        const uint64_t len = GetBE16(m + 2);
        if (len < 2 || len > Src.Size() - i - 2) return std::nullopt;
        if (m[1] == 0xE1 && len - 2 >= 6) {
            uint8_t sig[6];
            if (Src.ReadAt(i + 4, sig, 6) && std::memcmp(sig, "Exif\0\0", 6) == 0) return Block(Src, i + 4, len - 2, true);
        }
        i += 2 + len;
    }
    return std::nullopt;
}

// PNG: every chunk up to IEND, image data included (writers put eXIf after
// IDAT too); each chunk's data is passed over by its length.
std::optional<TExifBlock> FromPng(const TByteSource& Src) {
    uint64_t i = 8;
    uint8_t h[8];
    while (Src.ReadAt(i, h, 8)) {
        const uint64_t len = GetBE32(h);
        if (len > Src.Size() - i - 8) return std::nullopt;  // a chunk running past the file
        if (std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
        if (std::memcmp(h + 4, "eXIf", 4) == 0) return Block(Src, i + 8, len, false);
        i += 12 + len;  // data and CRC
    }
    return std::nullopt;
}

// A WebP file: RIFF chunks, the Exif block in "EXIF" (the TIFF structure,
// with or without its "Exif" header), usually after the image data.
std::optional<TExifBlock> FromWebP(const TByteSource& Src) {
    uint8_t riff[8];
    if (!Src.ReadAt(0, riff, 8)) return std::nullopt;
    // The RIFF size bounds the chunks; a file longer than it has trailing
    // bytes that are not ours to read.
    const uint64_t end = std::min<uint64_t>(Src.Size(), uint64_t(GetLE32(riff + 4)) + 8);
    uint64_t i = 12;
    uint8_t h[8];
    while (i + 8 <= end && Src.ReadAt(i, h, 8)) {
        const uint64_t len = GetLE32(h + 4);
        if (len > end - i - 8) return std::nullopt;
        if (std::memcmp(h, "EXIF", 4) == 0) {
            uint8_t sig[6];
            const bool withHeader = len >= 6 && Src.ReadAt(i + 8, sig, 6) && std::memcmp(sig, "Exif\0\0", 6) == 0;
            return Block(Src, i + 8, len, withHeader);
        }
        i += 8 + len + (len & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

}  // namespace

std::optional<TExifBlock> FindExifBlock(const TByteSource& Src) {
    uint8_t head[12];
    if (!Src.ReadAt(0, head, 8)) return std::nullopt;
    if (head[0] == 0xFF && head[1] == 0xD8) return FromJpeg(Src);
    static const uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(head, kPng, 8) == 0) return FromPng(Src);
    if (Src.ReadAt(0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return FromWebP(Src);
    return std::nullopt;
}

}  // namespace lv::exif
