// Text drawn into bitmaps: tab stops, line breaks, clipping, formats Qt
// cannot paint on, and the measures the text renderer relies on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <cstdlib>

#include "Graphics.h"
#include "TextDraw.h"

using namespace lv;

namespace {

void EnsureGui() {
    static int argc = 1;
    static char arg0[] = "platform_gui_tests";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

TBitmap& White(TBitmap& B, int W, int H, TPixelFormat PF = pf24bit) {
    B.NewImage(W, H, PF);
    B.Canvas().Brush.Color = clWhite;
    B.Canvas().FillRect(Rect(0, 0, W, H));
    B.Canvas().Font.Height = -16;
    return B;
}

// Leftmost and rightmost column with ink in rows [Y0, Y1), or -1.
std::pair<int, int> InkColumns(const TBitmap& B, int Y0, int Y1) {
    int lo = -1, hi = -1;
    for (int x = 0; x < B.Width(); ++x)
        for (int y = Y0; y < Y1; ++y)
            if (B.GetPixel(x, y) != clWhite) {
                if (lo < 0) lo = x;
                hi = x;
                break;
            }
    return {lo, hi};
}

int InkRows(const TBitmap& B) {
    int last = -1;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            if (B.GetPixel(x, y) != clWhite) last = y;
    return last;
}

}  // namespace

TEST(TextDraw, TabsStopEveryEightAverageCharacterWidths) {
    EnsureGui();
    InstallTextDriver();
    TBitmap b;
    White(b, 400, 40);
    const QFontMetrics fm(QFontOf(b.Canvas().Font));
    const int tab = 8 * fm.averageCharWidth();
    ASSERT_GT(tab, 0);
    TRect r = Rect(0, 0, 400, 40);
    DrawTextA(b.Canvas(), "\tH", r, DT_EXPANDTABS);
    auto [lo, hi] = InkColumns(b, 0, 40);
    EXPECT_GE(lo, tab);
    EXPECT_LT(lo, tab + fm.averageCharWidth());

    // A second tab after text that passes the first stop goes to the next.
    White(b, 400, 40);
    r = Rect(0, 0, 400, 40);
    const std::string wide(9, 'W');  // wider than one stop
    ASSERT_GT(fm.horizontalAdvance(QString::fromStdString(wide)), tab);
    DrawTextA(b.Canvas(), wide + "\t|", r, DT_EXPANDTABS);
    const int stop = (fm.horizontalAdvance(QString::fromStdString(wide)) / tab + 1) * tab;
    EXPECT_GE(InkColumns(b, 0, 40).second, stop);

    // Tab stops count from the rectangle's left edge.
    White(b, 400, 40);
    r = Rect(30, 0, 400, 40);
    DrawTextA(b.Canvas(), "\tH", r, DT_EXPANDTABS);
    EXPECT_GE(InkColumns(b, 0, 40).first, 30 + tab);
}

TEST(TextDraw, LinesBreakAtCrLfAndAreClippedToTheRectangle) {
    EnsureGui();
    InstallTextDriver();
    TBitmap b;
    White(b, 200, 200);
    const int lineH = b.Canvas().TextHeight("H");
    ASSERT_GT(lineH, 10);
    TRect calc = Rect(0, 0, 200, 200);
    EXPECT_EQ(DrawTextA(b.Canvas(), "a\r\nb\nc\rd", calc, DT_CALCRECT), 4 * lineH);
    EXPECT_EQ(calc.Bottom, 4 * lineH);
    EXPECT_EQ(InkRows(b), -1);  // DT_CALCRECT draws nothing

    TRect r = Rect(0, 0, 200, 200);
    EXPECT_EQ(DrawTextA(b.Canvas(), "H\r\nH\r\nH", r, DT_EXPANDTABS), 3 * lineH);
    const int last = InkRows(b);
    EXPECT_GT(last, 2 * lineH);
    EXPECT_LT(last, 3 * lineH);

    // Clipped: nothing below the rectangle, not even of a line cut by it.
    White(b, 200, 200);
    r = Rect(0, 0, 200, lineH + lineH / 2);
    DrawTextA(b.Canvas(), "H\r\nH\r\nH\r\nH", r, 0);
    EXPECT_LT(InkRows(b), r.Bottom);
    EXPECT_GT(InkRows(b), lineH);
}

TEST(TextDraw, PalettedBitmapsBecome24BitAndColourComesFromTheFont) {
    EnsureGui();
    InstallTextDriver();
    TBitmap b;
    White(b, 60, 30, pf8bit);
    b.Canvas().Font.Color = clRed;
    TRect r = Rect(0, 0, 60, 30);
    DrawTextA(b.Canvas(), "HHH", r, 0);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    bool red = false;
    for (int y = 0; y < 30 && !red; ++y)
        for (int x = 0; x < 60; ++x)
            if (b.GetPixel(x, y) == clRed) red = true;
    EXPECT_TRUE(red);
    // Canvas measures go through the same fonts.
    EXPECT_EQ(b.Canvas().TextHeight("H"), QFontMetrics(QFontOf(b.Canvas().Font)).height());
    EXPECT_GT(b.Canvas().TextWidth("HHHH"), b.Canvas().TextWidth("H"));
}

TEST(TextDraw, FontHeightsFollowTheFrameworkSigns) {
    EnsureGui();
    TFont f;
    f.Height = -16;  // character height: the pixel size
    EXPECT_EQ(QFontOf(f).pixelSize(), 16);
    f.Height = 20;  // cell height: the line fits in it
    EXPECT_LE(QFontMetrics(QFontOf(f)).height(), 20);
    EXPECT_GT(QFontMetrics(QFontOf(f)).height(), 12);
}
