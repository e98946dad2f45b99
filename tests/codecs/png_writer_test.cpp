// The PNG writer: what it writes reads back the same, through our reader and
// through libpng.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "png_test_util.h"

using namespace lv;
using namespace pngtest;

namespace {

// Copies the memory stream's bytes out, from Memory() for Size() bytes.
std::vector<uint8_t> Save(TGLDPNG& p) {
    TMemoryStream s;
    p.SaveToStream(s);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Per pixel: 255 means opaque, from the mask or the transparent colour.
std::vector<uint8_t> EffectiveAlpha(const TGLDPNG& p) {
    // The alpha bitmap holds transparency, so 255 minus its value gives opacity. A palette image
    // compares each pixel's index with the low byte of TransparentColor.
    std::vector<uint8_t> r;
    const TBitmap& b = p.Bitmap();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (p.HasAlphaMask()) {
                r.push_back(static_cast<uint8_t>(255 - p.AlphaBitmap().ScanLine(y)[x]));
            } else if (p.Transparent() && IsPaletteIndex(p.TransparentColor())) {
                const uint8_t* s = b.ScanLine(y);
                const int bits = b.BitsPerPixel();
                // Packed pixels are read most significant bits first: at 1 bit, x=5 is bit 2 of
                // byte 0; at 4 bits, x=3 is the low nibble of byte 1.
                unsigned i = bits == 1 ? (s[x >> 3] >> (7 - (x & 7))) & 1
                             : bits == 4 ? ((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4))
                                         : s[x];
                r.push_back(i == static_cast<unsigned>(p.TransparentColor() & 0xFF) ? 0 : 255);
            } else {
                r.push_back(255);
            }
        }
    return r;
}

// rfind with position 0 is a prefix test, so names starting with huge_ are left out. Sorting fixes
// the order, which directory_iterator leaves unspecified.
std::vector<std::string> DecodableCorpus() {
    std::vector<std::string> r;
    for (const char* dir : {"pngsuite", "testpngs"})
        for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + dir)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".png" && name.rfind("huge_", 0) != 0 && name != "bad_iCCP.png")
                r.push_back(e.path().string());
        }
    std::sort(r.begin(), r.end());
    return r;
}

// Each corpus file is loaded, saved and reloaded. Colours and effective alpha must match, and a
// non-palette transparent colour must survive as is. Grayscale survives only for bitmaps of 8 bits
// or fewer. libpng's decode of the written file must match the first load.
TEST(PngWriter, CorpusRoundTrips) {
    for (const std::string& path : DecodableCorpus()) {
        TGLDPNG a;
        ASSERT_EQ(LoadPng(a, ReadFileBytes(path)), "") << path;
        const std::vector<uint8_t> written = Save(a);
        TGLDPNG b;
        ASSERT_EQ(LoadPng(b, written), "") << path;
        EXPECT_EQ(ExpandBGR(b.Bitmap()), ExpandBGR(a.Bitmap())) << path;
        EXPECT_EQ(EffectiveAlpha(b), EffectiveAlpha(a)) << path;
        if (!IsPaletteIndex(a.TransparentColor())) {
            EXPECT_EQ(b.TransparentColor(), a.TransparentColor()) << path;
        }
        EXPECT_EQ(b.Grayscale(), a.Grayscale() && a.Bitmap().BitsPerPixel() <= 8) << path;
        // libpng agrees, CRCs and all.
        TRefImage ref;
        ASSERT_TRUE(DecodeWithLibpng(written, ref)) << path;
        std::vector<uint8_t> theirs;
        // Keeps blue, green and red of each libpng pixel and drops its alpha.
        for (size_t i = 0; i < ref.BGRA.size(); i += 4) theirs.insert(theirs.end(), &ref.BGRA[i], &ref.BGRA[i] + 3);
        EXPECT_EQ(theirs, ExpandBGR(a.Bitmap())) << path;
    }
}

TEST(PngWriter, EveryFilterAndIDATSize) {
    // A noisy picture, so that the data fills several IDAT chunks.
    TBitmap noise;
    noise.NewImage(61, 40, pf24bit);
    // Linear congruential noise: (seed >> 16) % 64 + x wraps modulo 256, so neighbouring bytes
    // differ and compress poorly.
    uint32_t seed = 1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 61 * 3; ++x) {
            seed = seed * 1103515245 + 12345;
            noise.ScanLine(y)[x] = static_cast<uint8_t>((seed >> 16) % 64 + x);
        }
    TGLDPNG src;
    src.Assign(&noise);
    for (TGLDPNGFilter f : {TGLDPNGFilter::None, TGLDPNGFilter::Sub, TGLDPNGFilter::Up, TGLDPNGFilter::Average,
                            TGLDPNGFilter::Paeth, TGLDPNGFilter::Adaptive}) {
        src.FilterType = f;
        // 256 is the smallest IDAT size SetIDATSize accepts, which gives the most chunks.
        src.SetIDATSize(256);
        const std::vector<uint8_t> file = Save(src);
        // Every IDAT but the last holds exactly the configured size.
        std::vector<uint32_t> sizes;
        // Walks the chunks from offset 8, past the signature. Each chunk takes 12 bytes of length,
        // type and CRC plus its data.
        for (size_t p = 8; p + 12 <= file.size();) {
            uint32_t len = (uint32_t(file[p]) << 24) | (file[p + 1] << 16) | (file[p + 2] << 8) | file[p + 3];
            if (std::string(file.begin() + static_cast<long>(p + 4), file.begin() + static_cast<long>(p + 8)) == "IDAT")
                sizes.push_back(len);
            p += 12 + len;
        }
        ASSERT_GE(sizes.size(), 2u);
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 256u);
        EXPECT_LE(sizes.back(), 256u);
        TGLDPNG back;
        ASSERT_EQ(LoadPng(back, file), "");
        EXPECT_EQ(ExpandBGR(back.Bitmap()), ExpandBGR(src.Bitmap())) << int(f);
    }
}

TEST(PngWriter, PaethTiesAsLibpngReadsThem) {
    // Pixels from four levels make the Paeth predictor's ties common. What
    // the writer filters with Paeth must read back in libpng, not only in
    // our reader (which shares the predictor), for 1-byte gray and 3-byte
    // colour pixels.
    const uint8_t levels[] = {0, 5, 10, 15};
    uint32_t seed = 3;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return levels[(seed >> 16) % 4];
    };
    TBitmap gray;
    gray.NewImage(13, 7, pf8bit);
    std::vector<TRGBQuad> ramp(256);
    // All three colour bytes equal i, so each index of the 8-bit bitmap is its own gray level.
    for (int i = 0; i < 256; ++i) ramp[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    gray.SetColors(ramp);
    TBitmap colour;
    colour.NewImage(13, 7, pf24bit);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) gray.ScanLine(y)[x] = next();
        for (int x = 0; x < 13 * 3; ++x) colour.ScanLine(y)[x] = next();
    }
    for (TBitmap* b : {&gray, &colour}) {
        TGLDPNG src;
        src.Assign(b);
        src.FilterType = TGLDPNGFilter::Paeth;
        const std::vector<uint8_t> file = Save(src);
        TRefImage ref;
        ASSERT_TRUE(DecodeWithLibpng(file, ref));
        const std::vector<uint8_t> want = ExpandBGR(*b);
        // Compares only the first three bytes of each libpng pixel, since the fourth is alpha.
        for (size_t i = 0; i < want.size() / 3; ++i)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(ref.BGRA[i * 4 + c], want[i * 3 + c]) << b->BitsPerPixel() << "-bit pixel " << i;
    }
}

TEST(PngWriter, IDATSizeLimits) {
    TGLDPNG p;
    // 0, 255 and 100001 fall outside 256..100000. Each must throw and leave the default of 32768
    // in place.
    for (int bad : {0, 255, 100001}) {
        try {
            p.SetIDATSize(bad);
            ADD_FAILURE() << bad;
        } catch (const EGLDPNG& e) {
            EXPECT_EQ(e.Message(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
        }
    }
    EXPECT_EQ(p.IDATSize(), 32768);
    p.SetIDATSize(100000);
    EXPECT_EQ(p.IDATSize(), 100000);
}

TEST(PngWriter, MetadataAndScrambledRowsRoundTrip) {
    TGLDPNG src;
    ASSERT_EQ(LoadPng(src, ReadFileBytes(CorpusDir() + "pngsuite/basn2c08.png")), "");
    // The comment contains a blank line and CRLF endings, and it must come back unchanged.
    src.SetComment("one\r\n\r\ntwo\r\n");
    src.Key = "secret";
    // The row event adds the key's bytes cyclically modulo 256, and the decode event subtracts
    // them again. For a row byte 250 and key byte k, (250 + k) mod 256 - k returns 250.
    src.OnRowEncode = [](TObject*, uint8_t* row, const std::string& key, int, int n) {
        for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + key[static_cast<size_t>(i) % key.size()]);
    };
    const std::vector<uint8_t> file = Save(src);

    TGLDPNG back;
    back.Key = "secret";
    back.OnRowDecode = [](TObject*, uint8_t* row, const std::string& key, int, int n) {
        for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] - key[static_cast<size_t>(i) % key.size()]);
    };
    ASSERT_EQ(LoadPng(back, file), "");
    EXPECT_EQ(ExpandBGR(back.Bitmap()), ExpandBGR(src.Bitmap()));
    EXPECT_EQ(back.Comment(), "one\r\n\r\ntwo\r\n");
    EXPECT_EQ(back.ModificationTime(), src.ModificationTime());
    EXPECT_NEAR(back.Gamma(), src.Gamma(), 1e-5);

    TGLDPNG noKey;  // without the event the rows stay scrambled
    ASSERT_EQ(LoadPng(noKey, file), "");
    EXPECT_NE(ExpandBGR(noKey.Bitmap()), ExpandBGR(src.Bitmap()));
}

}  // namespace

// Each case fills the unused low bits of every row's last byte, then checks that the bitmap keeps
// them zero and that a save and reload gives the same bytes.
TEST(PngWriter, PaddingBitsOfPackedRowsAreNoPixels) {
    // Rows whose width does not fill their last byte, with the file's
    // padding bits set: the bitmap holds zeros after the last pixel, so the
    // picture written back reads the same byte for byte (a 2-bit row is
    // widened to 4 bits, where such bits would become a pixel).
    struct Case {
        uint8_t depth, colorType;
        uint32_t width;
    } cases[] = {{2, 0, 17}, {2, 0, 5}, {1, 0, 9}, {4, 0, 3}, {2, 3, 7}, {1, 3, 1}, {4, 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << " type " << int(c.colorType) << " width " << c.width);
        // Example: width 17 at depth 2 is 34 bits, so rowBytes is 5, and 34 % 8 = 2 leaves 0xFF >>
        // 2 = 0x3F as padding. A row that fills its last byte shifts by 8 and sets nothing.
        const size_t rowBytes = (c.width * c.depth + 7) / 8;
        std::vector<uint8_t> raw;
        for (int y = 0; y < 3; ++y) {
            raw.push_back(0);  // no filter
            for (size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(0xA5 ^ (y * 37) ^ (i * 11)));
            raw.back() |= 0xFF >> ((c.width * c.depth) % 8 ? (c.width * c.depth) % 8 : 8);  // padding set
        }
        TPngBuilder b;
        b.IHDR(c.width, 3, c.depth, c.colorType);
        if (c.colorType == 3) {
            std::vector<uint8_t> plte;
            // Gives a palette of 2^depth entries, 3 bytes each, one for every index the depth can
            // hold.
            for (int i = 0; i < (1 << c.depth); ++i) plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i), 7});
            b.Chunk("PLTE", plte);
        }
        b.IDAT(raw).IEND();
        TGLDPNG a;
        ASSERT_EQ(LoadPng(a, b.Bytes), "");
        const TBitmap& bmp = a.Bitmap();
        // Uses the bitmap's own bits per pixel, which may be wider than the file depth. used is
        // the bit count of one row's pixels; every bit after it, up to RowBytes, must be zero.
        const int bits = bmp.BitsPerPixel(), used = static_cast<int>(c.width) * bits;
        for (int y = 0; y < bmp.Height(); ++y) {
            const uint8_t* row = bmp.ScanLine(y);
            if (used % 8) {
                EXPECT_EQ(row[used / 8] & (0xFF >> (used % 8)), 0) << "row " << y;
            }
            for (int i = (used + 7) / 8; i < bmp.RowBytes(); ++i) EXPECT_EQ(row[i], 0) << "row " << y;
        }
        TGLDPNG back;
        // The rewritten file must give the same row length and byte-identical scan lines, padding
        // included.
        ASSERT_EQ(LoadPng(back, Save(a)), "");
        ASSERT_EQ(back.Bitmap().RowBytes(), bmp.RowBytes());
        for (int y = 0; y < bmp.Height(); ++y)
            EXPECT_EQ(std::memcmp(back.Bitmap().ScanLine(y), bmp.ScanLine(y), static_cast<size_t>(bmp.RowBytes())), 0);
        EXPECT_EQ(ExpandBGR(back.Bitmap()), ExpandBGR(bmp));
    }
}
