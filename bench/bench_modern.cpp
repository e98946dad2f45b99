// Today's formats through their picture classes against the same library
// called directly into a buffer of its own.
//
// A 3000 x 2000 photograph-like picture is written once as a PPM and encoded
// by each format's own command-line encoder (cwebp, heif-enc, avifenc,
// cjxl). Then, alternately, for each file:
//   ours:   the picture class loads it from a memory stream into its
//           24-bit bitmap (rows converted, alpha composed where there is any);
//   direct: the library decodes the same bytes into a buffer it is handed
//           (libwebp: WebPDecodeBGRInto; libheif: interleaved RGB; libjxl:
//           RGB into one buffer).
// The median CPU time of each and the ratio ours / direct are printed.
//
//   bench_modern [REPEATS]     (default 7)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <webp/decode.h>

#include "BenchUtil.h"
#include "ModernImage.h"

using namespace lv;
using namespace benchutil;

namespace {

bool DirectWebP(const std::vector<uint8_t>& d, std::vector<uint8_t>& buf) {
    int w = 0, h = 0;
    if (!WebPGetInfo(d.data(), d.size(), &w, &h)) return false;
    const int stride = (w * 3 + 3) & ~3;
    buf.resize(static_cast<size_t>(stride) * h);
    return WebPDecodeBGRInto(d.data(), d.size(), buf.data(), buf.size(), stride) != nullptr;
}

bool DirectHeif(const std::vector<uint8_t>& d, std::vector<uint8_t>&) {
    heif_context* ctx = heif_context_alloc();
    bool ok = heif_context_read_from_memory_without_copy(ctx, d.data(), d.size(), nullptr).code == heif_error_Ok;
    heif_image_handle* h = nullptr;
    heif_image* img = nullptr;
    ok = ok && heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok;
    ok = ok && heif_decode_image(h, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok;
    if (img) heif_image_release(img);
    if (h) heif_image_handle_release(h);
    heif_context_free(ctx);
    return ok;
}

bool DirectJxl(const std::vector<uint8_t>& d, std::vector<uint8_t>& buf) {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(dec, d.data(), d.size());
    JxlDecoderCloseInput(dec);
    JxlPixelFormat fmt{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    bool ok = false;
    for (;;) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(dec);
        if (st == JXL_DEC_BASIC_INFO) continue;
        if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(dec, &fmt, &size);
            buf.resize(size);
            JxlDecoderSetImageOutBuffer(dec, &fmt, buf.data(), buf.size());
            continue;
        }
        ok = st == JXL_DEC_FULL_IMAGE;
        break;
    }
    JxlDecoderDestroy(dec);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int W = 3000, H = 2000;
    char dirTemplate[] = "/tmp/lv_bench_modern_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string ppm = dir + "/photo.ppm";
    WritePhotoPpm(ppm, W, H);
    struct Format {
        const char* Name;
        std::string File;
        std::string Encode;
        std::unique_ptr<TModernImage> (*Make)();
        bool (*Direct)(const std::vector<uint8_t>&, std::vector<uint8_t>&);
    } formats[] = {
        {"WebP", dir + "/p.webp", "cwebp -quiet -q 85 " + ppm + " -o " + dir + "/p.webp",
         [] { return std::unique_ptr<TModernImage>(std::make_unique<TWebPImage>()); }, DirectWebP},
        {"HEIC", dir + "/p.heic", "convert " + ppm + " " + dir + "/p.png && heif-enc -q 85 " + dir + "/p.png -o " + dir + "/p.heic",
         [] { return std::unique_ptr<TModernImage>(std::make_unique<THeifImage>()); }, DirectHeif},
        {"AVIF", dir + "/p.avif", "convert " + ppm + " " + dir + "/p2.png && avifenc -s 8 " + dir + "/p2.png " + dir + "/p.avif",
         [] { return std::unique_ptr<TModernImage>(std::make_unique<TAvifImage>()); }, DirectHeif},
        {"JPEG XL", dir + "/p.jxl", "cjxl -d 1 " + ppm + " " + dir + "/p.jxl",
         [] { return std::unique_ptr<TModernImage>(std::make_unique<TJxlImage>()); }, DirectJxl},
    };
    std::printf("picture: %d x %d; %d runs each, median thread CPU time in ms\n", W, H, repeats);
    std::printf("%-8s %9s %9s %9s %7s\n", "format", "bytes", "ours", "direct", "ratio");
    int failures = 0;
    for (Format& f : formats) {
        if (std::system((f.Encode + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("%-8s (encoder not available)\n", f.Name);
            continue;
        }
        const std::vector<uint8_t> data = ReadAll(f.File);
        std::vector<double> ours, direct;
        std::vector<uint8_t> buf;
        for (int i = 0; i < repeats; ++i) {
            double t0 = NowMs();
            if (!f.Direct(data, buf)) ++failures;
            direct.push_back(NowMs() - t0);
            auto img = f.Make();
            TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
            t0 = NowMs();
            img->LoadFromStream(s);
            ours.push_back(NowMs() - t0);
            if (img->Width() != W) ++failures;
        }
        const double o = Median(ours), d = Median(direct);
        std::printf("%-8s %9zu %9.1f %9.1f %7.3f\n", f.Name, data.size(), o, d, o / d);
        std::fflush(stdout);
    }
    std::system(("rm -rf " + dir).c_str());
    if (failures) {
        std::fprintf(stderr, "%d decodes failed\n", failures);
        return 1;
    }
    return 0;
}
