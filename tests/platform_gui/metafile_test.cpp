// Metafiles made by another program, drawn through Qt's painter: their sizes,
// the colours where their shapes, picture and text lie, and files that are
// not metafiles.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Graphics.h"
#include "Metafile.h"
#include "SysUtils.h"

using namespace lv;

namespace {

// Creates the single QApplication on first use, on Qt's offscreen platform unless QT_QPA_PLATFORM
// is already set. argc and argv are static because Qt keeps references to them for the
// application's whole life.
void EnsureGui() {
    static int argc = 1;
    static char arg0[] = "platform_gui_tests";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

// Every metafile fixture lies under the metafile folder of the fixture directory given at build
// time.
std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/metafile/" + Name; }

// Near enough to the colour: antialiased edges aside, the inside of a shape
// has its exact colour.
bool Near(TColor a, TColor b, int tol = 40) {
    // Each of the three channels must be within tol on its own. With the default of 40, RGB(230,
    // 10, 30) passes as clRed.
    return std::abs(GetRValue(a) - GetRValue(b)) <= tol && std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

// Scans the half-open box [x0, x1) by [y0, y1) for any pixel whose channels sum below 200. Black
// text sums to 0 and white to 765, so antialiased glyph cores are found while light fills are not.
bool AnyDark(const TBitmap& B, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const TColor c = B.GetPixel(x, y);
            if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 200) return true;
        }
    return false;
}

}  // namespace

// The EMF and the WMF carry the same drawing. Their pixel sizes differ by one row, and every probe
// point is checked in both.
TEST(Metafile, ShapesOfEveryKindLandWhereTheDrawingHasThem) {
    EnsureGui();
    struct Case {
        const char* Name;
        int W, H;
    } cases[] = {{"shapes.emf", 200, 151}, {"shapes.wmf", 200, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap b;
        // The bitmap starts empty, so the sizes asserted next come from the metafile itself.
        DrawMetafile(Fixture(c.Name), b, clWhite);
        ASSERT_EQ(b.Width(), c.W);
        ASSERT_EQ(b.Height(), c.H);
        EXPECT_TRUE(Near(b.GetPixel(50, 35), clRed));                // rectangle
        EXPECT_TRUE(Near(b.GetPixel(10, 35), clBlack, 80));          // its outline
        EXPECT_TRUE(Near(b.GetPixel(150, 40), clBlue));              // ellipse
        EXPECT_TRUE(Near(b.GetPixel(60, 125), RGB(0, 160, 0)));      // Bézier path
        EXPECT_TRUE(Near(b.GetPixel(195, 5), RGB(255, 255, 224)));   // the drawing's own background
        EXPECT_TRUE(Near(b.GetPixel(140, 120), RGB(255, 0, 255), 90));  // polyline
        EXPECT_TRUE(AnyDark(b, 100, 62, 170, 78));                   // the line of text
    }
}

TEST(Metafile, LibreOfficeWritesTheSameDrawing) {
    EnsureGui();
    for (const char* name : {"shapes-lo.emf", "shapes-lo.wmf"}) {
        SCOPED_TRACE(name);
        TBitmap b;
        DrawMetafile(Fixture(name), b, clWhite);
        ASSERT_EQ(b.Width(), 187);
        ASSERT_EQ(b.Height(), 137);
        EXPECT_TRUE(Near(b.GetPixel(40, 25), clRed));
        EXPECT_TRUE(Near(b.GetPixel(140, 30), clBlue));
        EXPECT_TRUE(Near(b.GetPixel(50, 120), RGB(0, 160, 0)));
        EXPECT_TRUE(Near(b.GetPixel(180, 5), RGB(255, 255, 224)));
        EXPECT_TRUE(AnyDark(b, 90, 50, 170, 70));  // the text
    }
}

// A lime frame is left around the destination rectangle. Any pixel the metafile paints outside
// that rectangle fails at once, and the centre pixel proves that something was drawn inside.
TEST(Metafile, DrawingStaysInsideItsRectangle) {
    EnsureGui();
    for (const char* name : {"shapes-lo.emf", "shapes-lo.wmf", "shapes.emf", "photo.wmf"}) {
        SCOPED_TRACE(name);
        TMetafile mf;
        mf.LoadFromFile(Fixture(name));
        TBitmap b;
        b.NewImage(140, 110, pf24bit);
        b.Canvas().Brush.Color = clLime;
        b.Canvas().FillRect(Rect(0, 0, 140, 110));
        // The 140 by 110 bitmap leaves a 20-pixel lime border around the 100 by 70 target.
        b.Canvas().StretchDraw(Rect(20, 20, 120, 90), mf);
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 140; ++x)
                if (x < 20 || x >= 120 || y < 20 || y >= 90) {
                    ASSERT_EQ(b.GetPixel(x, y), clLime) << x << "," << y;
                }
        EXPECT_NE(b.GetPixel(70, 55), clLime);
    }
}

TEST(Metafile, ItsOwnClipDoesNotReachOutsideItsRectangle) {
    EnsureGui();
    // An EMF one inch square (96 pixels) whose clip and rectangle are far
    // larger than its frame.
    std::string f;
    // Appends v as four little-endian bytes, lowest byte first, to build the file by hand.
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) f += static_cast<char>(v >> (8 * k));
    };
    u32(1), u32(88);
    for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 2540u, 2540u}) u32(v);
    u32(0x464D4520), u32(0x10000), u32(0), u32(0), u32(8), u32(0), u32(0), u32(0);
    u32(96), u32(96), u32(25), u32(25);
    u32(30), u32(24), u32(static_cast<uint32_t>(-1000)), u32(static_cast<uint32_t>(-1000)), u32(1000), u32(1000);
    u32(37), u32(12), u32(0x80000004);  // black brush
    u32(43), u32(24), u32(static_cast<uint32_t>(-500)), u32(static_cast<uint32_t>(-500)), u32(500), u32(500);
    u32(14), u32(20), u32(0), u32(16), u32(20);
    const std::string path = testing::TempDir() + "/bigclip.emf";
    std::ofstream(path, std::ios::binary) << f;
    TMetafile mf;
    mf.LoadFromFile(path);
    TBitmap b;
    b.NewImage(140, 140, pf24bit);
    b.Canvas().Brush.Color = clLime;
    b.Canvas().FillRect(Rect(0, 0, 140, 140));
    // The target is 96 pixels square, the size of the one-inch frame, so the picture is drawn at
    // scale.
    b.Canvas().StretchDraw(Rect(20, 20, 116, 116), mf);
    EXPECT_EQ(b.GetPixel(60, 60), clBlack);
    // Rows and columns 10 and 130 lie ten pixels outside the 20 to 116 target on every side. They
    // must stay lime even though the file's own clip reaches far beyond its frame.
    for (int k = 0; k < 140; ++k) {
        for (TPoint p : {TPoint{k, 10}, TPoint{k, 130}, TPoint{10, k}, TPoint{130, k}})
            ASSERT_EQ(b.GetPixel(p.X, p.Y), clLime) << p.X << "," << p.Y;
    }
}

// A WMF with no placeable header takes its size from its window. 2499 by 1874 drawn into 250 by
// 188 is close to a tenth on both axes, so the probe points match the drawing's layout.
TEST(Metafile, PlainWmfIsSizedByItsWindow) {
    EnsureGui();
    TMetafile mf;
    mf.LoadFromFile(Fixture("shapes-plain.wmf"));
    EXPECT_FALSE(mf.Enhanced());
    EXPECT_EQ(mf.Width(), 2499);
    EXPECT_EQ(mf.Height(), 1874);
    TBitmap b;
    b.NewImage(250, 188, pf24bit);
    b.Canvas().Brush.Color = clWhite;
    b.Canvas().FillRect(Rect(0, 0, 250, 188));
    b.Canvas().StretchDraw(Rect(0, 0, 250, 188), mf);
    EXPECT_TRUE(Near(b.GetPixel(62, 44), clRed));
    EXPECT_TRUE(Near(b.GetPixel(187, 50), clBlue));
}

// A tolerance of 60 at the gradient's ends allows for the blending of neighbouring rows.
TEST(Metafile, EmbeddedPictureAndJapaneseCaption) {
    EnsureGui();
    for (const char* name : {"photo.emf", "photo.wmf"}) {
        SCOPED_TRACE(name);
        TBitmap b;
        DrawMetafile(Fixture(name), b, clWhite);
        ASSERT_GE(b.Width(), 160);
        EXPECT_TRUE(Near(b.GetPixel(74, 58), RGB(255, 255, 0))) << std::hex << b.GetPixel(74, 58);
        EXPECT_TRUE(Near(b.GetPixel(20, 12), clRed, 60));     // top of the gradient
        EXPECT_TRUE(Near(b.GetPixel(20, 104), clBlue, 60));   // its bottom
        EXPECT_TRUE(Near(b.GetPixel(150, 60), RGB(224, 240, 255)));
        EXPECT_TRUE(AnyDark(b, 10, 106, 90, 118));
    }
}

// The title is written in UTF-8, and the width check below shows it was decoded as characters.
TEST(Metafile, GnuplotChartWithUtf8Title) {
    EnsureGui();
    TBitmap b;
    DrawMetafile(Fixture("plot.emf"), b, clWhite);
    ASSERT_EQ(b.Width(), 399);
    ASSERT_EQ(b.Height(), 299);
    EXPECT_TRUE(Near(b.GetPixel(100, 100), RGB(0xBF, 0xDF, 0xFF), 30));  // the filled curve, half covered
    EXPECT_TRUE(Near(b.GetPixel(70, 62), clRed, 60));                     // the cosine starts at 1
    EXPECT_TRUE(AnyDark(b, 150, 15, 260, 40));                            // the title
    // The title's five characters are as wide as five full-width glyphs, not
    // fifteen bytes of mojibake.
    int left = 400, right = -1;
    // Finds the leftmost and rightmost pixels with red under 100 in the title's rows. This uses
    // the red channel alone, so the red curve is not counted.
    for (int y = 15; y < 40; ++y)
        for (int x = 0; x < 399; ++x)
            if (GetRValue(b.GetPixel(x, y)) < 100) left = std::min(left, x), right = std::max(right, x);
    // Five glyphs of about 16 pixels, plus 8 pixels of slack, give an upper bound of 88. Fifteen
    // byte-sized glyphs would run wider than that.
    EXPECT_LT(right - left, 5 * 16 + 8);
    EXPECT_GT(right - left, 4 * 12);
}

// Each case is written to a temporary file: one empty, one plain text, and one only eight bytes
// long.
TEST(Metafile, FilesThatAreNotMetafilesRaise) {
    EnsureGui();
    const std::string dir = testing::TempDir();
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {{"empty.wmf", ""}, {"text.emf", "just some text, not a picture at all"},
                 {"short.emf", std::string("\x01\0\0\0\x58\0\0\0", 8)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir + "/" + c.Name;
        std::ofstream(path, std::ios::binary) << c.Bytes;
        TBitmap b;
        // Loading any of them must raise EInvalidGraphic rather than return a blank or partial
        // bitmap.
        EXPECT_THROW(DrawMetafile(path, b, clWhite), EInvalidGraphic);
    }
}
