// The portable any-map reader of the example plug-in: PBM, PGM and PPM in
// their text (P1, P2, P3) and binary (P4, P5, P6) forms, read from a file
// or from memory into the two local-memory blocks of the plug-in contract.
// Every number read from the file is checked before it sizes anything: the
// picture must fit the pixel limit, and the file must hold at least the
// bytes its pixels need before any block is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SPluginApi.h"

namespace anymap {

// The largest picture read, in pixels (as the host's own bitmap limit).
inline constexpr uint64_t MaxPixels = uint64_t(1) << 28;

// Bytes of the file, from memory or read from a descriptor in chunks.
class TByteSource {
public:
    TByteSource(const uint8_t* Data, size_t Size);  // memory
    TByteSource(int Fd, uint64_t Size);              // descriptor, from its current offset; not closed
    TByteSource(const TByteSource&) = delete;
    TByteSource& operator=(const TByteSource&) = delete;

    // Next byte, or -1 at the end (or on a read error).
    int Get() {
        if (FPos == FEnd && !Refill()) return -1;
        return *FPos++;
    }
    int Peek() {
        if (FPos == FEnd && !Refill()) return -1;
        return *FPos;
    }
    // Copies up to COUNT bytes; returns how many arrived.
    size_t Read(uint8_t* Dest, size_t Count);
    // Bytes not read yet, as the size given at the start says.
    uint64_t Remaining() const { return FRemaining + static_cast<uint64_t>(FEnd - FPos); }

private:
    bool Refill();
    const uint8_t* FPos = nullptr;
    const uint8_t* FEnd = nullptr;
    int FFd = -1;
    uint64_t FRemaining = 0;  // bytes of the source behind the window
    std::vector<uint8_t> FBuffer;
};

struct TPnmHeader {
    int Magic = 0;  // 1..6 for P1..P6
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MaxVal = 1;  // 1 for the bitmap forms
    bool Plain() const { return Magic <= 3; }
    bool BitmapForm() const { return Magic == 1 || Magic == 4; }
    int Channels() const { return (Magic == 3 || Magic == 6) ? 3 : 1; }
};

// True when HEAD starts like an any-map ("P1".."P6" and a separator).
bool LooksLikePnm(const uint8_t* Head, size_t Size);

// Reads the header and checks the sizes against the limit and the bytes
// left. SPI_OK, SPI_UNKNOWN_FORMAT or SPI_BROKEN_DATA.
int ReadHeader(TByteSource& Src, TPnmHeader& H);

// Reads the rows top to bottom as 8-bit samples (gray, or red, green, blue):
// each call fills WIDTH x CHANNELS bytes. Black is 0 in every form (the
// bitmap forms give 0 or 255).
class TRowReader {
public:
    TRowReader(TByteSource& Src, const TPnmHeader& H);
    int ReadRow(uint8_t* Samples);  // SPI_OK or SPI_BROKEN_DATA

private:
    int ReadNumber(uint32_t& Value);
    TByteSource& FSrc;
    TPnmHeader FH;
    std::vector<uint8_t> FRaw;
    uint8_t FScale[256];
};

// Reads the picture (or, with PREVIEW, a half-size rendering: each output
// pixel the average of a 2 x 2 block) into two new blocks of MEMORY.
// On success *INFO and *BITS hold them; otherwise nothing is allocated.
int ReadPicture(TByteSource& Src, bool Preview, const SPI_MEMORY& Memory, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
                SPI_PROGRESS Progress, intptr_t Data);

}  // namespace anymap
