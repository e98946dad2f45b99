// Today's formats (WebP, HEIC, AVIF, JPEG XL) against the formats' own
// reference decoders: tests/fixtures/modern holds small files made by their
// encoders and what dwebp, heif-convert, avifdec and djxl made of them (see
// the README there). Lossless files must give the same pixels, lossy ones
// the same within rounding; alpha is composed over white.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "GLDPNG.h"
#include "ModernImage.h"

using namespace lv;

namespace {

std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/modern/" + Name; }

std::vector<uint8_t> ReadAll(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A reference PNG as blue-green-red rows, alpha composed over white.
TBitmap& ReferenceOverWhite(const std::string& Path, TBitmap& Out) {
    TGLDPNG png;
    png.LoadFromFile(Path);
    Out.Assign(&png.Bitmap());
    Out.SetPixelFormat(pf24bit);
    if (png.HasAlphaMask()) {
        for (int y = 0; y < Out.Height(); ++y) {
            uint8_t* p = Out.ScanLine(y);
            const uint8_t* m = png.AlphaBitmap().ScanLine(y);
            for (int x = 0; x < Out.Width(); ++x) {
                const unsigned a = 255u - m[x];
                for (int c = 0; c < 3; ++c) p[x * 3 + c] = static_cast<uint8_t>((p[x * 3 + c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
    }
    return Out;
}

int MaxDifference(const TBitmap& A, const TBitmap& B) {
    int worst = 0;
    for (int y = 0; y < A.Height(); ++y) {
        const uint8_t* a = A.ScanLine(y);
        const uint8_t* b = B.ScanLine(y);
        for (int i = 0; i < A.Width() * 3; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

std::unique_ptr<TModernImage> ClassFor(const std::string& Name) {
    const std::string ext = Name.substr(Name.rfind('.') + 1);
    if (ext == "webp") return std::make_unique<TWebPImage>();
    if (ext == "heic") return std::make_unique<THeifImage>();
    if (ext == "avif") return std::make_unique<TAvifImage>();
    return std::make_unique<TJxlImage>();
}

}  // namespace

TEST(ModernFormats, DecodeLikeTheirReferenceTools) {
    struct Case {
        const char* File;
        int Tolerance;  // 0 for lossless files
    } cases[] = {
        {"lossless.webp", 0},       {"lossy.webp", 0},         {"alpha-lossless.webp", 1}, {"alpha-lossy.webp", 1},
        {"lossy.heic", 0},          {"lossless.avif", 0},      {"rot90.avif", 0},          {"alpha-lossless.avif", 1},
        {"lossless.jxl", 0},        {"lossy.jxl", 2},          {"alpha-lossless.jxl", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        auto img = ClassFor(c.File);
        img->LoadFromFile(Fixture(c.File));
        TBitmap want;
        ReferenceOverWhite(Fixture(std::string(c.File) + ".ref.png"), want);
        const TBitmap& got = img->Bitmap();
        ASSERT_EQ(got.PixelFormat(), pf24bit);
        ASSERT_EQ(got.Width(), want.Width());
        ASSERT_EQ(got.Height(), want.Height());
        EXPECT_LE(MaxDifference(got, want), c.Tolerance);
    }
}

TEST(ModernFormats, LossyAvifStaysNearTheSource) {
    // avifdec converts colours its own way; the source picture is the fair
    // reference for a lossy file.
    TAvifImage img;
    img.LoadFromFile(Fixture("lossy.avif"));
    TBitmap src;
    ReferenceOverWhite(Fixture("photo.png"), src);
    TBitmap tool;
    ReferenceOverWhite(Fixture("lossy.avif.ref.png"), tool);
    EXPECT_LE(MaxDifference(img.Bitmap(), tool), 4);
    EXPECT_LE(MaxDifference(img.Bitmap(), src), 60);
}

TEST(ModernFormats, AnimatedWebPShowsItsFirstFrameAtItsPlaceOnTheCanvas) {
    // A 40 x 30 canvas; frame 1 is a red 12 x 10 block at (9, 7), frame 2
    // covers the canvas in blue. The canvas starts transparent: white here.
    TWebPImage img;
    img.LoadFromFile(Fixture("anim.webp"));
    const TBitmap& b = img.Bitmap();
    ASSERT_EQ(b.Width(), 40);
    ASSERT_EQ(b.Height(), 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool red = x >= 9 && x < 21 && y >= 7 && y < 17;
            ASSERT_EQ(b.GetPixel(x, y), red ? RGB(0xE0, 0x20, 0x20) : clWhite) << x << "," << y;
        }
}

TEST(ModernFormats, BrokenFilesRaiseTheirOwnErrors) {
    struct Case {
        const char* File;
        const char* Prefix;
    } cases[] = {{"lossy.webp", "WebP: "}, {"lossy.heic", "HEIF: "}, {"lossless.avif", "AVIF: "}, {"lossy.jxl", "JPEG XL: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::vector<uint8_t> whole = ReadAll(Fixture(c.File));
        const std::vector<uint8_t> garbage(200, 0x5A);
        for (size_t cut : {size_t(0), size_t(12), whole.size() / 3, whole.size() - 20}) {
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
            for (const auto* bytes : {&part, &garbage}) {
                auto img = ClassFor(c.File);
                TReadOnlyMemoryStream s(bytes->data(), static_cast<int64_t>(bytes->size()));
                try {
                    img->LoadFromStream(s);
                    // A cut may still hold a whole picture (trailing metadata
                    // lost); then it must be a picture of the file's size.
                    EXPECT_EQ(img->Width(), 64) << "cut at " << cut;
                } catch (const EInvalidGraphic& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(c.Prefix, 0), 0u) << e.what();
                    EXPECT_TRUE(img->Empty());
                }
            }
        }
    }
}

TEST(ModernFormats, PictureLargerThanTheBitmapLimitIsRefusedFirst) {
    const TPixelLimitScope limit(40 * 30 - 1);  // one pixel short of the smallest fixture
    for (const char* f : {"lossless.webp", "anim.webp", "lossy.heic", "lossless.avif", "lossless.jxl"}) {
        auto img = ClassFor(f);
        EXPECT_THROW(img->LoadFromFile(Fixture(f)), EOutOfResources) << f;
    }
}

TEST(ModernFormats, RegisteredUnderTheirExtensions) {
    RegisterCodecs();
    struct Case {
        const char* Ext;
        const char* Class;
    } cases[] = {{".webp", "TWebPImage"}, {".HEIC", "THeifImage"}, {".heif", "THeifImage"},
                 {".avif", "TAvifImage"}, {".jxl", "TJxlImage"}};
    for (const Case& c : cases) {
        const TFileFormat* f = TPicture::FindFileFormat(c.Ext);
        ASSERT_NE(f, nullptr) << c.Ext;
        EXPECT_EQ(f->ClassName, c.Class);
    }
    TPicture pic;
    pic.LoadFromFile(Fixture("lossless.jxl"));
    EXPECT_EQ(pic.Width(), 64);
    EXPECT_NE(dynamic_cast<TJxlImage*>(pic.Graphic()), nullptr);
}

TEST(ModernFormats, AnOverlayIsRefusedBeforeTheLibraryAllocatesItsCanvas) {
    // A broken AVIF whose primary item is an overlay: the library would
    // allocate the overlay's canvas, gigabytes here, without a check.
    TAvifImage img;
    try {
        img.LoadFromFile(std::string(LUMVISTA_FIXTURE_DIR) + "/../../fuzz/seeds/avif/overlay-canvas.avif");
        FAIL() << "loaded";
    } catch (const EAvifImage& e) {
        EXPECT_NE(std::string(e.what()).find("overlay"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(img.Empty());
}

// A grid's canvas is declared in the grid's own data, not in its 'ispe': a
// 1.5 KB file declared 51,904 x 65,535 and the library allocated all of it.
// The canvas is checked by area against the bitmap limit before the library
// sees the file, for HEIF and AVIF alike; a grid of a sane size passes.
TEST(ModernFormats, AGridCanvasBeyondTheLimitIsRefusedBeforeDecoding) {
    const std::string path = std::string(LUMVISTA_FIXTURE_DIR) + "/../../fuzz/seeds/heif/hostile-grid.heic";
    const std::vector<uint8_t> hostile = ReadAll(path);
    ASSERT_EQ(hostile.size(), 1527u);
    // The grid header of the primary item: 'idat' data bytes 4..7.
    const uint8_t grid[] = {0xCA, 0xC0, 0xFF, 0xFF};
    const auto at = std::search(hostile.begin(), hostile.end(), std::begin(grid), std::end(grid));
    ASSERT_NE(at, hostile.end());
    const auto start = std::chrono::steady_clock::now();
    for (bool avif : {false, true}) {
        SCOPED_TRACE(avif ? "AVIF" : "HEIF");
        std::unique_ptr<TModernImage> img;
        if (avif)
            img = std::make_unique<TAvifImage>();
        else
            img = std::make_unique<THeifImage>();
        TReadOnlyMemoryStream s(hostile.data(), static_cast<int64_t>(hostile.size()));
        EXPECT_THROW(img->LoadFromStream(s), EOutOfResources);
        EXPECT_TRUE(img->Empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    std::vector<uint8_t> sane = hostile;
    const size_t off = static_cast<size_t>(at - hostile.begin());
    sane[off] = 0;  // 64 x 48
    sane[off + 1] = 64;
    sane[off + 2] = 0;
    sane[off + 3] = 48;
    THeifImage heif;
    EXPECT_NO_THROW(heif.CheckDerivedCanvases(sane.data(), sane.size()));
    {
        // A limit below the canvas refuses even that.
        const TPixelLimitScope limit(64 * 48 - 1);
        EXPECT_THROW(heif.CheckDerivedCanvases(sane.data(), sane.size()), EOutOfResources);
    }
}

// A 'meta' box may list any number of items, each a few bytes: more than a
// picture has are refused before anything is looked up item by item, so no
// item escapes the canvas check and no list grows without bound.
TEST(ModernFormats, AFileOfCountlessItemsIsRefused) {
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    };
    auto box = [&](const char* type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b;
        be32(b, static_cast<uint32_t>(body.size() + 8));
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    for (uint32_t count : {100u, 50000u}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> iloc = {2, 0, 0, 0, 0x44, 0x00};  // version 2; offsets and lengths of 4 bytes
        be32(iloc, count);
        for (uint32_t id = 1; id <= count; ++id) {
            be32(iloc, id);
            iloc.insert(iloc.end(), {0, 0, 0, 0, 0, 0});  // method 0, data reference 0, no extents
        }
        std::vector<uint8_t> meta = {0, 0, 0, 0};
        const std::vector<uint8_t> ilocBox = box("iloc", iloc);
        meta.insert(meta.end(), ilocBox.begin(), ilocBox.end());
        std::vector<uint8_t> file = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
        const std::vector<uint8_t> metaBox = box("meta", meta);
        file.insert(file.end(), metaBox.begin(), metaBox.end());
        THeifImage heif;
        if (count < 4096) {
            EXPECT_NO_THROW(heif.CheckDerivedCanvases(file.data(), file.size()));
        } else {
            try {
                heif.CheckDerivedCanvases(file.data(), file.size());
                ADD_FAILURE() << "not refused";
            } catch (const EHeifImage& e) {
                EXPECT_NE(std::string(e.what()).find("too many items"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(HeifThumbnail, ASmallTargetTakesTheThumbnailThatCoversIt) {
    // thumb.heic: a 256 x 192 picture with a 64 x 48 thumbnail.
    struct {
        int TargetW, TargetH, WantW, WantH;
    } cases[] = {
        {0, 0, 256, 192},    // no target: the picture
        {32, 24, 64, 48},    // covered by the thumbnail
        {64, 48, 64, 48},    // exactly
        {65, 40, 256, 192},  // wider than the thumbnail
        {40, 49, 256, 192},  // taller
    };
    for (const auto& c : cases) {
        THeifImage pic;
        pic.SetTarget(c.TargetW, c.TargetH);
        pic.LoadFromFile(Fixture("thumb.heic"));
        EXPECT_EQ(pic.Width(), c.WantW) << c.TargetW << "x" << c.TargetH;
        EXPECT_EQ(pic.Height(), c.WantH) << c.TargetW << "x" << c.TargetH;
    }
    // The thumbnail shows the picture: its middle matches the picture's.
    THeifImage whole, thumb;
    whole.LoadFromFile(Fixture("thumb.heic"));
    thumb.SetTarget(32, 24);
    thumb.LoadFromFile(Fixture("thumb.heic"));
    const TColor a = whole.Bitmap().GetPixel(128, 96), b = thumb.Bitmap().GetPixel(32, 24);
    EXPECT_NEAR(GetRValue(a), GetRValue(b), 24);
    EXPECT_NEAR(GetGValue(a), GetGValue(b), 24);
    EXPECT_NEAR(GetBValue(a), GetBValue(b), 24);
}
