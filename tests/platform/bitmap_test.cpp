// TBitmap storage, sharing, limits, transparency and stretching; the picture
// registry.
#include <gtest/gtest.h>

#include "Graphics.h"

using namespace lv;

TEST(Bitmap, PixelLimitRefusesBeforeAllocating) {
    {
        // Limit of 1000 pixels for this block only; 100 x 10 = 1000 fits, 101 x 10 = 1010 does
        // not.
        const TPixelLimitScope limit(1000);
        TBitmap b;
        EXPECT_NO_THROW(b.NewImage(100, 10, pf24bit));
        EXPECT_THROW(b.NewImage(101, 10, pf24bit), EOutOfResources);
        // A refused NewImage leaves the earlier 100 x 10 picture in place.
        EXPECT_EQ(b.Width(), 100);  // the old picture stays
        EXPECT_FALSE(TBitmap::SizeAllowed(-1, 5));
        // A negative side is refused, and so is a 2^40 width even with a height of 1.
        EXPECT_FALSE(TBitmap::SizeAllowed(int64_t(1) << 40, 1));
    }
    // Leaving the scope restores the default limit.
    EXPECT_EQ(TBitmap::PixelLimit(), TBitmap::DefaultPixelLimit);  // put back
    // The default admits 16384 x 16384 (about 268 million pixels) but not 65500 x 65500 (about
    // 4.29 billion).
    EXPECT_TRUE(TBitmap::SizeAllowed(16384, 16384));
    EXPECT_FALSE(TBitmap::SizeAllowed(65500, 65500));
}

TEST(Bitmap, LargeBlocksAreReusedAndCleared) {
    // A slideshow decodes picture after picture of one size: the block a
    // freed bitmap leaves is handed to the next one, zeroed.
    const uint8_t* first;
    {
        TBitmap a;
        a.NewImage(2000, 1000, pf24bit);
        a.ScanLine(500)[10] = 77;
        first = a.Bits();
    }
    TBitmap b;
    b.NewImage(2000, 1000, pf24bit);
    // The freed 2000 x 1000 block is handed back at the same address.
    EXPECT_EQ(b.Bits(), first);
    // The 77 written into the earlier bitmap is gone.
    EXPECT_EQ(b.ScanLine(500)[10], 0);
}

TEST(Bitmap, AssignSharesUntilOneSideWrites) {
    TBitmap a;
    a.NewImage(4, 4, pf24bit);
    a.ScanLine(0)[0] = 9;
    TBitmap b;
    b.Assign(&a);
    EXPECT_EQ(b.Bits(), a.Bits());
    // Writing through ScanLine gives b its own copy, so a keeps its 9.
    b.ScanLine(0)[0] = 5;
    EXPECT_NE(b.Bits(), a.Bits());
    EXPECT_EQ(a.ScanLine(0)[0], 9);
    EXPECT_EQ(b.ScanLine(0)[0], 5);
}

TEST(Bitmap, ColourTablePaletteAndPixels) {
    TBitmap b;
    b.NewImage(3, 1, pf8bit);
    EXPECT_EQ(b.Colors().size(), 256u);  // the default gray ramp
    // Entries are blue, green, red, reserved: {0,0,255,0} is red.
    b.SetColors({{0, 0, 255, 0}, {0, 255, 0, 0}});
    b.ScanLine(0)[0] = 0;
    b.ScanLine(0)[1] = 1;
    // Index 200 lies past the two-entry table and reads as black.
    b.ScanLine(0)[2] = 200;  // beyond the table
    EXPECT_EQ(b.GetPixel(0, 0), clRed);
    EXPECT_EQ(b.GetPixel(1, 0), clLime);
    EXPECT_EQ(b.GetPixel(2, 0), clBlack);
    HPALETTE p = b.GetPalette();
    ASSERT_TRUE(p);
    // The palette holds just the two set entries, not 256.
    ASSERT_EQ(p->palPalEntry.size(), 2u);
    EXPECT_EQ(p->palPalEntry[0].peRed, 255);

    // Converting keeps what the pixels look like.
    b.SetPixelFormat(pf24bit);
    EXPECT_EQ(b.GetPixel(0, 0), clRed);
    EXPECT_EQ(b.GetPixel(1, 0), clLime);
    b.SetPixelFormat(pf4bit);
    EXPECT_EQ(b.PixelFormat(), pf4bit);
}

TEST(Bitmap, TransparentColourDefaultsToBottomLeftPixel) {
    TBitmap b;
    b.NewImage(2, 2, pf24bit);
    // In a 2 x 2 picture, (0, 1) is the bottom-left pixel.
    b.SetPixel(0, 1, RGB(1, 2, 3));
    EXPECT_EQ(b.TransparentColor(), RGB(1, 2, 3));
    b.SetTransparentColor(clBlue);
    EXPECT_EQ(b.TransparentMode(), tmFixed);
    EXPECT_EQ(b.TransparentColor(), clBlue);
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    b.SetTransparent(true);
    // Setting the same value again fires no second change.
    b.SetTransparent(true);
    EXPECT_EQ(changes, 1);
}

TEST(Bitmap, StretchIsNearestNeighbourAndSkipsTheTransparentColour) {
    TBitmap src;
    src.NewImage(2, 2, pf24bit);
    src.SetPixel(0, 0, clRed);
    src.SetPixel(1, 0, clLime);
    src.SetPixel(0, 1, clBlue);
    src.SetPixel(1, 1, clWhite);
    TBitmap dst;
    dst.NewImage(4, 4, pf24bit);
    // Each source pixel fills a 2 x 2 block, so (1,1) comes from source (0,0) and (3,3) from
    // (1,1).
    StretchBitmap(dst, Rect(0, 0, 4, 4), src, Rect(0, 0, 2, 2));
    EXPECT_EQ(dst.GetPixel(1, 1), clRed);
    EXPECT_EQ(dst.GetPixel(2, 1), clLime);
    EXPECT_EQ(dst.GetPixel(1, 2), clBlue);
    EXPECT_EQ(dst.GetPixel(3, 3), clWhite);

    dst.Canvas().Brush.Color = clSilver;
    dst.Canvas().FillRect(Rect(0, 0, 4, 4));
    src.SetTransparent(true);
    src.SetTransparentColor(clWhite);
    // The 8-wide target gives each source pixel 4 columns; dst (0,0) is offset 2 into red, dst
    // (3,3) is white and skipped, leaving silver.
    dst.Canvas().StretchDraw(Rect(-2, -2, 6, 6), src);  // clipped at both ends
    EXPECT_EQ(dst.GetPixel(0, 0), clRed);
    EXPECT_EQ(dst.GetPixel(3, 3), clSilver);
}

TEST(Picture, RegistryIsCaseInsensitiveAndTheNewestRegistrationWins) {
    TPicture::RegisterFileFormat("TSTX", "first", "TFirst", [] { return std::make_unique<TBitmap>(); });
    TPicture::RegisterFileFormat("tstx", "second", "TSecond", [] { return std::make_unique<TBitmap>(); });
    // The lookup takes a leading dot and any case; the stored extension is lowercase.
    const TFileFormat* f = TPicture::FindFileFormat(".TstX");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Description, "second");
    EXPECT_EQ(f->Extension, "tstx");
    // Removing the newer class brings back the older registration.
    TPicture::UnregisterGraphicClass("TSecond");
    EXPECT_EQ(TPicture::FindFileFormat("tstx")->Description, "first");
    TPicture::UnregisterGraphicClass("TFirst");
    EXPECT_EQ(TPicture::FindFileFormat("tstx"), nullptr);

    TPicture pic;
    // Once both are gone, loading the extension raises EInvalidGraphic.
    EXPECT_THROW(pic.LoadFromFile("/nonexistent/x.tstx"), EInvalidGraphic);
}
