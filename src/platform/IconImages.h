// Icon pictures as Windows stores them: the directory of an .ico or .cur file
// (also the frames of an animated cursor), the pictures in a program's icon
// resources, and the decoding of a device-independent icon picture (colour
// bits plus a transparency mask) to 32-bit pixels. PNG-compressed pictures are
// handed out as their bytes for the GUI half to decode. No Qt here.
//
// Every size and offset read from the bytes is checked before use; broken
// input gives an empty result, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lv {

// One picture of an icon: its bytes (a DIB without file header, or a PNG
// file) and the size and depth its directory claims.
struct TIconEntry {
    int Width = 0;   // 1..256
    int Height = 0;  // 1..256
    int BitCount = 0;
    std::vector<uint8_t> Data;
    bool IsPng() const;
};

// The largest picture of an icon we read.
inline constexpr size_t IconMaxBytes = size_t(4) << 20;

// Straight (not premultiplied) 0xAARRGGBB pixels, rows top-down.
struct TIconPixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Argb;
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The pictures of an .ico or .cur file (type 1 or 2); empty when broken.
std::vector<TIconEntry> ReadIconDirectory(const uint8_t* Data, size_t Size);

// Decodes a DIB icon picture (1, 4, 8, 24 or 32 bits, with its AND mask).
// Empty for PNG data or anything broken.
TIconPixels DecodeDibIcon(const uint8_t* Data, size_t Size);

// The entry that best fits a square of SIZE pixels: the exact size with the
// most colours, else the nearest larger, else the largest smaller.
int BestIconEntry(const std::vector<TIconEntry>& Entries, int Size);

// Random access to a file's bytes: reads LEN bytes at OFFSET into BUF; false
// when they are not all there.
using TByteReader = std::function<bool(uint64_t Offset, void* Buf, size_t Len)>;

// Icon resources of a PE program or library (RT_GROUP_ICON and RT_ICON).
class TPeIcons {
public:
    // Walks the resource tables; a file that is no PE or has no resources
    // simply has no icons.
    TPeIcons(TByteReader Reader, uint64_t FileSize);
    TPeIcons(const uint8_t* Data, size_t Size);
    // The number of icons (groups), as an icon count of index -1 gives.
    int Count() const { return static_cast<int>(FGroups.size()); }
    // The pictures of icon INDEX (0-based in resource order); an index below
    // -1 names the icon by its resource number. Empty when there is none.
    std::vector<TIconEntry> Icon(int Index) const;

private:
    struct TRes {
        uint32_t Id = 0;
        bool Named = false;
        uint64_t Offset = 0;  // file offset of the data
        uint32_t Size = 0;
    };
    bool Walk();
    bool RvaToOffset(uint32_t Rva, uint32_t Len, uint64_t& Off) const;
    void Directory(uint64_t DirOff, int Level, uint32_t Type, uint32_t Id, bool Named);
    bool Read(uint64_t Off, void* Buf, size_t Len) const;

    struct TSection {
        uint32_t Va = 0, VSize = 0, RawOff = 0, RawSize = 0;
    };
    TByteReader FReader;
    uint64_t FSize = 0;
    std::vector<TSection> FSections;
    uint64_t FResOff = 0, FResSize = 0;
    std::vector<TRes> FGroups;
    std::vector<TRes> FIcons;
    size_t FVisited = 0;
    std::vector<uint8_t> FOwned;
};

// The first frame of an animated cursor (.ani, RIFF "ACON"): its icon
// directory's pictures; empty when broken.
std::vector<TIconEntry> ReadAniFirstFrame(const uint8_t* Data, size_t Size);

}  // namespace lv
