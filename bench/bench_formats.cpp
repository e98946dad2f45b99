// The photographer's formats against their libraries called directly.
//
// TIFF: a 3000 x 2000 photograph-like picture is written once as a PPM and
// turned into TIFF files of several layouts by ImageMagick and tiffcp. Then,
// alternately, for each file:
//   ours:   TTIFFImage loads it from a memory stream into its 24-bit bitmap;
//   libtiff: TIFFReadRGBAImageOriented (top-left) reads the same bytes from
//           memory into a raster it is handed.
// Camera raw: the same picture at 6000 x 4000 as a DNG with a full-size
// JPEG preview (tests/fixtures/raw/make-dng.py), and without one:
//   box:    TRawImage loads it for a 240 x 160 box (the slideshow's box at
//           device pixel ratio 2): the preview, or the half-size decode;
//   LibRaw: open, unpack, dcraw_process (camera white balance) and the
//           8-bit picture of it, LibRaw's own full road.
// The median CPU time of each and the ratio ours / theirs are printed.
//
//   bench_formats [REPEATS]     (default 5)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <libraw/libraw.h>
#include <tiffio.h>

#include "BenchUtil.h"
#include "RawImage.h"
#include "TIFFImage.h"

using namespace lv;
using namespace benchutil;

namespace {

// libtiff reading from memory, as our reader does.
struct TMem {
    const uint8_t* Data;
    uint64_t Size, Pos;
};
tmsize_t MemRead(thandle_t h, void* b, tmsize_t n) {
    auto* m = static_cast<TMem*>(h);
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->Pos < m->Size ? m->Size - m->Pos : 0);
    std::memcpy(b, m->Data + m->Pos, k);
    m->Pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t o, int w) {
    auto* m = static_cast<TMem*>(h);
    m->Pos = w == SEEK_SET ? o : w == SEEK_CUR ? m->Pos + o : m->Size + o;
    return m->Pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMem*>(h)->Size; }
int MemMap(thandle_t h, void** b, toff_t* s) {
    auto* m = static_cast<TMem*>(h);
    *b = const_cast<uint8_t*>(m->Data);
    *s = m->Size;
    return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

bool DirectTiff(const std::vector<uint8_t>& d, int& W) {
    TMem m{d.data(), d.size(), 0};
    TIFF* t = TIFFClientOpen("bench", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!t) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    const bool ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1) != 0;
    TIFFClose(t);
    W = static_cast<int>(w);
    return ok;
}

bool DirectLibRaw(const std::vector<uint8_t>& d, int& W) {
    auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    if (raw->open_buffer(const_cast<uint8_t*>(d.data()), d.size()) != LIBRAW_SUCCESS) return false;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
    if (!img) return false;
    W = img->width;
    LibRaw::dcraw_clear_mem(img);
    return true;
}

template <class TImage>
bool Ours(const std::vector<uint8_t>& d, int& W, int TW = 0, int TH = 0) {
    TImage img;
    if constexpr (std::is_same_v<TImage, TRawImage>) img.SetTarget(TW, TH);
    TReadOnlyMemoryStream s(d.data(), static_cast<int64_t>(d.size()));
    img.LoadFromStream(s);
    W = img.Width();
    return !img.Empty();
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int W = 3000, H = 2000;
    char dirTemplate[] = "/tmp/lv_bench_formats_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string ppm = dir + "/photo.ppm";
    WritePhotoPpm(ppm, W, H);
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    int failures = 0;

    struct TTiffCase {
        const char* Name;
        std::string Make;
    } tiffs[] = {
        {"RGB8 none", "convert " + ppm + " -compress none T.tif"},
        {"RGB8 LZW", "convert " + ppm + " -compress lzw T.tif"},
        {"RGB8 Deflate tiles", "convert " + ppm + " -compress none t.tif && tiffcp -c zip -t -w 256 -l 256 t.tif T.tif"},
        {"YCbCr JPEG", "convert " + ppm + " -compress none t.tif && tiffcp -c jpeg:90 -r 16 t.tif T.tif"},
        {"RGB16 Deflate", "convert " + ppm + " -depth 16 -compress zip T.tif"},
        {"gray8 LZW", "convert " + ppm + " -colorspace Gray -compress lzw T.tif"},
        {"palette LZW", "convert " + ppm + " -colors 200 -type Palette -compress lzw T.tif"},
        {"CMYK8 LZW", "convert " + ppm + " -colorspace CMYK -compress lzw T.tif"},
    };
    std::printf("TIFF: %d x %d; %d runs each, median thread CPU time in ms\n", W, H, repeats);
    std::printf("%-20s %10s %9s %9s %7s\n", "layout", "bytes", "ours", "libtiff", "ratio");
    for (const TTiffCase& c : tiffs) {
        if (std::system(("cd " + dir + " && " + c.Make + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("%-20s (could not be made)\n", c.Name);
            continue;
        }
        const std::vector<uint8_t> data = ReadAll(dir + "/T.tif");
        std::vector<double> ours, direct;
        for (int i = 0; i < repeats; ++i) {
            int w = 0;
            double t0 = NowMs();
            if (!DirectTiff(data, w) || w != W) ++failures;
            direct.push_back(NowMs() - t0);
            t0 = NowMs();
            if (!Ours<TTIFFImage>(data, w) || w != W) ++failures;
            ours.push_back(NowMs() - t0);
        }
        const double o = Median(ours), d = Median(direct);
        std::printf("%-20s %10zu %9.1f %9.1f %7.3f\n", c.Name, data.size(), o, d, o / d);
        std::fflush(stdout);
    }

    const int RW = 6000, RH = 4000;
    const std::string script = std::string(LUMVISTA_SOURCE_DIR) + "/tests/fixtures/raw/make-dng.py";
    const std::string big = dir + "/big.ppm";
    WritePhotoPpm(big, RW, RH);
    struct TRawCase {
        const char* Name;
        std::string File, Args;
    } raws[] = {
        {"DNG, full preview", dir + "/preview.dng", " --preview " + std::to_string(RW) + "x" + std::to_string(RH)},
        {"DNG, no preview", dir + "/plain.dng", ""},
    };
    std::printf("\nCamera raw: %d x %d DNG, box 240 x 160; %d runs each, median thread CPU time in ms\n", RW, RH, repeats);
    std::printf("%-20s %10s %9s %9s %7s\n", "file", "bytes", "box", "LibRaw", "ratio");
    for (const TRawCase& c : raws) {
        const std::string make = "python3 " + script + " " + c.File + " " + big + " " + std::to_string(RW) + "x" + std::to_string(RH) + c.Args;
        if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("%-20s (could not be made)\n", c.Name);
            continue;
        }
        const std::vector<uint8_t> data = ReadAll(c.File);
        std::vector<double> ours, direct;
        for (int i = 0; i < repeats; ++i) {
            int w = 0;
            double t0 = NowMs();
            if (!DirectLibRaw(data, w) || w != RW) ++failures;
            direct.push_back(NowMs() - t0);
            t0 = NowMs();
            if (!Ours<TRawImage>(data, w, 240, 160) || w < 240) ++failures;
            ours.push_back(NowMs() - t0);
        }
        const double o = Median(ours), d = Median(direct);
        std::printf("%-20s %10zu %9.1f %9.1f %7.3f\n", c.Name, data.size(), o, d, o / d);
        std::fflush(stdout);
    }
    std::system(("rm -rf " + dir).c_str());
    if (failures) {
        std::fprintf(stderr, "%d decodes failed\n", failures);
        return 1;
    }
    return 0;
}
