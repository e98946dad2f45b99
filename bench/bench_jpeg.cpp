// JPEG decoding through TJPEGImage against libjpeg-turbo called directly.
//
// A 24-megapixel photograph-like picture (6000 x 4000, 4:2:0, quality 90) is
// made once. Each configuration (scale 1/1, 1/2, 1/4, 1/8; best quality and
// best speed) then runs, alternately:
//   ours:   TJPEGImage loads the file from a memory stream and decodes it into
//           its own bitmap;
//   direct: jpeg_mem_src over the same bytes, the same decoder settings,
//           JCS_EXT_BGR rows into a freshly allocated buffer of the bitmap's
//           size (and, for reference, into a buffer reused between runs).
// The median CPU time of each is printed with the ratio ours / direct. The copy into a
// TBitmap (AssignTo) is timed on its own: the assignment shares the pixels,
// the first write to the copy pays for copying them.
//
// The loader turns photos that record a sideways orientation upright after
// decoding them; the turn of the full-size picture (90 degrees, the upright
// phone photo, and 180) is timed against the full-size best-quality decode.
//
//   bench_jpeg [REPEATS]     (default 9)
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <jpeglib.h>

#include "BenchUtil.h"
#include "ImgOrient.h"
#include "jpeg.h"

using namespace lv;
using namespace benchutil;

namespace {

// Photograph-like content: smooth shading with soft shapes, edges, texture
// and sensor-like noise, so that the entropy data is as dense as a photo's.
std::vector<uint8_t> MakePhoto(int W, int H) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * static_cast<size_t>(H) * 3);
    std::vector<float> sx(static_cast<size_t>(W)), sy(static_cast<size_t>(H));
    for (int x = 0; x < W; ++x) sx[static_cast<size_t>(x)] = std::sin(x * 0.0031f) + 0.5f * std::sin(x * 0.021f);
    for (int y = 0; y < H; ++y) sy[static_cast<size_t>(y)] = std::cos(y * 0.0043f) + 0.5f * std::sin(y * 0.017f);
    uint32_t rng = 12345;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = &px[static_cast<size_t>(y) * static_cast<size_t>(W) * 3];
        for (int x = 0; x < W; ++x) {
            rng = rng * 1664525u + 1013904223u;
            const float n = static_cast<float>((rng >> 26) & 7) - 4.0f;
            const float a = sx[static_cast<size_t>(x)], b = sy[static_cast<size_t>(y)];
            float r = 120 + 50 * a + 40 * b + n;
            float g = 110 + 45 * b - 30 * a * b + n;
            float bl = 100 + 60 * a * b + 20 * a + n;
            const int dx = x % 700 - 350, dy = y % 500 - 250;
            if (dx * dx + dy * dy < 120 * 120) r += 60, g -= 30;  // discs
            if ((x / 97 + y / 61) % 9 == 0) bl += 45;             // hard edges
            if ((x ^ y) & 4 && y > H / 2) g += 18;                // fine texture
            auto c = [](float v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
            row[x * 3] = c(bl);
            row[x * 3 + 1] = c(g);
            row[x * 3 + 2] = c(r);
        }
    }
    return px;
}

struct TJumpErr {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};
void JumpExit(j_common_ptr c) { std::longjmp(reinterpret_cast<TJumpErr*>(c->err)->Jump, 1); }

// Only trivially destructible locals: libjpeg may longjmp through here.
bool EncodeRaw(const uint8_t* Px, int W, int H, unsigned char** Out, unsigned long* Size) {
    jpeg_compress_struct ci;
    TJumpErr err;
    ci.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = JumpExit;
    jpeg_create_compress(&ci);
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&ci);
        return false;
    }
    jpeg_mem_dest(&ci, Out, Size);
    ci.image_width = static_cast<JDIMENSION>(W);
    ci.image_height = static_cast<JDIMENSION>(H);
    ci.input_components = 3;
    ci.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&ci);  // 4:2:0
    jpeg_set_quality(&ci, 90, TRUE);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(Px + static_cast<size_t>(ci.next_scanline) * static_cast<size_t>(W) * 3);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    return true;
}

// libjpeg-turbo on its own: the same settings as TJPEGImage, rows of the
// bitmap's stride into BUF. Returns false on error.
bool DecodeDirect(const uint8_t* Data, size_t Size, unsigned Denom, bool Fast, uint8_t* Buf, int* OutW, int* OutH) {
    jpeg_decompress_struct ci;
    TJumpErr err;
    ci.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = JumpExit;
    jpeg_create_decompress(&ci);
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&ci);
        return false;
    }
    jpeg_mem_src(&ci, Data, static_cast<unsigned long>(Size));
    jpeg_read_header(&ci, TRUE);
    ci.scale_num = 1;
    ci.scale_denom = Denom;
    ci.out_color_space = JCS_EXT_BGR;
    if (Fast) {
        ci.dct_method = JDCT_IFAST;
        ci.dither_mode = JDITHER_ORDERED;
        ci.two_pass_quantize = FALSE;
    }
    jpeg_start_decompress(&ci);
    const size_t stride = (static_cast<size_t>(ci.output_width) * 3 + 3) & ~size_t(3);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, ci.output_height - ci.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = Buf + stride * (ci.output_scanline + i);
        jpeg_read_scanlines(&ci, rows, n);
    }
    *OutW = static_cast<int>(ci.output_width);
    *OutH = static_cast<int>(ci.output_height);
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int W = 6000, H = 4000;
    std::vector<uint8_t> file;
    {
        std::vector<uint8_t> px = MakePhoto(W, H);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (!EncodeRaw(px.data(), W, H, &out, &size)) {
            std::fprintf(stderr, "encoding the test picture failed\n");
            return 1;
        }
        file.assign(out, out + size);
        std::free(out);
    }
    std::printf("picture: %d x %d, 4:2:0, quality 90, %.1f MB; %d runs each, median thread CPU time in ms\n", W, H,
                file.size() / 1e6, repeats);
    std::printf("%-6s %-13s %9s %6s %9s %7s %13s %7s\n", "scale", "performance", "ours", "(load", "direct)",
                "ratio", "direct-reuse", "ratio");

    TMemoryStream source;
    source.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    std::vector<uint8_t> reuse(static_cast<size_t>(W * 3 + 3) * H);
    double assignShare = 0, assignCopy = 0;
    double fullDecode = 0;
    TBitmap decoded;
    bool ok = true;
    for (int scale = 0; scale < 4; ++scale) {
        for (auto perf : {jpBestQuality, jpBestSpeed}) {
            std::vector<double> ours, loads, direct, directReuse;
            for (int i = 0; i < repeats; ++i) {
                int dw = 0, dh = 0;
                const int denom = 1 << scale;
                const size_t bytes = ((static_cast<size_t>((W + denom - 1) / denom) * 3 + 3) & ~size_t(3)) *
                                     static_cast<size_t>((H + denom - 1) / denom);
                double t0 = NowMs();
                auto* fresh = static_cast<uint8_t*>(std::malloc(bytes));
                ok &= DecodeDirect(file.data(), file.size(), 1u << scale, perf == jpBestSpeed, fresh, &dw, &dh);
                std::free(fresh);
                double t1 = NowMs();
                direct.push_back(t1 - t0);

                t0 = NowMs();
                TJPEGImage img;
                img.SetScaleDown(static_cast<TJPEGScale>(scale));
                img.SetDecodePerformance(perf);
                source.SetPosition(0);
                img.LoadFromStream(source);
                const double tl = NowMs();
                img.DIBNeeded();
                t1 = NowMs();
                ours.push_back(t1 - t0);
                loads.push_back(tl - t0);
                ok &= img.Bitmap().Width() == dw && img.Bitmap().Height() == dh;

                t0 = NowMs();
                ok &= DecodeDirect(file.data(), file.size(), 1u << scale, perf == jpBestSpeed, reuse.data(), &dw, &dh);
                t1 = NowMs();
                directReuse.push_back(t1 - t0);

                if (scale == 0 && perf == jpBestQuality && i == repeats - 1) {
                    decoded.Assign(&img.Bitmap());
                    TBitmap copy;
                    t0 = NowMs();
                    copy.Assign(&img);
                    t1 = NowMs();
                    copy.ScanLine(0)[0] ^= 1;  // the first write copies the pixels
                    const double t2 = NowMs();
                    assignShare = t1 - t0;
                    assignCopy = t2 - t1;
                }
            }
            const double o = Median(ours), d = Median(direct), r = Median(directReuse);
            if (scale == 0 && perf == jpBestQuality) fullDecode = o;
            std::printf("1/%-4d %-13s %9.1f %6.1f %9.1f %7.3f %13.1f %7.3f\n", 1 << scale,
                        perf == jpBestSpeed ? "jpBestSpeed" : "jpBestQuality", o, Median(loads), d, o / d, r, o / r);
            std::fflush(stdout);
        }
    }
    std::printf("AssignTo into a TBitmap at full size: %.3f ms to assign (pixels shared), %.1f ms for the copy "
                "made by the first write\n",
                assignShare, assignCopy);
    for (auto o : {eoRotate90, eoRotate180}) {
        std::vector<double> turns;
        for (int i = 0; i < repeats; ++i) {
            TBitmap b;
            b.Assign(&decoded);
            const double t0 = NowMs();
            OrientBitmap(b, o);
            turns.push_back(NowMs() - t0);
            ok &= b.Width() == (o == eoRotate90 ? H : W);
        }
        const double t = Median(turns);
        std::printf("turned upright (orientation %d) at full size: %.1f ms = %.3f x the best-quality decode\n",
                    static_cast<int>(o), t, t / fullDecode);
    }
    if (!ok) {
        std::fprintf(stderr, "a decode failed or sizes differ\n");
        return 1;
    }
    return 0;
}
