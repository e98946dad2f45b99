// Every picture with alpha reaches the box composed over white, whatever its
// format: the colour an encoder left under a clear pixel (black here, or red
// where it shows) must never be what the box shows. Each row is one file
// read through the loader with the slideshow's hook.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GLDPNG.h"
#include "ImgUtils.h"
#include "fixtures.h"
#include "myImgCustom.h"

using namespace lv;
using namespace lvtest;

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& v, uint32_t x) { v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)}); }

void Chunk(Bytes& png, const char* Type, const Bytes& Data) {
    Put32(png, static_cast<uint32_t>(Data.size()));
    const size_t start = png.size();
    png.insert(png.end(), Type, Type + 4);
    png.insert(png.end(), Data.begin(), Data.end());
    Put32(png, static_cast<uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

// A one-row PNG of the given type whose row (filter byte 0 added) is ROW,
// with the extra chunks (PLTE, tRNS) before its data.
std::string OneRowPng(uint32_t Width, uint8_t Depth, uint8_t ColorType, const Bytes& Row,
                      const std::vector<std::pair<const char*, Bytes>>& Extra) {
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    Put32(ihdr, Width);
    Put32(ihdr, 1);
    ihdr.insert(ihdr.end(), {Depth, ColorType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : Extra) Chunk(png, type, data);
    Bytes raw = {0};
    raw.insert(raw.end(), Row.begin(), Row.end());
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(n);
    compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(n);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return std::string(png.begin(), png.end());
}

// A 3 x 1 GIF: red, then index 1 (black in the table) marked transparent,
// then green.
std::string TransparentGif() {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0x81, 0, 0,
                       // table: red, black, green, blue
                       255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255,
                       // graphic control: transparent index 1
                       0x21, 0xF9, 4, 1, 0, 0, 1, 0,
                       // image descriptor, then codes 4 (clear), 0, 1, 2, 5 (end) of 3 bits
                       0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0, 2, 2, 0x44, 0x54, 0, 0x3B};
    return std::string(gif.begin(), gif.end());
}

// RGB of a loaded 24-bit row, pixel by pixel.
std::vector<uint8_t> RgbRow(const TBitmap& B, int Y) {
    std::vector<uint8_t> r;
    const uint8_t* p = B.ScanLine(Y);
    for (int x = 0; x < B.Width(); ++x) r.insert(r.end(), {p[x * 3 + 2], p[x * 3 + 1], p[x * 3]});
    return r;
}

// A reference decode (PNG with alpha) composed over white by hand, as RGB.
std::vector<uint8_t> ReferenceRgb(const std::string& RefPng, int& W, int& H) {
    TGLDPNG png;
    png.LoadFromFile(RefPng);
    TBitmap b;
    b.Assign(&png.Bitmap());
    b.SetPixelFormat(pf24bit);
    W = b.Width();
    H = b.Height();
    std::vector<uint8_t> r;
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = b.ScanLine(y);
        const uint8_t* m = png.HasAlphaMask() ? png.AlphaBitmap().ScanLine(y) : nullptr;
        for (int x = 0; x < W; ++x) {
            const unsigned a = m ? 255u - m[x] : 255u;
            for (int c = 2; c >= 0; --c) r.push_back(static_cast<uint8_t>((p[x * 3 + c] * a + 255 * (255 - a) + 127) / 255));
        }
    }
    return r;
}

}  // namespace

TEST(Transparency, EveryFormatWithAlphaComesOverWhite) {
    EnsureApp();
    TempDir dir;
    // Half alpha over white: 0 * 128 / 255 + 127 = 127.
    const struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<uint8_t> Rgb;  // the row the box gets
    } cases[] = {
        {"rgba8.png", OneRowPng(3, 8, 6, {10, 20, 30, 255, 200, 0, 0, 0, 0, 0, 0, 128}, {}),
         {10, 20, 30, 255, 255, 255, 127, 127, 127}},
        {"rgba16.png",
         OneRowPng(2, 16, 6, {10, 1, 20, 1, 30, 1, 255, 255, 200, 0, 0, 0, 0, 0, 0, 0}, {}),
         {10, 20, 30, 255, 255, 255}},
        {"gray-alpha8.png", OneRowPng(3, 8, 4, {50, 255, 0, 0, 0, 128}, {}), {50, 50, 50, 255, 255, 255, 127, 127, 127}},
        {"gray-alpha16.png", OneRowPng(2, 16, 4, {50, 0, 255, 255, 0, 0, 0, 0}, {}), {50, 50, 50, 255, 255, 255}},
        // One clear palette entry: a transparent colour, not a mask.
        {"palette-one-clear.png",
         OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", {200, 0, 0, 0, 0, 0}}, {"tRNS", {255, 0}}}), {200, 0, 0, 255, 255, 255}},
        // A half-clear entry: a mask.
        {"palette-half.png",
         OneRowPng(3, 8, 3, {0, 1, 2}, {{"PLTE", {200, 0, 0, 0, 0, 0, 0, 0, 0}}, {"tRNS", {255, 0, 128}}}),
         {200, 0, 0, 255, 255, 255, 127, 127, 127}},
        {"palette4-one-clear.png",
         OneRowPng(2, 4, 3, {0x01}, {{"PLTE", {200, 0, 0, 0, 0, 0}}, {"tRNS", {255, 0}}}), {200, 0, 0, 255, 255, 255}},
        // tRNS on RGB names black; the other black-ish pixel is not it.
        {"rgb-trns.png", OneRowPng(3, 8, 2, {10, 20, 30, 0, 0, 0, 0, 0, 1}, {{"tRNS", {0, 0, 0, 0, 0, 0}}}),
         {10, 20, 30, 255, 255, 255, 0, 0, 1}},
        {"rgb16-trns.png", OneRowPng(2, 16, 2, {10, 0, 20, 0, 30, 0, 0, 0, 0, 0, 0, 0}, {{"tRNS", {0, 0, 0, 0, 0, 0}}}),
         {10, 20, 30, 255, 255, 255}},
        {"gray-trns.png", OneRowPng(2, 8, 0, {60, 0}, {{"tRNS", {0, 0}}}), {60, 60, 60, 255, 255, 255}},
        // At 2 bits the tRNS value is the stored sample (1, which shows as 85).
        {"gray2-trns.png", OneRowPng(3, 2, 0, {0b10'01'00'00}, {{"tRNS", {0, 1}}}), {170, 170, 170, 255, 255, 255, 0, 0, 0}},
        {"transparent.gif", TransparentGif(), {255, 0, 0, 255, 255, 255, 0, 255, 0}},
    };
    TImgCustomTest hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / c.Name;
        WriteFile(path, c.Bytes);
        TImgUtil util;
        util.ImgCustom = &hook;
        util.SetGetType(igtNormal);
        ASSERT_EQ(util.LoadFile(path, 120, 80), lrLoaded);
        ASSERT_EQ(util.Bitmap->Height(), 1);
        ASSERT_EQ(util.Bitmap->PixelFormat(), pf24bit);
        EXPECT_EQ(RgbRow(*util.Bitmap, 0), c.Rgb);
    }
}

// Today's formats compose while they decode: the same rule, checked against
// their own decoders' output composed by hand.
TEST(Transparency, TodaysFormatsFollowTheSameRule) {
    EnsureApp();
    TImgCustomTest hook;
    for (const char* name : {"alpha-lossless.webp", "alpha-lossless.heic", "alpha-lossless.avif", "alpha-lossless.jxl"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(LUMVISTA_FIXTURE_DIR) + "/modern/" + name;
        int w = 0, h = 0;
        const std::vector<uint8_t> want = ReferenceRgb(path + ".ref.png", w, h);
        TImgUtil util;
        util.ImgCustom = &hook;
        util.SetGetType(igtNormal);
        ASSERT_EQ(util.LoadFile(path, 120, 80), lrLoaded);
        ASSERT_EQ(util.Bitmap->Width(), w);
        ASSERT_EQ(util.Bitmap->Height(), h);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            const std::vector<uint8_t> got = RgbRow(*util.Bitmap, y);
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(got[i] - want[size_t(y) * size_t(w) * 3 + i]));
        }
        EXPECT_LE(worst, 2);
    }
}
