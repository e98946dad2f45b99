// The resampler against the plain implementation of its arithmetic in
// ResizeReference.h, and the fitting rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ImgResize.h"
#include "ResizeReference.h"

using namespace lv;
using namespace lv::resize_reference;

namespace {

Plain RandomPlain(int W, int H, uint32_t seed, bool extremes) {
    std::mt19937 rng(seed);
    Plain p{W, H, std::vector<uint8_t>(static_cast<size_t>(W) * H * 3)};
    for (auto& b : p.B) {
        // Runs of 0 and 255 drive the cubic's overshoot into both clamps.
        b = extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    }
    return p;
}

struct SizeCase {
    int sw, sh, dw, dh;
};

}  // namespace

TEST(ResizeBitmap, MatchesTheFixedPointFormulasBitForBit) {
    const SizeCase cases[] = {
        {50, 50, 76, 76},      // enlarge both (the box's small picture)
        {640, 480, 96, 76},    // reduce both (the box's 640 x 480)
        {640, 480, 106, 80},   // preview fit
        {7, 3, 120, 80},       // strong enlargement
        {1, 1, 5, 4},          // a single pixel spreads
        {2, 9, 2, 9},          // same size: untouched
        {300, 20, 17, 45},     // reduce width, enlarge height
        {13, 200, 40, 3},      // enlarge width, reduce height
        {1000, 7, 1, 7},       // everything into one column
        {3001, 5, 7, 2},       // wide spans of whole 16-pixel blocks and a tail
        {1601, 3, 100, 3},     // spans of exactly 16 pixels
        {333, 211, 332, 210},  // reduction by less than a pixel
        {97, 89, 101, 131},    // enlargement by a few pixels
    };
    uint32_t seed = 1;
    for (const SizeCase& c : cases) {
        for (bool extremes : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                            << (extremes ? " black/white" : " random"));
            const Plain src = RandomPlain(c.sw, c.sh, seed++, extremes);
            TBitmap b;
            ToBitmap(src, b);
            ResizeBitmap(b, c.dw, c.dh);
            ASSERT_EQ(b.Width(), c.dw);
            ASSERT_EQ(b.Height(), c.dh);
            EXPECT_EQ(b.PixelFormat(), pf24bit);
            const Plain got = FromBitmap(b);
            const Plain want = RefResize(src, c.dw, c.dh);
            EXPECT_EQ(got.B, want.B);
        }
    }
}

TEST(ResizeBitmap, FlatColourStaysFlatBothWays) {
    for (const SizeCase& c : {SizeCase{40, 30, 90, 70}, SizeCase{500, 300, 116, 76}}) {
        TBitmap b;
        b.NewImage(c.sw, c.sh, pf24bit);
        b.Canvas().Brush.Color = RGB(200, 100, 7);
        b.Canvas().FillRect(Rect(0, 0, c.sw, c.sh));
        ResizeBitmap(b, c.dw, c.dh);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) ASSERT_EQ(b.GetPixel(x, y), RGB(200, 100, 7)) << x << "," << y;
    }
}

TEST(ResizeBitmap, OtherFormatsBecome24BitAndEmptyInputsStay) {
    TBitmap b;
    b.NewImage(8, 8, pf8bit);
    ResizeBitmap(b, 4, 4);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_EQ(b.Width(), 4);

    TBitmap empty;
    empty.NewImage(0, 10, pf24bit);
    ResizeBitmap(empty, 30, 30);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 10);

    // A target without area never divides by zero: the picture is emptied.
    TBitmap flat;
    flat.NewImage(20, 20, pf24bit);
    ResizeBitmap(flat, 0, 15);
    EXPECT_TRUE(flat.Empty());
}

TEST(FitRect, ShrinksToFitNeverEnlarges) {
    struct Case {
        int sw, sh, bw, bh, w, h;
    } cases[] = {
        {640, 480, 120, 80, 106, 80},  // landscape, height limits
        {100, 50, 120, 80, 100, 50},   // fits: unchanged
        {480, 640, 120, 80, 60, 80},   // portrait
        {1000, 100, 120, 80, 120, 12}, // wide: width limits
        {0, 0, 120, 80, 0, 0},         // nothing, and it fits
        {0, 500, 120, 80, 120, 80},    // no width: the box
        {120, 80, 120, 80, 120, 80},
    };
    for (const Case& c : cases) {
        const TRect r = FitRect(c.sw, c.sh, c.bw, c.bh);
        EXPECT_EQ(r, Rect(0, 0, c.w, c.h)) << c.sw << "x" << c.sh;
    }
}
