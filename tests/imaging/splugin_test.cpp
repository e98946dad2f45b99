// The plug-in host with real plug-in libraries: the any-map reader the
// program ships and a probe plug-in that records what the host hands it and
// answers as a test asks (good pictures, failures, broken blocks).
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ImgUtils.h"
#include "LocalMem.h"
#include "SPlugin.h"
#include "fixtures.h"
#include "plugins/ProbeModes.h"

using namespace lv;
using namespace lvtest;
namespace fs = std::filesystem;

namespace {

const std::string AnyMapSo = std::string(LUMVISTA_PLUGIN_DIR) + "/anymap.so";
const std::string ProbeSo = std::string(LUMVISTA_TEST_PLUGIN_DIR) + "/Probe.so";
const std::string NoEntrySo = std::string(LUMVISTA_TEST_PLUGIN_DIR) + "/NoEntry.so";

// A folder of plug-ins in a chosen order (the host loads them by name).
// Each copy is a library of its own, with its own state.
struct PluginDir : TempDir {
    std::string Add(const std::string& From, const std::string& Name) {
        fs::copy_file(From, Path / Name);
        return *this / Name;
    }
};

// The probe's controls, reached through the library the host loaded.
struct Probe {
    void* Lib;
    void (*SetMode)(int, int);
    void (*Counts)(int*, int*, int*);
    void (*LastHead)(void*);
    explicit Probe(const std::string& Path) : Lib(dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(Lib, nullptr) << dlerror();
        SetMode = reinterpret_cast<void (*)(int, int)>(dlsym(Lib, "ProbeSetMode"));
        Counts = reinterpret_cast<void (*)(int*, int*, int*)>(dlsym(Lib, "ProbeCounts"));
        LastHead = reinterpret_cast<void (*)(void*)>(dlsym(Lib, "ProbeLastHead"));
    }
    ~Probe() { dlclose(Lib); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    int Supports() const {
        int s, p, v;
        Counts(&s, &p, &v);
        return s;
    }
    int Pictures() const {
        int s, p, v;
        Counts(&s, &p, &v);
        return p;
    }
    int Previews() const {
        int s, p, v;
        Counts(&s, &p, &v);
        return v;
    }
    std::vector<uint8_t> Head() const {
        std::vector<uint8_t> h(SPI_HEAD_SIZE);
        LastHead(h.data());
        return h;
    }
};

// The colour of pixel X, Y of the test pictures.
TColor Pixel(int X, int Y) { return RGB(uint8_t(40 * X + 10), uint8_t(60 * Y + 20), uint8_t(X * Y * 7 + 5)); }

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// A W x H picture of Pixel() as a binary pixmap.
std::string P6(int W, int H) {
    std::string s = "P6\n# made by the test\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            TColor c = Pixel(x, y);
            s += char(GetRValue(c));
            s += char(GetGValue(c));
            s += char(GetBValue(c));
        }
    return s;
}

// The same picture as a text pixmap.
std::string P3(int W, int H) {
    std::string s = "P3 " + std::to_string(W) + " " + std::to_string(H) + " 255\n";
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            TColor c = Pixel(x, y);
            s += std::to_string(GetRValue(c)) + " " + std::to_string(GetGValue(c)) + " " +
                 std::to_string(GetBValue(c)) + "  ";
        }
        s += "# row\n";
    }
    return s;
}

void ExpectPicture(const TBitmap& B, int W, int H, const std::string& Where) {
    SCOPED_TRACE(Where);
    ASSERT_EQ(B.Width(), W);
    ASSERT_EQ(B.Height(), H);
    EXPECT_EQ(B.PixelFormat(), pf24bit);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(B.GetPixel(x, y), Pixel(x, y)) << x << "," << y;
}

// The probe's good picture: 3 x 2, pixel x, y = (10x + 1, 20y + 2, 99).
void ExpectProbePicture(const TBitmap& B) {
    ASSERT_EQ(B.Width(), 3);
    ASSERT_EQ(B.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(B.GetPixel(x, y), RGB(uint8_t(10 * x + 1), uint8_t(20 * y + 2), 99));
}

// A bitmap the reads must leave alone when they fail.
void Mark(TBitmap& B) { FillBitmap(B, 5, 4, clLime); }
void ExpectMarked(const TBitmap& B) {
    EXPECT_EQ(B.Width(), 5);
    EXPECT_EQ(B.Height(), 4);
    EXPECT_EQ(B.GetPixel(4, 3), clLime);
}

}  // namespace

TEST(SPlugin, WithoutPluginsNothingIsFoundAndLoadingGives200) {
    TempDir dir;
    WriteBytes(dir / "a.ppm", P6(2, 2));
    TSPlugin host;
    EXPECT_EQ(host.LoadPlugins(dir / "no such folder"), 0);
    EXPECT_EQ(host.LoadPlugins(dir.Path.string()), 0);  // a folder without libraries
    EXPECT_EQ(host.Count(), 0);
    EXPECT_EQ(host.FindPlugin(dir / "a.ppm"), -1);
    TBitmap b;
    Mark(b);
    EXPECT_EQ(host.LoadPicture(dir / "a.ppm", b), 200);
    ExpectMarked(b);
}

TEST(SPlugin, FillsItsListFromTheLibrariesOfAFolderOnce) {
    PluginDir dir;
    dir.Add(AnyMapSo, "anymap.so");
    dir.Add(ProbeSo, "b-probe.so");
    dir.Add(NoEntrySo, "c-noentry.so");  // no reading entry points
    WriteBytes(dir / "d-junk.so", "not a library");
    fs::create_directory(dir.Path / "e-folder.so");
    WriteBytes(dir / "f-readme.txt", "not even named like one");

    TSPlugin host;
    EXPECT_EQ(host.LoadPlugins(dir.Path.string()), 2);
    ASSERT_EQ(host.Count(), 2);
    EXPECT_EQ(host.Plugins().Strings(0), "anymap.so");
    EXPECT_EQ(host.Plugins().Strings(1), "b-probe.so");
    EXPECT_EQ(host.Entries(0)->Extensions.Text(), ".ppm\n.pgm\n.pbm\n.pnm\n");
    EXPECT_EQ(host.Entries(1)->Extensions.Text(), ".ppm\n.prb\n");  // patterns are lower-cased
    EXPECT_NE(host.Entries(0)->PreviewProc, nullptr);

    // Asking again loads nothing twice.
    EXPECT_EQ(host.LoadPlugins(dir.Path.string()), 0);
    EXPECT_EQ(host.Count(), 2);
}

TEST(SPlugin, TheProgramsFolderIsBesideTheExecutableAndHoldsTheAnyMapReader) {
    EXPECT_EQ(TSPlugin::PluginFolder(), ExtractFilePath(ApplicationExeName()) + "plugins");
    TSPlugin host;
    host.LoadPlugins(TSPlugin::PluginFolder());
    ASSERT_GE(host.Count(), 1);
    EXPECT_GE(host.Plugins().IndexOf("anymap.so"), 0);
}

// Every form of the format gives the same picture, whatever the file is
// called.
TEST(SPlugin, AnyMapReaderReadsEveryForm) {
    TempDir dir;
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(LUMVISTA_PLUGIN_DIR), 1);

    // Gray and bitmap forms: a 4 x 3 picture, known levels.
    const int levels[3][4] = {{0, 85, 170, 255}, {255, 0, 255, 0}, {17, 34, 51, 68}};
    std::string p5 = "P5 4 3 255\n", p2 = "P2\n4 3\n255\n", p5wide = "P5 4 3 65535\n", p2small = "P2 4 3 15\n";
    for (auto& row : levels)
        for (int v : row) {
            p5 += char(v);
            p2 += std::to_string(v) + "\n";
            p5wide += char(v);  // v * 257 scaled back is v
            p5wide += char(v);
            p2small += std::to_string(v / 17) + " ";
        }
    const int bits[2][5] = {{1, 0, 0, 1, 1}, {0, 1, 1, 1, 0}};  // 1 is black
    std::string p1 = "P1\n5 2\n", p4 = "P4\n5 2\n";
    for (auto& row : bits) {
        uint8_t packed = 0;
        for (int x = 0; x < 5; ++x) {
            p1 += char('0' + row[x]);  // text bitmaps need no separators
            packed |= uint8_t(row[x] << (7 - x));
        }
        p1 += "\n";
        p4 += char(packed);
    }

    struct Case {
        std::string Name, Bytes;
        int W, H;
        enum { Colour, Gray, GraySmall, Bitmap } Kind;
    } cases[] = {
        {"binary.ppm", P6(7, 5), 7, 5, Case::Colour},
        {"text.ppm", P3(7, 5), 7, 5, Case::Colour},
        {"写真 テスト.PPM", P6(3, 3), 3, 3, Case::Colour},
        {"binary.pgm", p5, 4, 3, Case::Gray},
        {"text.pgm", p2, 4, 3, Case::Gray},
        {"sixteen.pgm", p5wide, 4, 3, Case::Gray},
        {"fifteen.pgm", p2small, 4, 3, Case::GraySmall},
        {"binary.pbm", p4, 5, 2, Case::Bitmap},
        {"text.pbm", p1, 5, 2, Case::Bitmap},
        {"any.pnm", P6(2, 2), 2, 2, Case::Colour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(dir / c.Name, c.Bytes);
        EXPECT_EQ(host.FindPlugin(dir / c.Name), 0);
        TBitmap b;
        ASSERT_EQ(host.LoadPicture(dir / c.Name, b), 0);
        if (c.Kind == Case::Colour) {
            ExpectPicture(b, c.W, c.H, c.Name);
            continue;
        }
        ASSERT_EQ(b.Width(), c.W);
        ASSERT_EQ(b.Height(), c.H);
        EXPECT_EQ(b.PixelFormat(), pf24bit);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                int v = c.Kind == Case::Bitmap ? (bits[y][x] ? 0 : 255)
                        : c.Kind == Case::Gray ? levels[y][x]
                                               : levels[y][x] / 17 * 17;
                EXPECT_EQ(b.GetPixel(x, y), RGB(uint8_t(v), uint8_t(v), uint8_t(v))) << x << "," << y;
            }
    }
}

TEST(SPlugin, PreviewIsAskedFirstAndFallsBackToThePicture) {
    TempDir dir;
    // 5 x 3: the preview is 3 x 2, each pixel the mean of its 2 x 2 block
    // (fewer at the right and bottom edges).
    WriteBytes(dir / "p.ppm", P6(5, 3));
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(LUMVISTA_PLUGIN_DIR), 1);
    host.Preview = true;
    TBitmap b;
    ASSERT_EQ(host.LoadPicture(dir / "p.ppm", b), 0);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 3; ++px) {
            int sum[3] = {0, 0, 0}, n = 0;
            for (int y = 2 * py; y < std::min(3, 2 * py + 2); ++y)
                for (int x = 2 * px; x < std::min(5, 2 * px + 2); ++x, ++n) {
                    sum[0] += GetRValue(Pixel(x, y));
                    sum[1] += GetGValue(Pixel(x, y));
                    sum[2] += GetBValue(Pixel(x, y));
                }
            EXPECT_EQ(b.GetPixel(px, py), RGB(uint8_t((sum[0] + n / 2) / n), uint8_t((sum[1] + n / 2) / n),
                                              uint8_t((sum[2] + n / 2) / n)))
                << px << "," << py;
        }
    host.Preview = false;
    ASSERT_EQ(host.LoadPicture(dir / "p.ppm", b), 0);
    ExpectPicture(b, 5, 3, "full size without Preview");

    // A plug-in whose preview fails is read in full.
    PluginDir plugs;
    const std::string so = plugs.Add(ProbeSo, "probe.so");
    TSPlugin probeHost;
    ASSERT_EQ(probeHost.LoadPlugins(plugs.Path.string()), 1);
    Probe probe(so);
    probeHost.Preview = true;
    probe.SetMode(pmGood, ppFail);
    ASSERT_EQ(probeHost.LoadPicture(dir / "p.ppm", b), 0);
    ExpectProbePicture(b);
    EXPECT_EQ(probe.Previews(), 1);
    EXPECT_EQ(probe.Pictures(), 1);
    probe.SetMode(pmGood, ppSmall);
    ASSERT_EQ(probeHost.LoadPicture(dir / "p.ppm", b), 0);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(7, 7, 7));
    EXPECT_EQ(probe.Pictures(), 1);  // not read in full again
}

// Two plug-ins claim ".ppm": the probe first, the any-map reader second.
// Finding and loading pick the same plug-in: the first that supports the
// file; a load that fails goes on to the next.
TEST(SPlugin, FindAndLoadPickTheSamePluginAndLoadFallsBackToTheNext) {
    TempDir files;
    WriteBytes(files / "a.ppm", P6(4, 3));
    WriteBytes(files / "broken.ppm", "P6 4 3 255\nshort");
    PluginDir plugs;
    const std::string so = plugs.Add(ProbeSo, "1-probe.so");
    plugs.Add(AnyMapSo, "2-anymap.so");
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(plugs.Path.string()), 2);
    Probe probe(so);

    EXPECT_EQ(host.FindPlugin(files / "a.ppm"), 0);
    EXPECT_EQ(host.FindPlugin(files / "x.prb"), 0);  // only the probe claims it (the file need not exist)
    EXPECT_EQ(host.FindPlugin(files / "x.pgm"), -1);  // the reader claims it, but there is no picture
    EXPECT_EQ(host.FindPlugin(files / "x.gif"), -1);

    TBitmap b;
    probe.SetMode(pmGood, ppFail);
    EXPECT_EQ(host.LoadPicture(files / "a.ppm", b), 0);
    ExpectProbePicture(b);

    // After FindPlugin the load asks no plug-in about support again.
    ASSERT_EQ(host.FindPlugin(files / "a.ppm"), 0);
    const int asked = probe.Supports();
    EXPECT_EQ(host.LoadPicture(files / "a.ppm", b), 0);
    EXPECT_EQ(probe.Supports(), asked);
    ExpectProbePicture(b);

    // The first fails: the second reads it.
    probe.SetMode(pmFail, ppFail);
    EXPECT_EQ(host.LoadPicture(files / "a.ppm", b), 0);
    ExpectPicture(b, 4, 3, "read by the second plug-in");

    // Both fail: the last read's code, and the bitmap as it was.
    Mark(b);
    EXPECT_EQ(host.LoadPicture(files / "broken.ppm", b), SPI_BROKEN_DATA);
    ExpectMarked(b);
    probe.SetMode(pmGood, ppFail);
    EXPECT_EQ(host.LoadPicture(files / "broken.ppm", b), 0);  // the probe does not look at the pixels

    // The probe declines: only the reader is asked.
    probe.SetMode(pmRefuse, ppFail);
    const int before = probe.Pictures();
    EXPECT_EQ(host.FindPlugin(files / "a.ppm"), 1);
    EXPECT_EQ(host.LoadPicture(files / "a.ppm", b), 0);
    EXPECT_EQ(probe.Pictures(), before);
}

// A plug-in that reports success but hands back blocks that do not hold
// its picture fails that read cleanly: the next plug-in is tried, the
// bitmap is kept when none succeeds, and no block is left behind.
TEST(SPlugin, BrokenBlocksFailTheReadAndTheNextPluginIsTried) {
    TempDir files;
    WriteBytes(files / "a.ppm", P6(4, 3));
    PluginDir plugs;
    const std::string so = plugs.Add(ProbeSo, "1-probe.so");
    plugs.Add(AnyMapSo, "2-anymap.so");
    TSPlugin both;
    ASSERT_EQ(both.LoadPlugins(plugs.Path.string()), 2);
    TSPlugin alone;
    alone.AddPlugin("probe alone", nullptr);  // ignored
    PluginDir one;
    const std::string so2 = one.Add(ProbeSo, "probe.so");
    ASSERT_EQ(alone.LoadPlugins(one.Path.string()), 1);
    Probe probe(so), probe2(so2);

    const struct {
        int Mode;
        int Code;
        const char* What;
    } cases[] = {
        {pmFail, 3, "failure"},
        {pmFailLeaving, 3, "failure that leaves blocks behind"},
        {pmHeaderTooBig, SPI_BAD_BLOCKS, "header larger than its block"},
        {pmTableTooBig, SPI_BAD_BLOCKS, "colour table outside the block"},
        {pmColorsTooMany, SPI_BAD_BLOCKS, "more colours than the bit count allows"},
        {pmNegativeHeight, SPI_BAD_BLOCKS, "negative height"},
        {pmZeroWidth, SPI_BAD_BLOCKS, "zero width"},
        {pmNoPixelBlock, SPI_BAD_BLOCKS, "no pixel block"},
        {pmShortPixels, SPI_BAD_BLOCKS, "pixel block shorter than the rows"},
        {pmMadeUpHandles, SPI_BAD_BLOCKS, "handles nobody allocated"},
        {pmBadBitCount, SPI_BAD_BLOCKS, "7 bits a pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        probe.SetMode(c.Mode, ppFail);
        probe2.SetMode(c.Mode, ppFail);
        const size_t blocks = LocalBlockCount();
        TBitmap b;
        Mark(b);
        EXPECT_EQ(both.LoadPicture(files / "a.ppm", b), 0);
        ExpectPicture(b, 4, 3, "the second plug-in's picture");
        Mark(b);
        EXPECT_EQ(alone.LoadPicture(files / "a.ppm", b), c.Code);
        ExpectMarked(b);
        EXPECT_EQ(LocalBlockCount(), blocks);
    }
}

TEST(SPlugin, PalettePicturesAndThePixelLimit) {
    TempDir files;
    WriteBytes(files / "a.prb", "x");
    PluginDir plugs;
    const std::string so = plugs.Add(ProbeSo, "probe.so");
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(plugs.Path.string()), 1);
    Probe probe(so);

    probe.SetMode(pmPalette, ppFail);
    TBitmap b;
    ASSERT_EQ(host.LoadPicture(files / "a.prb", b), 0);
    ASSERT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), pf24bit);  // the target's format
    EXPECT_EQ(b.GetPixel(0, 0), clRed);
    EXPECT_EQ(b.GetPixel(1, 0), clBlue);
    EXPECT_EQ(b.GetPixel(0, 1), clBlue);
    EXPECT_EQ(b.GetPixel(1, 1), clRed);

    // A picture beyond the bitmap limit is a failed read, not a success
    // with an empty bitmap.
    probe.SetMode(pmGood, ppFail);
    Mark(b);
    struct Limit {
        uint64_t Old = TBitmap::PixelLimit();
        Limit() { TBitmap::SetPixelLimit(4); }
        ~Limit() { TBitmap::SetPixelLimit(Old); }
    };
    int code;
    {
        Limit small;
        code = host.LoadPicture(files / "a.prb", b);
    }
    EXPECT_EQ(code, SPI_NO_MEMORY);
    ExpectMarked(b);
}

// The support query gets the first 2176 bytes of the file, zero beyond its
// end, and is asked only when the extension is claimed.
TEST(SPlugin, SupportQueryGetsTheHeadOfTheFile) {
    TempDir files;
    PluginDir plugs;
    const std::string so = plugs.Add(ProbeSo, "probe.so");
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(plugs.Path.string()), 1);
    Probe probe(so);
    probe.SetMode(pmGood, ppFail);

    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 1);
    const struct {
        std::string Name;
        std::string Bytes;
    } cases[] = {
        {"short.ppm", "P6 1 1 255\nabc"},
        {"exact.ppm", big.substr(0, SPI_HEAD_SIZE)},
        {"long.PPM", big},
        {"empty.prb", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(files / c.Name, c.Bytes);
        EXPECT_EQ(host.FindPlugin(files / c.Name), 0);
        std::vector<uint8_t> want(SPI_HEAD_SIZE, 0);
        std::memcpy(want.data(), c.Bytes.data(), std::min<size_t>(c.Bytes.size(), SPI_HEAD_SIZE));
        EXPECT_EQ(probe.Head(), want);
    }

    // Files that cannot be read give a zero head and no hang: a missing
    // file, a folder and a fifo named like pictures.
    fs::create_directory(files.Path / "folder.ppm");
    ASSERT_EQ(mkfifo((files / "fifo.ppm").c_str(), 0600), 0);
    for (const char* name : {"missing.ppm", "folder.ppm", "fifo.ppm"}) {
        SCOPED_TRACE(name);
        WriteBytes(files / "short.ppm", "P6 1 1 255\nabc");
        host.FindPlugin(files / "short.ppm");  // a non-zero head first
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(host.FindPlugin(files / name), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(probe.Head(), std::vector<uint8_t>(SPI_HEAD_SIZE, 0));
    }

    // The extension must be one the list holds, exactly: a part of a listed
    // one, or no extension at all, is nobody's, and no plug-in is asked.
    const int asked = probe.Supports();
    EXPECT_EQ(host.FindPlugin(files / "a.png"), -1);
    EXPECT_EQ(host.FindPlugin(files / "noext"), -1);
    EXPECT_EQ(host.FindPlugin(files / "a."), -1);
    EXPECT_EQ(host.FindPlugin(files / "a.pp"), -1);
    EXPECT_EQ(host.FindPlugin(files / "a.PPM"), 0);  // letter case does not count
    EXPECT_EQ(probe.Supports(), asked + 1);
}

// The any-map reader on a fifo and a folder named like its pictures, and on
// a camera-sized picture.
TEST(SPlugin, AnyMapReaderRefusesWhatIsNoFileAndReadsCameraSizes) {
    TempDir files;
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(LUMVISTA_PLUGIN_DIR), 1);
    ASSERT_EQ(mkfifo((files / "fifo.ppm").c_str(), 0600), 0);
    TBitmap b;
    // The head of a fifo is zero, so the reader declines it at once.
    EXPECT_EQ(host.LoadPicture(files / "fifo.ppm", b), 200);
    // Asked to read it anyway, it refuses without waiting for a writer.
    SPI_HLOCAL info = nullptr, bits = nullptr;
    EXPECT_EQ(host.Entries(0)->PictureProc((files / "fifo.ppm").c_str(), 0, 0, &info, &bits, nullptr, 0),
              SPI_READ_ERROR);
    EXPECT_EQ(info, nullptr);

    const int W = 4000, H = 3000;
    std::string ppm = "P6\n4000 3000\n255\n";
    ppm.resize(ppm.size() + size_t(W) * H * 3);
    uint8_t* p = reinterpret_cast<uint8_t*>(ppm.data()) + 17;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, p += 3) {
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x ^ y);
        }
    WriteBytes(files / "camera.ppm", ppm);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(host.LoadPicture(files / "camera.ppm", b), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(b.Width(), W);
    ASSERT_EQ(b.Height(), H);
    for (auto [x, y] : {std::pair{0, 0}, {3999, 0}, {0, 2999}, {3999, 2999}, {1234, 2345}})
        EXPECT_EQ(b.GetPixel(x, y), RGB(uint8_t(x), uint8_t(y), uint8_t(x ^ y))) << x << "," << y;
    RecordProperty("camera_ms", static_cast<int>(ms.count()));
}

// The loader with a host assigned: a ".ppm" is a plug-in picture, read
// through the host and fitted like any other.
TEST(SPlugin, LoaderShowsAnyMapPicturesThroughTheHost) {
    EnsureApp();
    TempDir files;
    WriteBytes(files / "写真.ppm", P6(240, 120));
    TSPlugin host;
    ASSERT_EQ(host.LoadPlugins(TSPlugin::PluginFolder()), 1);

    TImgUtil u;
    u.SetGetType(igtNormal);
    EXPECT_EQ(u.LoadFile(files / "写真.ppm", 120, 80), 0);
    EXPECT_EQ(u.FileKind, ifkUnknown);  // without a host: the file's icon
    u.SPlugin = &host;
    EXPECT_EQ(u.LoadFile(files / "写真.ppm", 120, 80), 0);
    EXPECT_EQ(u.FileKind, ifkPlugin);
    EXPECT_EQ(u.OrgWidth, 240);
    EXPECT_EQ(u.OrgHeight, 120);
    ExpectPicture(*u.Bitmap, 240, 120, "full size");

    u.SetGetType(igtPreview);
    EXPECT_EQ(u.LoadFile(files / "写真.ppm", 120, 80), 0);
    EXPECT_EQ(u.Bitmap->Width(), 120);
    EXPECT_EQ(u.Bitmap->Height(), 60);
}
