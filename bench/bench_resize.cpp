// The resampler against stb_image_resize and the memory-bandwidth floor, in
// one run: a 24-megapixel 24-bit bitmap reduced to the box's 116 x 76, and a
// 50 x 50 picture enlarged to 76 x 76. Prints the median of several runs and
// the ratios.
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Graphics.h"
#include "ImgUtils.h"

using namespace lv;

namespace {

// Runs Fn the given number of times on the steady wall clock, sorts the timings and returns the
// middle one. With 9 runs that is index 4, the fifth fastest; with an even count it is the upper
// of the two middle values. It expects Runs of at least one.
double MedianMs(int Runs, const std::function<void()>& Fn) {
    std::vector<double> t;
    for (int i = 0; i < Runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        Fn();
        const auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A photo-like picture: smooth gradients with noise, so nothing is constant.
void MakePicture(TBitmap& B, int W, int H) {
    // Left undefined because the loops below write every byte of each row.
    B.NewImage(W, H, pf24bit, TPixelInit::Undefined);
    std::mt19937 rng(7);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = B.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            // Each channel adds noise n from 0 to 31, and the & 0xFF wraps the sum. For example,
            // at x = W - 1 the ramp gives 254, and 254 + 31 = 285 wraps to 29. Nothing is flat or
            // constant, so no method can shortcut it.
            const unsigned n = rng() & 31;
            p[x * 3 + 0] = static_cast<uint8_t>((x * 255 / W + n) & 0xFF);
            p[x * 3 + 1] = static_cast<uint8_t>((y * 255 / H + n) & 0xFF);
            p[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 127 / (W + H) + n) & 0xFF);
        }
    }
}

// A volatile store makes each timed loop's result observable, so the compiler cannot drop the work
// as unused.
volatile uint64_t gSink;

}  // namespace

int main() {
    const int SW = 6000, SH = 4000;
    TBitmap big;
    MakePicture(big, SW, SH);
    // RowBytes times height, so the read pass and the memcpy span the same bytes that stb is told
    // the source holds through its stride. For 6000 x 4000 at 3 bytes that is 72 MB.
    const size_t bytes = static_cast<size_t>(big.RowBytes()) * SH;
    const uint8_t* src = big.Bits();
    std::vector<uint8_t> copy(bytes);
    std::vector<uint8_t> stbOut(116 * 76 * 3);

    std::printf("reduce %dx%d (%.0f MB, 24-bit) to 116x76, median of runs:\n", SW, SH, bytes / 1e6);
    const double tRead = MedianMs(9, [&] {
        // One bare read pass: the sum of every 8-byte word.
        uint64_t s = 0;
        const uint64_t* w = reinterpret_cast<const uint64_t*>(src);
        // bytes / 8 whole words, 9,000,000 for 72 MB. A tail of fewer than 8 bytes would go
        // unread.
        for (size_t i = 0; i < bytes / 8; ++i) s += w[i];
        gSink = s;
    });
    const double tCopy = MedianMs(9, [&] { std::memcpy(copy.data(), src, bytes); });
    const double tOurs = MedianMs(9, [&] {
        TBitmap b;
        b.Assign(&big);  // shares the pixels: the resampler only reads them
        ResizeBitmap(b, 116, 76);
        // Reading one output pixel keeps the resize result live.
        gSink = b.ScanLine(0)[0];
    });
    const double tStbBox = MedianMs(5, [&] {
        // The source stride is RowBytes, but the output is packed tightly at 116 * 3 bytes a row.
        stbir_resize_uint8_generic(src, SW, SH, static_cast<int>(big.RowBytes()), stbOut.data(), 116, 76, 116 * 3, 3,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
    });
    std::printf("  read pass         %8.2f ms\n", tRead);
    std::printf("  memcpy            %8.2f ms\n", tCopy);
    std::printf("  stb box filter    %8.2f ms\n", tStbBox);
    std::printf("  ResizeBitmap      %8.2f ms\n", tOurs);
    std::printf("  ratio ours/stb box %.3f, ours/memcpy %.2f, ours/read pass %.2f\n", tOurs / tStbBox, tOurs / tCopy,
                tOurs / tRead);

    TBitmap small;
    MakePicture(small, 50, 50);
    std::vector<uint8_t> stbSmall(76 * 76 * 3);
    // Each timed run repeats the call 2000 times because a single 50 x 50 resize is too short to
    // time alone. Dividing by reps gives milliseconds per call, which the prints multiply by 1000
    // to show microseconds.
    const int reps = 2000;
    const double tEnl = MedianMs(7, [&] {
        for (int i = 0; i < reps; ++i) {
            TBitmap b;
            b.Assign(&small);
            ResizeBitmap(b, 76, 76);
            gSink = b.ScanLine(0)[0];
        }
    }) / reps;
    const double tStbCubic = MedianMs(7, [&] {
        for (int i = 0; i < reps; ++i)
            stbir_resize_uint8_generic(small.Bits(), 50, 50, static_cast<int>(small.RowBytes()), stbSmall.data(), 76, 76,
                                       76 * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                       STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    }) / reps;
    const double tSmallCopy = MedianMs(7, [&] {
        for (int i = 0; i < reps; ++i) {
            // The floor for the small case: one copy of the source's 50 rows.
            std::memcpy(stbSmall.data(), small.Bits(), static_cast<size_t>(small.RowBytes()) * 50);
            gSink = stbSmall[0];
        }
    }) / reps;
    std::printf("enlarge 50x50 to 76x76:\n");
    std::printf("  memcpy of source  %8.2f us\n", tSmallCopy * 1000);
    std::printf("  stb cubic         %8.2f us\n", tStbCubic * 1000);
    std::printf("  ResizeBitmap      %8.2f us\n", tEnl * 1000);
    std::printf("  ratio ours/stb cubic %.3f\n", tEnl / tStbCubic);
    return 0;
}
