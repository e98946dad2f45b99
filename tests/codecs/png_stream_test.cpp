// The buffered big-endian reader under the PNG reader, and the row filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "GLDPNGStream.h"
#include "ZEVStream.h"

using namespace lv;

namespace {

// A plain stream over bytes (not a memory stream, so the reader buffers it).
class TPlainStream : public TStream {
public:
    explicit TPlainStream(std::vector<uint8_t> d) : Data(std::move(d)) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(Data.size()) - Pos));
        if (n) std::memcpy(Buffer, Data.data() + Pos, static_cast<size_t>(n));
        Pos += n;
        ++Reads;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? Pos
                                                          : static_cast<int64_t>(Data.size());
        Pos = base + Offset;
        return Pos;
    }
    std::vector<uint8_t> Data;
    int64_t Pos = 0;
    int Reads = 0;
};

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return v;
}

uint32_t BigEndian32(const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t(v[at]) << 24) | (uint32_t(v[at + 1]) << 16) | (uint32_t(v[at + 2]) << 8) | v[at + 3];
}

// The 4-byte read starts two bytes before offset 65536 and so spans the refill; after it the word
// comes from 65538..65539. Finish leaves the source at 65540, just past the bytes taken, not at
// the end of the buffered data.
TEST(PngReadStream, ValueStraddlingTheBufferBoundary) {
    // Buffered: the 4 bytes at 65534..65537 lie across the first refill.
    const std::vector<uint8_t> bytes = Counting(65536 + 10);
    TPlainStream s(bytes);
    TGLDCustomReadStream r;
    r.Start(s, 0);
    r.Skip(65534);
    EXPECT_EQ(r.ReadDWord(), BigEndian32(bytes, 65534));
    EXPECT_EQ(r.ReadWord(), (bytes[65538] << 8) | bytes[65539]);
    EXPECT_FALSE(r.EndOfData());
    r.Finish();
    EXPECT_EQ(s.Pos, 65540);
}

// Each reader is checked over both source kinds. The memory stream takes a different path in the
// reader from the plain stream, which the reader buffers.
TEST(PngReadStream, PastTheEndSetsEndOfDataAndReadsZeros) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    // The second word read finds one byte and fails without consuming it, so Finish leaves the
    // source at 2 although the data holds 3 bytes.
    for (bool memory : {false, true}) {
        TPlainStream plain(bytes);
        TReadOnlyMemoryStream mem(bytes.data(), 3);
        TStream& s = memory ? static_cast<TStream&>(mem) : plain;
        TGLDCustomReadStream r;
        r.Start(s, 0);
        EXPECT_EQ(r.ReadWord(), 0x0102);
        EXPECT_EQ(r.ReadWord(), 0);  // only one byte left
        EXPECT_TRUE(r.EndOfData());
        EXPECT_EQ(r.ReadByte(), 0);  // every later read does nothing
        r.Finish();
        EXPECT_EQ(s.Position(), 2);
    }
}

// A zero count, to ReadBlock or to Skip, raises StopFlag, and the next read then returns 0.
TEST(PngReadStream, ZeroCountSetsTheStopFlag) {
    const std::vector<uint8_t> bytes = Counting(64);
    TReadOnlyMemoryStream s(bytes.data(), 64);
    TGLDCustomReadStream r;
    r.Start(s, 0);
    uint8_t b[4];
    r.ReadBlock(b, 0);
    EXPECT_TRUE(r.StopFlag());
    EXPECT_EQ(r.ReadByte(), 0);
    r.Start(s, 0);  // a new start clears both flags
    r.Skip(0);
    EXPECT_TRUE(r.StopFlag());
}

// Start takes the source's current position as the origin, so every offset below is counted from
// 1000. The 70000-byte skip reaches past what the buffer holds. The failed skip past the end
// leaves the final position at 1000+1+200000+70000+4 = 271005.
TEST(PngReadStream, LargeBlocksAndSkipsThroughTheBuffer) {
    const std::vector<uint8_t> bytes = Counting(300000);
    TPlainStream s(bytes);
    s.Pos = 1000;  // reading starts where the source stands
    TGLDCustomReadStream r;
    r.Start(s, 0);
    std::vector<uint8_t> got(200000);
    r.ReadByte();
    r.ReadBlock(got.data(), 200000);
    EXPECT_EQ(0, std::memcmp(got.data(), &bytes[1001], 200000));
    r.Skip(70000);  // past the buffered bytes: a seek
    EXPECT_EQ(r.ReadDWord(), BigEndian32(bytes, 1000 + 1 + 200000 + 70000));
    r.Skip(1000000);  // past the end
    EXPECT_TRUE(r.EndOfData());
    r.Finish();
    EXPECT_EQ(s.Pos, 1000 + 1 + 200000 + 70000 + 4);
}

// Start's second argument caps the readable bytes at 6: a DWord and a Word fit, and the next byte
// sets EndOfData although the stream holds 100.
TEST(PngReadStream, LengthLimitsTheData) {
    const std::vector<uint8_t> bytes = Counting(100);
    TReadOnlyMemoryStream s(bytes.data(), 100);
    TGLDCustomReadStream r;
    r.Start(s, 6);
    r.ReadDWord();
    r.ReadWord();
    EXPECT_FALSE(r.EndOfData());
    r.ReadByte();
    EXPECT_TRUE(r.EndOfData());
}

TEST(PngReadStream, MacBinaryHeader) {
    struct Case {
        size_t Size;
        bool Zeros;
        bool Expected;
    };
    // 128 bytes or less are never a MacBinary header; more are when bytes
    // 0 and 74 are zero.
    for (const Case c : {Case{128, true, false}, Case{129, true, true}, Case{129, false, false},
                         Case{70000, true, true}}) {
        std::vector<uint8_t> bytes(c.Size, 0x55);
        if (c.Zeros) bytes[0] = bytes[74] = 0;
        // Byte 128 is the first byte after a 128-byte header, so a reader that skipped the header
        // returns 0xAB on its next read.
        if (c.Size > 128) bytes[128] = 0xAB;
        for (bool memory : {false, true}) {
            TPlainStream plain(bytes);
            TReadOnlyMemoryStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
            TStream& s = memory ? static_cast<TStream&>(mem) : plain;
            TGLDCustomReadStream r;
            r.Start(s, 0);
            EXPECT_EQ(r.MacBinaryHeader(), c.Expected) << c.Size;
            if (c.Expected) {
                EXPECT_EQ(r.ReadByte(), 0xAB);
            }
            // With skipping turned off, a fresh Start on the same stream must report no header.
            r.SkipMacBinaryHeader = false;
            r.Start(s, 0);
            EXPECT_FALSE(r.MacBinaryHeader());
        }
    }
}

// ---------------------------------------------------------------------------
// Filters

uint8_t RefPaeth(int a, int b, int c) {
    // Reference Paeth predictor, where p = a + b - c and ties go to a, then to b. Example a=0,
    // b=15, c=10: p=5, pa=5, pb=10, pc=5, so it returns a = 0.
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Byte-wise reference unfilter, where left and upper-left count as 0 for the first bpp bytes.
// Average sums in int before halving, so a=200, b=100 gives 150 without 8-bit wrap. Any type above
// 4 adds 0, like None.
void RefUnfilter(uint8_t f, uint8_t* x, const uint8_t* p, size_t n, unsigned bpp) {
    for (size_t i = 0; i < n; ++i) {
        int a = i >= bpp ? x[i - bpp] : 0, b = p[i], c = i >= bpp ? p[i - bpp] : 0;
        int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? RefPaeth(a, b, c) : 0;
        x[i] = static_cast<uint8_t>(x[i] + pred);
    }
}

// Compares GLDPNGUnfilter with the reference for every type from 0 to 4, several pixel sizes and
// widths. The buffers are 8 bytes longer than n, and only the first n bytes are compared.
TEST(PngFilters, MatchTheDefinitionForEveryPixelSize) {
    // A fixed seed makes every run see the same rows.
    std::mt19937 rng(42);
    for (unsigned bpp : {1u, 2u, 3u, 4u, 6u, 8u})
        for (uint8_t f = 0; f <= 4; ++f)
            for (size_t pixels : {1u, 2u, 5u, 33u, 100u}) {
                const size_t n = pixels * bpp;
                // Small values make ties common; large ones exercise wrap-around.
                std::vector<uint8_t> row(n + 8), prior(n + 8);
                for (size_t i = 0; i < n; ++i) {
                    bool small = rng() % 2;
                    row[i] = static_cast<uint8_t>(small ? rng() % 4 : rng());
                    prior[i] = static_cast<uint8_t>(small ? rng() % 4 : rng());
                }
                std::vector<uint8_t> want = row;
                RefUnfilter(f, want.data(), prior.data(), n, bpp);
                ASSERT_TRUE(GLDPNGUnfilter(f, row.data(), prior.data(), n, bpp));
                ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + static_cast<long>(n)),
                          std::vector<uint8_t>(want.begin(), want.begin() + static_cast<long>(n)))
                    << "filter " << int(f) << " bpp " << bpp << " pixels " << pixels;
            }
}

// Row[0] is unfiltered first, with no left pixel: Paeth(0, C, 0) yields C, so row[0] becomes A.
// The second pixel's zero byte then equals the predictor for left A, up B and upper-left C. For
// {15,0,10}: p=5, pa=10, pb=5, pc=5, giving B=0. For {7,7,3}: p=11, pa=4, pb=4, pc=8, giving A=7.
TEST(PngFilters, PaethTiesGoLeftThenUp) {
    struct Case {
        uint8_t A, B, C, Want;
    };
    // left 0, up 15, upper-left 10: left and upper-left tie -> left.
    // left 15, up 0, upper-left 10: up and upper-left tie -> up.
    for (const Case c : {Case{0, 15, 10, 0}, Case{15, 0, 10, 0}, Case{7, 7, 3, 7}}) {
        for (unsigned bpp : {1u, 3u, 4u}) {
            // Only the first byte of each pixel carries A, B or C; the other bytes stay zero.
            std::vector<uint8_t> prior(2 * bpp + 8, 0), row(2 * bpp + 8, 0);
            prior[0] = c.C;
            prior[bpp] = c.B;
            row[0] = static_cast<uint8_t>(c.A - c.C);  // first pixel predicts "up" = C
            ASSERT_TRUE(GLDPNGUnfilter(4, row.data(), prior.data(), 2 * bpp, bpp));
            EXPECT_EQ(row[0], c.A);
            EXPECT_EQ(row[bpp], c.Want) << int(c.A) << " " << int(c.B) << " " << int(c.C) << " bpp " << bpp;
        }
    }
}

// Filter types above 4 are rejected with false.
TEST(PngFilters, UnknownTypeFails) {
    uint8_t row[4] = {}, prior[4] = {};
    EXPECT_FALSE(GLDPNGUnfilter(5, row, prior, 4, 1));
    EXPECT_FALSE(GLDPNGUnfilter(255, row, prior, 4, 1));
}

}  // namespace
