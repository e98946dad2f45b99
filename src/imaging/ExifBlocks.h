// Finding the Exif block of a picture file, shared by the readers of what a
// camera recorded (orientation, date taken). The walks read the small
// headers of a format's blocks and seek over everything else, so a tag is
// found however far into the file it sits, and a large file costs a few
// small reads. Internal to the imaging library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lv::exif {

// Bytes at any offset of a file or of memory.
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
    TMemorySource(const uint8_t* Data, size_t Size);
    bool ReadAt(uint64_t Offset, void* Buffer, size_t N) const override;

private:
    const uint8_t* FData;
};

// A regular file, opened for reading; anything else (a folder, a FIFO, a
// device, a missing file) is an empty source.
class TFileSource final : public TByteSource {
public:
    explicit TFileSource(const std::string& FileName);
    ~TFileSource() override;
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;
    bool ReadAt(uint64_t Offset, void* Buffer, size_t N) const override;

private:
    static constexpr size_t kSmall = 16, kWindow = 512;
    bool ReadFully(uint64_t Offset, uint8_t* P, size_t N) const;

    int FFd = -1;
    mutable uint8_t FWindow[kWindow];
    mutable uint64_t FWindowAt = 0;
    mutable size_t FWindowLen = 0;
};

// An Exif block inside a file: SIZE bytes at OFFSET. With HasHeader the
// block opens with "Exif\0\0" and the TIFF structure follows; without, the
// TIFF structure starts at OFFSET.
struct TExifBlock {
    uint64_t Offset = 0;
    uint64_t Size = 0;
    bool HasHeader = false;
    // Where the TIFF structure starts and how long it is.
    uint64_t TiffOffset() const { return Offset + (HasHeader ? 6 : 0); }
    uint64_t TiffSize() const { return HasHeader ? Size - 6 : Size; }
};

// Blocks larger than this are not taken.
inline constexpr uint64_t MaxExifBlock = 0xFFFFFF;

// The Exif block of a JPEG file (an APP1 segment before the image data), a
// PNG file (its eXIf chunk, before or after the image data) or a WebP file
// (its EXIF chunk); nothing for other files, or when the block is missing,
// too large or runs past the file.
std::optional<TExifBlock> FindExifBlock(const TByteSource& Src);

}  // namespace lv::exif
