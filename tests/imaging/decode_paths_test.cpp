// One file of each format decoded three ways: its picture class alone, the
// picture registry by extension, and the loader. All three must give the
// same pixels; a registry that does not know a format, or a loader that
// takes another road, shows up here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Codecs.h"
#include "GIFImage.h"
#include "GLDPNG.h"
#include "Graphics.h"
#include "ImgUtils.h"
#include "ModernImage.h"
#include "PSDImage.h"
#include "RawImage.h"
#include "TIFFImage.h"
#include "myImgCustom.h"
#include "fixtures.h"
#include "jpeg.h"

using namespace lv;
using namespace lvtest;

namespace {

// BITMAP as 24-bit rows without padding.
std::vector<uint8_t> Rows24(const TBitmap& B) {
    TBitmap copy;
    copy.Assign(const_cast<TBitmap*>(&B));
    copy.SetPixelFormat(pf24bit);
    std::vector<uint8_t> r;
    for (int y = 0; y < copy.Height(); ++y)
        r.insert(r.end(), copy.ScanLine(y), copy.ScanLine(y) + static_cast<size_t>(copy.Width()) * 3);
    return r;
}

template <class T>
std::vector<uint8_t> ThroughClass(const std::string& Path, int& W, int& H) {
    T pic;
    pic.LoadFromFile(Path);
    TBitmap b;
    b.Assign(&pic);
    W = b.Width();
    H = b.Height();
    return Rows24(b);
}

std::string Corpus(const std::string& Rel) { return std::string(LUMVISTA_CORPUS_DIR) + "/" + Rel; }

}  // namespace

TEST(DecodePaths, ClassRegistryAndLoaderGiveTheSamePixels) {
    EnsureApp();
    RegisterCodecs();
    TempDir dir;
    WriteBmpFile(dir / "plain.bmp", 21, 13, RGB(200, 40, 90));
    struct Case {
        std::string Path;
        std::function<std::vector<uint8_t>(const std::string&, int&, int&)> Class;
        bool ThroughLoader;  // the loader (with the slideshow's hook) reads this extension
    } cases[] = {
        {dir / "plain.bmp", ThroughClass<TBitmap>, true},
        {Corpus("jpeg/testorig.jpg"), ThroughClass<TJPEGImage>, true},
        {Corpus("png/pngsuite/basn2c08.png"), ThroughClass<TGLDPNG>, true},
        {Corpus("gif/samples-sample_1.gif"), ThroughClass<TGIFImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/psd/rgb_rle.psd", ThroughClass<TPSDGraphic>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/modern/lossy.webp", ThroughClass<TWebPImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/modern/lossy.heic", ThroughClass<THeifImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/modern/rot90.avif", ThroughClass<TAvifImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/modern/alpha-lossless.jxl", ThroughClass<TJxlImage>, true},
        // The photographer's formats; a turned TIFF must be turned once.
        {std::string(LUMVISTA_FIXTURE_DIR) + "/tiff/rgb8_tiles.tif", ThroughClass<TTIFFImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/tiff/orient6.tif", ThroughClass<TTIFFImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/raw/rot90.dng", ThroughClass<TRawImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/raw/plain.dng", ThroughClass<TRawImage>, true},
        {std::string(LUMVISTA_FIXTURE_DIR) + "/psd/cmyk16_rle.psd", ThroughClass<TPSDGraphic>, true},
    };
    TImgCustomTest hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        int w = 0, h = 0;
        const std::vector<uint8_t> byClass = c.Class(c.Path, w, h);
        ASSERT_GT(w, 0);

        TPicture pic;
        pic.LoadFromFile(c.Path);
        EXPECT_EQ(pic.Width(), w);
        EXPECT_EQ(pic.Height(), h);
        EXPECT_EQ(Rows24(pic.Bitmap()), byClass);

        if (!c.ThroughLoader) continue;
        TImgUtil util;
        util.ImgCustom = &hook;
        util.SetGetType(igtNormal);
        // The loader decodes JPEG fast by default; the class alone does not.
        util.SetPerformance(TJPEGImage().DecodePerformance());
        ASSERT_EQ(util.LoadFile(c.Path, 120, 80), lrLoaded);
        EXPECT_EQ(util.Bitmap->Width(), w);
        EXPECT_EQ(util.Bitmap->Height(), h);
        EXPECT_EQ(Rows24(*util.Bitmap), byClass);
    }
}
