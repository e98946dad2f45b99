// PNG decoding: TGLDPNG against libpng and libspng on the same bytes, and
// against zlib alone inflating the same image data (what a decoder cannot
// avoid). Inputs: the PNG corpus, a 24-megapixel photograph-like RGB picture,
// the same with alpha, and an 8-megapixel palette picture; the big ones are
// made here with libpng (default zlib level, adaptive filters).
//
// Every decoder writes 8 bits a channel in its own native layout (libpng and
// libspng: the file's channels, 16-bit samples stripped; TGLDPNG: its bitmap
// of blue-green-red, gray or palette indexes, plus the alpha mask). libpng
// and libspng check CRCs and the Adler-32 sum, as they do by default;
// TGLDPNG never does. Our reader runs with each of its inflaters (ISA-L
// where the build has it, and zlib), the build's default one named first.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GLDPNG.h"
#include "GLDPNGInflater.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TInput {
    std::string Name;
    std::vector<Bytes> Files;
    std::vector<Bytes> IDAT;  // the concatenated image data of each file
    std::vector<size_t> RawSize;  // inflated size of each
};

// --- libpng

struct TCursor {
    const uint8_t* Data;
    size_t Size, Pos;
};
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* c = static_cast<TCursor*>(png_get_io_ptr(png));
    if (c->Size - c->Pos < n) png_error(png, "eof");
    std::memcpy(out, c->Data + c->Pos, n);
    c->Pos += n;
}
void WriteFn(png_structp png, png_bytep d, png_size_t n) {
    auto* v = static_cast<Bytes*>(png_get_io_ptr(png));
    v->insert(v->end(), d, d + n);
}
void FlushFn(png_structp) {}
void Quiet(png_structp, png_const_charp) {}

// Decodes into Out (reused between runs); false on error. No C++ object
// with a destructor lives in this frame.
bool LibpngDecode(const Bytes* file, Bytes* out, std::vector<png_bytep>* rows) {
    TCursor cur{file->data(), file->size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &cur, ReadFn);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rb = png_get_rowbytes(png, info), h = png_get_image_height(png, info);
    if (out->size() < rb * h) out->resize(rb * h);
    rows->resize(h);
    for (size_t y = 0; y < h; ++y) (*rows)[y] = out->data() + y * rb;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Writes an 8-bit picture (colour type CT) with zlib's default level and
// libpng's adaptive filter choice.
bool LibpngEncode(Bytes* out, const uint8_t* pixels, int w, int h, int ct, int channels, const uint8_t* palette,
                  int paletteCount) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteFn, FlushFn);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, ct, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color pal[256];
        for (int i = 0; i < paletteCount; ++i) pal[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
        png_set_PLTE(png, info, pal, paletteCount);
    }
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * w * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// --- libspng

bool SpngDecode(const Bytes& file, Bytes& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    spng_set_image_limits(ctx, 0x7fffffff, 0x7fffffff);
    spng_ihdr ihdr;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0;
    // 8 bits a channel: the file's own layout, 16-bit files as RGBA8.
    const int fmt = ihdr.bit_depth == 16 ? SPNG_FMT_RGBA8 : SPNG_FMT_PNG;
    size_t n = 0;
    ok = ok && spng_decoded_image_size(ctx, fmt, &n) == 0;
    if (ok && out.size() < n) out.resize(n);
    ok = ok && spng_decode_image(ctx, out.data(), n, fmt, 0) == 0;
    spng_ctx_free(ctx);
    return ok;
}

// --- zlib alone over the same image data

void SplitIDAT(const Bytes& f, Bytes& idat, size_t& raw) {
    idat.clear();
    raw = 0;
    uint32_t w = 0, h = 0;
    int depth = 0, ct = 0, interlace = 0;
    for (size_t p = 8; p + 12 <= f.size();) {
        uint32_t len = (uint32_t(f[p]) << 24) | (f[p + 1] << 16) | (f[p + 2] << 8) | f[p + 3];
        if (len > f.size() - p - 12) break;
        const uint8_t* d = &f[p + 8];
        if (!std::memcmp(&f[p + 4], "IHDR", 4)) {
            w = (uint32_t(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
            h = (uint32_t(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
            depth = d[8], ct = d[9], interlace = d[12];
        }
        if (!std::memcmp(&f[p + 4], "IDAT", 4)) idat.insert(idat.end(), d, d + len);
        p += 12 + len;
    }
    const int ch = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
    auto rows = [&](uint64_t pw, uint64_t ph) { return pw && ph ? ph * (((pw * ch * depth + 7) >> 3) + 1) : 0; };
    if (!interlace) {
        raw = rows(w, h);
    } else {
        raw = rows((w + 7) / 8, (h + 7) / 8) + rows((w + 3) / 8, (h + 7) / 8) + rows((w + 3) / 4, (h + 3) / 8) +
              rows((w + 1) / 4, (h + 3) / 4) + rows((w + 1) / 2, (h + 1) / 4) + rows(w / 2, (h + 1) / 2) +
              rows(w, h / 2);
    }
}

bool ZlibInflate(const Bytes& idat, Bytes& out, size_t raw) {
    if (out.size() < raw) out.resize(raw);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(idat.data());
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(raw);
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR;
}

// --- inputs

Bytes ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Smooth shapes with sensor-like noise, channels correlated, as a photograph.
Bytes PhotoLike(int w, int h, int channels) {
    Bytes px(static_cast<size_t>(w) * h * channels);
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 2.5f);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &px[static_cast<size_t>(y) * w * channels];
        for (int x = 0; x < w; ++x) {
            const float fx = x / static_cast<float>(w), fy = y / static_cast<float>(h);
            const float base = 110 + 60 * std::sin(fx * 7.1f + fy * 2.3f) * std::cos(fy * 5.7f - fx * 1.3f) +
                               30 * std::sin((fx - 0.4f) * (fy + 0.2f) * 40.0f);
            const float n = noise(rng);
            for (int c = 0; c < 3; ++c) {
                float v = base * (0.8f + 0.15f * c) + 25 * c * fy + n + noise(rng) * 0.5f;
                row[x * channels + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            if (channels == 4) {
                float a = 255 * (0.5f + 0.5f * std::sin(fx * 3.0f) * std::sin(fy * 2.0f)) + noise(rng);
                row[x * 4 + 3] = static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f));
            }
        }
    }
    return px;
}

Bytes PaletteLike(int w, int h, Bytes& palette) {
    palette.resize(256 * 3);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>((i * 7) & 255);
    }
    Bytes px(static_cast<size_t>(w) * h);
    std::mt19937 rng(99);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Flat areas and dithered edges, as a reduced-colour picture.
            int v = static_cast<int>(128 + 100 * std::sin(x * 0.004f) * std::cos(y * 0.006f));
            if (rng() % 8 == 0) v += static_cast<int>(rng() % 5) - 2;
            px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v / 4 * 4, 0, 255));
        }
    return px;
}

std::vector<TInput>& Inputs() {
    static std::vector<TInput> inputs;
    return inputs;
}

void AddInput(const std::string& name, std::vector<Bytes> files) {
    // LUMVISTA_PNG_BENCH_DUMP=folder keeps the made pictures for profiling.
    if (const char* dump = std::getenv("LUMVISTA_PNG_BENCH_DUMP"); dump && files.size() == 1) {
        std::ofstream f(std::string(dump) + "/" + name + ".png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(files[0].data()), static_cast<std::streamsize>(files[0].size()));
    }
    TInput in;
    in.Name = name;
    in.Files = std::move(files);
    for (const Bytes& f : in.Files) {
        Bytes idat;
        size_t raw = 0;
        SplitIDAT(f, idat, raw);
        in.IDAT.push_back(std::move(idat));
        in.RawSize.push_back(raw);
    }
    Inputs().push_back(std::move(in));
}

void MakeInputs() {
    std::vector<Bytes> corpus;
    const std::string dir = std::string(LUMVISTA_CORPUS_DIR) + "/png/";
    for (const char* sub : {"pngsuite", "testpngs"})
        for (const auto& e : std::filesystem::directory_iterator(dir + sub)) {
            const std::string n = e.path().filename().string();
            if (e.path().extension() != ".png" || n.rfind("huge_", 0) == 0 || n == "bad_iCCP.png" ||
                n == "badcrc.png" || n == "badadler.png")
                continue;  // files that fail somewhere are no speed measure
            // Only files every decoder here takes (libspng refuses a few
            // that break the rules in harmless ways).
            Bytes f = ReadFile(e.path().string());
            Bytes out;
            std::vector<png_bytep> rows;
            if (LibpngDecode(&f, &out, &rows) && SpngDecode(f, out)) corpus.push_back(std::move(f));
            else std::fprintf(stderr, "corpus: %s left out\n", n.c_str());
        }
    AddInput("corpus", std::move(corpus));

    Bytes out;
    Bytes rgb = PhotoLike(6000, 4000, 3);
    LibpngEncode(&out, rgb.data(), 6000, 4000, PNG_COLOR_TYPE_RGB, 3, nullptr, 0);
    AddInput("rgb24M", {out});
    out.clear();
    Bytes rgba = PhotoLike(6000, 4000, 4);
    LibpngEncode(&out, rgba.data(), 6000, 4000, PNG_COLOR_TYPE_RGBA, 4, nullptr, 0);
    AddInput("rgba24M", {out});
    out.clear();
    Bytes pal;
    Bytes idx = PaletteLike(3464, 2309, pal);
    LibpngEncode(&out, idx.data(), 3464, 2309, PNG_COLOR_TYPE_PALETTE, 1, pal.data(), 256);
    AddInput("palette8M", {out});
}

// --- the benchmarks

// Our reader twice: with ISA-L (where built in) and with zlib under its rows.
enum TDecoder { dOursISAL, dOursZlib, dLibpng, dSpng, dZlib };
const char* const DecoderNames[] = {"TGLDPNG-isal", "TGLDPNG-zlib", "libpng", "libspng", "zlib-inflate"};

void Run(benchmark::State& state, const TInput* in, TDecoder d) {
    Bytes out;
    std::vector<png_bytep> rows;
    lv::TGLDPNG png;
    size_t bytes = 0;
    for (const Bytes& f : in->Files) bytes += f.size();
    if (d == dOursISAL || d == dOursZlib)
        lv::TGLDPNGInflater::SetDefaultKind(d == dOursISAL ? lv::TGLDPNGInflaterKind::ISAL
                                                            : lv::TGLDPNGInflaterKind::ZLib);
    for (auto _ : state) {
        for (size_t i = 0; i < in->Files.size(); ++i) {
            bool ok = true;
            switch (d) {
                case dOursISAL:
                case dOursZlib: {
                    lv::TReadOnlyMemoryStream s(in->Files[i].data(), static_cast<int64_t>(in->Files[i].size()));
                    png.LoadFromStream(s);
                    break;
                }
                case dLibpng: ok = LibpngDecode(&in->Files[i], &out, &rows); break;
                case dSpng: ok = SpngDecode(in->Files[i], out); break;
                case dZlib: ok = ZlibInflate(in->IDAT[i], out, in->RawSize[i]); break;
            }
            if (!ok) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Keeps each run's time to print the ratios at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool isal = lv::TGLDPNGInflater::Available(lv::TGLDPNGInflaterKind::ISAL);
    std::fprintf(stderr, "PNG reader's inflater in this build: %s\n",
                 lv::TGLDPNGInflater::Name(lv::TGLDPNGInflater::DefaultKind()));
    std::fprintf(stderr, "making the inputs...\n");
    MakeInputs();
    for (const TInput& in : Inputs()) {
        size_t bytes = 0;
        for (const Bytes& f : in.Files) bytes += f.size();
        std::fprintf(stderr, "%s: %zu file(s), %zu bytes\n", in.Name.c_str(), in.Files.size(), bytes);
        for (TDecoder d : {dOursISAL, dOursZlib, dLibpng, dSpng, dZlib})
            if (d != dOursISAL || isal)
                benchmark::RegisterBenchmark((in.Name + "/" + DecoderNames[d]).c_str(), Run, &in, d)
                ->Unit(benchmark::kMillisecond);
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // CPU time: the machine may be shared, and every decoder runs on one thread.
    // (ours-zlib)/zlib: our time beyond a bare zlib inflate of the same
    // data, relative to it.
    std::printf("\nCPU time ratios\n%-10s %-9s %14s %14s %22s\n", "input", "inflater", "ours/libpng",
                "ours/libspng", "(ours-zlib)/zlib");
    for (const TInput& in : Inputs()) {
        auto t = [&](TDecoder d) {
            auto it = reporter.Times.find(in.Name + "/" + DecoderNames[d]);
            return it == reporter.Times.end() ? 0.0 : it->second;
        };
        const double lp = t(dLibpng), sp = t(dSpng), zl = t(dZlib);
        for (TDecoder d : {dOursISAL, dOursZlib}) {
            const double ours = t(d);
            if (ours <= 0 || lp <= 0 || sp <= 0 || zl <= 0) continue;
            std::printf("%-10s %-9s %14.3f %14.3f %22.3f\n", in.Name.c_str(),
                        d == dOursISAL ? "ISA-L" : "zlib", ours / lp, ours / sp, (ours - zl) / zl);
        }
    }
    benchmark::Shutdown();
    return 0;
}
