// The program's loader hook: which files it takes, what it reads them with,
// what it leaves to the loader; and the loader's thumbnail cache end to end
// with the real cache file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "Codecs.h"
#include "GIFImage.h"
#include "GLDPNG.h"
#include "ImgUtils.h"
#include "PSDImage.h"
#include "RawImage.h"
#include "Thumb.h"
#include "fixtures.h"
#include "jpeg.h"
#include "myImgCustom.h"

using namespace lv;
using namespace lvtest;

namespace {

// Test pictures live under the corpus folder given at build time; Rel is a path inside it such as
// "gif/…".
std::string Corpus(const std::string& Rel) { return std::string(LUMVISTA_CORPUS_DIR) + "/" + Rel; }
std::string Psd(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/psd/" + Name; }

// Flattens a bitmap to bare 24-bit pixel bytes, row after row, taking exactly Width*3 bytes per
// row. Two results are therefore equal only when size and every pixel agree, and any padding at
// the end of a row never enters the comparison.
std::vector<uint8_t> Rows24(const TBitmap& B) {
    TBitmap copy;
    copy.Assign(const_cast<TBitmap*>(&B));
    copy.SetPixelFormat(pf24bit);
    std::vector<uint8_t> r;
    for (int y = 0; y < copy.Height(); ++y)
        r.insert(r.end(), copy.ScanLine(y), copy.ScanLine(y) + static_cast<size_t>(copy.Width()) * 3);
    return r;
}

// The reference decode: the file read by picture class T itself, so the hook's output can be
// checked against what that class alone makes of the same file.
template <class T>
std::vector<uint8_t> ThroughClass(const std::string& Path) {
    T pic;
    pic.LoadFromFile(Path);
    TBitmap b;
    b.Assign(&pic);
    return Rows24(b);
}

// Sets access and modification time to T whole seconds. The cache tests use it so that a file's
// date either matches a cached entry or is newer than it.
void SetMTime(const std::string& P, time_t T) {
    timespec t[2] = {{T, 0}, {T, 0}};
    utimensat(AT_FDCWD, P.c_str(), t, 0);
}

}  // namespace

// Only the last extension counts, so "h.gif.bak" and "x.gif/y" are refused. Case never matters,
// and a name that is just ".gif" is taken. JPG, JPEG and BMP stay with the loader, and ".raw" is
// not among the raw formats.
TEST(ImgCustomTest, TakesItsFiveExtensionsInAnyCase) {
    TImgCustomTest hook;
    struct Case {
        const char* Name;
        bool Taken;
    } cases[] = {
        {"/p/FOTO.GIF", true},   {"/p/a.png", true},       {"/p/b.Jpe", true},     {"/p/c.PCD", true},
        {"/p/d.psd", true},      {"/p/e.jpg", false},      {"/p/f.jpeg", false},   {"/p/g.bmp", false},
        {"/p/h.gif.bak", false}, {"/p/gif", false},        {"/p/x.gif/y", false},  {"", false},
        {"/p/写真.PNG", true},   {"/p/.gif", true},
        // The photographer's formats.
        {"/p/scan.TIF", true},   {"/p/scan.tiff", true},   {"/p/IMG_1.CR2", true}, {"/p/a.dng", true},
        {"/p/b.nef", true},      {"/p/c.ARW", true},       {"/p/d.raf", true},     {"/p/e.rw2", true},
        {"/p/f.orf", true},      {"/p/g.pef", true},       {"/p/h.srw", true},     {"/p/i.cr3", true},
        {"/p/j.nrw", true},      {"/p/k.raw", false},      {"/p/l.tif.xmp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hook.CanLoad(c.Name), c.Taken) << c.Name;
}

TEST(ImgCustomTest, ReadsThroughThePictureClasses) {
    EnsureApp();
    // The codecs must be registered before the hook or any picture class reads a file.
    RegisterCodecs();
    TempDir dir;
    WriteJpegFile(dir / "photo.JPE", 64, 48);
    std::filesystem::copy_file(Corpus("gif/samples-sample_1.gif"), dir / "FOTO.GIF");
    struct Case {
        std::string Path;
        std::vector<uint8_t> Expected;
    } cases[] = {
        {dir / "FOTO.GIF", ThroughClass<TGIFImage>(Corpus("gif/samples-sample_1.gif"))},
        {Corpus("png/pngsuite/basn2c08.png"), ThroughClass<TGLDPNG>(Corpus("png/pngsuite/basn2c08.png"))},
        {dir / "photo.JPE", ThroughClass<TJPEGImage>(dir / "photo.JPE")},
        {Psd("rgb_rle.psd"), ThroughClass<TPSDGraphic>(Psd("rgb_rle.psd"))},
        {Psd("indexed_rle.psd"), ThroughClass<TPSDGraphic>(Psd("indexed_rle.psd"))},
    };
    TImgCustomTest hook;
    // Each case passes only if the hook's pixels match the dedicated class's pixels byte for byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        TBitmap b;
        ASSERT_TRUE(hook.LoadToBitmap(c.Path, b));
        EXPECT_EQ(Rows24(b), c.Expected);
    }
}

// The preview is 96 x 64. With a 40 x 30 target, the half-scale decode of 48 x 32 still covers the
// box on both axes (48 ≥ 40, 32 ≥ 30), so that is the size returned.
TEST(ImgCustomTest, ARawFilesPreviewIsReadForTheBoxItWillFill) {
    RegisterCodecs();
    const std::string dng = std::string(LUMVISTA_FIXTURE_DIR) + "/raw/preview.dng";
    TImgCustomTest hook;
    TBitmap b;
    // No box known: the whole picture.
    ASSERT_TRUE(hook.LoadToBitmap(dng, b));
    EXPECT_EQ(b.Width(), 96);
    // A 40 x 30 box: the 96 x 64 preview at half scale still covers it.
    hook.SetTargetPixels(40, 30);
    ASSERT_TRUE(hook.LoadToBitmap(dng, b));
    EXPECT_EQ(b.Width(), 48);
    EXPECT_EQ(b.Height(), 32);
    // A TIFF is found by its content, whatever its extension says.
    TempDir dir;
    // The upper-case ".TIFF" copy still decodes, to 13 pixels wide. A ".tif" name holding GIF
    // bytes gives false rather than an error.
    std::filesystem::copy_file(std::string(LUMVISTA_FIXTURE_DIR) + "/tiff/rgb8_lzw.tif", dir / "scan.TIFF");
    ASSERT_TRUE(hook.LoadToBitmap(dir / "scan.TIFF", b));
    EXPECT_EQ(b.Width(), 13);
    WriteFile(dir / "notreally.tif", "GIF89a, not a TIFF");
    EXPECT_FALSE(hook.LoadToBitmap(dir / "notreally.tif", b));
}

TEST(ImgCustomTest, WhatItCannotReadIsFalseOrTheCodecsError) {
    EnsureApp();
    RegisterCodecs();
    TempDir dir;
    WriteJpegFile(dir / "plain.jpg", 16, 16);
    // The bytes are a valid JPEG but the name says PSD. The PSD reader does not take the content,
    // so the call returns false instead of throwing.
    std::filesystem::copy_file(dir / "plain.jpg", dir / "notreally.psd");
    WriteFile(dir / "scan.pcd", std::string(3000, 'x'));
    WriteFile(dir / "broken.png", "GIF89a, not a PNG at all");
    TImgCustomTest hook;
    TBitmap b;
    // No extended class takes the content: false, as for a foreign extension.
    EXPECT_FALSE(hook.LoadToBitmap(dir / "notreally.psd", b));
    EXPECT_FALSE(hook.LoadToBitmap(dir / "scan.pcd", b));
    EXPECT_FALSE(hook.LoadToBitmap(dir / "plain.jpg", b));
    // Codec and file errors pass to the loader.
    EXPECT_THROW(hook.LoadToBitmap(dir / "broken.png", b), Exception);
    EXPECT_THROW(hook.LoadToBitmap(dir / "missing.gif", b), Exception);
    EXPECT_THROW(hook.LoadToBitmap(dir / "missing.psd", b), Exception);
}

TEST(ImgCustomTest, TheLoaderShowsWhatTheHookTakesAndKeepsJpgForItself) {
    EnsureApp();
    RegisterCodecs();
    TempDir dir;
    std::filesystem::copy_file(Corpus("gif/samples-sample_1.gif"), dir / "FOTO.GIF");
    WriteJpegFile(dir / "a.jpg", 32, 24);
    WriteFile(dir / "broken.png", "GIF89a, not a PNG at all");
    TImgCustomTest hook;
    TImgUtil u;
    u.ImgCustom = &hook;
    u.SetGetType(igtNormal);
    // FileKind shows who read the file: ifkCustom for the hook, ifkJpeg for the loader's own JPEG
    // path. A W of -1 marks the failed case, where the loader shows the file's icon instead.
    struct Case {
        std::string Path;
        TLoadResult Result;
        TImgFileKind Kind;
        int W, H;
    } cases[] = {
        {dir / "FOTO.GIF", lrLoaded, ifkCustom, 0, 0},  // size filled in below
        {dir / "a.jpg", lrLoaded, ifkJpeg, 32, 24},
        {Psd("gray_rle.psd"), lrLoaded, ifkCustom, 13, 7},
        {dir / "broken.png", lrFailed, ifkCustom, -1, -1},
    };
    {
        // The GIF's size is taken from TGIFImage itself rather than written into the table.
        TGIFImage g;
        g.LoadFromFile(dir / "FOTO.GIF");
        cases[0].W = g.Width();
        cases[0].H = g.Height();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(u.LoadFile(c.Path, 120, 80), c.Result);
        EXPECT_EQ(u.FileKind, c.Kind);
        if (c.W >= 0) {
            EXPECT_EQ(u.Bitmap->Width(), c.W);
            EXPECT_EQ(u.Bitmap->Height(), c.H);
        } else {
            EXPECT_GT(u.Bitmap->Width(), 0);  // the file's icon instead
        }
    }
}

// 640 x 480 fitted into 120 x 80 is limited by the height: 80/480 of the width is 106.7, kept as
// 106, giving a 106 x 80 thumbnail. That thumbnail is written to the cache.
TEST(ImgCustomTest, AFittedLoadIsCachedAndTheNextComesFromTheCache) {
    EnsureApp();
    RegisterCodecs();
    TempDir dir;
    const std::string pic = dir / "big.png";
    {
        TBitmap b;
        FillBitmap(b, 640, 480, clLime);
        TGLDPNG png;
        png.Assign(&b);
        png.SaveToFile(pic);
    }
    // A fixed date, so that after the file is overwritten the date can be put back and the cache
    // entry still counts as current.
    SetMTime(pic, 1700000000);
    TImgCustomTest hook;
    TThumb cache;
    cache.SetPath(dir.Path);
    cache.SetFileName("thumbs");
    TImgUtil u;
    u.ImgCustom = &hook;
    u.Thumbnail = &cache;
    u.SetAutoThumb(true);
    u.SetGetType(igtPreview);
    ASSERT_EQ(u.LoadFile(pic, 120, 80), lrLoaded);
    EXPECT_EQ(u.Bitmap->Width(), 106);
    // The cache named "thumbs" lives in a file named thumbs.dat in the set folder.
    ASSERT_TRUE(std::filesystem::exists(dir / "thumbs.dat"));
    EXPECT_EQ(cache.Entry.ThumbWidth, 106);
    EXPECT_EQ(cache.Entry.ThumbHeight, 80);
    EXPECT_EQ(cache.Entry.SrcWidth, 640);

    // The source is ruined but keeps its date: only the cache can show it.
    WriteFile(pic, "no longer a picture");
    SetMTime(pic, 1700000000);
    TImgUtil again;
    again.ImgCustom = &hook;
    again.Thumbnail = &cache;
    again.SetAutoThumb(true);
    again.SetGetType(igtPreview);
    ASSERT_EQ(again.LoadFile(pic, 120, 80), lrLoaded);
    EXPECT_EQ(again.OrgWidth, 640);
    EXPECT_EQ(again.OrgHeight, 480);
    EXPECT_EQ(again.Bitmap->Width(), 106);
    EXPECT_EQ(again.Bitmap->Height(), 80);
    const TColor c = again.Bitmap->GetPixel(53, 40);
    EXPECT_GT(GetGValue(c), 200);
    EXPECT_LT(GetRValue(c), 60);

    // A newer date makes the thumbnail stale: the source is read again (and
    // now fails), and the stale entry is gone.
    SetMTime(pic, 1700000500);
    EXPECT_EQ(again.LoadFile(pic, 120, 80), lrFailed);
    EXPECT_FALSE(std::filesystem::exists(dir / "thumbs.dat"));
}

TEST(ImgCustomTest, ADamagedThumbnailIsNotCachedAndThePictureIsRead) {
    EnsureApp();
    RegisterCodecs();
    TempDir dir;
    const std::string pic = dir / "p.bmp";
    WriteBmpFile(pic, 640, 480, clLime);
    TThumb cache;
    cache.SetPath(dir.Path);
    cache.SetFileName("thumbs");
    // An entry that is current for the picture but holds no JPEG.
    cache.Entry = TThumbEntry{};
    cache.Entry.SrcWidth = 1;
    cache.Entry.SrcHeight = 1;
    const std::string junk = "this is not a JPEG";
    TReadOnlyMemoryStream s(junk.data(), static_cast<int64_t>(junk.size()));
    cache.WriteEntry(pic, s);
    TImgUtil u;
    u.Thumbnail = &cache;
    u.SetAutoThumb(true);
    ASSERT_EQ(u.LoadFile(pic, 120, 80), lrLoaded);
    EXPECT_EQ(u.OrgWidth, 640);
    EXPECT_EQ(u.Bitmap->Width(), 106);
    EXPECT_GT(GetGValue(u.Bitmap->GetPixel(53, 40)), 200);
    // The damaged entry gave way to a good one, which the next load uses.
    TThumb reader;
    reader.SetPath(dir.Path);
    reader.SetFileName("thumbs");
    TMemoryStream got;
    ASSERT_TRUE(reader.ReadEntry(pic, got));
    EXPECT_EQ(reader.Entry.SrcWidth, 640);
    EXPECT_EQ(reader.Header().Count, 1);
}
