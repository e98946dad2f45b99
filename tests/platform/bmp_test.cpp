// The .bmp reader and writer: round trips of every pixel format, the header
// versions and encodings real files use, and broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Graphics.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// A file header plus a BITMAPINFOHEADER-style header of HSIZE bytes.
Bytes Header(uint32_t hsize, int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t clrUsed = 0) {
    Bytes b(14 + hsize, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 14, hsize);
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h));
    Put16(b, 26, 1);
    Put16(b, 28, bpp);
    Put32(b, 30, compression);
    Put32(b, 46, clrUsed);
    return b;
}

void FinishFile(Bytes& b, size_t pixelOffset) {
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(pixelOffset));
}

void Load(const Bytes& file, TBitmap& bmp) {
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    bmp.LoadFromStream(s);
}

Bytes Save(TBitmap& bmp) {
    TMemoryStream s;
    bmp.SaveToStream(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

TColor Px(const TBitmap& b, int x, int y) { return b.GetPixel(x, y); }

}  // namespace

TEST(Bmp, RoundTripKeepsEveryPixelFormat) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(pf));
        TBitmap a;
        a.NewImage(13, 5, pf);  // odd width: row padding matters
        if (BitsPerPixel(pf) <= 8) {
            std::vector<TRGBQuad> cols(size_t(1) << BitsPerPixel(pf));
            for (size_t i = 0; i < cols.size(); ++i)
                cols[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0};
            a.SetColors(cols);
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) {
                uint8_t* row = a.ScanLine(y);
                const int bits = BitsPerPixel(pf);
                if (bits == 1) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (((x + y) & 1) << (7 - (x & 7))));
                else if (bits == 4) row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | (((x * y) & 15) << ((x & 1) ? 0 : 4)));
                else for (int k = 0; k < bits / 8; ++k) row[x * bits / 8 + k] = static_cast<uint8_t>(x * 17 + y * 31 + k);
            }
        Bytes file = Save(a);
        TBitmap b;
        Load(file, b);
        EXPECT_EQ(b.PixelFormat(), pf);
        EXPECT_TRUE(b.Equals(a));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(Px(b, x, y), Px(a, x, y)) << x << "," << y;
    }
}

TEST(Bmp, ReadsHeaderVersionsAndRowOrders) {
    // 2 x 2, 24 bits: bottom-up by default, top-down with a negative height,
    // and the old 12-byte core header with 3-byte colour entries.
    struct Case {
        const char* name;
        uint32_t hsize;
        bool topDown;
    };
    for (const Case& c : {Case{"info bottom-up", 40, false}, Case{"info top-down", 40, true},
                          Case{"v4", 108, false}, Case{"v5 top-down", 124, true}}) {
        SCOPED_TRACE(c.name);
        Bytes b = Header(c.hsize, 2, c.topDown ? -2 : 2, 24, 0);
        size_t off = b.size();
        // first stored row, then second; each 6 bytes + 2 padding
        const uint8_t rows[2][8] = {{1, 2, 3, 4, 5, 6, 0, 0}, {7, 8, 9, 10, 11, 12, 0, 0}};
        for (auto& r : rows) b.insert(b.end(), r, r + 8);
        FinishFile(b, off);
        TBitmap bmp;
        Load(b, bmp);
        ASSERT_EQ(bmp.Width(), 2);
        ASSERT_EQ(bmp.Height(), 2);
        const int firstStoredRow = c.topDown ? 0 : 1;
        EXPECT_EQ(Px(bmp, 0, firstStoredRow), RGB(3, 2, 1));
        EXPECT_EQ(Px(bmp, 1, 1 - firstStoredRow), RGB(12, 11, 10));
    }

    // Core header, 1 bit, two 3-byte palette entries.
    Bytes core(14 + 12, 0);
    core[0] = 'B', core[1] = 'M';
    Put32(core, 14, 12);
    Put16(core, 18, 9);
    Put16(core, 20, 1);
    Put16(core, 22, 1);
    Put16(core, 24, 1);
    const uint8_t pal[6] = {0, 0, 0, 10, 20, 30};
    core.insert(core.end(), pal, pal + 6);
    size_t off = core.size();
    const uint8_t row[4] = {0x80, 0x80, 0, 0};  // pixels 0 and 8 set
    core.insert(core.end(), row, row + 4);
    FinishFile(core, off);
    TBitmap bmp;
    Load(core, bmp);
    EXPECT_EQ(bmp.PixelFormat(), pf1bit);
    EXPECT_EQ(Px(bmp, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(Px(bmp, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(Px(bmp, 8, 0), RGB(30, 20, 10));
}

TEST(Bmp, BitFieldsPickFormatOrConvert) {
    // 16 bits 5-6-5 stays 16-bit; a 32-bit file with red in the top byte is
    // converted to ordinary blue-green-red rows.
    Bytes b = Header(40, 1, 1, 16, 3);
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) {
        size_t at = b.size();
        b.resize(at + 4);
        Put32(b, at, m);
    }
    size_t off = b.size();
    b.insert(b.end(), {0x00, 0xF8, 0, 0});  // pure red
    FinishFile(b, off);
    TBitmap bmp;
    Load(b, bmp);
    EXPECT_EQ(bmp.PixelFormat(), pf16bit);
    EXPECT_EQ(Px(bmp, 0, 0), RGB(255, 0, 0));

    Bytes c = Header(40, 1, 1, 32, 3);
    for (uint32_t m : {0xFF000000u, 0x00FF0000u, 0x0000FF00u}) {
        size_t at = c.size();
        c.resize(at + 4);
        Put32(c, at, m);
    }
    off = c.size();
    c.insert(c.end(), {0x00, 0x30, 0x20, 0x10});  // r=0x10 g=0x20 b=0x30
    FinishFile(c, off);
    Load(c, bmp);
    EXPECT_EQ(bmp.PixelFormat(), pf32bit);
    EXPECT_EQ(Px(bmp, 0, 0), RGB(0x10, 0x20, 0x30));
}

TEST(Bmp, RleRunsAbsoluteModeDeltaAndClipping) {
    // 4 x 3 RLE8, rows bottom-up:
    //   row 0 (bottom): run of 3 x index 1, then a run of 5 x 2 that passes
    //                   the row end (clipped), end of line
    //   row 1: absolute 3 pixels 3,4,5 (padded), end of line
    //   row 2: delta (2, 0), one pixel 6, then a run far past the image,
    //          a delta past the bottom, end of bitmap
    std::vector<TRGBQuad> pal(8);
    for (int i = 0; i < 8; ++i) pal[i] = {static_cast<uint8_t>(i * 30), 0, 0, 0};
    Bytes b = Header(40, 4, 3, 8, 1, 8);
    for (auto& q : pal) b.insert(b.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    size_t off = b.size();
    b.insert(b.end(), {3, 1, 5, 2, 0, 0,             // row 0
                       0, 3, 3, 4, 5, 0, 0, 0,       // row 1 (absolute, padded)
                       0, 2, 2, 0, 1, 6, 200, 7,     // row 2
                       0, 2, 0, 9, 0, 1});
    FinishFile(b, off);
    TBitmap bmp;
    Load(b, bmp);
    ASSERT_EQ(bmp.PixelFormat(), pf8bit);
    auto idx = [&](int x, int y) { return bmp.ScanLine(y)[x]; };
    // bottom row is y = 2
    EXPECT_EQ(idx(0, 2), 1);
    EXPECT_EQ(idx(2, 2), 1);
    EXPECT_EQ(idx(3, 2), 2);
    EXPECT_EQ(idx(0, 1), 3);
    EXPECT_EQ(idx(2, 1), 5);
    EXPECT_EQ(idx(3, 1), 0);
    EXPECT_EQ(idx(0, 0), 0);
    EXPECT_EQ(idx(2, 0), 6);
    EXPECT_EQ(idx(3, 0), 7);

    // RLE4: a run alternates the two nibbles.
    Bytes c = Header(40, 5, 1, 4, 2, 16);
    for (int i = 0; i < 16; ++i) c.insert(c.end(), {static_cast<uint8_t>(i), 0, 0, 0});
    off = c.size();
    c.insert(c.end(), {5, 0x9A, 0, 1});
    FinishFile(c, off);
    Load(c, bmp);
    ASSERT_EQ(bmp.PixelFormat(), pf4bit);
    const uint8_t* r = bmp.ScanLine(0);
    EXPECT_EQ(r[0], 0x9A);
    EXPECT_EQ(r[1], 0x9A);
    EXPECT_EQ(r[2] >> 4, 9);
}

TEST(Bmp, BrokenFilesRaiseTheFrameworksErrors) {
    TBitmap good;
    good.NewImage(7, 3, pf8bit);
    good.ScanLine(1)[3] = 200;
    const Bytes file = Save(good);

    // Every truncation of a good file raises, and never crashes.
    for (size_t n = 0; n < file.size(); ++n) {
        Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
        TBitmap bmp;
        EXPECT_THROW(Load(cut, bmp), Exception) << "cut at " << n;
    }

    struct Bad {
        const char* name;
        Bytes bytes;
    };
    auto make = [](auto edit) {
        Bytes b = Header(40, 4, 4, 24, 0);
        size_t off = b.size();
        b.resize(b.size() + 4 * 12);
        FinishFile(b, off);
        edit(b);
        return b;
    };
    std::vector<Bad> bad = {
        {"not BM", make([](Bytes& b) { b[0] = 'X'; })},
        {"header size 41", make([](Bytes& b) { Put32(b, 14, 41); })},
        {"zero width", make([](Bytes& b) { Put32(b, 18, 0); })},
        {"negative width", make([](Bytes& b) { Put32(b, 18, static_cast<uint32_t>(-4)); })},
        {"7 bits per pixel", make([](Bytes& b) { Put16(b, 28, 7); })},
        {"RLE8 with 24 bits", make([](Bytes& b) { Put32(b, 30, 1); })},
        {"JPEG inside", make([](Bytes& b) { Put32(b, 30, 4); })},
        {"top-down RLE", make([](Bytes& b) {
             Put16(b, 28, 8);
             Put32(b, 30, 1);
             Put32(b, 22, static_cast<uint32_t>(-4));
         })},
        {"huge size, tiny file", make([](Bytes& b) {
             Put32(b, 18, 60000);
             Put32(b, 22, 60000);
         })},
        {"width beyond the pixel limit", make([](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); })},
        {"pixel offset past the end", make([](Bytes& b) { Put32(b, 10, 0x7FFFFFF0); })},
        {"colour count past the end", make([](Bytes& b) {
             Put16(b, 28, 8);
             Put32(b, 46, 100000);
         })},
    };
    for (const Bad& c : bad) {
        TBitmap bmp;
        EXPECT_THROW(Load(c.bytes, bmp), Exception) << c.name;
    }
}

TEST(Bmp, RleThatCoversLittleLeavesTheRestAtIndexZero) {
    // A huge RLE image needs no bytes for the parts it skips; what it does
    // not cover stays index 0 and nothing is written out of bounds.
    Bytes b = Header(40, 300, 200, 8, 1, 2);
    b.insert(b.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    size_t off = b.size();
    b.insert(b.end(), {255, 1, 255, 1, 0, 2, 250, 250, 10, 1, 0, 1});
    FinishFile(b, off);
    TBitmap bmp;
    Load(b, bmp);
    EXPECT_EQ(bmp.ScanLine(199)[0], 1);
    EXPECT_EQ(bmp.ScanLine(199)[299], 1);  // the second run is clipped at the row end
    EXPECT_EQ(bmp.ScanLine(0)[299], 0);
}

namespace {

// An information header of HSIZE bytes (12: the core header) for a DIB in
// memory.
Bytes Info(uint32_t hsize, int32_t w, int32_t h, uint16_t bpp, uint32_t compression = 0, uint32_t clrUsed = 0) {
    Bytes b = Header(hsize == 12 ? 40 : hsize, w, h, bpp, compression, clrUsed);
    b.erase(b.begin(), b.begin() + 14);
    if (hsize == 12) {
        b.assign(12, 0);
        Put32(b, 0, 12);
        Put16(b, 4, static_cast<uint32_t>(w));
        Put16(b, 6, static_cast<uint32_t>(h));
        Put16(b, 8, 1);
        Put16(b, 10, bpp);
    }
    return b;
}

}  // namespace

TEST(Dib, HeaderMasksAndColourTableFollowOneRule) {
    struct Case {
        uint32_t HSize;
        uint16_t Bits;
        uint32_t Compression, Used;
        int64_t Bytes;
    } cases[] = {
        {40, 24, 0, 0, 40},
        {40, 24, 0, 2, 48},          // a table above 8 bits, for displays of 256 colours
        {40, 8, 0, 0, 40 + 256 * 4},
        {40, 8, 0, 2, 48},
        {40, 4, 0, 0, 40 + 16 * 4},
        {40, 1, 0, 0, 48},
        {40, 16, 3, 0, 52},          // three masks after the header
        {40, 32, 6, 0, 56},          // four with alpha
        {124, 32, 3, 0, 124},        // masks inside a later header
        {108, 8, 0, 3, 120},
        {12, 8, 0, 0, 12 + 256 * 3},  // core header: 3-byte entries
        {12, 24, 0, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.HSize) + " bytes, " + std::to_string(c.Bits) + " bits, used " +
                     std::to_string(c.Used));
        const Bytes info = Info(c.HSize, 3, 2, c.Bits, c.Compression, c.Used);
        EXPECT_EQ(DibHeaderBytes(info.data(), info.size()), c.Bytes);
    }
    const Bytes v5 = Info(124, 3, 2, 24);
    EXPECT_EQ(DibHeaderBytes(v5.data(), 100), -1);  // header cut
    Bytes odd = Info(40, 3, 2, 24);
    Put32(odd, 0, 44);
    EXPECT_EQ(DibHeaderBytes(odd.data(), odd.size()), -1);  // no such header
}

TEST(Dib, ReadFromOneBlockOrTwo) {
    // 3 x 2 at 8 bits with two colours; rows bottom-up, 4 bytes each.
    Bytes info = Info(40, 3, 2, 8, 0, 2);
    const uint8_t table[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    info.insert(info.end(), table, table + 8);
    const Bytes rows = {1, 0, 1, 0, 0, 1, 0, 0};  // bottom row, then top row
    auto check = [](const TBitmap& b) {
        ASSERT_EQ(b.Width(), 3);
        ASSERT_EQ(b.Height(), 2);
        EXPECT_EQ(Px(b, 0, 1), RGB(60, 50, 40));
        EXPECT_EQ(Px(b, 1, 1), RGB(30, 20, 10));
        EXPECT_EQ(Px(b, 1, 0), RGB(60, 50, 40));
        EXPECT_EQ(Px(b, 2, 0), RGB(30, 20, 10));
    };
    {
        SCOPED_TRACE("packed");
        Bytes packed = info;
        packed.insert(packed.end(), rows.begin(), rows.end());
        TBitmap b;
        ReadPackedDib(packed.data(), packed.size(), b);
        check(b);
        // One row short is refused.
        EXPECT_THROW(ReadPackedDib(packed.data(), packed.size() - 4, b), EReadError);
    }
    {
        SCOPED_TRACE("header block with room to spare");
        Bytes roomy = info;
        roomy.resize(info.size() + 32, 0xEE);  // the rows are in their own block all the same
        TBitmap b;
        ReadDib(roomy.data(), roomy.size(), rows.data(), rows.size(), b);
        check(b);
    }
    {
        SCOPED_TRACE("24 bits with a table to step over");
        Bytes packed = Info(40, 1, 1, 24, 0, 1);
        const uint8_t rest[8] = {9, 9, 9, 0, 1, 2, 3, 0};  // one table entry, then the pixel
        packed.insert(packed.end(), rest, rest + 8);
        TBitmap b;
        ReadPackedDib(packed.data(), packed.size(), b);
        EXPECT_EQ(Px(b, 0, 0), RGB(3, 2, 1));
    }
}
