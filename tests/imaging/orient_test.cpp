// The recorded orientation: reading the tag from JPEG and PNG files, and
// turning pictures of every pixel format the right way up.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GLDPNG.h"
#include "ImgOrient.h"
#include "OrientFixtures.h"
#include "jpeg.h"

using namespace lv;
using namespace lvtest;

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()); }

std::vector<uint8_t> JpegOf(TBitmap& B, int Quality = 100) {
    TJPEGImage j;
    j.SetEncodeQuality(Quality);
    j.Assign(&B);
    j.Compress();
    TMemoryStream s;
    j.SaveToStream(s);
    return Bytes(s);
}

std::vector<uint8_t> PngOf(TBitmap& B) {
    TGLDPNG p;
    p.Assign(&B);
    TMemoryStream s;
    p.SaveToStream(s);
    return Bytes(s);
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
}

// PNG with a chunk of TYPE holding DATA inserted right after IHDR (or, with
// AfterData, right before IEND).
std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& Png, const char* Type, const std::vector<uint8_t>& Data,
                               bool AfterData = false) {
    std::vector<uint8_t> chunk;
    Put32(chunk, static_cast<uint32_t>(Data.size()));
    chunk.insert(chunk.end(), Type, Type + 4);
    chunk.insert(chunk.end(), Data.begin(), Data.end());
    Put32(chunk, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    const size_t at = AfterData ? Png.size() - 12 : 8 + 25;
    std::vector<uint8_t> r(Png.begin(), Png.begin() + static_cast<ptrdiff_t>(at));
    r.insert(r.end(), chunk.begin(), chunk.end());
    r.insert(r.end(), Png.begin() + static_cast<ptrdiff_t>(at), Png.end());
    return r;
}

std::vector<uint8_t> Tiff(const std::vector<uint8_t>& ExifBlock) {
    return std::vector<uint8_t>(ExifBlock.begin() + 6, ExifBlock.end());
}

// A WebP-shaped file: RIFF, a VP8L chunk of junk (5 bytes, or DATABYTES),
// then an EXIF chunk holding BLOCK (its stated size inflated by EXTRA).
std::vector<uint8_t> WebPWithExif(const std::vector<uint8_t>& Block, uint32_t Extra = 0, uint32_t DataBytes = 5) {
    auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    };
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    le32(body, DataBytes);
    body.push_back(0x2F);
    body.resize(body.size() + DataBytes - 1 + (DataBytes & 1), 7);  // the data and its pad
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    le32(body, static_cast<uint32_t>(Block.size()) + Extra);
    body.insert(body.end(), Block.begin(), Block.end());
    std::vector<uint8_t> r = {'R', 'I', 'F', 'F'};
    le32(r, static_cast<uint32_t>(body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// A JPEG with COUNT full-size APP2 segments (a large colour profile) right
// after its start marker, and the Exif segment after them.
std::vector<uint8_t> WithApp2sThenApp1(const std::vector<uint8_t>& Jpeg, int Count, const std::vector<uint8_t>& Block) {
    std::vector<uint8_t> r = WithApp1(Jpeg, Block);
    std::vector<uint8_t> app2 = {0xFF, 0xE2, 0xFF, 0xFF};
    app2.resize(2 + 0xFFFF, 0x5A);
    for (int i = 0; i < Count; ++i) r.insert(r.begin() + 2, app2.begin(), app2.end());
    return r;
}

// A fresh folder under the temporary folder, removed with the object.
struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        char tmpl[] = "/tmp/lv_orient_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::FILE* f = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
}

int MaxDifference(const TBitmap& A, const TBitmap& B) {
    int worst = 0;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x) {
            const TColor a = A.GetPixel(x, y), b = B.GetPixel(x, y);
            worst = std::max({worst, std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                              std::abs(GetBValue(a) - GetBValue(b))});
        }
    return worst;
}

// The largest difference between the means of corresponding 8 x 8 blocks.
// JPEG's chroma subsampling bleeds colours across block edges, but a wrong
// turn puts a different colour into whole blocks.
int MaxBlockMeanDifference(const TBitmap& A, const TBitmap& B) {
    int worst = 0;
    for (int by = 0; by + 8 <= A.Height(); by += 8)
        for (int bx = 0; bx + 8 <= A.Width(); bx += 8)
            for (int c = 0; c < 3; ++c) {
                int sa = 0, sb = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        sa += (A.GetPixel(x, y) >> (8 * c)) & 0xFF;
                        sb += (B.GetPixel(x, y) >> (8 * c)) & 0xFF;
                    }
                worst = std::max(worst, std::abs(sa - sb) / 64);
            }
    return worst;
}

}  // namespace

TEST(OrientBitmap, EveryOrientationOfEveryPixelFormat) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit}) {
        // 7 x 5, every pixel its own value (as far as the format holds).
        TBitmap src;
        src.NewImage(7, 5, pf);
        if (src.BitsPerPixel() <= 8) {
            std::vector<TRGBQuad> colors(size_t(1) << src.BitsPerPixel());
            for (size_t i = 0; i < colors.size(); ++i)
                colors[i] = TRGBQuad{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
            src.SetColors(colors);
        }
        const int levels = src.BitsPerPixel() == 1 ? 2 : src.BitsPerPixel() == 4 ? 16 : 1 << 30;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const int i = (y * 7 + x) % levels;
                src.SetPixel(x, y, src.BitsPerPixel() <= 8 ? QuadToColor(src.Colors()[static_cast<size_t>(i)])
                                                           : RGB(uint8_t(i * 8), uint8_t(200 - i * 4), uint8_t(x * 30 + y)));
            }
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE("format " + std::to_string(src.BitsPerPixel()) + " orientation " + std::to_string(o));
            TBitmap b;
            b.Assign(&src);
            OrientBitmap(b, static_cast<TExifOrientation>(o));
            ASSERT_EQ(b.PixelFormat(), pf);
            ASSERT_EQ(b.Width(), o >= 5 ? 5 : 7);
            ASSERT_EQ(b.Height(), o >= 5 ? 7 : 5);
            EXPECT_EQ(b.Colors(), src.Colors());
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) {
                    int ux = 0, uy = 0;
                    UprightPosition(o, 7, 5, x, y, ux, uy);
                    ASSERT_EQ(b.GetPixel(ux, uy), src.GetPixel(x, y)) << "stored pixel " << x << "," << y;
                }
        }
    }
}

TEST(OrientBitmap, OutOfRangeValuesAndEmptyPicturesStayAsTheyAre) {
    TBitmap b;
    AsymmetricPicture(b);
    TBitmap before;
    before.Assign(&b);
    for (int o : {0, 1, 9, 255}) {
        OrientBitmap(b, static_cast<TExifOrientation>(o));
        EXPECT_EQ(MaxDifference(b, before), 0) << o;
    }
    TBitmap empty;
    OrientBitmap(empty, eoRotate90);
    EXPECT_TRUE(empty.Empty());
}

TEST(ExifOrientation, ReadFromJpegAndPngHeads) {
    TBitmap pic;
    AsymmetricPicture(pic);
    const std::vector<uint8_t> jpeg = JpegOf(pic), png = PngOf(pic);
    std::vector<uint8_t> thumbOnly = ExifBlock(6);
    std::vector<uint8_t> cutShort = ExifBlock(6);
    cutShort.resize(cutShort.size() - 12);
    thumbOnly[6 + 8 + 2] = 0x13;  // the directory's tag is not Orientation (0x0113)
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        int Want;
    } cases[] = {
        {"JPEG, little-endian 6", WithApp1(jpeg, ExifBlock(6)), 6},
        {"JPEG, big-endian 8", WithApp1(jpeg, ExifBlock(8, true)), 8},
        {"JPEG, 3", WithApp1(jpeg, ExifBlock(3)), 3},
        {"JPEG, no Exif", jpeg, 1},
        {"JPEG, value 0", WithApp1(jpeg, ExifBlock(0)), 1},
        {"JPEG, value 9", WithApp1(jpeg, ExifBlock(9)), 1},
        {"JPEG, value 65535", WithApp1(jpeg, ExifBlock(65535)), 1},
        {"JPEG, tag of the wrong type", WithApp1(jpeg, ExifBlock(6, false, 4)), 1},
        {"JPEG, another tag only", WithApp1(jpeg, thumbOnly), 1},
        {"JPEG, directory cut short", WithApp1(jpeg, cutShort), 1},
        {"JPEG, segment longer than the file", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}, 1},
        {"PNG, eXIf before the data, 5", WithChunk(png, "eXIf", Tiff(ExifBlock(5))), 5},
        {"PNG, eXIf big-endian 7", WithChunk(png, "eXIf", Tiff(ExifBlock(7, true))), 7},
        {"PNG, no eXIf", png, 1},
        {"PNG, eXIf after the data", WithChunk(png, "eXIf", Tiff(ExifBlock(6)), true), 6},
        {"PNG, empty eXIf", WithChunk(png, "eXIf", {}), 1},
        {"WebP, EXIF chunk 6", WebPWithExif(Tiff(ExifBlock(6))), 6},
        {"WebP, EXIF chunk with its header, 8", WebPWithExif(ExifBlock(8, true)), 8},
        {"WebP, EXIF chunk running past the end", WebPWithExif(Tiff(ExifBlock(6)), 1000), 1},
        {"not a picture", std::vector<uint8_t>(100, 'x'), 1},
        {"nothing", {}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ExifOrientationOf(c.File.data(), c.File.size()), c.Want) << c.Name;
}

// Phones and cameras put the tag far into large files: a WebP keeps its EXIF
// chunk after megabytes of image data, a PNG may keep eXIf after its IDAT, a
// JPEG's colour profile may fill several APP2 segments first. Read from disk
// and from memory, the tag is found wherever it sits; a size that runs past
// the file still gives the upright default.
TEST(ExifOrientation, TagsFarIntoLargeFilesAreFound) {
    TBitmap pic;
    AsymmetricPicture(pic);
    const std::vector<uint8_t> jpeg = JpegOf(pic), png = PngOf(pic);
    std::vector<uint8_t> bigIdat(3 << 20, 0);
    std::vector<uint8_t> bigPng = WithChunk(png, "IDAT", bigIdat, true);  // a second, large IDAT
    bigPng = WithChunk(bigPng, "eXIf", Tiff(ExifBlock(8)), true);
    std::vector<uint8_t> lying = WebPWithExif(Tiff(ExifBlock(6)), 0, 5 << 20);
    lying[lying.size() - Tiff(ExifBlock(6)).size() - 1] = 0x7F;  // the EXIF size's high byte: past the end
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        int Want;
    } cases[] = {
        {"WebP, EXIF after 5 MB of image data", WebPWithExif(Tiff(ExifBlock(6)), 0, 5 << 20), 6},
        {"WebP, odd data size padded", WebPWithExif(ExifBlock(3), 0, (1 << 20) + 1), 3},
        {"WebP, EXIF size past the end", lying, 1},
        {"PNG, eXIf after 3 MB of IDAT", bigPng, 8},
        {"JPEG, APP1 after five full APP2 segments", WithApp2sThenApp1(jpeg, 5, ExifBlock(6, true)), 6},
    };
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ExifOrientationOf(c.File.data(), c.File.size()), c.Want);
        const std::string path = dir / "file";
        WriteBytes(path, c.File);
        EXPECT_EQ(ExifOrientationOfFile(path), c.Want);
    }
    EXPECT_EQ(ExifOrientationOfFile(dir / "missing"), eoNormal);
    EXPECT_EQ(ExifOrientationOfFile(dir.Path.string()), eoNormal);  // a folder
}

TEST(ExifOrientation, EveryOrientationOfAJpegAndAPngTurnsToTheSameUprightPicture) {
    TBitmap upright;
    AsymmetricPicture(upright);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        TBitmap stored;
        StoredFor(upright, o, stored);
        const std::vector<uint8_t> jpeg = WithApp1(JpegOf(stored), ExifBlock(o));
        const std::vector<uint8_t> png = WithChunk(PngOf(stored), "eXIf", Tiff(ExifBlock(o, o % 2 == 0)));

        TJPEGImage j;
        TReadOnlyMemoryStream js(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        j.LoadFromStream(js);
        TBitmap fromJpeg;
        fromJpeg.Assign(&j);
        OrientBitmap(fromJpeg, ExifOrientationOf(jpeg.data(), jpeg.size()));
        ASSERT_EQ(fromJpeg.Width(), 32);
        ASSERT_EQ(fromJpeg.Height(), 16);
        EXPECT_LE(MaxBlockMeanDifference(fromJpeg, upright), 40);

        TGLDPNG p;
        TReadOnlyMemoryStream ps(png.data(), static_cast<int64_t>(png.size()));
        p.LoadFromStream(ps);
        TBitmap fromPng;
        fromPng.Assign(&p);
        OrientBitmap(fromPng, ExifOrientationOf(png.data(), png.size()));
        ASSERT_EQ(fromPng.Width(), 32);
        EXPECT_EQ(MaxDifference(fromPng, upright), 0);
    }
}
