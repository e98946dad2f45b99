// The camera raw reader: small DNG files written from the DNG tag table
// (tests/fixtures/raw/make-dng.py) against what LibRaw's own dcraw_emu made
// of them, the choice between the camera's preview and the sensor data, the
// orientation on both roads, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "rgb_test_util.h"
#include "Codecs.h"
#include "Graphics.h"
#include "RawImage.h"

using namespace lv;
using namespace lvtest;

namespace {

std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/raw/" + Name; }

struct TDecoded {
    TRgb Picture;
    TRawImage::TSource Source;
};

TDecoded Decode(const std::string& Bytes, int TW = 0, int TH = 0) {
    TReadOnlyMemoryStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    TRawImage img;
    img.SetTarget(TW, TH);
    img.LoadFromStream(s);
    return {RgbOf(img.Bitmap()), img.LastSource()};
}

TDecoded DecodeFile(const std::string& Name, int TW = 0, int TH = 0) { return Decode(ReadAll(Fixture(Name)), TW, TH); }

// The scene: red top left, green top right, blue bottom left, gray bottom
// right. Which of the four colours dominates at (X, Y)?
std::string Dominant(const TRgb& P, int X, int Y) {
    const std::vector<int> c = P.At(X, Y);
    if (c[0] > 180 && c[1] < 60 && c[2] < 60) return "red";
    if (c[1] > 180 && c[0] < 60 && c[2] < 60) return "green";
    if (c[2] > 180 && c[0] < 60 && c[1] < 60) return "blue";
    if (std::abs(c[0] - c[1]) < 12 && std::abs(c[1] - c[2]) < 12 && c[0] > 60 && c[0] < 200) return "gray";
    return "other";
}

// The four quadrants' colours, each read a quarter of the way in.
std::vector<std::string> Quadrants(const TRgb& P) {
    const int x0 = P.W / 4, x1 = P.W * 3 / 4, y0 = P.H / 4, y1 = P.H * 3 / 4;
    return {Dominant(P, x0, y0), Dominant(P, x1, y0), Dominant(P, x0, y1), Dominant(P, x1, y1)};
}

const std::vector<std::string> kUpright = {"red", "green", "blue", "gray"};
// A quarter turn clockwise: the left column (red over blue) becomes the top
// row, blue on the left.
const std::vector<std::string> kTurned = {"blue", "red", "gray", "green"};

}  // namespace

TEST(RawReader, SensorDataAsLibRawsOwnToolMakesIt) {
    // Full size and half size: the same pixels as dcraw_emu -w and -w -h.
    const TDecoded full = DecodeFile("plain.dng");
    EXPECT_EQ(full.Source, TRawImage::TSource::FullSize);
    const TRgb fullRef = ReadNetpbm(Fixture("plain.full.ppm"));
    EXPECT_EQ(full.Picture.W, 96);
    EXPECT_EQ(full.Picture.H, 64);
    EXPECT_EQ(full.Picture.Px, fullRef.Px);
    EXPECT_EQ(Quadrants(full.Picture), kUpright);

    // A 40 x 30 box is covered by half size.
    const TDecoded half = DecodeFile("plain.dng", 40, 30);
    EXPECT_EQ(half.Source, TRawImage::TSource::HalfSize);
    EXPECT_EQ(half.Picture.W, 48);
    EXPECT_EQ(half.Picture.Px, ReadNetpbm(Fixture("plain.half.ppm")).Px);
    EXPECT_EQ(Quadrants(half.Picture), kUpright);
    // A box half size would not fill: the full decode.
    EXPECT_EQ(DecodeFile("plain.dng", 60, 40).Source, TRawImage::TSource::FullSize);
    EXPECT_EQ(DecodeFile("plain.dng", 60, 32).Source, TRawImage::TSource::HalfSize);  // fitted: 48 x 32
}

TEST(RawReader, ThePreviewIsUsedWhenItCoversTheBox) {
    struct Case {
        const char* File;
        int TW, TH;
        TRawImage::TSource Source;
        int W, H;
    } cases[] = {
        // A full-size preview covers the full picture and any box.
        {"preview.dng", 0, 0, TRawImage::TSource::Preview, 96, 64},
        // Decoded at the smallest JPEG scale that still covers the box.
        {"preview.dng", 40, 30, TRawImage::TSource::Preview, 48, 32},
        {"preview.dng", 12, 8, TRawImage::TSource::Preview, 12, 8},
        // A 24 x 16 thumbnail covers only boxes that small.
        {"thumb.dng", 20, 10, TRawImage::TSource::Preview, 24, 16},
        {"thumb.dng", 40, 30, TRawImage::TSource::HalfSize, 48, 32},
        {"thumb.dng", 0, 0, TRawImage::TSource::FullSize, 96, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " in " + std::to_string(c.TW) + "x" + std::to_string(c.TH));
        const TDecoded d = DecodeFile(c.File, c.TW, c.TH);
        EXPECT_EQ(d.Source, c.Source);
        EXPECT_EQ(d.Picture.W, c.W);
        EXPECT_EQ(d.Picture.H, c.H);
        EXPECT_EQ(Quadrants(d.Picture), kUpright);
    }
}

TEST(RawReader, TheRecordedOrientationIsAppliedOnceOnEitherRoad) {
    EXPECT_EQ(OrientationOfRawFlip(0), 1);
    EXPECT_EQ(OrientationOfRawFlip(3), 3);
    EXPECT_EQ(OrientationOfRawFlip(5), 8);
    EXPECT_EQ(OrientationOfRawFlip(6), 6);
    // rot90.dng records a quarter turn clockwise (orientation 6).
    const TDecoded preview = DecodeFile("rot90.dng");
    EXPECT_EQ(preview.Source, TRawImage::TSource::Preview);
    EXPECT_EQ(preview.Picture.W, 64);
    EXPECT_EQ(preview.Picture.H, 96);
    EXPECT_EQ(Quadrants(preview.Picture), kTurned);
    // A box the preview cannot fill: the sensor data, turned by LibRaw as
    // dcraw_emu turns it.
    const TDecoded sensor = DecodeFile("rot90.dng", 200, 300);
    EXPECT_EQ(sensor.Source, TRawImage::TSource::FullSize);
    EXPECT_EQ(sensor.Picture.Px, ReadNetpbm(Fixture("rot90.full.ppm")).Px);
    EXPECT_EQ(Quadrants(sensor.Picture), kTurned);
}

TEST(RawReader, DamagedFiles) {
    // A preview said to be longer than the whole file: the sensor data.
    const TDecoded over = DecodeFile("oversized.dng");
    EXPECT_EQ(over.Source, TRawImage::TSource::FullSize);
    EXPECT_EQ(over.Picture.Px, ReadNetpbm(Fixture("plain.full.ppm")).Px);

    // 100,000 x 100,000 in the header, sizes patched in the directory of a
    // real file: refused before the sensor data is read.
    std::string huge = ReadAll(Fixture("plain.dng"));
    for (size_t i = 8; i + 12 <= huge.size(); ++i) {
        const uint16_t tag = static_cast<uint8_t>(huge[i]) | (static_cast<uint8_t>(huge[i + 1]) << 8);
        const uint16_t type = static_cast<uint8_t>(huge[i + 2]) | (static_cast<uint8_t>(huge[i + 3]) << 8);
        if ((tag == 256 || tag == 257) && type == 4 && huge[i + 4] == 1 && huge[i + 5] == 0) {
            const uint32_t v = 100000;
            for (int b = 0; b < 4; ++b) huge[i + 8 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
        }
    }
    ASSERT_NE(huge, ReadAll(Fixture("plain.dng")));
    try {
        Decode(huge);
        ADD_FAILURE() << "a 100,000 x 100,000 raw file decoded";
    } catch (const ERawImage&) {
    } catch (const EOutOfResources&) {
    }

    for (const std::string& junk : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), std::string(4096, '\0'),
                                    std::string("II*\0\x08\0\0\0", 8)}) {
        EXPECT_THROW(Decode(junk), ERawImage);
    }
}

TEST(RawReader, EveryTruncationFailsCleanlyAndQuietly) {
    const std::string whole = ReadAll(Fixture("small.dng"));
    ASSERT_EQ(Decode(whole).Picture.W, 32);
    testing::internal::CaptureStderr();
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        // LibRaw reads what is there: a cut in the sensor data may still give
        // a picture (of the right size), anything else is the reader's error.
        try {
            const TDecoded d = Decode(whole.substr(0, n));
            EXPECT_EQ(d.Picture.W, 32);
            EXPECT_EQ(d.Picture.H, 24);
        } catch (const ERawImage&) {
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RawReader, KnownByItsExtensions) {
    RegisterCodecs();
    const std::string dng = ReadAll(Fixture("plain.dng"));
    for (const char* ext : kRawExtensions) {
        // Every raw extension reaches this class; the content decides the rest.
        const std::string copy = testing::TempDir() + "/picture." + ext;
        std::ofstream(copy, std::ios::binary) << dng;
        TPicture pic;
        pic.LoadFromFile(copy);
        EXPECT_EQ(pic.Width(), 96) << ext;
        std::remove(copy.c_str());
    }
}
