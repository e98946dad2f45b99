// The closer look: where the popup goes beside the window, and the popup
// itself drawing its picture and its lines.
#include <gtest/gtest.h>

#include <QTest>

#include "Bitmap.h"
#include "PreviewPopup.h"
#include "app_test_support.h"

using namespace lv;

// Each case gives the window rectangle, the screen's available area and the popup size, and
// expects the popup's top-left corner. For example, a window spanning x 100 to 221 has room on the
// right, so the popup goes to x 221 + Gap, level with the window's top at y 100.
TEST(PreviewPlacement, BesideTheWindowOnTheSideWithRoom) {
    const QRect screen(0, 0, 1920, 1040);        // the available area
    const QRect second(1920, 0, 1280, 1024);     // a screen right of the first
    const QSize popup(492, 380);
    // Gap is the space kept between the window and the popup on whichever side the popup takes, in
    // every expected point below.
    const int g = TPreviewPopup::Gap;
    struct Case {
        const char* what;
        QRect window, available;
        QSize size;
        QPoint want;
    } cases[] = {
        {"room on the right", QRect(100, 100, 121, 104), screen, popup, QPoint(221 + g, 100)},
        {"right edge: to the left", QRect(1700, 100, 121, 104), screen, popup, QPoint(1700 - g - 492, 100)},
        {"exactly fits on the right", QRect(1920 - 492 - g - 121, 300, 121, 104), screen, popup, QPoint(1920 - 492, 300)},
        {"one pixel short on the right", QRect(1920 - 492 - g - 120, 300, 121, 104), screen, popup,
         QPoint(1920 - 492 - g - 120 - g - 492, 300)},
        {"near the bottom: moved up onto the screen", QRect(100, 1000, 121, 40), screen, popup, QPoint(221 + g, 1040 - 380)},
        {"on the second screen, right edge", QRect(3100, 50, 100, 104), second, popup, QPoint(3100 - g - 492, 50)},
        {"narrow screen: below", QRect(100, 100, 121, 104), QRect(0, 0, 700, 1000), popup, QPoint(100, 204 + g)},
        {"narrow screen, window low: above", QRect(100, 600, 121, 104), QRect(0, 0, 700, 1000), popup,
         QPoint(100, 600 - g - 380)},
        {"below, moved left onto the screen", QRect(300, 100, 121, 104), QRect(0, 0, 700, 1000), popup,
         QPoint(700 - 492, 204 + g)},
        {"nowhere beside it: the roomier side, on the screen", QRect(150, 300, 121, 104), QRect(0, 0, 700, 700), popup,
         QPoint(700 - 492, 300)},
        {"larger than the screen: its top left corner", QRect(10, 10, 121, 104), QRect(0, 0, 400, 300), popup,
         QPoint(0, 0)},
        {"screen not at the origin", QRect(-1000, -500, 121, 104), QRect(-1280, -600, 1280, 1024), popup,
         QPoint(-879 + g, -500)},
    };
    // SCOPED_TRACE labels any failure with the case's description, so a broken case can be told
    // apart from the others in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = TPreviewPopup::Placement(c.window, c.available, c.size);
        EXPECT_EQ(at, c.want);
        // Never beyond the screen where it can be helped.
        if (c.size.width() <= c.available.width() && c.size.height() <= c.available.height()) {
            // Containment is only required when the popup fits the available area at all. In the
            // "larger than the screen" case (492 by 380 on 400 by 300) it cannot fit, and only the
            // corner point is checked.
            EXPECT_TRUE(c.available.contains(QRect(at, c.size))) << at.x() << "," << at.y();
        }
    }
}

// Checks that the popup draws the picture unscaled, centred horizontally and 6 pixels from the
// top, with four text lines below it.
TEST(PreviewPopup, DrawsThePicturePixelForPixelAndItsLines) {
    lv::test::App();
    QImage pic(300, 200, QImage::Format_RGB32);
    pic.fill(QColor(200, 30, 40));
    // The green top-left pixel shows exactly where the picture's origin lands in the grabbed
    // image.
    pic.setPixelColor(0, 0, QColor(0, 255, 0));  // a corner that must land on the picture's place
    TPreviewPopup p;
    TPreviewInfo info;
    info.Path = "/photos/2019/IMG_0001.JPG";
    info.Date = "2019/07/21 14:32:05";
    info.Width = 4000;
    info.Height = 3000;
    p.SetContent(pic, info);
    // The path is split into file name and folder. Because DateTaken is left at its default here,
    // the third line is the shooting-date line.
    EXPECT_EQ(p.Lines(), (QStringList{QStringLiteral("ファイル名: IMG_0001.JPG"), QStringLiteral("フォルダ: /photos/2019"),
                                      QStringLiteral("撮影日時: 2019/07/21 14:32:05"),
                                      QStringLiteral("サイズ: 4000 × 3000 ピクセル")}));
    EXPECT_TRUE(p.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(p.windowFlags() & Qt::Tool);
    // Wide enough for the picture, high enough for it and four lines.
    const QSize s = p.size();
    // The width is the 300-pixel picture plus a 6-pixel margin on each side, with one pixel of
    // slack, for example for rounding.
    EXPECT_GE(s.width(), 300 + 2 * 6);
    EXPECT_LE(s.width(), 300 + 2 * 6 + 1);
    EXPECT_GE(s.height(), 200 + 4 * QFontMetrics(p.font()).height());
    EXPECT_LT(s.height(), 200 + 4 * QFontMetrics(p.font()).height() + 40);

    const QImage shot = p.grab().toImage();
    ASSERT_EQ(shot.size(), s);
    // x0 centres the picture: with a width of 312, x0 = (312 - 300) / 2 = 6.
    const int x0 = (s.width() - 300) / 2, y0 = 6;
    EXPECT_EQ(shot.pixelColor(x0, y0), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(x0 + 150, y0 + 100), QColor(200, 30, 40));
    EXPECT_EQ(shot.pixelColor(x0 + 299, y0 + 199), QColor(200, 30, 40));
    // Row y0 + 200 is the first row below the picture, so it must not show the picture's colour.
    EXPECT_NE(shot.pixelColor(x0 + 150, y0 + 200), QColor(200, 30, 40));  // the picture ends there
    // Text is drawn under it: dark pixels in the lines' band.
    int dark = 0;
    // The scan covers the rows from 4 pixels below the picture down to the bottom margin, inside
    // the side margins, and counts pixels with a grey level under 100 as text.
    for (int y = y0 + 204; y < s.height() - 6; ++y)
        for (int x = 6; x < s.width() - 6; ++x) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 100);
}

// With DateTaken false, the third line is labelled as the file's modification time instead of the
// shooting date.
TEST(PreviewPopup, FileTimeAndBitmapsOfEveryDepth) {
    lv::test::App();
    TPreviewInfo info;
    info.Path = "/a/b.png";
    info.Date = "2010/06/15 08:09:10";
    info.DateTaken = false;
    EXPECT_EQ(TPreviewPopup::TextLines(info).at(2), QStringLiteral("更新日時: 2010/06/15 08:09:10"));
    // A bitmap of the program's own, of any pixel format, comes out with
    // its colours.
    for (TPixelFormat f : {pf24bit, pf32bit, pf8bit, pf16bit}) {
        SCOPED_TRACE(static_cast<int>(f));
        TBitmap b;
        b.NewImage(40, 30, f);
        // Formats of 8 bits or fewer take their colours from the palette, so every one of the 256
        // entries is set and each pixel index shows the same colour.
        if (b.BitsPerPixel() <= 8) b.SetColors(std::vector<TRGBQuad>(256, TRGBQuad{255, 0, 0, 0}));  // blue
        else
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) b.SetPixel(x, y, RGB(0, 0, 255));
        TPreviewPopup p;
        p.SetContent(b, info);
        ASSERT_EQ(p.Picture().size(), QSize(40, 30));
        EXPECT_EQ(QColor(p.Picture().pixel(20, 15)), QColor(0, 0, 255));
        // The same centring and 6-pixel top margin as in the drawing test locate the picture's
        // middle pixel in the grabbed popup.
        EXPECT_EQ(p.grab().toImage().pixelColor((p.width() - 40) / 2 + 20, 6 + 15), QColor(0, 0, 255));
    }
}
