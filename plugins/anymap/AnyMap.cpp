/*
 * Reads PNM pictures (the P1 to P6 forms: black and white, grey or colour, stored as text or
 * binary) from memory or from a file descriptor and returns them as a bottom-up device-independent
 * bitmap: a 40-byte info header with its palette in one block and the padded pixel rows in
 * another, both taken from the caller's SPI_MEMORY allocator. TByteSource supplies bytes and
 * refills a 64 KB buffer from the descriptor. ReadHeader parses the header and refuses any file
 * too short for its pixels. TRowReader turns each stored row into 8-bit samples. ReadPicture calls
 * these in that order and either copies each row at full size or averages 2x2 blocks into a
 * half-size preview.
 */
#include "AnyMap.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace anymap {

// ---------------------------------------------------------------------------
// Byte source

TByteSource::TByteSource(const uint8_t* Data, size_t Size) : FPos(Data), FEnd(Data ? Data + Size : Data) {}

// Takes at most Size bytes from Fd, starting at its current offset; nothing is read until Refill
// runs.
TByteSource::TByteSource(int Fd, uint64_t Size) : FFd(Fd), FRemaining(Size) {}

// Returns false for memory sources (no descriptor) and once Size bytes have been taken. The buffer
// is allocated on first use, and each read asks for no more than what remains, so nothing past
// Size is ever consumed.
bool TByteSource::Refill() {
    if (FFd < 0 || FRemaining == 0) return false;
    if (FBuffer.empty()) FBuffer.resize(64 * 1024);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(FRemaining, FBuffer.size()));
    ssize_t n;
    do {
        n = ::read(FFd, FBuffer.data(), want);
    } while (n < 0 && errno == EINTR);
    // A short positive read is accepted as it is; the next Refill asks for the rest.
    if (n <= 0) {
        // The file ended early (or cannot be read): nothing more comes.
        FRemaining = 0;
        return false;
    }
    FRemaining -= static_cast<uint64_t>(n);
    FPos = FBuffer.data();
    FEnd = FPos + n;
    return true;
}

// Returns fewer than Count bytes only when the source ends: asking for 100 bytes when 30 are left
// gives 30.
size_t TByteSource::Read(uint8_t* Dest, size_t Count) {
    size_t done = 0;
    while (done < Count) {
        if (FPos == FEnd && !Refill()) break;
        const size_t n = std::min(Count - done, static_cast<size_t>(FEnd - FPos));
        std::memcpy(Dest + done, FPos, n);
        FPos += n;
        done += n;
    }
    return done;
}

// ---------------------------------------------------------------------------
// Header

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space and comments ("#" to the end of the line) separate every
// number of the header and of the text forms.
void SkipSeparators(TByteSource& s) {
    for (;;) {
        int c = s.Peek();
        if (c == '#') {
            do {
                c = s.Get();
            } while (c != -1 && c != '\n' && c != '\r');
        } else if (IsSpace(c)) {
            s.Get();
        } else {
            return;
        }
    }
}

// A decimal number of at most LIMIT after separators.
bool ReadHeaderNumber(TByteSource& s, uint32_t Limit, uint32_t& Value) {
    SkipSeparators(s);
    int c = s.Peek();
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    while ((c = s.Peek()) >= '0' && c <= '9') {
        s.Get();
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Stopping as soon as the value passes Limit keeps the next v * 10 + 9 well inside 64
        // bits, however many digits follow.
        if (v > Limit) return false;
    }
    Value = static_cast<uint32_t>(v);
    return true;
}

// Rounds 0..MaxVal onto 0..255 and saturates at or above MaxVal. With MaxVal 1023 and v 512,
// (130560 + 511) / 1023 gives 128. Because v stays below MaxVal, which is at most 65535, v * 255
// fits in 32 bits.
uint8_t Scale(uint32_t v, uint32_t MaxVal) {
    if (v >= MaxVal) return 255;
    return static_cast<uint8_t>((v * 255u + MaxVal / 2) / MaxVal);
}

}  // namespace

// Makes the same three checks that ReadHeader makes on the first bytes.
bool LooksLikePnm(const uint8_t* Head, size_t Size) {
    if (!Head || Size < 3) return false;
    return Head[0] == 'P' && Head[1] >= '1' && Head[1] <= '6' && (IsSpace(Head[2]) || Head[2] == '#');
}

// Returns SPI_UNKNOWN_FORMAT when the magic is wrong and SPI_BROKEN_DATA for a bad or impossible
// header. The maximum value is read only for forms where BitmapForm() is false.
int ReadHeader(TByteSource& Src, TPnmHeader& H) {
    H = TPnmHeader{};
    if (Src.Get() != 'P') return SPI_UNKNOWN_FORMAT;
    const int m = Src.Get();
    if (m < '1' || m > '6') return SPI_UNKNOWN_FORMAT;
    const int sep = Src.Peek();
    if (!IsSpace(sep) && sep != '#') return SPI_UNKNOWN_FORMAT;
    H.Magic = m - '0';

    // Capping each side at MaxPixels bounds how many digits are accepted; the product is checked
    // next.
    const uint32_t sideLimit = static_cast<uint32_t>(MaxPixels);
    if (!ReadHeaderNumber(Src, sideLimit, H.Width) || !ReadHeaderNumber(Src, sideLimit, H.Height))
        return SPI_BROKEN_DATA;
    if (!H.BitmapForm() && !ReadHeaderNumber(Src, 65535, H.MaxVal)) return SPI_BROKEN_DATA;
    if (H.Width == 0 || H.Height == 0 || H.MaxVal == 0) return SPI_BROKEN_DATA;
    const uint64_t pixels = uint64_t(H.Width) * H.Height;
    if (pixels > MaxPixels) return SPI_BROKEN_DATA;
    // The binary forms: exactly one white-space byte before the pixels.
    if (!H.Plain() && !IsSpace(Src.Get())) return SPI_BROKEN_DATA;

    // The least the pixels take in the file; a file that cannot hold them
    // is refused before anything is allocated for it.
    const uint64_t samples = pixels * static_cast<uint64_t>(H.Channels());
    // For example, P4 at 10x3 needs (10 + 7) / 8 * 3 = 6 bytes. P1 needs one character per pixel,
    // because ReadRow accepts its digits with no separators between them.
    uint64_t need;
    if (H.Magic == 4) need = (uint64_t(H.Width) + 7) / 8 * H.Height;
    else if (H.Magic == 1) need = pixels;
    else if (H.Plain()) need = samples * 2 - 1;  // a digit and a separator each
    else need = samples * (H.MaxVal > 255 ? 2 : 1);
    if (need > Src.Remaining()) return SPI_BROKEN_DATA;
    return SPI_OK;
}

// ---------------------------------------------------------------------------
// Rows

TRowReader::TRowReader(TByteSource& Src, const TPnmHeader& H) : FSrc(Src), FH(H) {
    // Lookup table for the binary forms with one byte per sample.
    for (uint32_t v = 0; v < 256; ++v) FScale[v] = Scale(v, H.MaxVal);
    if (!H.Plain()) {
        size_t raw;
        // A P4 row packs 8 pixels per byte and is padded to a whole byte. Other binary rows take 1
        // or 2 bytes per sample: width 10, P6, MaxVal 1000 gives 60 bytes.
        if (H.Magic == 4) raw = (H.Width + 7u) / 8u;
        else raw = size_t(H.Width) * static_cast<size_t>(H.Channels()) * (H.MaxVal > 255 ? 2 : 1);
        FRaw.resize(raw);
    }
}

// Unlike the header reader, this never refuses a large value. Digits past 65535 are consumed
// without growing v further.
int TRowReader::ReadNumber(uint32_t& Value) {
    SkipSeparators(FSrc);
    int c = FSrc.Peek();
    if (c < '0' || c > '9') return SPI_BROKEN_DATA;
    uint32_t v = 0;
    while ((c = FSrc.Peek()) >= '0' && c <= '9') {
        FSrc.Get();
        // Values above the maximum are shown at full scale; stop growing
        // before the number can overflow.
        if (v <= 65535) v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    Value = v;
    return SPI_OK;
}

// Fills Width * Channels samples in the range 0..255. In the black and white forms a 1 (a set bit)
// means black, stored as 0.
int TRowReader::ReadRow(uint8_t* Samples) {
    const size_t w = FH.Width;
    const size_t n = w * static_cast<size_t>(FH.Channels());
    switch (FH.Magic) {
        case 1:
            for (size_t x = 0; x < w; ++x) {
                SkipSeparators(FSrc);
                const int c = FSrc.Get();
                if (c != '0' && c != '1') return SPI_BROKEN_DATA;
                Samples[x] = c == '1' ? 0 : 255;  // 1 is black
            }
            return SPI_OK;
        case 2:
        case 3:
            for (size_t i = 0; i < n; ++i) {
                uint32_t v;
                if (ReadNumber(v) != SPI_OK) return SPI_BROKEN_DATA;
                Samples[i] = Scale(v, FH.MaxVal);
            }
            return SPI_OK;
        default: break;
    }
    // The binary forms must supply the whole row, or the row is broken.
    if (FSrc.Read(FRaw.data(), FRaw.size()) != FRaw.size()) return SPI_BROKEN_DATA;
    if (FH.Magic == 4) {
        for (size_t x = 0; x < w; ++x) Samples[x] = ((FRaw[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    } else if (FH.MaxVal <= 255) {
        for (size_t i = 0; i < n; ++i) Samples[i] = FScale[FRaw[i]];
    } else {
        // Two-byte samples are stored high byte first.
        for (size_t i = 0; i < n; ++i) Samples[i] = Scale(uint32_t(FRaw[2 * i]) << 8 | FRaw[2 * i + 1], FH.MaxVal);
    }
    return SPI_OK;
}

// ---------------------------------------------------------------------------
// The blocks

namespace {

// Header fields are written little-endian.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The two blocks being filled; whatever is not handed over is freed.
struct TBlocks {
    const SPI_MEMORY& M;
    SPI_HLOCAL Info = nullptr, Bits = nullptr;
    uint8_t* InfoPtr = nullptr;
    uint8_t* BitsPtr = nullptr;
    explicit TBlocks(const SPI_MEMORY& Memory) : M(Memory) {}
    TBlocks(const TBlocks&) = delete;
    TBlocks& operator=(const TBlocks&) = delete;
    // Both blocks are zero-filled, which the 1-bit path relies on because it only sets bits. On
    // failure, whatever was allocated stays owned and the destructor frees it.
    bool Allocate(size_t InfoBytes, size_t BitsBytes) {
        Info = M.LocalAlloc(SPI_LMEM_ZEROINIT, InfoBytes);
        Bits = M.LocalAlloc(SPI_LMEM_ZEROINIT, BitsBytes);
        if (!Info || !Bits) return false;
        InfoPtr = static_cast<uint8_t*>(M.LocalLock(Info));
        BitsPtr = static_cast<uint8_t*>(M.LocalLock(Bits));
        return InfoPtr && BitsPtr;
    }
    // The blocks are unlocked before they are handed out. Clearing the pointers keeps the
    // destructor from unlocking a second time.
    void Unlock() {
        if (InfoPtr) M.LocalUnlock(Info);
        if (BitsPtr) M.LocalUnlock(Bits);
        InfoPtr = BitsPtr = nullptr;
    }
    ~TBlocks() {
        Unlock();
        if (Info) M.LocalFree(Info);
        if (Bits) M.LocalFree(Bits);
    }
};

}  // namespace

int ReadPicture(TByteSource& Src, bool Preview, const SPI_MEMORY& Memory, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
                SPI_PROGRESS Progress, intptr_t Data) {
    // Both outputs are reset first, so every failure returns null handles.
    if (!Info || !Bits) return SPI_INTERNAL_ERROR;
    *Info = nullptr;
    *Bits = nullptr;
    try {
        TPnmHeader h;
        if (int r = ReadHeader(Src, h); r != SPI_OK) return r;
        const uint32_t ch = static_cast<uint32_t>(h.Channels());
        // Preview sides are halved and rounded up: a width of 5 gives 3.
        const uint32_t ow = Preview ? (h.Width + 1) / 2 : h.Width;
        const uint32_t oh = Preview ? (h.Height + 1) / 2 : h.Height;
        // Black and white pictures stay 1-bit only at full size; averaged preview pixels are
        // greys, so a preview uses 8-bit.
        const uint32_t bpp = ch == 3 ? 24 : (!Preview && h.BitmapForm()) ? 1 : 8;
        const uint32_t colors = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
        // Rows are padded to 4 bytes: 10 pixels at 24 bits take (240 + 31) / 32 * 4 = 32 bytes.
        const uint64_t rowBytes = (uint64_t(ow) * bpp + 31) / 32 * 4;
        const uint64_t pixelBytes = rowBytes * oh;

        TBlocks blocks(Memory);
        if (!blocks.Allocate(40 + colors * 4, static_cast<size_t>(pixelBytes))) return SPI_NO_MEMORY;
        uint8_t* hdr = blocks.InfoPtr;
        // Header fields in order: header size, width, a positive height (meaning bottom-up rows),
        // 1 plane, bit depth, no compression, image size, and at offset 32 the number of colours
        // used.
        Put32(hdr, 40);
        Put32(hdr + 4, ow);
        Put32(hdr + 8, oh);
        Put16(hdr + 12, 1);
        Put16(hdr + 14, bpp);
        Put32(hdr + 16, 0);
        Put32(hdr + 20, static_cast<uint32_t>(pixelBytes));
        Put32(hdr + 32, colors);
        for (uint32_t i = 0; i < colors; ++i) {
            // In the 1-bit palette, entry 0 is black and entry 1 is white. The 8-bit palette is a
            // ramp of greys, so each sample is its own index.
            const uint8_t g = bpp == 1 ? static_cast<uint8_t>(i * 255) : static_cast<uint8_t>(i);
            uint8_t* q = hdr + 40 + 4 * i;
            q[0] = q[1] = q[2] = g;
        }

        TRowReader rows(Src, h);
        std::vector<uint8_t> row(size_t(h.Width) * ch);
        std::vector<uint32_t> acc(Preview ? size_t(ow) * ch : 0);
        for (uint32_t y = 0; y < h.Height; ++y) {
            // Progress is reported every 64 rows; a nonzero return cancels the read.
            if (Progress && (y & 63) == 0 && Progress(static_cast<int32_t>(y), static_cast<int32_t>(h.Height), Data))
                return SPI_CANCELLED;
            if (int r = rows.ReadRow(row.data()); r != SPI_OK) return r;
            if (!Preview) {
                // Source row y lands in bitmap row Height - 1 - y, because the bitmap is stored
                // bottom-up.
                uint8_t* d = blocks.BitsPtr + (h.Height - 1 - y) * rowBytes;
                if (bpp == 1) {
                    for (uint32_t x = 0; x < h.Width; ++x)
                        if (row[x]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                } else if (bpp == 8) {
                    std::memcpy(d, row.data(), h.Width);
                } else {
                    for (uint32_t x = 0; x < h.Width; ++x) {
                        // Stored order is red, green, blue; the bitmap wants blue, green, red.
                        d[3 * x] = row[3 * x + 2];
                        d[3 * x + 1] = row[3 * x + 1];
                        d[3 * x + 2] = row[3 * x];
                    }
                }
                continue;
            }
            // Sums each horizontal pair of pixels into one preview pixel. A block sums at most 4 *
            // 255, so the 32-bit accumulator cannot overflow.
            for (uint32_t x = 0; x < h.Width; ++x)
                for (uint32_t c = 0; c < ch; ++c) acc[(x / 2) * ch + c] += row[x * ch + c];
            // An even row waits for its partner unless it is the last row.
            if ((y & 1) == 0 && y + 1 < h.Height) continue;
            // A block row is complete: two source rows, or the last one alone.
            const uint32_t blockRows = (y & 1) ? 2 : 1;
            // Source rows y - 1 and y form block row y / 2, also stored bottom-up.
            uint8_t* d = blocks.BitsPtr + (oh - 1 - y / 2) * rowBytes;
            for (uint32_t px = 0; px < ow; ++px) {
                // The divisor counts the source pixels in the block. With width 5 and height 3,
                // the last column and the last row stand alone, so that corner pixel divides by 1.
                const uint32_t div = blockRows * ((2 * px + 1 < h.Width) ? 2 : 1);
                for (uint32_t c = 0; c < ch; ++c) {
                    const uint32_t v = (acc[px * ch + c] + div / 2) / div;
                    // Colour goes out as blue, green, red.
                    d[px * ch + (ch == 3 ? 2 - c : c)] = static_cast<uint8_t>(v);
                }
            }
            // The accumulator is cleared for the next block row.
            std::fill(acc.begin(), acc.end(), 0u);
        }
        blocks.Unlock();
        *Info = blocks.Info;
        *Bits = blocks.Bits;
        // Clearing these leaves the destructor nothing to free once ownership has passed to the
        // caller.
        blocks.Info = blocks.Bits = nullptr;
        return SPI_OK;
    } catch (...) {
        // Nothing may cross the C boundary of the plug-in.
        return SPI_NO_MEMORY;
    }
}

}  // namespace anymap
