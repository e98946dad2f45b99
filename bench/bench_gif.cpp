// GIF decoding: TGIFImage (load, then AssignTo a TBitmap) against giflib
// (DGifSlurp, then frame 0's indexes copied into an 8-bit buffer with a
// palette made from its colour table) and stb_image's GIF decoder, on the
// corpus's big sample and on a 16-megapixel GIF made here with giflib's
// encoder. Prints our time / their time at the end.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GIFImage.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole file into a byte vector through TMemoryStream.
Bytes ReadFile(const std::string& Path) {
    TMemoryStream m;
    m.LoadFromFile(Path);
    return Bytes(m.Memory(), m.Memory() + m.Size());
}

// giflib's write callback: UserData is the Bytes given to EGifOpen, and returning n reports every
// byte written.
int WriteMemory(GifFileType* gif, const GifByteType* buf, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

// A photo-like 4096 x 4096 picture in 256 colours: smooth gradients with
// some noise, so the LZW strings are of realistic lengths.
Bytes MakeBigGif() {
    const int w = 4096, h = 4096;
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &err);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>((i * 7) & 255)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    // There is no local colour map, so the frame uses the global one, the case Giflib's fallback
    // to SColorMap handles.
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::mt19937 rng(7);
    std::vector<GifPixelType> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = 96 + 80 * std::sin(x / 300.0) * std::cos(y / 410.0) + (x + y) / 128.0;
            // At x = y = 0, v = 96 and the noise adds 0 to 2; v stays between about 16 and 240
            // before noise, so the clamp rarely changes a value.
            row[size_t(x)] = static_cast<GifPixelType>(std::clamp(static_cast<int>(v) + int(rng() % 3), 0, 255));
        }
        EGifPutLine(gif, row.data(), w);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

struct GifMemory {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int n) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    // k never passes the bytes left, so Pos stops at Size and reads past the end return 0.
    size_t k = std::min(static_cast<size_t>(n), m->Size - m->Pos);
    std::memcpy(buf, m->Data + m->Pos, k);
    m->Pos += k;
    return static_cast<int>(k);
}

// A function-local static, filled in main before any benchmark is registered; the benchmarks look
// inputs up by name.
std::map<std::string, Bytes>& Inputs() {
    static std::map<std::string, Bytes> inputs;
    return inputs;
}

void Ours(benchmark::State& State, const std::string& Name) {
    // The reference stays valid: map nodes do not move, and nothing is inserted once the
    // benchmarks run.
    const Bytes& data = Inputs()[Name];
    for (auto _ : State) {
        // A new stream each run, so every load starts at the first byte.
        TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
        TGIFImage img;
        img.LoadFromStream(s);
        TBitmap b;
        // The decode is timed through the copy into a TBitmap, and ScanLine keeps it from being
        // dropped.
        b.Assign(&img);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}

void Giflib(benchmark::State& State, const std::string& Name) {
    const Bytes& data = Inputs()[Name];
    std::vector<uint8_t> pixels;
    std::vector<TRGBQuad> palette;
    for (auto _ : State) {
        // The cursor is made again each run, so DGifOpen reads from the start.
        GifMemory m{data.data(), data.size(), 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&m, ReadMemory, &err);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            // Only the ours row is then kept for this input, and the ratio against giflib prints
            // 0.
            State.SkipWithError("giflib failed");
            break;
        }
        const SavedImage& si = gif->SavedImages[0];
        // The frame's own colour map if it has one, else the screen's global map.
        const ColorMapObject* cm = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
        palette.resize(size_t(cm->ColorCount));
        for (int i = 0; i < cm->ColorCount; ++i)
            palette[size_t(i)] = {cm->Colors[i].Blue, cm->Colors[i].Green, cm->Colors[i].Red, 0};
        const size_t n = size_t(si.ImageDesc.Width) * size_t(si.ImageDesc.Height);
        pixels.resize(n);
        // One index byte per pixel: width times height bytes, so 4096 x 4096 gives 16,777,216.
        std::memcpy(pixels.data(), si.RasterBits, n);
        benchmark::DoNotOptimize(pixels.data());
        DGifCloseFile(gif, &err);
    }
}

void Stb(benchmark::State& State, const std::string& Name) {
    const Bytes& data = Inputs()[Name];
    for (auto _ : State) {
        int w, h, comp;
        // A component count of 0 asks stb for the file's own number of channels.
        stbi_uc* p = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp, 0);
        if (!p) {
            State.SkipWithError("stb failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}

// Keeps the mean times of every run for the ratios. CPU time is the fairer
// figure on a shared machine; wall time is printed beside it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by names such as "ours/made_16mp"; the ratios below look them up.
    std::map<std::string, double> Cpu, Real;
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const auto& r : Runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                Cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
                Real[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(Runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = std::string(LUMVISTA_BENCH_CORPUS_DIR) + "/gif/samples-sample_big.gif";
    Inputs()["sample_big"] = ReadFile(corpus);
    Inputs()["made_16mp"] = MakeBigGif();
    for (const auto& [name, data] : Inputs()) {
        (void)data;
        // Names join library and input; the map's order puts made_16mp before sample_big.
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), Ours, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("giflib/" + name).c_str(), Giflib, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("stb/" + name).c_str(), Stb, name)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios, our time / their time (goals: giflib <= 1.0, stb <= 0.7)\n");
    auto ratio = [](std::map<std::string, double>& t, const std::string& a, const std::string& b) {
        // Gives 0 when the baseline has no time, because operator[] then inserts 0, as happens for
        // a run skipped with an error. With ours at 120 ms and giflib at 100 ms the ratio is 1.2.
        return t[b] > 0 ? t[a] / t[b] : 0.0;
    };
    for (const auto& [name, data] : Inputs()) {
        const std::string o = "ours/" + name, g = "giflib/" + name, st = "stb/" + name;
        std::printf("  %-12s %9zu bytes  cpu: vs giflib %.3f  vs stb %.3f   wall: vs giflib %.3f  vs stb %.3f\n",
                    name.c_str(), data.size(), ratio(reporter.Cpu, o, g), ratio(reporter.Cpu, o, st),
                    ratio(reporter.Real, o, g), ratio(reporter.Real, o, st));
    }
    benchmark::Shutdown();
    return 0;
}
