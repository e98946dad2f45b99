// The box on a screen of device pixel ratio 2 (the program asks Qt for a
// scale factor of 2 before the application object is made): the window keeps its size, the picture is fitted to
// the client's device pixels and drawn pixel for pixel, and glyphs and icons
// come at twice their size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "ImgBox.h"
#include "ShellIcons.h"
#include "fixtures.h"

using namespace lv;
using namespace lvtest;

namespace {
// Before main, so before any QApplication.
const bool kScaled = setenv("QT_SCALE_FACTOR", "2", 1) == 0;
}  // namespace

TEST(ImgBoxHiDpi, PictureFittedToTheDevicePixelsOfTheClient) {
    ASSERT_TRUE(kScaled);
    EnsureApp();
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    TempDir dir;
    // A picture with detail, so that a picture enlarged by the window system
    // could not pass for one fitted at device pixels.
    TBitmap src;
    src.NewImage(400, 300, pf24bit);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) src.SetPixel(x, y, ((x / 3 + y / 3) % 2) ? RGB(250, 40, 40) : RGB(20, 20, 200));
    const std::string f = dir / "detail.bmp";
    src.SaveToFile(f);

    TImgBox box;
    box.resize(120, 80);
    box.SetSizeType(ispStretch);
    box.SetColor(clWhite);
    box.show();
    EXPECT_EQ(box.ClientWidth(), 116);  // the layout is the same in window units
    ASSERT_EQ(box.LoadImage(f), lrLoaded);

    // 400 x 300 into 232 x 152: 203 x 152 (202.67 rounded), 14 pixels in.
    TBitmap want;
    want.Assign(&src);
    ResizeBitmap(want, 203, 152);
    const TBitmap& back = box.BackBuffer();
    ASSERT_EQ(back.Width(), 232);
    ASSERT_EQ(back.Height(), 152);
    for (int y = 0; y < 152; ++y)
        for (int x = 0; x < 232; ++x) {
            const bool inside = x >= 14 && x < 217;
            ASSERT_EQ(back.GetPixel(x, y), inside ? want.GetPixel(x - 14, y) : clWhite) << x << "," << y;
        }
    EXPECT_EQ(box.PictureRect(), Rect(7, 0, 109, 76));  // in window units, rounded outwards

    // What reaches the screen is the buffer itself.
    const QImage shot = box.grab().toImage();
    ASSERT_EQ(shot.width(), 240);  // 120 window units of 2 device pixels
    for (int x : {0, 1, 2, 99, 100, 200}) {
        const QRgb px = shot.pixel(4 + 14 + x, 4 + 76);  // the client edge is 4 device pixels
        const TColor c = want.GetPixel(x, 76);
        EXPECT_EQ(qRed(px), GetRValue(c)) << x;
        EXPECT_EQ(qGreen(px), GetGValue(c)) << x;
        EXPECT_EQ(qBlue(px), GetBValue(c)) << x;
    }
}

TEST(ImgBoxHiDpi, IconsComeAtTwiceTheirSize) {
    EnsureApp();
    EXPECT_EQ(ShellIconPixels(), 64);
    const TIconImage folder = ExtractAssociatedIcon("/");
    EXPECT_EQ(folder.Width, 64);
}
