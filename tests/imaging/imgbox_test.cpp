// The image box: stretching into the client area at integer percentages,
// natural size with scroll bars, failed loads, size changes and the guard
// for a picture without area.
#include <gtest/gtest.h>

#include "ImgBox.h"
#include "fixtures.h"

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
    bool CanLoad(const std::string&) override { return true; }
    bool LoadToBitmap(const std::string&, TBitmap& B) override {
        B.NewImage(0, 0, pf24bit);
        return true;
    }
};

}  // namespace

TEST(ImgBox, StretchKeepsAspectAtIntegerPercentagesAndCentres) {
    TempDir dir;
    struct Case {
        int pw, ph;
        TRect pic;
    } cases[] = {
        {640, 480, Rect(10, 0, 106, 76)},  // px 18, py 15: w 96, dx 10
        {50, 50, Rect(20, 0, 96, 76)},     // small pictures are enlarged: 76 x 76
        {200, 50, Rect(0, 23, 116, 52)},   // px 58 <= py 152: h 29, dy 23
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

TEST(ImgBox, APictureWithoutAreaShowsTheBoxColour) {
    TempDir dir;
    WriteFile(dir / "x.any", "x");
    EmptyHook hook;
    auto box = SlideshowBox();
    box->ImgUtil().ImgCustom = &hook;
    box->SetColor(clLime);
    ASSERT_EQ(box->LoadImage(dir / "x.any"), 0);
    EXPECT_EQ(box->BackBuffer().Width(), 116);
    EXPECT_EQ(box->BackBuffer().GetPixel(58, 38), clLime);
    EXPECT_TRUE(box->PictureRect().IsEmpty());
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
    box->resize(244, 184);  // client 240 x 180: px 37, py 37
    EXPECT_EQ(box->BackBuffer().Width(), 240);
    EXPECT_EQ(box->PictureRect(), Rect(0, 1, 240, 178));
}
