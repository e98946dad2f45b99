// The any-map reader of the example plug-in, without the host: the blocks
// it hands back (header, colour table, rows bottom-up and padded), sample
// scaling, the half-size preview, and every kind of broken file.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AnyMap.h"
#include "LocalMem.h"

using namespace anymap;
using namespace std::string_literals;

namespace {

// Routes the plug-in's memory calls to lv's local-memory blocks, so the tests can count them with
// lv::LocalBlockCount. Unlock turns the bool result into 1 or 0.
SPI_HLOCAL Alloc(uint32_t Flags, size_t Bytes) { return lv::LocalAlloc(Flags, Bytes); }
void* Lock(SPI_HLOCAL Mem) { return lv::LocalLock(Mem); }
int32_t Unlock(SPI_HLOCAL Mem) { return lv::LocalUnlock(Mem) ? 1 : 0; }
SPI_HLOCAL Free(SPI_HLOCAL Mem) { return lv::LocalFree(Mem); }
const SPI_MEMORY Memory{sizeof(SPI_MEMORY), Alloc, Lock, Unlock, Free};

// A little-endian 32-bit read. The top byte is widened before the shift by 24 so that it cannot
// overflow a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// What a read handed back, copied out of its blocks (which are freed).
struct Dib {
    int Code = -100;
    uint32_t Width = 0, Height = 0, Bits = 0, Colors = 0;
    std::vector<uint8_t> Table, Pixels;
    // Rows are padded to whole 32-bit words. For example, 9 pixels at 1 bit give (9 + 31) / 32 * 4
    // = 4 bytes, and 2 pixels at 24 bits give (48 + 31) / 32 * 4 = 8.
    uint32_t RowBytes() const { return (Width * Bits + 31) / 32 * 4; }
    // Row Y counted from the top of the picture.
    const uint8_t* Row(uint32_t Y) const { return Pixels.data() + (Height - 1 - Y) * RowBytes(); }
};

// Runs one read and copies the header, colour table and pixels out before freeing both blocks. On
// failure both handles must stay null. On success the header is the 40-byte BITMAPINFOHEADER, read
// at offsets 4 (width), 8 (height), 14 (bit count) and 32 (colours used). The block sizes must
// equal the header plus the table, and the padded rows times the height.
Dib Read(TByteSource& Src, bool Preview = false, SPI_PROGRESS Progress = nullptr) {
    Dib d;
    SPI_HLOCAL info = nullptr, bits = nullptr;
    d.Code = ReadPicture(Src, Preview, Memory, &info, &bits, Progress, 0);
    if (d.Code != SPI_OK) {
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(bits, nullptr);
        return d;
    }
    const auto* h = static_cast<const uint8_t*>(lv::LocalLock(info));
    const auto* p = static_cast<const uint8_t*>(lv::LocalLock(bits));
    EXPECT_EQ(U32(h), 40u);
    d.Width = U32(h + 4);
    d.Height = U32(h + 8);
    d.Bits = h[14];
    d.Colors = U32(h + 32);
    EXPECT_EQ(lv::LocalSize(info), 40 + d.Colors * 4);
    EXPECT_EQ(lv::LocalSize(bits), size_t(d.RowBytes()) * d.Height);
    d.Table.assign(h + 40, h + 40 + d.Colors * 4);
    d.Pixels.assign(p, p + lv::LocalSize(bits));
    lv::LocalUnlock(info);
    lv::LocalUnlock(bits);
    lv::LocalFree(info);
    lv::LocalFree(bits);
    return d;
}

// Reads from memory. Bytes may hold zero bytes, since its size, not a terminator, sets the length.
Dib Read(const std::string& Bytes, bool Preview = false) {
    TByteSource src(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    return Read(src, Preview);
}

// Writes each value as two bytes, high byte first, the order 16-bit samples take in the file.
std::string Be16(std::initializer_list<int> Values) {
    std::string s;
    for (int v : Values) {
        s += char(v >> 8);
        s += char(v & 255);
    }
    return s;
}

}  // namespace

TEST(AnyMap, BitmapsAreOneBitWithBlackAndWhite) {
    // 9 x 2: one full byte and a padded one per row; 1 is black.
    const std::string raw = std::string("P4 9 2\n") + char(0xA5) + char(0x80) + char(0x5A) + char(0x00);
    // The text form of the same picture, where digits may run together or be spaced.
    const std::string text = "P1\n9 2\n101001011\n0 1 0 1 1 0 1 0 0\n";
    for (const std::string& file : {raw, text}) {
        Dib d = Read(file);
        ASSERT_EQ(d.Code, SPI_OK);
        EXPECT_EQ(d.Width, 9u);
        EXPECT_EQ(d.Height, 2u);
        EXPECT_EQ(d.Bits, 1u);
        ASSERT_EQ(d.Colors, 2u);
        EXPECT_EQ(d.Table, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
        // Set bits are white: the file's bits inverted, padding zero.
        EXPECT_EQ(d.Row(0)[0], 0x5A);
        EXPECT_EQ(d.Row(0)[1], 0x00);
        EXPECT_EQ(d.Row(1)[0], 0xA5);
        EXPECT_EQ(d.Row(1)[1], 0x80);
        // A row of 9 pixels takes 4 bytes, so bytes 2 and 3 lie past the pixels.
        EXPECT_EQ(d.Row(0)[2], 0);
        EXPECT_EQ(d.Row(0)[3], 0);
    }
}

TEST(AnyMap, SamplesAreScaledToEightBits) {
    const struct {
        const char* What;
        std::string File;
        std::vector<uint8_t> Want;  // the top row
    } cases[] = {
        {"maximum 15, text", "P2 4 1 15\n0 1 14 15\n", {0, 17, 238, 255}},
        {"value above the maximum", "P2 3 1 15 16 99999999999999 7\n", {255, 255, 119}},
        {"maximum 1", "P5 3 1 1\n" + std::string("\0\1\2", 3), {0, 255, 255}},
        {"16 bits", "P5 4 1 65535\n" + Be16({0, 1000, 32768, 65535}), {0, 4, 128, 255}},
        {"16 bits, maximum 1000", "P5 2 1 1000\n" + Be16({500, 1001}), {128, 255}},
        {"maximum 255 as it stands", "P5 3 1 255\n" + std::string("\x00\x7f\xff", 3), {0, 127, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Dib d = Read(c.File);
        ASSERT_EQ(d.Code, SPI_OK);
        EXPECT_EQ(d.Bits, 8u);
        ASSERT_EQ(d.Colors, 256u);
        // Entry 200 of the 256-entry gray table holds 200 in its first byte.
        EXPECT_EQ(d.Table[4 * 200], 200);  // a gray ramp
        // Samples are scaled by 255 / maximum with rounding and clamped at 255. For example, 1 of
        // 15 gives 17 and 7 gives 119. 32768 of 65535 gives 127.5, rounded to 128. 1001 of 1000
        // and 2 of 1 both clamp to 255.
        EXPECT_EQ(std::vector<uint8_t>(d.Row(0), d.Row(0) + c.Want.size()), c.Want);
    }
}

TEST(AnyMap, PixmapsAreBlueGreenRedRowsBottomUp) {
    const std::string raw = "P6 2 2 255\n" + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    const std::string text = "P3\n# two by two\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11 12";
    for (const std::string& file : {raw, text}) {
        Dib d = Read(file);
        ASSERT_EQ(d.Code, SPI_OK);
        EXPECT_EQ(d.Bits, 24u);
        EXPECT_EQ(d.Colors, 0u);
        // Two 3-byte pixels make 6 bytes, padded to 8.
        EXPECT_EQ(d.RowBytes(), 8u);
        // The file's first row comes last in the block, and each pixel's red and blue bytes swap
        // places.
        EXPECT_EQ(std::vector<uint8_t>(d.Row(0), d.Row(0) + 8), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(d.Row(1), d.Row(1) + 6), (std::vector<uint8_t>{9, 8, 7, 12, 11, 10}));
    }
}

TEST(AnyMap, PreviewAveragesTwoByTwoBlocks) {
    // 3 x 3 gray: blocks of 4, 2 (right edge), 2 (bottom edge) and 1 pixel.
    Dib g = Read("P2 3 3 255\n0 100 7\n200 101 9\n50 60 70\n", true);
    ASSERT_EQ(g.Code, SPI_OK);
    EXPECT_EQ(g.Width, 2u);
    EXPECT_EQ(g.Height, 2u);
    EXPECT_EQ(g.Bits, 8u);
    // Blocks are averaged with rounding: 401 plus 2, over 4, gives 100. The right edge averages 7
    // and 9 to 8, the bottom edge 50 and 60 to 55, and the corner keeps 70.
    EXPECT_EQ(g.Row(0)[0], (0 + 100 + 200 + 101 + 2) / 4);
    EXPECT_EQ(g.Row(0)[1], 8);
    EXPECT_EQ(g.Row(1)[0], 55);
    EXPECT_EQ(g.Row(1)[1], 70);
    // Bitmaps preview as gray: one black pixel of four.
    Dib b = Read("P1 2 2 10 00", true);
    ASSERT_EQ(b.Code, SPI_OK);
    EXPECT_EQ(b.Width, 1u);
    EXPECT_EQ(b.Bits, 8u);
    // Three white pixels at 255 and one black pixel give 765 / 4 = 191.25, so 191.
    EXPECT_EQ(b.Row(0)[0], 191);
    // Colour stays colour: 1 x 1 of the whole 2 x 1 picture.
    Dib c = Read("P3 2 1 255 10 20 30 11 21 31", true);
    ASSERT_EQ(c.Code, SPI_OK);
    EXPECT_EQ(c.Bits, 24u);
    // Halves round up: (10 + 11) / 2 = 10.5 gives 11, and likewise 21 and 31, stored blue first.
    EXPECT_EQ(std::vector<uint8_t>(c.Row(0), c.Row(0) + 3), (std::vector<uint8_t>{31, 21, 11}));
}

// Every broken file fails with nothing allocated.
TEST(AnyMap, BrokenFilesFailWithoutBlocks) {
    const struct {
        const char* What;
        std::string File;
        int Code;
    } cases[] = {
        {"empty", "", SPI_UNKNOWN_FORMAT},
        {"other magic", "P7 1 1 255\n", SPI_UNKNOWN_FORMAT},
        {"no separator after the magic", "P61 1 255\n", SPI_UNKNOWN_FORMAT},
        {"bmp", "BM....", SPI_UNKNOWN_FORMAT},
        {"header cut", "P6 1 1", SPI_BROKEN_DATA},
        {"zero width", "P6 0 1 255\n", SPI_BROKEN_DATA},
        {"zero height", "P5 1 0 255\n", SPI_BROKEN_DATA},
        {"zero maximum", "P5 1 1 0\n\0"s, SPI_BROKEN_DATA},
        {"maximum above 16 bits", "P5 1 1 65536\n\0\0"s, SPI_BROKEN_DATA},
        {"width with too many digits", "P5 99999999999999999999 1 255\n", SPI_BROKEN_DATA},
        {"above the pixel limit", "P4 65536 65536\n", SPI_BROKEN_DATA},
        {"negative width", "P5 -1 1 255\n\0"s, SPI_BROKEN_DATA},
        {"no white space before the pixels", "P5 1 1 255x", SPI_BROKEN_DATA},
        {"pixels missing", "P6 4000 3000 255\n\1\2\3", SPI_BROKEN_DATA},
        {"16-bit pixels half there", "P5 2 1 65535\n\0\0\0"s, SPI_BROKEN_DATA},
        {"text sample not a number", "P2 2 1 255\n1 x", SPI_BROKEN_DATA},
        {"text samples too few", "P3 2 1 255\n1 2 3 4 5", SPI_BROKEN_DATA},
        {"text bitmap digit 2", "P1 3 1 012", SPI_BROKEN_DATA},
        {"text bitmap cut", "P1 3 1 01", SPI_BROKEN_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The block count is taken before the case, and both the full read and the preview must
        // leave it unchanged.
        const size_t blocks = lv::LocalBlockCount();
        for (bool preview : {false, true}) EXPECT_EQ(Read(c.File, preview).Code, c.Code);
        EXPECT_EQ(lv::LocalBlockCount(), blocks);
    }
}

// A file cut anywhere reads or fails cleanly; a binary one cut inside its
// pixels always fails.
TEST(AnyMap, FilesCutAtEveryOffset) {
    const std::string files[] = {
        "P6\n# c\n3 2\n255\n" + std::string(18, '\x40'),
        "P5 3 2 65535\n" + std::string(12, '\x7f'),
        "P4 10 2\n\xff\xc0\x00\x40"s,
        "P3 2 1 255\n1 2 3 4 5 6\n",
        "P1 3 2\n0 1 0\n1 1 1\n",
    };
    for (const std::string& f : files) {
        for (size_t cut = 0; cut < f.size(); ++cut) {
            SCOPED_TRACE(f.substr(0, 2) + " cut at " + std::to_string(cut));
            const size_t blocks = lv::LocalBlockCount();
            const int code = Read(f.substr(0, cut)).Code;
            EXPECT_TRUE(code == SPI_OK || code == SPI_BROKEN_DATA || code == SPI_UNKNOWN_FORMAT) << code;
            // P4 to P6 are the binary forms, whose cut pixels can never be complete. A cut text
            // file may already hold all its samples and read fine.
            if (f[1] >= '4') {
                EXPECT_NE(code, SPI_OK);
            }
            EXPECT_EQ(lv::LocalBlockCount(), blocks);
        }
        // The uncut file must read, so the failures above come from the cut alone.
        EXPECT_EQ(Read(f).Code, SPI_OK);
    }
}

// Read from a file in chunks, the pixels come out as from memory, also
// across the chunk boundaries; a cancel from the progress callback stops
// the read.
TEST(AnyMap, FileReadsMatchMemoryReadsAndCanBeCancelled) {
    std::string raw = "P6 300 200 255\n", text = "P2 300 200 255\n";
    // Each channel follows a different pattern, so bytes misplaced at chunk boundaries show up as
    // pixel differences.
    for (int i = 0; i < 300 * 200; ++i) {
        raw += char(i % 251);
        raw += char(i % 13);
        raw += char(i % 7);
        text += std::to_string(i % 256) + ((i % 300 == 299) ? "\n" : " ");
    }
    for (const std::string& f : {raw, text}) {
        char name[] = "/tmp/lv_anymap_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        // The same bytes are read from the descriptor rather than from memory, which takes the
        // chunked file path.
        TByteSource fromFile(fd, f.size());
        Dib a = Read(fromFile);
        Dib b = Read(f);
        ASSERT_EQ(a.Code, SPI_OK);
        EXPECT_EQ(a.Pixels, b.Pixels);

        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        TByteSource again(fd, f.size());
        const size_t blocks = lv::LocalBlockCount();
        // The callback returns nonzero once its first argument reaches 64. That must end the read
        // as cancelled, with no blocks left over.
        EXPECT_EQ(Read(again, false, [](int32_t Num, int32_t, intptr_t) -> int32_t { return Num >= 64; }).Code,
                  SPI_CANCELLED);
        EXPECT_EQ(lv::LocalBlockCount(), blocks);
        close(fd);
        unlink(name);
    }
}

TEST(AnyMap, HeadsThatLookLikeAnyMaps) {
    const struct {
        const char* Head;
        bool Yes;
    } cases[] = {{"P1\n", true}, {"P6 ", true},  {"P3#", true},   {"P4\t", true}, {"P7 ", false},
                 {"P0 ", false}, {"P61", false}, {"p6 ", false},  {"P6", false}};
    // A head needs P, then a digit from 1 to 6, then white space or #. Two bytes alone are not
    // enough.
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikePnm(reinterpret_cast<const uint8_t*>(c.Head), std::strlen(c.Head)), c.Yes) << c.Head;
}
