// One slideshow tick for a camera JPEG, in processor time of this thread:
//   - the tick as the show makes it on a worker: the picture decoded at the
//     DCT scale that still covers the box's 116 x 76 device pixels, turned
//     upright and fitted (PrepareBoxPicture);
//   - the same tick decoding the whole picture (the loader without a target
//     size to cover), fitted the same way;
//   - the anchor: libjpeg decoding the whole picture to RGB rows, as djpeg
//     does, and nothing else.
// It also prints how far the two fitted results lie apart (mean absolute
// difference per channel): the scaled path may differ only by the
// scaling's own filtering.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <QApplication>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "Graphics.h"
#include "ImgBox.h"
#include "ImgUtils.h"
#include "jpeg.h"

using namespace lv;
using benchutil::Median;
using benchutil::NowMs;

namespace {

struct TErr {
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
};

// The anchor: libjpeg's full-size decode of BYTES to RGB rows.
void DecodeWithLibjpeg(const std::vector<uint8_t>& Bytes) {
    jpeg_decompress_struct c{};
    TErr err{};
    c.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = [](j_common_ptr C) { std::longjmp(reinterpret_cast<TErr*>(C->err)->Jump, 1); };
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&c);
        std::fprintf(stderr, "libjpeg failed\n");
        std::exit(1);
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, Bytes.data(), static_cast<unsigned long>(Bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    std::vector<uint8_t> row(static_cast<size_t>(c.output_width) * c.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, rows, 1);
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// A photo-like picture saved as a JPEG of quality 90.
void MakeJpeg(const std::string& Path, int W, int H) {
    const std::string ppm = Path + ".ppm";
    benchutil::WritePhotoPpm(ppm, W, H);
    TBitmap b;
    {
        const std::vector<uint8_t> px = benchutil::ReadAll(ppm);
        const size_t head = px.size() - static_cast<size_t>(W) * H * 3;
        b.NewImage(W, H, pf24bit, TPixelInit::Undefined);
        for (int y = 0; y < H; ++y) {
            uint8_t* d = b.ScanLine(y);
            const uint8_t* s = px.data() + head + static_cast<size_t>(y) * W * 3;
            for (int x = 0; x < W; ++x) {
                d[x * 3 + 0] = s[x * 3 + 2];
                d[x * 3 + 1] = s[x * 3 + 1];
                d[x * 3 + 2] = s[x * 3 + 0];
            }
        }
    }
    std::remove(ppm.c_str());
    TJPEGImage j;
    j.SetEncodeQuality(90);
    j.Assign(&b);
    j.Compress();
    j.SaveToFile(Path);
}

double MeanDifference(const TBitmap& A, const TBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return 999;
    double sum = 0;
    for (int y = 0; y < A.Height(); ++y) {
        const uint8_t* p = A.ScanLine(y);
        const uint8_t* q = B.ScanLine(y);
        for (int x = 0; x < A.Width() * 3; ++x) sum += std::abs(p[x] - q[x]);
    }
    return sum / (static_cast<double>(A.Width()) * A.Height() * 3);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The slideshow's box: 120 x 80 with a 116 x 76 client, at ratio 1.
    const TBoxGeometry box{120, 80, 116, 76, 1.0, clWhite};

    std::printf("one tick of a camera JPEG into the 120x80 box, processor time (median of 9)\n");
    std::printf("%-11s %12s %12s %12s %10s %10s\n", "picture", "scaled tick", "full tick", "libjpeg", "scaled/lj",
                "full/lj");
    // Camera JPEGs of the user's own (the arguments), else photo-like ones
    // made here.
    std::vector<std::pair<std::string, bool>> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i], false);
    if (files.empty()) {
        for (const auto& [w, h] : std::vector<std::pair<int, int>>{{6000, 4000}, {4000, 3000}, {3000, 4000}}) {
            const std::string path =
                "/tmp/lumvista_bench_tick_" + std::to_string(w) + "x" + std::to_string(h) + ".jpg";
            MakeJpeg(path, w, h);
            files.emplace_back(path, true);
        }
    }
    for (const auto& [path, made] : files) {
        TJPEGImage header;
        header.LoadFromFile(path);
        const int w = header.Width(), h = header.Height();
        const std::vector<uint8_t> bytes = benchutil::ReadAll(path);
        TImgUtil loader;
        loader.SetGetType(igtNormal);
        // The tick at full size: the whole picture decoded, then fitted as
        // the box fits it.
        auto fullTick = [&](TBitmap& Fitted) {
            TImgUtil whole;
            whole.SetGetType(igtNormal);
            whole.LoadFile(path, box.Width, box.Height);
            TBitmap& pic = *whole.Bitmap;
            const TRect fit = StretchRect(pic.Width(), pic.Height(), box.ClientWidth, box.ClientHeight);
            ResizeBitmap(pic, fit.Width(), fit.Height());
            Fitted.NewImage(box.ClientWidth, box.ClientHeight, pf24bit);
            Fitted.Canvas().Brush.Color = box.Color;
            Fitted.Canvas().FillRect(Rect(0, 0, box.ClientWidth, box.ClientHeight));
            for (int y = 0; y < pic.Height(); ++y)
                std::memcpy(Fitted.ScanLine(fit.Top + y) + fit.Left * 3, pic.ScanLine(y),
                            static_cast<size_t>(pic.Width()) * 3);
        };
        std::vector<double> scaled, full, anchor;
        TBoxPicture a;
        TBitmap b;
        for (int i = 0; i < 11; ++i) {
            // The three take turns, so that a busy machine slows them alike.
            double t = NowMs();
            a = PrepareBoxPicture(loader, path, box);
            const double ts = NowMs() - t;
            t = NowMs();
            fullTick(b);
            const double tf = NowMs() - t;
            t = NowMs();
            DecodeWithLibjpeg(bytes);
            const double ta = NowMs() - t;
            if (i < 2) continue;  // warm-up
            scaled.push_back(ts);
            full.push_back(tf);
            anchor.push_back(ta);
        }
        const double s = Median(scaled), f = Median(full), l = Median(anchor);
        std::printf("%5dx%-5d %9.1f ms %9.1f ms %9.1f ms %9.2fx %9.2fx\n", w, h, s, f, l, s / l, f / l);
        std::printf("            fitted result: mean difference scaled vs full %.2f of 255\n",
                    MeanDifference(*a.Back, b));
        if (made) std::remove(path.c_str());
    }
    return 0;
}
