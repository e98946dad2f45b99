// The Photoshop reader: files made by another program (ImageMagick, see
// tests/fixtures/psd/make-psd.sh) against the pixels they were made from,
// the collection of extended formats that finds the reader by content, and
// damaged files built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Codecs.h"
#include "ExtGraphics.h"
#include "Graphics.h"
#include "PSDImage.h"

using namespace lv;

namespace {

std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/psd/" + Name; }

std::string ReadAll(const std::string& P) {
    std::ifstream f(P, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A binary PPM (P6) or PGM (P5) as red-green-blue triples.
struct TRef {
    int W = 0, H = 0;
    std::vector<uint8_t> RGB;
};

TRef ReadNetpbm(const std::string& P) {
    std::istringstream in(ReadAll(P));
    std::string magic;
    int maxval = 0;
    TRef r;
    in >> magic >> r.W >> r.H >> maxval;
    in.get();
    const bool gray = magic == "P5";
    std::string px((std::istreambuf_iterator<char>(in)), {});
    for (size_t i = 0; i < static_cast<size_t>(r.W) * r.H; ++i) {
        for (int c = 0; c < 3; ++c)
            r.RGB.push_back(static_cast<uint8_t>(gray ? px.at(i) : px.at(i * 3 + static_cast<size_t>(c))));
    }
    return r;
}

std::vector<uint8_t> RGBOf(const TBitmap& B) {
    std::vector<uint8_t> r;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TColor c = B.GetPixel(x, y);
            r.push_back(GetRValue(c));
            r.push_back(GetGValue(c));
            r.push_back(GetBValue(c));
        }
    return r;
}

void Put16(std::string& S, int V) {
    S.push_back(static_cast<char>((V >> 8) & 0xFF));
    S.push_back(static_cast<char>(V & 0xFF));
}
void Put32(std::string& S, uint32_t V) {
    Put16(S, static_cast<int>(V >> 16));
    Put16(S, static_cast<int>(V & 0xFFFF));
}

// A Photoshop file from its parts. ROWS holds, for RLE, one packed row per
// row of every channel; for raw data, the planes one after another.
struct TPsdParts {
    std::string Signature = "8BPS";
    int Version = 1;
    int Channels = 3;
    uint32_t Width = 4, Height = 2;
    int Depth = 8;
    int Mode = 3;
    std::string ColorData;
    std::string Resources;
    std::string Layers;
    int Compression = 0;
    std::vector<std::string> Rows;  // RLE rows
    std::string Raw;                // raw planes
};

std::string Build(const TPsdParts& P) {
    std::string s = P.Signature;
    Put16(s, P.Version);
    s.append(6, '\0');
    Put16(s, P.Channels);
    Put32(s, P.Height);
    Put32(s, P.Width);
    Put16(s, P.Depth);
    Put16(s, P.Mode);
    Put32(s, static_cast<uint32_t>(P.ColorData.size()));
    s += P.ColorData;
    Put32(s, static_cast<uint32_t>(P.Resources.size()));
    s += P.Resources;
    Put32(s, static_cast<uint32_t>(P.Layers.size()));
    s += P.Layers;
    Put16(s, P.Compression);
    if (P.Compression == 1) {
        for (const auto& r : P.Rows) Put16(s, static_cast<int>(r.size()));
        for (const auto& r : P.Rows) s += r;
    } else {
        s += P.Raw;
    }
    return s;
}

// A 4 x 2 RGB picture, RLE, each row of each channel its own pattern.
TPsdParts SmallRle() {
    TPsdParts p;
    p.Compression = 1;
    p.Rows = {
        std::string("\x03\x01\x02\x03\x04", 5),  // red row 0: literal 1 2 3 4
        std::string("\xFD\x09", 2),              // red row 1: run of four 9s
        std::string("\x80\xFD\x10", 3),          // green row 0: a no-op, then a run of 16
        std::string("\x01\x20\x21\xFF\x22", 5),  // green row 1: 32 33, then a run of two 34s
        std::string("\xFD\x30", 2),              // blue row 0
        std::string("\xFD\x31", 2),              // blue row 1
    };
    return p;
}

std::unique_ptr<TBitmap> Decode(const std::string& Bytes) {
    TReadOnlyMemoryStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    TPSDGraphic g;
    g.LoadFromStream(s);
    auto b = std::make_unique<TBitmap>();
    b->Assign(&g);
    return b;
}

}  // namespace

TEST(PSDReader, FilesOfAnotherProgramMatchTheirSourcePixels) {
    struct Case {
        const char* File;
        const char* Source;
        int Bits;
    } cases[] = {
        {"rgb_raw.psd", "src_rgb.ppm", 24},   {"rgb_rle.psd", "src_rgb.ppm", 24},
        {"rgba_rle.psd", "src_rgb.ppm", 24},  {"gray_raw.psd", "src_gray.pgm", 8},
        {"gray_rle.psd", "src_gray.pgm", 8},  {"indexed_rle.psd", "src_idx.ppm", 8},
        {"runs_rle.psd", "src_runs.ppm", 24},
        // 16 bits a sample, rounded back to the 8-bit source.
        {"rgb16_raw.psd", "src_rgb.ppm", 24}, {"rgb16_rle.psd", "src_rgb.ppm", 24},
        {"gray16_rle.psd", "src_gray.pgm", 8},
        // Layers before the merged picture are skipped.
        {"layered_rle.psd", "src_rgb.ppm", 24}, {"layered16_rle.psd", "src_rgb.ppm", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPSDGraphic g;
        g.LoadFromFile(Fixture(c.File));
        const TRef ref = ReadNetpbm(Fixture(c.Source));
        ASSERT_EQ(g.Width(), ref.W);
        ASSERT_EQ(g.Height(), ref.H);
        EXPECT_EQ(g.BitsPerPixel(), c.Bits);
        EXPECT_EQ(RGBOf(g), ref.RGB);
    }
}

TEST(PSDReader, CMYKInksBecomeWhatIsLeftOfWhite) {
    // ImageMagick's inks for the source, C M Y K a pixel, 0 = no ink.
    const std::string inks = ReadAll(Fixture("src_cmyk.cmyk"));
    std::vector<uint8_t> want;
    for (size_t i = 0; i + 3 < inks.size(); i += 4) {
        const unsigned k = 255u - static_cast<uint8_t>(inks[i + 3]);
        for (int c = 0; c < 3; ++c) want.push_back(static_cast<uint8_t>(((255u - static_cast<uint8_t>(inks[i + c])) * k + 127) / 255));
    }
    ASSERT_EQ(want.size(), size_t{13 * 7 * 3});
    for (const char* f : {"cmyk8_raw.psd", "cmyk8_rle.psd", "cmyk16_rle.psd"}) {
        SCOPED_TRACE(f);
        TPSDGraphic g;
        g.LoadFromFile(Fixture(f));
        EXPECT_EQ(g.BitsPerPixel(), 24);
        const std::vector<uint8_t> got = RGBOf(g);
        ASSERT_EQ(got.size(), want.size());
        // The 16-bit file's inks round on their own before they multiply.
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, std::string(f).find("16") != std::string::npos ? 1 : 0);
    }
    // And the colours are the source's, as near as CMYK keeps them.
    TPSDGraphic g;
    g.LoadFromFile(Fixture("cmyk8_rle.psd"));
    const std::vector<uint8_t> got = RGBOf(g), src = ReadNetpbm(Fixture("src_rgb.ppm")).RGB;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], src[i], 3) << i;
}

TEST(PSDReader, SixteenBitSamplesRound) {
    // One 2 x 1 RGB picture, big-endian samples: 0x0080 rounds down to 0,
    // 0x0081 up to 1, 0xFF3F down to 254, 0xFFFF to 255.
    TPsdParts p;
    p.Width = 2;
    p.Height = 1;
    p.Depth = 16;
    p.Raw = std::string("\x00\x80\x00\x81", 4) + std::string("\xFF\x3F\xFF\xFF", 4) + std::string("\x80\x00\x7F\xFF", 4);
    EXPECT_EQ(RGBOf(*Decode(Build(p))), (std::vector<uint8_t>{0, 254, 128, 1, 255, 127}));
    // Packed: each row unpacks to twice the width in bytes.
    p.Compression = 1;
    p.Rows = {std::string("\x03\x00\x80\x00\x81", 5), std::string("\x03\xFF\x3F\xFF\xFF", 5),
              std::string("\x03\x80\x00\x7F\xFF", 5)};
    EXPECT_EQ(RGBOf(*Decode(Build(p))), (std::vector<uint8_t>{0, 254, 128, 1, 255, 127}));
    p.Rows[2] = std::string("\x01\x80\x00", 3);  // a row of one pixel's bytes
    EXPECT_THROW(Decode(Build(p)), EPSDImage);
}

TEST(PSDReader, PackedRowsOfEveryKind) {
    const auto b = Decode(Build(SmallRle()));
    ASSERT_EQ(b->Width(), 4);
    ASSERT_EQ(b->Height(), 2);
    const std::vector<uint8_t> want = {1, 0x10, 0x30, 2, 0x10, 0x30, 3, 0x10, 0x30, 4, 0x10, 0x30,
                                       9, 0x20, 0x31, 9, 0x21, 0x31, 9, 0x22, 0x31, 9, 0x22, 0x31};
    EXPECT_EQ(RGBOf(*b), want);

    // The same picture unpacked.
    TPsdParts raw;
    raw.Raw = std::string("\x01\x02\x03\x04\x09\x09\x09\x09", 8) + std::string("\x10\x10\x10\x10\x20\x21\x22\x22", 8) +
              std::string("\x30\x30\x30\x30\x31\x31\x31\x31", 8);
    EXPECT_EQ(RGBOf(*Decode(Build(raw))), want);
}

TEST(PSDReader, ExtendedCollectionFindsItByContent) {
    RegisterCodecs();
    const std::string psd = ReadAll(Fixture("rgb_rle.psd"));
    TReadOnlyMemoryStream s(psd.data(), static_cast<int64_t>(psd.size()));
    s.SetPosition(0);
    const TExtGraphicClass* c = FindExtGraphic(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassName, "TPSDGraphic");
    EXPECT_EQ(s.Position(), 0);
    std::unique_ptr<TGraphic> g = c->Create();
    g->LoadFromStream(s);
    EXPECT_EQ(g->Width(), 13);

    for (const std::string& other : {std::string("\x89PNG\r\n\x1a\n", 8), std::string("8BPS\x00\x02", 6),
                                     std::string("8BP"), std::string()}) {
        TReadOnlyMemoryStream o(other.data(), static_cast<int64_t>(other.size()));
        EXPECT_EQ(FindExtGraphic(o), nullptr);
        EXPECT_EQ(o.Position(), 0);
    }
    // Known by extension too.
    TPicture pic;
    pic.LoadFromFile(Fixture("gray_rle.psd"));
    EXPECT_EQ(pic.Width(), 13);
}

TEST(PSDReader, DamagedOrUnsupportedFilesRaiseItsError) {
    struct Case {
        const char* Name;
        TPsdParts Parts;
    };
    std::vector<Case> cases;
    auto add = [&](const char* n, auto change) {
        TPsdParts p = SmallRle();
        change(p);
        cases.push_back({n, p});
    };
    add("signature", [](TPsdParts& p) { p.Signature = "8BPX"; });
    add("large document (version 2)", [](TPsdParts& p) { p.Version = 2; });
    add("32 bits a sample", [](TPsdParts& p) { p.Depth = 32; });
    add("1 bit a sample", [](TPsdParts& p) { p.Depth = 1; });
    add("16-bit rows too short", [](TPsdParts& p) { p.Depth = 16; });
    add("CMYK with three channels", [](TPsdParts& p) { p.Mode = 4; });
    add("16-bit indexed", [](TPsdParts& p) {
        p.Mode = 2;
        p.Depth = 16;
        p.Channels = 1;
        p.ColorData = std::string(768, '\1');
    });
    add("Lab", [](TPsdParts& p) { p.Mode = 9; });
    add("bitmap mode", [](TPsdParts& p) { p.Mode = 0; });
    add("zero width", [](TPsdParts& p) { p.Width = 0; });
    add("zero height", [](TPsdParts& p) { p.Height = 0; });
    add("width past the limit", [](TPsdParts& p) { p.Width = 30001; });
    add("huge height", [](TPsdParts& p) { p.Height = 0xFFFFFFFF; });
    add("no channels", [](TPsdParts& p) { p.Channels = 0; });
    add("RGB with two channels", [](TPsdParts& p) { p.Channels = 2; });
    add("more channels than rows", [](TPsdParts& p) { p.Channels = 56; });
    add("zip compression", [](TPsdParts& p) { p.Compression = 2; });
    add("literal past the row", [](TPsdParts& p) { p.Rows[0] = std::string("\x04\x01\x02\x03\x04\x05", 6); });
    add("run past the row", [](TPsdParts& p) { p.Rows[1] = std::string("\xFC\x09", 2); });
    add("row ends early", [](TPsdParts& p) { p.Rows[4] = std::string("\xFE\x30", 2); });
    // 16000 x 16000 (within the pixel limit) from 200 KB: each packed row of
    // two bytes could give 128 bytes, not 16000. Refused before the bitmap
    // of 768 MB is made.
    add("packed rows far too short for the width", [](TPsdParts& p) {
        p.Width = p.Height = 16000;
        p.Rows.assign(3 * 16000, std::string("\x81\x00", 2));
    });
    add("literal cut short", [](TPsdParts& p) { p.Rows[5] = std::string("\x03\x31", 2); });
    add("run without its byte", [](TPsdParts& p) { p.Rows[5] = std::string("\xFD", 1); });
    add("indexed with a short colour table", [](TPsdParts& p) {
        p.Mode = 2;
        p.Channels = 1;
        p.ColorData = std::string(767, '\1');
    });
    add("raw data missing", [](TPsdParts& p) {
        p.Compression = 0;
        p.Raw = std::string(23, '\0');
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(Decode(Build(c.Parts)), EPSDImage);
    }

    // Section lengths that point past the end.
    std::string s = Build(SmallRle());
    for (size_t at : {size_t{26}, size_t{30}, size_t{34}}) {
        SCOPED_TRACE(at);
        std::string bad = s;
        bad[at] = '\x7F';
        EXPECT_THROW(Decode(bad), EPSDImage);
    }
}

TEST(PSDReader, EveryTruncationFailsCleanly) {
    for (const char* f : {"rgb_rle.psd", "indexed_rle.psd", "gray_raw.psd", "cmyk16_rle.psd", "layered_rle.psd"}) {
        const std::string whole = ReadAll(Fixture(f));
        ASSERT_NO_THROW(Decode(whole));
        // Photoshop files end with the image data: every shorter file lacks some.
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(std::string(f) + " cut at " + std::to_string(n));
            EXPECT_THROW(Decode(whole.substr(0, n)), EPSDImage);
        }
    }
}

TEST(PSDReader, SavingIsRefused) {
    TPSDGraphic g;
    g.LoadFromFile(Fixture("rgb_raw.psd"));
    TMemoryStream out;
    EXPECT_THROW(g.SaveToStream(out), EPSDImage);
}
