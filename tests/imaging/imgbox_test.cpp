// The image box: stretching into the client area with the exact aspect,
// natural size with scroll bars, failed loads, size changes and the guard
// for a picture without area.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ImgBox.h"
#include "fixtures.h"
#include "myImgCustom.h"

using namespace lv;
using namespace lvtest;

namespace {

// The slideshow's box: 120 x 80 with a client edge, stretching, white.
std::unique_ptr<TImgBox> SlideshowBox() {
    EnsureApp();
    auto box = std::make_unique<TImgBox>();
    box->resize(120, 80);
    box->SetSizeType(ispStretch);
    box->SetColor(clWhite);
    box->show();  // size changes reach a shown window at once
    return box;
}

struct EmptyHook : TImgCustom {
    bool CanLoad(const std::string& FileName) override { return ExtractFileExt(FileName) == ".any"; }
    bool LoadToBitmap(const std::string&, TBitmap& B) override {
        B.NewImage(0, 0, pf24bit);
        return true;
    }
};

}  // namespace

TEST(ImgBox, StretchKeepsAspectAndCentres) {
    TempDir dir;
    struct Case {
        int pw, ph;
        TRect pic;
    } cases[] = {
        {640, 480, Rect(7, 0, 108, 76)},  // 101.3 x 76
        {50, 50, Rect(20, 0, 96, 76)},    // small pictures are enlarged: 76 x 76
        {200, 50, Rect(0, 23, 116, 52)},  // 116 x 29
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph);
        const std::string f = dir / ("p" + std::to_string(c.pw) + ".bmp");
        WriteBmpFile(f, c.pw, c.ph, clRed);
        auto box = SlideshowBox();
        EXPECT_EQ(box->ClientWidth(), 116);
        EXPECT_EQ(box->ClientHeight(), 76);
        ASSERT_EQ(box->LoadImage(f), 0);
        EXPECT_TRUE(box->Loaded());
        EXPECT_EQ(box->FileName(), f);
        EXPECT_EQ(box->PictureRect(), c.pic);
        const TBitmap& back = box->BackBuffer();
        ASSERT_EQ(back.Width(), 116);
        ASSERT_EQ(back.Height(), 76);
        EXPECT_EQ(back.GetPixel(c.pic.Left, c.pic.Top), clRed);
        EXPECT_EQ(back.GetPixel(c.pic.Right - 1, c.pic.Bottom - 1), clRed);
        if (c.pic.Left > 0) {
            EXPECT_EQ(back.GetPixel(c.pic.Left - 1, 0), clWhite);
        }
        if (c.pic.Top > 0) {
            EXPECT_EQ(back.GetPixel(0, c.pic.Top - 1), clWhite);
        }
        EXPECT_FALSE(box->VertBarShown() || box->HorzBarShown());
        // The loader got the box's outer size and kept the picture whole.
        EXPECT_EQ(box->ImgUtil().Bitmap->Width(), c.pw);
    }
}

namespace {

// Hands the loader a black picture of a set size, with no file behind it.
struct SizedHook : TImgCustom {
    int W = 0, H = 0;
    bool CanLoad(const std::string&) override { return true; }
    bool LoadToBitmap(const std::string&, TBitmap& B) override {
        FillBitmap(B, W, H, clBlack);
        return true;
    }
};

}  // namespace

TEST(ImgBox, StretchFitsPhotoSizesExactly) {
    // The sizes cameras and phones make, in the slideshow's 116 x 76 client
    // and in a client of another shape. Black stays exactly black through
    // both resamplers, so every pixel of the back buffer tells whether the
    // picture covers it.
    struct Case {
        int pw, ph, cw, ch;
        TRect pic;
    } cases[] = {
        {4000, 3000, 116, 76, Rect(7, 0, 108, 76)},   // most cameras: 101.3 x 76
        {3024, 4032, 116, 76, Rect(29, 0, 86, 76)},   // a phone held upright: 57 x 76
        {6000, 4000, 116, 76, Rect(1, 0, 115, 76)},   // 114 x 76
        {12000, 1000, 116, 76, Rect(0, 33, 116, 43)}, // panorama: 116 x 9.67
        {4032, 3024, 116, 76, Rect(7, 0, 108, 76)},   // a phone held flat
        {1920, 1080, 116, 76, Rect(0, 5, 116, 70)},   // a screen shot: 116 x 65.25
        {30000, 10, 116, 76, Rect(0, 37, 116, 38)},   // thinner than a pixel: 1 high
        {4000, 3000, 300, 100, Rect(83, 0, 216, 100)},  // 133.3 x 100
        {3, 2, 116, 76, Rect(1, 0, 115, 76)},         // enlarged: 114 x 76
    };
    EnsureApp();
    TempDir dir;
    const std::string file = dir / "photo.any";  // the hook gives its pixels
    WriteFile(file, "x");
    SizedHook hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch);
        EXPECT_EQ(StretchRect(c.pw, c.ph, c.cw, c.ch), c.pic);
        TImgBox box;
        box.SetBorderStyle(bsNone);
        box.resize(c.cw, c.ch);
        box.SetSizeType(ispStretch);
        box.show();
        box.ImgUtil().ImgCustom = &hook;
        hook.W = c.pw;
        hook.H = c.ph;
        ASSERT_EQ(box.LoadImage(file), 0);
        ASSERT_EQ(box.PictureRect(), c.pic);
        const TBitmap& back = box.BackBuffer();
        ASSERT_EQ(back.Width(), c.cw);
        ASSERT_EQ(back.Height(), c.ch);
        int wrong = 0;
        for (int y = 0; y < c.ch; ++y)
            for (int x = 0; x < c.cw; ++x) {
                const bool inside = x >= c.pic.Left && x < c.pic.Right && y >= c.pic.Top && y < c.pic.Bottom;
                if (back.GetPixel(x, y) != (inside ? clBlack : clWhite)) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImgBox, AFailedLoadEmptiesTheBoxWithoutRaising) {
    TempDir dir;
    WriteBmpFile(dir / "ok.bmp", 64, 48, clBlue);
    WriteFile(dir / "bad.jpg", "garbage");
    auto box = SlideshowBox();
    ASSERT_EQ(box->LoadImage(dir / "ok.bmp"), 0);
    EXPECT_EQ(box->LoadImage(dir / "missing.bmp"), 1);
    EXPECT_FALSE(box->Loaded());
    EXPECT_EQ(box->FileName(), "");
    EXPECT_TRUE(box->BackBuffer().Empty());
    EXPECT_EQ(box->LoadImage(dir / "bad.jpg"), -1);
    EXPECT_EQ(box->FileName(), "");
    // A box with nothing loaded keeps its back buffer through a resize.
    box->resize(200, 100);
    EXPECT_TRUE(box->BackBuffer().Empty());
}

// Every picture that cannot be read fails the one way: the loader says -1
// and the box presents nothing new (the previous picture stays on screen),
// whether the file is a broken JPEG, an empty cursor, a cut icon, a PNG that
// is only a header or one cut right after its signature.
TEST(ImgBox, FailedLoadsAllLookTheSame) {
    TempDir dir;
    WriteBmpFile(dir / "ok.bmp", 64, 48, clBlue);
    std::ifstream ico(std::string(LUMVISTA_FIXTURE_DIR) + "/icons/multi.ico", std::ios::binary);
    const std::string icon((std::istreambuf_iterator<char>(ico)), std::istreambuf_iterator<char>());
    ASSERT_GT(icon.size(), 40u);
    const std::string sig("\x89PNG\r\n\x1a\n", 8);
    // IHDR 65535 x 65535, 8-bit RGB, then IEND: a picture of no rows.
    const std::string headerOnly = sig + std::string("\0\0\0\x0dIHDR\0\0\xff\xff\0\0\xff\xff\x08\x02\0\0\0", 25) +
                                   "\0\0\0\0" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"bad.jpg", "garbage"},
        {"empty.cur", ""},
        {"cut.ico", icon.substr(0, 30)},
        {"header-only.png", headerOnly},
        {"signature-only.png", sig},
        {"cut-after-header.png", headerOnly.substr(0, 33)},
    };
    TImgCustomTest hook;
    auto box = SlideshowBox();
    box->ImgUtil().ImgCustom = &hook;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(dir / c.Name, c.Bytes);
        ASSERT_EQ(box->LoadImage(dir / "ok.bmp"), 0);
        EXPECT_EQ(box->LoadImage(dir / c.Name), -1);
        EXPECT_FALSE(box->Loaded());
        EXPECT_EQ(box->FileName(), "");
        EXPECT_TRUE(box->BackBuffer().Empty());
    }
}

// A loader that reports a picture without area (a hook or plug-in that gave
// nothing) has failed like any unreadable picture: the box keeps what it
// showed and presents nothing new.
TEST(ImgBox, APictureWithoutAreaIsAFailedLoad) {
    TempDir dir;
    WriteFile(dir / "x.any", "x");
    WriteBmpFile(dir / "ok.bmp", 20, 10, clRed);
    EmptyHook hook;
    auto box = SlideshowBox();
    box->ImgUtil().ImgCustom = &hook;
    box->SetColor(clLime);
    ASSERT_EQ(box->LoadImage(dir / "ok.bmp"), 0);
    EXPECT_EQ(box->LoadImage(dir / "x.any"), -1);
    EXPECT_FALSE(box->Loaded());
    EXPECT_EQ(box->FileName(), "");
    EXPECT_TRUE(box->BackBuffer().Empty());
}

TEST(ImgBox, NaturalSizeScrollsWithinThePicture) {
    TempDir dir;
    WriteBmpFile(dir / "big.bmp", 300, 200, clRed);
    EnsureApp();
    TImgBox box;
    box.resize(120, 80);
    box.show();
    ASSERT_EQ(box.SizeType(), ispImage);
    ASSERT_EQ(box.LoadImage(dir / "big.bmp"), 0);
    ASSERT_TRUE(box.VertBarShown());
    ASSERT_TRUE(box.HorzBarShown());
    const int step = box.ScrollStep();
    const int cw = box.ClientWidth(), ch = box.ClientHeight();
    EXPECT_EQ(cw, 116 - step);
    EXPECT_EQ(ch, 76 - step);
    EXPECT_EQ(box.BackBuffer().Width(), 300);
    EXPECT_EQ(box.BackBuffer().Height(), 200);

    box.Scroll(true, TScrollCode::scBottom);
    EXPECT_EQ(box.ScrollY(), 200 - ch);
    box.Scroll(true, TScrollCode::scLineDown);
    EXPECT_EQ(box.ScrollY(), 200 - ch);  // clamped
    box.Scroll(true, TScrollCode::scTop);
    EXPECT_EQ(box.ScrollY(), 0);
    box.Scroll(true, TScrollCode::scLineUp);
    EXPECT_EQ(box.ScrollY(), 0);
    box.Scroll(true, TScrollCode::scLineDown);
    EXPECT_EQ(box.ScrollY(), step);
    box.Scroll(false, TScrollCode::scPageDown);
    EXPECT_EQ(box.ScrollX(), cw);
    box.Scroll(false, TScrollCode::scPageDown);
    box.Scroll(false, TScrollCode::scPageDown);
    EXPECT_EQ(box.ScrollX(), 300 - cw);
    box.Scroll(false, TScrollCode::scTrack, 17);
    EXPECT_EQ(box.ScrollX(), 17);

    // Growing the box clamps the offsets; stretching hides the bars.
    box.Scroll(true, TScrollCode::scBottom);
    box.resize(250, 150);
    EXPECT_EQ(box.ClientHeight(), 146 - step);
    EXPECT_EQ(box.ScrollY(), 200 - box.ClientHeight());
    box.SetSizeType(ispStretch);
    EXPECT_FALSE(box.VertBarShown() || box.HorzBarShown());
    EXPECT_EQ(box.ScrollX(), 0);
    EXPECT_EQ(box.BackBuffer().Width(), box.ClientWidth());

    // A picture smaller than the client is centred without bars.
    box.SetSizeType(ispImage);
    WriteBmpFile(dir / "small.bmp", 40, 20, clBlue);
    ASSERT_EQ(box.LoadImage(dir / "small.bmp"), 0);
    EXPECT_FALSE(box.VertBarShown() || box.HorzBarShown());
    const int dx = (box.ClientWidth() - 40) / 2, dy = (box.ClientHeight() - 20) / 2;
    EXPECT_EQ(box.PictureRect(), Rect(dx, dy, dx + 40, dy + 20));
}

TEST(ImgBox, StretchFollowsSizeChanges) {
    TempDir dir;
    WriteBmpFile(dir / "p.bmp", 640, 480, clRed);
    auto box = SlideshowBox();
    ASSERT_EQ(box->LoadImage(dir / "p.bmp"), 0);
    box->resize(244, 184);  // client 240 x 180: exactly the picture's aspect
    EXPECT_EQ(box->BackBuffer().Width(), 240);
    EXPECT_EQ(box->PictureRect(), Rect(0, 0, 240, 180));
    box->resize(244, 84);  // client 240 x 80: 106.7 x 80
    EXPECT_EQ(box->PictureRect(), Rect(66, 0, 173, 80));
}
