// One slideshow tick: LoadImage of a 24-megapixel JPEG into the slideshow's
// 120 x 80 stretching box, broken down into the decode and the stretch, and
// the page faults per tick once a few pictures have run (the bitmap storage
// reuses its large blocks, so a tick faults in no fresh picture buffer).
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Graphics.h"
#include "ImgBox.h"
#include "ImgUtils.h"
#include "jpeg.h"

using namespace lv;

namespace {

double Ms(const std::function<void()>& Fn) {
    const auto a = std::chrono::steady_clock::now();
    Fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A photo-like 24-bit picture, saved as a JPEG of quality 90.
void MakeJpeg(const std::string& Path, int W, int H) {
    TBitmap b;
    b.NewImage(W, H, pf24bit, TPixelInit::Undefined);
    std::mt19937 rng(3);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            const unsigned n = rng() & 15;
            p[x * 3 + 0] = static_cast<uint8_t>((x * 255 / W + n) & 0xFF);
            p[x * 3 + 1] = static_cast<uint8_t>((y * 255 / H + n) & 0xFF);
            p[x * 3 + 2] = static_cast<uint8_t>((((x / 64) ^ (y / 64)) & 1) * 160 + n);
        }
    }
    TJPEGImage j;
    j.SetEncodeQuality(90);
    j.Assign(&b);
    j.Compress();
    j.SaveToFile(Path);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::string path = "/tmp/lumvista_bench_tick_24mp.jpg";
    MakeJpeg(path, 6000, 4000);

    TImgBox box;
    box.resize(120, 80);  // the slideshow's box: a 116 x 76 client
    box.SetSizeType(ispStretch);
    box.ImgUtil().SetGetType(igtNormal);

    const int warm = 3, runs = 9;
    std::vector<double> tick, decode, stretch;
    for (int i = 0; i < warm; ++i) box.LoadImage(path);
    // The three measures take turns, so that a busy machine slows them alike.
    long faults = 0;
    for (int i = 0; i < runs; ++i) {
        const long f0 = MinorFaults();
        tick.push_back(Ms([&] { box.LoadImage(path); }));
        faults += MinorFaults() - f0;
        TBitmap decoded;
        decode.push_back(Ms([&] {
            TJPEGImage j;
            j.SetDecodePerformance(box.ImgUtil().Performance());
            j.LoadFromFile(path);
            decoded.Assign(&j);
        }));
        // The box's stretch of that picture: 6000 x 4000 into 116 x 76 at
        // its integer percentages is 116 x 40.
        stretch.push_back(Ms([&] {
            TBitmap b;
            b.Assign(&decoded);
            ResizeBitmap(b, 116, 40);
        }));
    }
    const double t = Median(tick), d = Median(decode), s = Median(stretch);
    std::printf("tick: LoadImage of a 6000x4000 JPEG into the 120x80 box (median of %d)\n", runs);
    std::printf("  whole tick   %8.1f ms  (%.2f x decode)\n", t, t / d);
    std::printf("  decode       %8.1f ms  (1.00 x decode)\n", d);
    std::printf("  stretch      %8.1f ms  (%.2f x decode)\n", s, s / d);
    std::printf("  rest         %8.1f ms\n", t - d - s);
    std::printf("  page faults per tick after %d warm-up ticks: %ld (%.1f MB; one fresh 72 MB buffer is ~17600)\n",
                warm, faults / runs, faults / double(runs) * 4096 / 1e6);
    std::printf("  picture %dx%d, back buffer %dx%d\n", box.ImgUtil().Bitmap->Width(), box.ImgUtil().Bitmap->Height(),
                box.BackBuffer().Width(), box.BackBuffer().Height());
    std::remove(path.c_str());
    return 0;
}
