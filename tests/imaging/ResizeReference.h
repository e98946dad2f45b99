// A plain implementation of the resampler's arithmetic, written pixel by
// pixel from its formulas with no attempt at speed: the tests and the fuzz
// harness demand that ResizeBitmap gives the same bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Graphics.h"

namespace lv::resize_reference {

// A 24-bit picture as plain bytes, 3 per pixel, no row padding.
struct Plain {
    // W and H are in pixels and B must hold W*H*3 bytes, since At indexes the vector without
    // bounds checks.
    int W = 0, H = 0;
    std::vector<uint8_t> B;
    uint8_t& At(int x, int y, int c) { return B[(static_cast<size_t>(y) * W + x) * 3 + c]; }
    uint8_t At(int x, int y, int c) const { return B[(static_cast<size_t>(y) * W + x) * 3 + c]; }
};

// One line of samples through the cubic enlarger (d > s).
inline std::vector<int> RefEnlarge(const std::vector<int>& v, int d) {
    const int s = static_cast<int>(v.size());
    std::vector<int> out(d);
    for (int i = 0; i < d; ++i) {
        // Maps output i onto source position p so that the first and last outputs land on the
        // source ends; for s=2, d=3, i=1 this gives p=0.5.
        double p = (double)(s - 1) * i / (d - 1);
        int m = (int)std::trunc(p);
        double t = p - m;
        // Setting x = t+1 places p between the second and third of four nodes at 0..3, and w holds
        // the cubic Lagrange weights for those nodes; t=0 gives 0, 1, 0, 0 (the exact sample), and
        // t=0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
        double x = t + 1;
        double w[4];
        w[0] = -(x - 1) * (x - 2) * (x - 3) / 6;
        w[1] = x * (x - 2) * (x - 3) / 2;
        w[2] = -x * (x - 1) * (x - 3) / 2;
        w[3] = x * (x - 1) * (x - 2) / 6;
        // Weights carry 20 fraction bits, and 524288 is half a unit, so the final shift rounds to
        // nearest.
        long long sum = 524288;
        for (int k = 0; k < 4; ++k) {
            long long wi = (long long)std::trunc(w[k] * 1048576 + 0.5);
            int idx = m - 1 + k;
            // Neighbours past either end repeat the edge sample.
            if (idx < 0) idx = 0;
            if (idx > s - 1) idx = s - 1;
            sum += v[idx] * wi;
        }
        if (sum < 0) sum = 0;
        // 267386880 is 255 << 20, which keeps the byte within 0..255 when the negative weights
        // overshoot.
        if (sum > 267386880) sum = 267386880;
        out[i] = (int)(sum >> 20);
    }
    return out;
}

// One line of samples through the area-average reducer (d <= s).
inline std::vector<int> RefReduce(const std::vector<int>& v, int d) {
    const int s = static_cast<int>(v.size());
    // F is d/s with 22 fraction bits; output j averages the source span from s*j/d to s*(j+1)/d,
    // whose ends are split into a whole index and an 18-bit fraction.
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
        // The left sample counts for the part of it inside the span, inner samples count fully,
        // and the right sample counts by its fraction; for j = d-1 the right edge is s with
        // fraction 0, so v[s] is never read.
        uint64_t acc = 131072;
        if (262144 - lf != 0) acc += (uint64_t)v[left] * (262144 - lf);
        for (int k = left + 1; k < right; ++k) acc += (uint64_t)v[k] * 262144;
        if (rf != 0) acc += (uint64_t)v[right] * rf;
        // Multiplying by F divides by the span length s/d; with d = s, F is 1 << 22 and acc is (v
        // << 18) + (1 << 17), so the shift returns v.
        out[j] = (int)(((acc * F) >> 40) & 0xFF);
    }
    return out;
}

inline std::vector<int> RefLine(const std::vector<int>& v, int d) {
    // An equal length goes to the reducer, which returns the line unchanged.
    return d > static_cast<int>(v.size()) ? RefEnlarge(v, d) : RefReduce(v, d);
}

// Width first, then height, every channel on its own.
inline Plain RefResize(const Plain& src, int W, int H) {
    Plain a = src;
    // The width pass runs on every row first, then the height pass runs on its output; each pass
    // rounds to bytes, so the order shapes the result, and a dimension already at its target is
    // skipped.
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

inline void ToBitmap(const Plain& p, TBitmap& b) {
    b.NewImage(p.W, p.H, pf24bit);
    // Plain's rows are packed, so row y starts at y*W*3 whatever the bitmap's scan line stride is.
    for (int y = 0; y < p.H; ++y) std::memcpy(b.ScanLine(y), &p.B[static_cast<size_t>(y) * p.W * 3], p.W * 3);
}

inline Plain FromBitmap(const TBitmap& b) {
    Plain p{b.Width(), b.Height(), std::vector<uint8_t>(static_cast<size_t>(b.Width()) * b.Height() * 3)};
    for (int y = 0; y < p.H; ++y) std::memcpy(&p.B[static_cast<size_t>(y) * p.W * 3], b.ScanLine(y), p.W * 3);
    return p;
}

}  // namespace lv::resize_reference
