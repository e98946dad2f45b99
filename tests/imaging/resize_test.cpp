// The resampler against a plain implementation of its arithmetic written
// here pixel by pixel from the formulas, and the fitting rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ImgUtils.h"

using namespace lv;

namespace {

// A 24-bit picture as plain bytes, 3 per pixel, no row padding.
struct Plain {
    int W = 0, H = 0;
    std::vector<uint8_t> B;
    uint8_t& At(int x, int y, int c) { return B[(static_cast<size_t>(y) * W + x) * 3 + c]; }
    uint8_t At(int x, int y, int c) const { return B[(static_cast<size_t>(y) * W + x) * 3 + c]; }
};

// One line of samples through the cubic enlarger (d > s).
std::vector<int> RefEnlarge(const std::vector<int>& v, int d) {
    const int s = static_cast<int>(v.size());
    std::vector<int> out(d);
    for (int i = 0; i < d; ++i) {
        double p = (double)(s - 1) * i / (d - 1);
        int m = (int)std::trunc(p);
        double t = p - m;
        double x = t + 1;
        double w[4];
        w[0] = -(x - 1) * (x - 2) * (x - 3) / 6;
        w[1] = x * (x - 2) * (x - 3) / 2;
        w[2] = -x * (x - 1) * (x - 3) / 2;
        w[3] = x * (x - 1) * (x - 2) / 6;
        long long sum = 524288;
        for (int k = 0; k < 4; ++k) {
            long long wi = (long long)std::trunc(w[k] * 1048576 + 0.5);
            int idx = m - 1 + k;
            if (idx < 0) idx = 0;
            if (idx > s - 1) idx = s - 1;
            sum += v[idx] * wi;
        }
        if (sum < 0) sum = 0;
        if (sum > 267386880) sum = 267386880;
        out[i] = (int)(sum >> 20);
    }
    return out;
}

// One line of samples through the area-average reducer (d <= s).
std::vector<int> RefReduce(const std::vector<int>& v, int d) {
    const int s = static_cast<int>(v.size());
    uint64_t F = (uint64_t)std::trunc((double)d / s * 4194304 + 0.5);
    std::vector<int> edge(d + 1), frac(d + 1);
    for (int j = 0; j <= d; ++j) {
        double q = (double)s * j / d;
        edge[j] = (int)std::trunc(q);
        frac[j] = (int)std::trunc((q - std::trunc(q)) * 262144 + 0.5);
    }
    std::vector<int> out(d);
    for (int j = 0; j < d; ++j) {
        int left = edge[j], lf = frac[j], right = edge[j + 1], rf = frac[j + 1];
        uint64_t acc = 131072;
        if (262144 - lf != 0) acc += (uint64_t)v[left] * (262144 - lf);
        for (int k = left + 1; k < right; ++k) acc += (uint64_t)v[k] * 262144;
        if (rf != 0) acc += (uint64_t)v[right] * rf;
        out[j] = (int)(((acc * F) >> 40) & 0xFF);
    }
    return out;
}

std::vector<int> RefLine(const std::vector<int>& v, int d) {
    return d > static_cast<int>(v.size()) ? RefEnlarge(v, d) : RefReduce(v, d);
}

// Width first, then height, every channel on its own.
Plain RefResize(const Plain& src, int W, int H) {
    Plain a = src;
    if (W != a.W) {
        Plain b{W, a.H, std::vector<uint8_t>(static_cast<size_t>(W) * a.H * 3)};
        for (int y = 0; y < a.H; ++y)
            for (int c = 0; c < 3; ++c) {
                std::vector<int> line(a.W);
                for (int x = 0; x < a.W; ++x) line[x] = a.At(x, y, c);
                std::vector<int> o = RefLine(line, W);
                for (int x = 0; x < W; ++x) b.At(x, y, c) = static_cast<uint8_t>(o[x]);
            }
        a = b;
    }
    if (H != a.H) {
        Plain b{a.W, H, std::vector<uint8_t>(static_cast<size_t>(a.W) * H * 3)};
        for (int x = 0; x < a.W; ++x)
            for (int c = 0; c < 3; ++c) {
                std::vector<int> line(a.H);
                for (int y = 0; y < a.H; ++y) line[y] = a.At(x, y, c);
                std::vector<int> o = RefLine(line, H);
                for (int y = 0; y < H; ++y) b.At(x, y, c) = static_cast<uint8_t>(o[y]);
            }
        a = b;
    }
    return a;
}

Plain RandomPlain(int W, int H, uint32_t seed, bool extremes) {
    std::mt19937 rng(seed);
    Plain p{W, H, std::vector<uint8_t>(static_cast<size_t>(W) * H * 3)};
    for (auto& b : p.B) {
        // Runs of 0 and 255 drive the cubic's overshoot into both clamps.
        b = extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    }
    return p;
}

void ToBitmap(const Plain& p, TBitmap& b) {
    b.NewImage(p.W, p.H, pf24bit);
    for (int y = 0; y < p.H; ++y) std::memcpy(b.ScanLine(y), &p.B[static_cast<size_t>(y) * p.W * 3], p.W * 3);
}

Plain FromBitmap(const TBitmap& b) {
    Plain p{b.Width(), b.Height(), std::vector<uint8_t>(static_cast<size_t>(b.Width()) * b.Height() * 3)};
    for (int y = 0; y < p.H; ++y) std::memcpy(&p.B[static_cast<size_t>(y) * p.W * 3], b.ScanLine(y), p.W * 3);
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

TEST(ScaleBitmap, EachGetTypeGivesItsSize) {
    struct Case {
        TGetType type;
        int sw, sh, W, H, w, h;
    } cases[] = {
        {igtNormal, 640, 480, 120, 80, 640, 480},
        {igtPreview, 640, 480, 120, 80, 106, 80},
        {igtPreview, 100, 50, 120, 80, 100, 50},
        {igtStretch, 100, 50, 120, 80, 120, 60},
        {igtStretch, 40, 45, 50, 200, 50, 56},
        {igtStretch, 640, 480, 120, 80, 106, 80},  // larger: as preview
        {igtStretch, 60, 60, 120, 80, 80, 80},     // square: height first
        {igtFit, 640, 480, 120, 80, 120, 80},
        {igtFit, 10, 10, 120, 80, 120, 80},
    };
    for (const Case& c : cases) {
        TImgUtil u;
        u.SetGetType(c.type);
        TBitmap b;
        b.NewImage(c.sw, c.sh, pf24bit);
        u.ScaleBitmap(b, c.W, c.H);
        EXPECT_EQ(b.Width(), c.w) << static_cast<int>(c.type) << " " << c.sw << "x" << c.sh;
        EXPECT_EQ(b.Height(), c.h) << static_cast<int>(c.type) << " " << c.sw << "x" << c.sh;
    }
}
