// A picture-reader plug-in for the host's tests: it claims ".ppm" and
// ".prb" files, records what the host hands it, and answers as the test
// asks (ProbeModes.h): good pictures, failures, and blocks that do not hold
// what their header says.
#include <cstring>

#include "ProbeModes.h"
#include "SPluginApi.h"

namespace {

// The host's memory functions, copied by SetLocalMemory; Block allocates through them, so
// SetLocalMemory must come before any GetPicture or GetPreview call.
SPI_MEMORY M{};
int Mode = pmGood;
int PreviewMode = ppFail;
// The head bytes of the latest IsSupported call, read back by ProbeLastHead; the counters grow
// with each call and nothing shown resets them.
unsigned char LastHead[SPI_HEAD_SIZE];
int SupportCalls = 0, PictureCalls = 0, PreviewCalls = 0;

// Little-endian, as the information block stores its fields: 40 becomes 28 00 00 00.
void Put32(unsigned char* p, unsigned v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// A block of BYTES filled by FILL.
template <class F>
SPI_HLOCAL Block(size_t Bytes, F Fill) {
    // Zero-filled, so the header fields Info leaves unset read as 0; on a failed allocation Fill
    // is skipped and null comes back.
    SPI_HLOCAL h = M.LocalAlloc(SPI_LMEM_ZEROINIT, Bytes);
    if (!h) return nullptr;
    auto* p = static_cast<unsigned char*>(M.LocalLock(h));
    Fill(p);
    M.LocalUnlock(h);
    return h;
}

// Fields sit at the usual bitmap-header offsets: size 0, width 4, height 8, planes 12, bit count
// 14, colours used 32; Bytes may exceed 40 to reserve a colour table, and HeaderSize may claim
// more than Bytes holds.
SPI_HLOCAL Info(int W, int H, int Bits, unsigned Colors, size_t Bytes, unsigned HeaderSize = 40) {
    return Block(Bytes, [&](unsigned char* p) {
        Put32(p, HeaderSize);
        Put32(p + 4, static_cast<unsigned>(W));
        Put32(p + 8, static_cast<unsigned>(H));
        p[12] = 1;
        p[14] = static_cast<unsigned char>(Bits);
        Put32(p + 32, Colors);
    });
}

// The good 3 x 2 picture, bottom row first.
SPI_HLOCAL GoodPixels(size_t Bytes) {
    // Rows are 12 bytes (3 pixels x 3 bytes = 9, padded to 4), stored blue, green, red; pixel 2 of
    // row 1 (y 0) is 99, 2, 21 at offset 18. With Bytes 12 only row 0 (y 1) fits.
    return Block(Bytes, [Bytes](unsigned char* p) {
        for (size_t row = 0; row < 2 && (row + 1) * 12 <= Bytes; ++row) {
            const int y = 1 - static_cast<int>(row);
            for (int x = 0; x < 3; ++x) {
                p[row * 12 + 3 * x] = 99;
                p[row * 12 + 3 * x + 1] = static_cast<unsigned char>(20 * y + 2);
                p[row * 12 + 3 * x + 2] = static_cast<unsigned char>(10 * x + 1);
            }
        }
    });
}

}  // namespace

extern "C" {

SPI_EXPORT void SetLocalMemory(const SPI_MEMORY* Memory) { M = *Memory; }

SPI_EXPORT int32_t GetPluginInfo(int32_t InfoNo, char* Buf, int32_t BufLen) {
    // Returns 0 when the number is unknown or Buf lacks room for the terminator: "*.ppm;*.PRB" has
    // 11 characters and needs BufLen 12.
    const char* t = InfoNo == 0 ? "00IN" : InfoNo == 1 ? "probe" : InfoNo == 2 ? "*.ppm;*.PRB" : InfoNo == 3 ? "probe" : "";
    const size_t n = std::strlen(t);
    if (n == 0 || BufLen <= static_cast<int32_t>(n)) return 0;
    std::memcpy(Buf, t, n + 1);
    return static_cast<int32_t>(n);
}

SPI_EXPORT int32_t IsSupported(const char*, const void* Head) {
    ++SupportCalls;
    std::memcpy(LastHead, Head, SPI_HEAD_SIZE);
    return Mode == pmRefuse ? 0 : 1;
}

// A nonzero code is failure; modes not listed, pmRefuse among them, return 8.
SPI_EXPORT int32_t GetPicture(const char*, intptr_t, uint32_t, SPI_HLOCAL* I, SPI_HLOCAL* B, SPI_PROGRESS, intptr_t) {
    ++PictureCalls;
    switch (Mode) {
        case pmGood:
            *I = Info(3, 2, 24, 0, 40);
            *B = GoodPixels(24);
            return 0;
        case pmFail: return 3;
        case pmFailLeaving:
            *I = Info(3, 2, 24, 0, 40);
            *B = GoodPixels(24);
            return 3;
        case pmHeaderTooBig:
            *I = Info(3, 2, 24, 0, 40, 124);
            *B = GoodPixels(24);
            return 0;
        // Colours 0 at 8 bits implies a 256-entry table, but the block's 64 extra bytes hold only
        // 16 entries.
        case pmTableTooBig:
            *I = Info(3, 2, 8, 0, 40 + 16 * 4);
            *B = Block(8, [](unsigned char*) {});
            return 0;
        case pmColorsTooMany:
            *I = Info(3, 2, 8, 300, 40 + 300 * 4);
            *B = Block(8, [](unsigned char*) {});
            return 0;
        case pmNegativeHeight:
            *I = Info(3, -2, 24, 0, 40);
            *B = GoodPixels(24);
            return 0;
        case pmZeroWidth:
            *I = Info(0, 2, 24, 0, 40);
            *B = GoodPixels(24);
            return 0;
        case pmNoPixelBlock:
            *I = Info(3, 2, 24, 0, 40);
            *B = nullptr;
            return 0;
        case pmShortPixels:
            *I = Info(3, 2, 24, 0, 40);
            *B = GoodPixels(12);
            return 0;
        case pmMadeUpHandles:
            *I = reinterpret_cast<SPI_HLOCAL>(static_cast<uintptr_t>(0x1234));
            *B = reinterpret_cast<SPI_HLOCAL>(static_cast<uintptr_t>(0x5678));
            return 0;
        case pmBadBitCount:
            *I = Info(3, 2, 7, 0, 40 + 128 * 4);
            *B = GoodPixels(24);
            return 0;
        // Entries are blue, green, red, reserved quads from offset 40; each 2-pixel row takes one
        // byte padded to 4.
        case pmPalette:
            *I = Block(40 + 8, [](unsigned char* p) {
                Put32(p, 40);
                Put32(p + 4, 2);
                Put32(p + 8, 2);
                p[12] = 1;
                p[14] = 4;
                Put32(p + 32, 2);
                p[40] = 255;  // colour 0: blue
                p[44 + 2] = 255;  // colour 1: red
            });
            // Bottom row: blue, red; top row: red, blue.
            *B = Block(8, [](unsigned char* p) {
                // High nibble first: 0x01 is colour 0 then colour 1.
                p[0] = 0x01;
                p[4] = 0x10;
            });
            return 0;
        default: return 8;
    }
}

SPI_EXPORT int32_t GetPreview(const char*, intptr_t, uint32_t, SPI_HLOCAL* I, SPI_HLOCAL* B, SPI_PROGRESS, intptr_t) {
    ++PreviewCalls;
    // Code 2 leaves both handles untouched; otherwise a 1 x 1 grey pixel of 7 in a 4-byte padded
    // row.
    if (PreviewMode == ppFail) return 2;
    *I = Info(1, 1, 24, 0, 40);
    *B = Block(4, [](unsigned char* p) { p[0] = p[1] = p[2] = 7; });
    return 0;
}

// For the tests, reached through their own dlopen of the same library.
SPI_EXPORT void ProbeSetMode(int Picture, int Preview) {
    // Values from TProbeMode and TProbePreview; they hold for all later calls.
    Mode = Picture;
    PreviewMode = Preview;
}
SPI_EXPORT void ProbeCounts(int* Support, int* Picture, int* Preview) {
    *Support = SupportCalls;
    *Picture = PictureCalls;
    *Preview = PreviewCalls;
}
// Out must hold SPI_HEAD_SIZE bytes.
SPI_EXPORT void ProbeLastHead(void* Out) { std::memcpy(Out, LastHead, SPI_HEAD_SIZE); }

}  // extern "C"
