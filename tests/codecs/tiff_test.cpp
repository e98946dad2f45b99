// The TIFF reader: files made by other programs (ImageMagick and libtiff's
// tools, see tests/fixtures/tiff/make-tiff.sh) against the pixels they were
// made from and against libtiff's own RGBA reader, every orientation against
// what ImageMagick turns upright, and broken files built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "rgb_test_util.h"
#include "Codecs.h"
#include "ExtGraphics.h"
#include "Graphics.h"
#include "TIFFImage.h"

using namespace lv;
using namespace lvtest;

namespace {

std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/tiff/" + Name; }

// What libtiff's own RGBA reader makes of a file: rows top-down, its
// premultiplied alpha over white.
TRgb ThroughLibtiff(const std::string& P) {
    TIFF* t = TIFFOpen(P.c_str(), "r");
    if (!t) return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    TRgb r{int(w), int(h), {}};
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        for (uint32_t p : raster) {
            const unsigned a = TIFFGetA(p);
            for (unsigned c : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)}) r.Px.push_back(static_cast<uint8_t>(std::min(255u, c + 255 - a)));
        }
    }
    TIFFClose(t);
    return r;
}

int MaxDifference(const TRgb& A, const TRgb& B) {
    if (A.W != B.W || A.H != B.H || A.Px.size() != B.Px.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < A.Px.size(); ++i) worst = std::max(worst, std::abs(A.Px[i] - B.Px[i]));
    return worst;
}

TRgb Decode(const std::string& Bytes) {
    TReadOnlyMemoryStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    TTIFFImage img;
    img.LoadFromStream(s);
    return RgbOf(img.Bitmap());
}

TRgb DecodeFile(const std::string& Name) {
    TTIFFImage img;
    img.LoadFromFile(Fixture(Name));
    return RgbOf(img.Bitmap());
}

// A little-endian TIFF from a list of directory entries (tag, type, count,
// value or offset) and the bytes after the header; NEXT is the offset of the
// following directory. The directory sits right after the header.
struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
};

void Put16(std::string& S, uint32_t V) { S.append({char(V & 0xFF), char((V >> 8) & 0xFF)}); }
void Put32(std::string& S, uint32_t V) {
    Put16(S, V & 0xFFFF);
    Put16(S, V >> 16);
}

std::string BuildTiff(std::vector<TEntry> Entries, const std::string& Tail, int64_t Next = 0) {
    std::string s = "II*";
    s.push_back('\0');
    Put32(s, 8);
    std::sort(Entries.begin(), Entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    Put16(s, static_cast<uint32_t>(Entries.size()));
    for (const TEntry& e : Entries) {
        Put16(s, e.Tag);
        Put16(s, e.Type);
        Put32(s, e.Count);
        if (e.Type == 3 && e.Count == 1) {
            Put16(s, e.Value);
            Put16(s, 0);
        } else {
            Put32(s, e.Value);
        }
    }
    Put32(s, static_cast<uint32_t>(Next < 0 ? 8 : Next));  // -1: the directory itself
    return s + Tail;
}

// A 2 x 2 8-bit gray picture, uncompressed, pixels right after the directory.
std::vector<TEntry> GrayEntries(uint32_t W, uint32_t H, uint32_t PixelsAt) {
    return {{256, 4, 1, W}, {257, 4, 1, H},   {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
            {273, 4, 1, PixelsAt}, {277, 3, 1, 1}, {278, 4, 1, H}, {279, 4, 1, W * H}};
}
constexpr uint32_t kGrayPixelsAt = 8 + 2 + 9 * 12 + 4;

}  // namespace

TEST(TIFFReader, EveryLayoutMatchesItsSourceAndLibtiff) {
    struct Case {
        const char* File;
        const char* Source;  // the pixels it was made from (none for lossy files)
        int Tolerance;       // against libtiff's RGBA reader
    } cases[] = {
        {"rgb8_none.tif", "src_rgb.ppm", 0},      {"rgb8_lzw.tif", "src_rgb.ppm", 0},
        {"rgb8_zip.tif", "src_rgb.ppm", 0},       {"rgb8_rle.tif", "src_rgb.ppm", 0},
        {"rgb8_tiles.tif", "src_tiles.ppm", 0},   {"rgb8_planes.tif", "src_tiles.ppm", 0},
        {"rgb16_zip.tif", "src_rgb.ppm", 0},      {"gray8_lzw.tif", "src_gray.pgm", 0},
        {"gray16.tif", "src_gray.pgm", 0},        {"gray8_miniswhite.tif", nullptr, 0},
        {"gray1.tif", "src_bilevel.pbm", 0},      {"gray1_g4.tif", "src_bilevel.pbm", 0},
        {"palette8.tif", "src_idx.ppm", 0},       {"two_pages.tif", "src_rgb.ppm", 0},
        {"gray4.tif", nullptr, 0},                {"gray2.tif", nullptr, 0},
        {"palette8_40.tif", nullptr, 0},
        {"cmyk8.tif", nullptr, 0},                {"ycbcr_jpeg.tif", nullptr, 0},
        {"ycbcr_jpeg_tiles.tif", nullptr, 0},
        // Straight alpha is composed directly; libtiff premultiplies first.
        {"rgba8_unassoc.tif", nullptr, 1},        {"rgba8_assoc.tif", nullptr, 1},
        {"rgba16_unassoc.tif", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const TRgb ours = DecodeFile(c.File);
        ASSERT_GT(ours.W, 0);
        EXPECT_LE(MaxDifference(ours, ThroughLibtiff(Fixture(c.File))), c.Tolerance);
        if (c.Source) {
            EXPECT_EQ(MaxDifference(ours, ReadNetpbm(Fixture(c.Source))), 0);
        }
    }
    // ImageMagick stores the source's values and calls 0 white: they show
    // inverted.
    TRgb inverted = ReadNetpbm(Fixture("src_gray.pgm"));
    for (uint8_t& v : inverted.Px) v = static_cast<uint8_t>(255 - v);
    EXPECT_EQ(MaxDifference(DecodeFile("gray8_miniswhite.tif"), inverted), 0);
    // JPEG in TIFF stays close to what it was made from.
    EXPECT_LE(MaxDifference(DecodeFile("ycbcr_jpeg.tif"), ReadNetpbm(Fixture("src_tiles.ppm"))), 40);
}

TEST(TIFFReader, AlphaIsComposedOverWhite) {
    // The alpha rises from clear in the first column to opaque in the last.
    const TRgb src = ReadNetpbm(Fixture("src_rgb.ppm"));
    for (const char* f : {"rgba8_unassoc.tif", "rgba8_assoc.tif", "rgba16_unassoc.tif"}) {
        SCOPED_TRACE(f);
        const TRgb t = DecodeFile(f);
        ASSERT_EQ(t.W, src.W);
        for (int y = 0; y < t.H; ++y) {
            const size_t first = size_t(y) * t.W * 3, last = first + size_t(t.W - 1) * 3;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(t.Px[first + c], 255);
                EXPECT_NEAR(t.Px[last + c], src.Px[last + c], 1);
            }
        }
    }
}

TEST(TIFFReader, EveryOrientationStandsUprightAsImageMagickTurnsIt) {
    for (int o = 2; o <= 8; ++o) {
        const std::string name = "orient" + std::to_string(o);
        SCOPED_TRACE(name);
        EXPECT_EQ(MaxDifference(DecodeFile(name + ".tif"), ReadNetpbm(Fixture(name + ".ppm"))), 0);
    }
}

TEST(TIFFReader, FoundByContentAndByExtension) {
    RegisterCodecs();
    const std::string tif = ReadAll(Fixture("rgb8_lzw.tif"));
    TReadOnlyMemoryStream s(tif.data(), static_cast<int64_t>(tif.size()));
    const TExtGraphicClass* c = FindExtGraphic(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassName, "TTIFFImage");
    for (const std::string& head : {std::string("MM\0*", 4), std::string("II+\0", 4), std::string("MM\0+", 4)}) {
        TReadOnlyMemoryStream h(head.data(), 4);
        EXPECT_TRUE(TTIFFImage::CanRead(h));
    }
    for (const std::string& other : {std::string("II*"), std::string("IM*\0", 4), std::string("MM*\0", 4)}) {
        TReadOnlyMemoryStream o(other.data(), static_cast<int64_t>(other.size()));
        EXPECT_FALSE(TTIFFImage::CanRead(o));
    }
    for (const char* ext : {".tif", ".tiff"}) {
        TPicture pic;
        const std::string copy = testing::TempDir() + "/picture" + ext;
        std::ofstream(copy, std::ios::binary) << tif;
        pic.LoadFromFile(copy);
        EXPECT_EQ(pic.Width(), 13) << ext;
        std::remove(copy.c_str());
    }
}

TEST(TIFFReader, HandBuiltDirectories) {
    const std::string pixels("\x10\x20\x30\x40", 4);
    // The smallest file: read as it stands.
    const TRgb ok = Decode(BuildTiff(GrayEntries(2, 2, kGrayPixelsAt), pixels));
    EXPECT_EQ(ok.Px, (std::vector<uint8_t>{16, 16, 16, 32, 32, 32, 48, 48, 48, 64, 64, 64}));
    // A directory whose "next" points at itself: the first page still reads,
    // nothing walks the loop.
    EXPECT_EQ(Decode(BuildTiff(GrayEntries(2, 2, kGrayPixelsAt), pixels, -1)).Px, ok.Px);
    // 100,000 x 100,000: refused by the pixel limit before anything is read.
    EXPECT_THROW(Decode(BuildTiff(GrayEntries(100000, 100000, kGrayPixelsAt), pixels)), EOutOfResources);

    struct Case {
        const char* Name;
        std::string Bytes;
    } bad[] = {
        {"no width", BuildTiff(GrayEntries(0, 2, kGrayPixelsAt), pixels)},
        {"strip past the end", BuildTiff(GrayEntries(2, 2, 4000), pixels)},
        {"unknown compression", [&] {
             auto e = GrayEntries(2, 2, kGrayPixelsAt);
             e[3].Value = 12345;
             return BuildTiff(e, pixels);
         }()},
        {"giant tiles over a tiny picture", [&] {
             auto e = GrayEntries(2, 2, kGrayPixelsAt);
             e.erase(e.begin() + 5, e.end() - 3);  // no strips
             e.pop_back();
             e.pop_back();
             e.push_back({322, 4, 1, 60000});  // TileWidth
             e.push_back({323, 4, 1, 60000});  // TileLength
             e.push_back({324, 4, 1, kGrayPixelsAt + 24});  // TileOffsets
             e.push_back({325, 4, 1, 4});      // TileByteCounts
             return BuildTiff(e, pixels);
         }()},
        {"directory inside the header", [&] {
             std::string s = BuildTiff(GrayEntries(2, 2, kGrayPixelsAt), pixels);
             s[4] = 2;
             return s;
         }()},
        {"float samples", [&] {
             auto e = GrayEntries(2, 2, kGrayPixelsAt);
             e.push_back({339, 3, 1, 3});  // SampleFormat: IEEE float
             return BuildTiff(e, pixels);
         }()},
        {"not a TIFF", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"empty", std::string()},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(Decode(c.Bytes), EInvalidGraphic);
    }
}

TEST(TIFFReader, AColourMapOfAny16BitValuesAsLibtiffReadsIt) {
    // 1-bit indices 0 1 / 1 0; a map of two entries whose values are not
    // multiples of 257, then one whose values all fit 8 bits (old writers).
    for (const std::vector<uint16_t>& map : {std::vector<uint16_t>{0x12FF, 0xFFFF, 0x8081, 0x0100, 0x7F80, 0xFEFF},
                                             std::vector<uint16_t>{0x0012, 0x00FF, 0x0080, 0x0001, 0x007F, 0x00FE}}) {
        std::string tail("\x40\x80", 2);  // the rows, each padded to a byte
        for (uint16_t v : map) Put16(tail, v);
        const uint32_t pixelsAt = 8 + 2 + 11 * 12 + 4;
        std::vector<TEntry> e = {{256, 4, 1, 2},        {257, 4, 1, 2},  {258, 3, 1, 1},        {259, 3, 1, 1},
                                 {262, 3, 1, 3},        {273, 4, 1, pixelsAt}, {277, 3, 1, 1}, {278, 4, 1, 2},
                                 {279, 4, 1, 2},        {284, 3, 1, 1},  {320, 3, 6, pixelsAt + 2}};
        const std::string bytes = BuildTiff(e, tail);
        const std::string path = testing::TempDir() + "/colourmap.tif";
        std::ofstream(path, std::ios::binary) << bytes;
        const TRgb ours = Decode(bytes);
        EXPECT_EQ(ours.W, 2);
        EXPECT_EQ(MaxDifference(ours, ThroughLibtiff(path)), 0) << map[0];
        std::remove(path.c_str());
    }
}

TEST(TIFFReader, LibtiffsComplaintsComeBackAsTheErrorNotOnTheTerminal) {
    auto e = GrayEntries(2, 2, kGrayPixelsAt);
    e[3].Value = 12345;  // a compression libtiff does not know
    const std::string bytes = BuildTiff(e, std::string(4, '\0'));
    testing::internal::CaptureStderr();
    std::string message;
    try {
        Decode(bytes);
    } catch (const ETIFFImage& x) {
        message = x.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(message.find("TIFF: "), std::string::npos) << message;
    EXPECT_NE(message.find("12345"), std::string::npos) << message;
}

TEST(TIFFReader, EveryTruncationFailsCleanlyAndQuietly) {
    for (const char* f : {"rgb8_lzw.tif", "rgb8_tiles.tif", "ycbcr_jpeg.tif"}) {
        const std::string whole = ReadAll(Fixture(f));
        const TRgb full = Decode(whole);
        testing::internal::CaptureStderr();
        int decoded = 0;
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(std::string(f) + " cut at " + std::to_string(n));
            // A cut that only loses optional tag values (the resolution, the
            // writer's name at the end of these files) still gives the whole
            // picture; any other cut is the reader's error.
            try {
                const TRgb part = Decode(whole.substr(0, n));
                EXPECT_EQ(MaxDifference(part, full), 0);
                ++decoded;
            } catch (const ETIFFImage&) {
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << f;
        EXPECT_LT(decoded, 100) << f;
    }
}
