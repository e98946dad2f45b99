// Small GIF files made in the tests: a byte builder and an LZW writer that
// sends every pixel as a literal code, tracking the code width exactly as a
// decoder grows it (so the table grows, widens to 12 bits and freezes).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline void Append(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); }
inline void Append(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }

// "GIF89a", screen W x H, a global table of 2 << Bits colours (colour i is
// (i*16, 255-i*16, i*4)) or none when Bits < 0.
inline Bytes Header(int W, int H, int Bits = 1, const char* Sig = "GIF89a") {
    Bytes b(Sig, Sig + 6);
    Put16(b, W);
    Put16(b, H);
    b.push_back(static_cast<uint8_t>(Bits >= 0 ? (0x80 | Bits) : 0));
    b.push_back(0);
    b.push_back(0);
    if (Bits >= 0)
        for (int i = 0; i < (2 << Bits); ++i)
            Append(b, {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), static_cast<uint8_t>(i * 4)});
    return b;
}

inline Bytes ColorTable(int Bits, int Seed) {
    Bytes b;
    for (int i = 0; i < (2 << Bits); ++i)
        Append(b, {static_cast<uint8_t>(i * 7 + Seed), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(200 - i)});
    return b;
}

inline Bytes GraphicControl(bool Transparent, uint8_t Index) {
    return {0x21, 0xF9, 4, static_cast<uint8_t>(Transparent ? 1 : 0), 0, 0, Index, 0};
}

inline Bytes Descriptor(int L, int T, int W, int H, uint8_t Flags = 0) {
    Bytes b{0x2C};
    Put16(b, L);
    Put16(b, T);
    Put16(b, W);
    Put16(b, H);
    b.push_back(Flags);
    return b;
}

// LSB-first code packer.
struct BitWriter {
    Bytes Out;
    uint32_t Acc = 0;
    int Bits = 0;
    void Put(int Code, int Width) {
        Acc |= static_cast<uint32_t>(Code) << Bits;
        Bits += Width;
        while (Bits >= 8) {
            Out.push_back(static_cast<uint8_t>(Acc));
            Acc >>= 8;
            Bits -= 8;
        }
    }
    Bytes Finish() {
        if (Bits > 0) Out.push_back(static_cast<uint8_t>(Acc));
        Acc = 0;
        Bits = 0;
        return Out;
    }
};

// Raw LZW codes of Pixels, each a literal: clear, pixels, end (optional).
inline Bytes LiteralCodes(const std::vector<uint8_t>& Pixels, int MinCodeSize, bool WithEnd = true) {
    const int clear = 1 << MinCodeSize;
    int width = MinCodeSize + 1, limit = 2 * clear, next = clear + 2;
    BitWriter w;
    w.Put(clear, width);
    bool first = true;
    for (uint8_t p : Pixels) {
        w.Put(p, width);
        if (first) {
            first = false;
            continue;
        }
        if (next < 4096) {
            ++next;
            if (next >= limit && limit < 4096) {
                limit *= 2;
                ++width;
            }
        }
    }
    if (WithEnd) w.Put(clear + 1, width);
    return w.Finish();
}

// Splits Data into sub-blocks of at most BlockSize bytes, with the terminator.
inline Bytes SubBlocks(const Bytes& Data, int BlockSize = 255, bool Terminate = true) {
    Bytes b;
    for (size_t i = 0; i < Data.size(); i += static_cast<size_t>(BlockSize)) {
        const size_t n = std::min(Data.size() - i, static_cast<size_t>(BlockSize));
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), Data.begin() + static_cast<long>(i), Data.begin() + static_cast<long>(i + n));
    }
    if (Terminate) b.push_back(0);
    return b;
}

// Image data: the code size byte, then the codes in sub-blocks.
inline Bytes ImageData(const std::vector<uint8_t>& Pixels, int MinCodeSize = 2, int BlockSize = 255) {
    Bytes b{static_cast<uint8_t>(MinCodeSize)};
    Append(b, SubBlocks(LiteralCodes(Pixels, MinCodeSize), BlockSize));
    return b;
}

// A whole single-frame file of W x H pixels.
inline Bytes SimpleGif(int W, int H, const std::vector<uint8_t>& Pixels, int Bits = 1) {
    Bytes b = Header(W, H, Bits);
    Append(b, Descriptor(0, 0, W, H));
    Append(b, ImageData(Pixels, std::max(2, Bits + 1)));
    b.push_back(0x3B);
    return b;
}

}  // namespace giftest
