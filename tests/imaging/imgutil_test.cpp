// The loader: classification, properties, results and fallbacks of every
// kind, the scaled JPEG decode, the text renderer's reading rules and the
// thumbnail cache calls.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImgUtils.h"
#include "OrientFixtures.h"
#include "TextDraw.h"
#include "fixtures.h"
#include "jpeg.h"
#include "myImgCustom.h"

using namespace lv;
using namespace lvtest;

namespace {

// Stands in for the custom loader hook: it claims a file when the lowercased extension equals Ext,
// so Ext must be lowercase with its dot, and "a.JPG" matches ".jpg". Loads counts every
// LoadToBitmap call, whatever the Mode.
struct FakeHook : TImgCustom {
    std::string Ext = ".fake";
    // Succeed fills a 300 x 100 red picture, Fail reports false, Throw raises EInvalidGraphic, and
    // Empty reports success with a 0 x 0 bitmap. Mode is read on each call, so a shared hook can
    // switch between loads.
    enum { Succeed, Fail, Throw, Empty } Mode = Succeed;
    int Loads = 0;
    bool CanLoad(const std::string& FileName) override { return LowerCase(ExtractFileExt(FileName)) == Ext; }
    bool LoadToBitmap(const std::string&, TBitmap& B) override {
        ++Loads;
        switch (Mode) {
            case Succeed: FillBitmap(B, 300, 100, clRed); return true;
            case Fail: return false;
            case Throw: throw EInvalidGraphic("broken");
            case Empty: B.NewImage(0, 0, pf24bit); return true;
        }
        return false;
    }
};

// Claims only the exact extension ".pi", with no case folding, as plugin 0. LoadPicture returns 0
// with a 40 x 20 blue picture, and the loader reports that as a plain success.
struct FakePlugins : TSPlugin {
    int FindPlugin(const std::string& FileName) override { return ExtractFileExt(FileName) == ".pi" ? 0 : -1; }
    int LoadPicture(const std::string&, TBitmap& B) override {
        FillBitmap(B, 40, 20, clBlue);
        return 0;
    }
};

// A cache held in memory.
struct MemoryThumb : TThumb {
    // Maps each file name to the entry header that was current at write time and the raw bytes of
    // the stream it was given.
    std::map<std::string, std::pair<TThumbEntry, std::string>> Store;
    int Reads = 0, Writes = 0;
    // A miss returns false and leaves Stream untouched. A hit sets the inherited Entry, appends
    // the stored bytes and rewinds to 0 so the caller decodes from the start. Reads counts hits
    // and misses alike.
    bool ReadEntry(const std::string& FileName, TStream& Stream) override {
        ++Reads;
        auto it = Store.find(FileName);
        if (it == Store.end()) return false;
        Entry = it->second.first;
        Stream.WriteBuffer(it->second.second.data(), static_cast<int64_t>(it->second.second.size()));
        Stream.SetPosition(0);
        return true;
    }
    // Copies the whole stream from position 0, whatever its current position, and pairs it with
    // the Entry as it stands now; a second write for the same name replaces the first.
    void WriteEntry(const std::string& FileName, TStream& Stream) override {
        ++Writes;
        std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
        Stream.SetPosition(0);
        Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        Store[FileName] = {Entry, bytes};
    }
};

// Records what the text renderer hands to DrawText, with a fixed metric.
struct RecordingText : TCanvasTextDriver {
    // The height half of every TextExtent answer; the width is fixed at 8. Setting it to 0 makes
    // the loader give up before it draws.
    int LineHeight = 16;
    std::string Text;
    uint32_t Format = 0;
    TRect R;
    int Draws = 0;
    TPoint TextExtent(const TFont&, std::string_view) override { return {8, LineHeight}; }
    void TextOut(TBitmap&, const TFont&, int, int, std::string_view) override {}
    // Keeps only the last call's text, rectangle and format, so each render must be checked before
    // the next. Draws counts calls, which shows whether DrawText was reached at all.
    int DrawText(TBitmap&, const TFont&, std::string_view T, TRect& Rc, uint32_t F) override {
        ++Draws;
        Text = std::string(T);
        R = Rc;
        Format = F;
        return 0;
    }
};

// Installs a text driver for one scope and puts back the previous one on destruction, including
// when an ASSERT leaves the scope early.
struct DriverSwap {
    TCanvasTextDriver* Old;
    // Old is captured in the initializer, before SetCanvasTextDriver replaces the current driver.
    explicit DriverSwap(TCanvasTextDriver* D) : Old(CanvasTextDriver()) { SetCanvasTextDriver(D); }
    ~DriverSwap() { SetCanvasTextDriver(Old); }
};

}  // namespace

TEST(ImgUtil, DefaultsAndSetterRules) {
    TImgUtil u;
    EXPECT_EQ(u.Quality(), 90);
    EXPECT_EQ(u.Performance(), jpBestSpeed);
    EXPECT_EQ(u.GetType(), igtPreview);
    EXPECT_EQ(u.BKColor(), clWhite);
    EXPECT_EQ(u.AviFramePos(), 20);
    EXPECT_EQ(u.IconIndex, -1);
    EXPECT_EQ(u.Bitmap->PixelFormat(), pf24bit);
    EXPECT_TRUE(u.Bitmap->Empty());

    // The values -1, 101 and 1000 are each ignored, leaving the default 20, while both ends of the
    // range, 0 and 100, are accepted.
    for (int v : {-1, 101, 1000}) u.SetAviFramePos(v);
    EXPECT_EQ(u.AviFramePos(), 20);
    u.SetAviFramePos(0);
    EXPECT_EQ(u.AviFramePos(), 0);
    u.SetAviFramePos(100);
    EXPECT_EQ(u.AviFramePos(), 100);

    // OnChange fires only on a real change, with the util itself as sender. White over the default
    // white fires nothing, the first red fires once, and the repeated red fires nothing, so the
    // count is 1.
    int changes = 0;
    u.OnChange = [&](TObject* s) {
        EXPECT_EQ(s, &u);
        ++changes;
    };
    u.SetBKColor(clWhite);
    EXPECT_EQ(changes, 0);
    u.SetBKColor(clRed);
    u.SetBKColor(clRed);
    EXPECT_EQ(changes, 1);

    TFont f;
    f.Height = -20;
    f.Name = "Other";
    u.SetFont(f);
    f.Height = -5;
    EXPECT_EQ(u.Font().Height, -20);  // a copy, not a reference
    EXPECT_EQ(u.Font().Name, "Other");
}

// SetTextExt stores the mask lowercased and builds the lookup list by dropping the '*' and
// wrapping the entries in single semicolons. For example, "*.LOG" is stored as "*.log" with list
// ";.log;". Leading or trailing semicolons are not doubled, and an empty mask gives an empty list.
TEST(ImgUtil, TextExtIsNormalisedAndMatchedAsASubstring) {
    struct Case {
        const char* Value;
        const char* Stored;
        const char* List;
    } cases[] = {
        {"*.LOG", "*.log", ";.log;"},
        {"", "", ""},
        {";*.ini;*.Log;", ";*.ini;*.log;", ";.ini;.log;"},
        {"*.ini;*.cfg", "*.ini;*.cfg", ";.ini;.cfg;"},
    };
    for (const Case& c : cases) {
        TImgUtil u;
        u.SetTextExt(c.Value);
        EXPECT_EQ(u.TextExt(), c.Stored);
        EXPECT_EQ(u.TextExtList(), c.List);
    }
    // Matching is case-insensitive and partial. ".lo" is accepted because it occurs within
    // ";.log;", while a name with no extension or only a trailing dot never matches.
    TImgUtil u;
    u.SetTextExt("*.LOG");
    EXPECT_TRUE(u.IsTextFile("/a/b.log"));
    EXPECT_TRUE(u.IsTextFile("/a/b.LOG"));
    EXPECT_TRUE(u.IsTextFile("/a/b.lo"));  // a plain substring search
    EXPECT_FALSE(u.IsTextFile("/a/b.ini"));
    EXPECT_FALSE(u.IsTextFile("/a/b."));
    EXPECT_FALSE(u.IsTextFile("/a/b"));
}

// Checks the order of classification. The hook comes first, so "a.JPG" is custom, while "a.jpeg"
// falls through to the extension table. Then come existing folders (a drive-style "C:/" too), the
// text mask ("*.log" joins ".txt") and finally plugins (".pi"). Bare names that do not exist still
// classify by extension with result 0; an unknown extension or a missing path gives 3 and
// ifkUnknown.
TEST(ImgUtil, ClassifiesHookFirstThenFoldersTableTextAndPlugins) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    FakeHook hook;
    hook.Ext = ".jpg";  // the hook is asked before the table
    FakePlugins plugins;
    struct Case {
        std::string Name;
        int Result;
        TImgFileKind Kind;
    } cases[] = {
        {"a.JPG", 0, ifkCustom},
        {"a.jpeg", 0, ifkJpeg},
        {"a.bmp", 0, ifkBitmap},
        {"a.ico", 0, ifkIcon},
        {"a.cur", 0, ifkCursor},
        {"a.ani", 0, ifkAniCursor},
        {"a.emf", 0, ifkEmf},
        {"a.wmf", 0, ifkWmf},
        {"a.exe", 0, ifkExe},
        {"a.dll", 0, ifkDll},
        {"a.html", 0, ifkHtml},
        {"a.htm", 0, ifkHtml},
        {"a.eml", 0, ifkMail},
        {"a.txt", 0, ifkText},
        {"a.avi", 0, ifkAvi},
        {"a.log", 0, ifkText},
        {"a.pi", 0, ifkPlugin},
        {"a.xyz", 3, ifkUnknown},
        {dir / "sub", 0, ifkFolder},
        {"C:/", 0, ifkFolder},
        {dir / "nothing", 3, ifkUnknown},
    };
    TImgUtil u;
    u.ImgCustom = &hook;
    u.SPlugin = &plugins;
    u.SetTextExt("*.log");
    // FileKind is a side effect of ClassifyFile, so it is checked right after each call, before
    // the next call overwrites it.
    for (const Case& c : cases) {
        EXPECT_EQ(u.ClassifyFile(c.Name), c.Result) << c.Name;
        EXPECT_EQ(u.FileKind, c.Kind) << c.Name;
    }
}

// Checks LoadFile's result codes. A missing file gives 1, ifkUnknown and an empty bitmap, even
// with a picture extension. Content that cannot be read as its kind gives -1 but keeps the kind,
// and an unknown extension or a folder gives 0. A hook that fails or throws gives -1 without the
// exception escaping. Every outcome except 1 shows the shell icon.
TEST(ImgUtil, ResultsAndFallbacksOfEveryPath) {
    EnsureApp();
    TempDir dir;
    WriteFile(dir / "broken.jpg", "not a jpeg at all");
    WriteFile(dir / "broken.bmp", "BM broken");
    WriteFile(dir / "other.xyz", "x");
    WriteFile(dir / "x.emf", "x");
    WriteFile(dir / "x.avi", "x");
    WriteFile(dir / "x.html", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));  // not a page
    WriteFile(dir / "x.fake", "x");
    std::filesystem::create_directory(dir / "folder");
    FakeHook hook;
    struct Case {
        std::string Name;
        int Result;
        TImgFileKind Kind;
        // Defaults to Succeed, so only the hook cases need to name a mode.
        decltype(FakeHook::Mode) Mode = FakeHook::Succeed;
    } cases[] = {
        {dir / "missing.jpg", 1, ifkUnknown},
        {dir / "broken.jpg", -1, ifkJpeg},
        {dir / "broken.bmp", -1, ifkBitmap},
        {dir / "other.xyz", 0, ifkUnknown},
        {dir / "folder", 0, ifkFolder},
        {dir / "x.emf", -1, ifkEmf},
        {dir / "x.avi", -1, ifkAvi},
        {dir / "x.html", -1, ifkHtml},
        {dir / "x.fake", -1, ifkCustom, FakeHook::Fail},
        {dir / "x.fake", -1, ifkCustom, FakeHook::Throw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TImgUtil u;
        u.ImgCustom = &hook;
        // The one hook is shared by all cases, so its mode is set before each load.
        hook.Mode = c.Mode;
        // Starts at 99 so that a load which threw before assigning would also show as a wrong
        // result.
        int r = 99;
        ASSERT_NO_THROW(r = u.LoadFile(c.Name, 120, 80, 0));
        EXPECT_EQ(r, c.Result);
        EXPECT_EQ(u.FileKind, c.Kind);
        if (c.Result == 1) {
            EXPECT_TRUE(u.Bitmap->Empty());
        } else {
            // The shell icon: 32 x 32 over the background, at full size.
            EXPECT_EQ(u.Bitmap->Width(), 32);
            EXPECT_EQ(u.Bitmap->Height(), 32);
            EXPECT_EQ(u.OrgWidth, 32);
            // The corner pixel is the default white background showing around the icon, and
            // IconIndex takes the fourth LoadFile argument, 0.
            EXPECT_EQ(u.Bitmap->GetPixel(0, 0), clWhite);
            EXPECT_EQ(u.IconIndex, 0);
        }
    }
}

TEST(ImgUtil, FifosAndDevicesNamedLikePicturesFailWithoutBlocking) {
    // Opening a FIFO waits for a writer and /dev/zero never ends: neither
    // may hold the show. They fail as unreadable files do (the icon, and
    // -1), icon and cursor files too. The alarm ends a test that hangs.
    EnsureApp();
    TempDir dir;
    // Each FIFO is named with a picture, text or icon extension, so every reader path meets an
    // open that would block.
    for (const char* name : {"fifo.jpg", "fifo.bmp", "fifo.txt", "fifo.ico"})
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0) << name;
    // Symlinks to endless devices: a read that waited for the end of file would never return.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.txt");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.jpg");
    std::filesystem::create_symlink("/dev/urandom", dir / "random.bmp");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.cur");
    struct Case {
        const char* Name;
        int Result;
        TImgFileKind Kind;
    } cases[] = {
        {"fifo.jpg", -1, ifkJpeg},  {"fifo.bmp", -1, ifkBitmap}, {"fifo.txt", -1, ifkText},
        {"fifo.ico", -1, ifkIcon},  {"zero.txt", -1, ifkText},   {"zero.jpg", -1, ifkJpeg},
        {"random.bmp", -1, ifkBitmap}, {"zero.cur", -1, ifkCursor},
    };
    // If a load hangs, the default SIGALRM action ends the process after 30 seconds; alarm(0)
    // below cancels the alarm once all cases finish.
    alarm(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both get types must take the same failure path, each ending with the 32-wide icon.
        for (TGetType type : {igtNormal, igtPreview}) {
            TImgUtil u;
            u.SetGetType(type);
            EXPECT_EQ(u.LoadFile(dir / c.Name, 120, 80, 0), c.Result);
            EXPECT_EQ(u.FileKind, c.Kind);
            EXPECT_EQ(u.Bitmap->Width(), 32);  // the generic file icon
        }
    }
    alarm(0);
}

// The hook's 300 x 100 picture previewed into 120 x 80 is scaled by min(120/300, 80/100) = 0.4,
// giving 120 x 40. OrgWidth keeps 300, and the centre pixel stays red. The plugin's 40 x 20
// picture under igtFit is stretched to exactly 120 x 80, ignoring its aspect ratio.
TEST(ImgUtil, HookAndPluginPicturesAreFittedByGetType) {
    TempDir dir;
    WriteFile(dir / "x.fake", "x");
    WriteFile(dir / "x.pi", "x");
    FakeHook hook;
    FakePlugins plugins;
    TImgUtil u;
    u.ImgCustom = &hook;
    u.SPlugin = &plugins;
    u.SetGetType(igtPreview);
    EXPECT_EQ(u.LoadFile(dir / "x.fake", 120, 80), 0);
    EXPECT_EQ(u.OrgWidth, 300);
    EXPECT_EQ(u.Bitmap->Width(), 120);
    EXPECT_EQ(u.Bitmap->Height(), 40);
    EXPECT_EQ(u.Bitmap->GetPixel(60, 20), clRed);

    u.SetGetType(igtFit);
    EXPECT_EQ(u.LoadFile(dir / "x.pi", 120, 80), 0);
    EXPECT_EQ(u.FileKind, ifkPlugin);
    EXPECT_EQ(u.OrgWidth, 40);
    EXPECT_EQ(u.Bitmap->Width(), 120);
    EXPECT_EQ(u.Bitmap->Height(), 80);
}

// At igtNormal the 1600 x 1200 file loads at full size. The preview decodes at 1/8 scale (200 x
// 150, still at least 106 x 80) and then resamples: 1600 x 80 / 1200 = 106.67, which truncates to
// 106. Comparing each 106 x 3 byte row with a manual 1/8 decode plus ResizeBitmap proves the same
// path was taken.
TEST(ImgUtil, JpegDecodesScaledOnlyWhenFitting) {
    TempDir dir;
    const std::string big = dir / "big.jpg";
    WriteJpegFile(big, 1600, 1200);

    TImgUtil normal;
    normal.SetGetType(igtNormal);
    EXPECT_EQ(normal.LoadFile(big, 120, 80), 0);
    EXPECT_EQ(normal.Bitmap->Width(), 1600);
    EXPECT_EQ(normal.Bitmap->Height(), 1200);

    TImgUtil preview;
    EXPECT_EQ(preview.LoadFile(big, 120, 80), 0);
    EXPECT_EQ(preview.FileKind, ifkJpeg);
    EXPECT_EQ(preview.OrgWidth, 1600);
    EXPECT_EQ(preview.OrgHeight, 1200);
    ASSERT_EQ(preview.Bitmap->Width(), 106);
    ASSERT_EQ(preview.Bitmap->Height(), 80);
    // The same pixels as a 1/8 decode (200 x 150) fitted by the resampler.
    TJPEGImage j;
    j.SetDecodePerformance(jpBestSpeed);
    j.LoadFromFile(big);
    j.SetScaleDown(sdEighth);
    TBitmap expect;
    expect.Assign(&j);
    EXPECT_EQ(expect.Width(), 200);
    ResizeBitmap(expect, 106, 80);
    for (int y = 0; y < 80; ++y)
        ASSERT_EQ(std::memcmp(expect.ScanLine(y), preview.Bitmap->ScanLine(y), 106 * 3), 0) << "row " << y;

    // A picture of exactly the target size is taken as it is.
    const std::string exact = dir / "exact.jpg";
    // 120 x 80 under igtFit needs no scaling, so the decoded size is kept as it is.
    WriteJpegFile(exact, 120, 80);
    TImgUtil fit;
    fit.SetGetType(igtFit);
    EXPECT_EQ(fit.LoadFile(exact, 120, 80), 0);
    EXPECT_EQ(fit.Bitmap->Width(), 120);
}

TEST(ImgUtil, TextRendererReadsOnlyWhatFits) {
    TempDir dir;
    RecordingText rec;
    DriverSwap swap(&rec);
    auto render = [&](const std::string& Bytes, int W = 120, int H = 80) {
        WriteFile(dir / "t.txt", Bytes);
        TImgUtil u;
        u.SetGetType(igtNormal);
        rec.Text = "<none>";
        const int r = u.LoadFile(dir / "t.txt", W, H);
        if (r == 0) {
            EXPECT_EQ(u.Bitmap->Width(), 2 * W);
        }
        return r;
    };
    // 240 x 160 canvas, line height 16: 11 lines of at most 121 bytes.
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(render(many), 0);
    std::string want;
    for (int i = 0; i < 10; ++i) want += "line" + std::to_string(i) + "\r\n";
    // Lines are joined with CRLF and the last one has no line end. Lines past the 11th, "line11"
    // to "line19", are never passed on.
    EXPECT_EQ(rec.Text, want + "line10");
    // The format is exactly DT_EXPANDTABS, which leaves tab expansion to the driver, and the
    // rectangle is the whole canvas.
    EXPECT_EQ(rec.Format, DT_EXPANDTABS);
    EXPECT_EQ(rec.R, Rect(0, 0, 240, 160));

    // Cases: an empty file still renders, with empty text. A 300-byte line is cut to 121 bytes and
    // its remainder skipped. Lone CRs are dropped ("b\rc" becomes "bc"), and a final line end
    // yields one empty last line. Tabs pass through. A NUL ends the current 1024-byte chunk:
    // "ab\0" plus 1021 bytes is exactly 1024, so the "\nyz" that follows is read from the next
    // chunk.
    struct Case {
        std::string Bytes, Text;
    } cases[] = {
        {"", ""},
        {std::string(300, 'a') + "\nb", std::string(121, 'a') + "\r\nb"},
        {"a\r\nb\rc\r\r\n", "a\r\nbc\r\n"},
        {"a\tb", "a\tb"},
        {std::string("ab\0cd\nef", 8), "ab"},  // the rest of the chunk goes
        {std::string("ab\0", 3) + std::string(1021, 'x') + "\nyz", "ab\r\nyz"},  // the next chunk is read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render(c.Bytes), 0);
        EXPECT_EQ(rec.Text, c.Text);
    }

    // One 10 MB line: read through without keeping it.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(render(std::string(10 << 20, 'z')), 0);
    EXPECT_EQ(rec.Text, std::string(121, 'z'));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // No line height: the loader's own failure, with the icon.
    rec.LineHeight = 0;
    const int draws = rec.Draws;
    EXPECT_EQ(render("text"), 1);
    EXPECT_EQ(rec.Draws, draws);
}

TEST(ImgUtil, TextFilesRenderWithQtAndAreFitted) {
    EnsureApp();
    TempDir dir;
    WriteFile(dir / "t.txt", "Hello\tworld\r\n日本語のテキスト\n");
    std::string garbage(4096, '\0');
    // Fills the file with arbitrary bytes computed from the index, including NULs and high bytes,
    // so rendering must cope with input that is not text.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) ^ (i >> 3));
    WriteFile(dir / "g.txt", garbage);
    for (const char* name : {"t.txt", "g.txt"}) {
        TImgUtil u;
        u.SetGetType(igtNormal);
        u.SetBKColor(RGB(250, 250, 240));
        ASSERT_EQ(u.LoadFile(dir / name, 120, 80), 0) << name;
        EXPECT_EQ(u.Bitmap->Width(), 240);
        // The bottom-right pixel of the 240 x 160 canvas must be the chosen background, which
        // shows the whole canvas was filled.
        EXPECT_EQ(u.Bitmap->GetPixel(239, 159), RGB(250, 250, 240));
    }
    TImgUtil u;
    u.SetGetType(igtNormal);
    u.LoadFile(dir / "t.txt", 120, 80);
    // Counts non-white pixels in the top-left 60 x 20 area, where the first line is drawn; more
    // than 20 shows the text was actually drawn.
    int ink = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) ink += u.Bitmap->GetPixel(x, y) != clWhite;
    EXPECT_GT(ink, 20);

    // The 240 x 160 canvas has the same 3:2 aspect as 120 x 80, so the preview halves it exactly,
    // while OrgWidth reports the canvas width.
    TImgUtil p;  // preview: the 240 x 160 canvas fitted into 120 x 80
    EXPECT_EQ(p.LoadFile(dir / "t.txt", 120, 80), 0);
    EXPECT_EQ(p.OrgWidth, 240);
    EXPECT_EQ(p.Bitmap->Width(), 120);
    EXPECT_EQ(p.Bitmap->Height(), 80);
}

namespace {

// The same text in each encoding a text file may come in.
const std::string kUtf8Text = "日本語のテキスト\nカタカナ ｶﾀｶﾅ abc\\def\n表示";
const std::string kSjisText =
    "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x0A\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\xB6\xC0"
    "\xB6\xC5\x20\x61\x62\x63\x5C\x64\x65\x66\x0A\x95\x5C\x8E\xA6";
const std::string kUtf16LeText(
    "\xE5\x65\x2C\x67\x9E\x8A\x6E\x30\xC6\x30\xAD\x30\xB9\x30\xC8\x30\x0A\x00\xAB\x30\xBF\x30\xAB\x30\xCA\x30\x20\x00"
    "\x76\xFF\x80\xFF\x76\xFF\x85\xFF\x20\x00\x61\x00\x62\x00\x63\x00\x5C\x00\x64\x00\x65\x00\x66\x00\x0A\x00\x68\x88"
    "\x3A\x79",
    58);

// Swaps each byte pair, turning UTF-16LE into UTF-16BE; an odd trailing byte is left where it is.
std::string SwapPairs(std::string s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

// Expands every LF to CRLF and leaves other bytes as they are, including existing CRs.
std::string Lf2CrLf(const std::string& s) {
    std::string r;
    for (char c : s) r += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return r;
}

}  // namespace

TEST(ImgUtil, TextFilesInJapaneseEncodingsReadAsTheirText) {
    // A byte-order mark names the encoding; without one valid UTF-8 is
    // UTF-8 and anything else code page 932 (Japanese Windows).
    TempDir dir;
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"utf8.txt", kUtf8Text},
        {"utf8-bom.txt", "\xEF\xBB\xBF" + kUtf8Text},
        {"sjis.txt", kSjisText},
        {"sjis-crlf.txt", Lf2CrLf(kSjisText)},
        {"utf16le.txt", "\xFF\xFE" + kUtf16LeText},
        {"utf16be.txt", "\xFE\xFF" + SwapPairs(kUtf16LeText)},
        {"utf16le-cr.txt", "\xFF\xFE" + std::string("\r\0", 2) + kUtf16LeText},  // a CR is skipped
    };
    for (const Case& c : cases) WriteFile(dir / c.Name, c.Bytes);
    // Every encoding must reach the driver as the same UTF-8 text, with CRLF line ends.
    const std::string want = Lf2CrLf(kUtf8Text);
    {
        RecordingText rec;
        DriverSwap swap(&rec);
        for (const Case& c : cases) {
            TImgUtil u;
            u.SetGetType(igtNormal);
            ASSERT_EQ(u.LoadFile(dir / c.Name, 120, 80), 0) << c.Name;
            EXPECT_EQ(rec.Text, want) << c.Name;
        }

        // A character of code page 932 cut by the byte limit of a line
        // becomes one replacement mark; the next line is whole.
        WriteFile(dir / "cut.txt", "ab" + [] {
            std::string r;
            for (int i = 0; i < 62; ++i) r += "\x82\xA0";  // あ
            return r;
        }() + "\n\x95\x5C");
        // This util is reused for the surrogate case below, and the recording driver is still
        // installed for both.
        TImgUtil u;
        u.SetGetType(igtNormal);
        ASSERT_EQ(u.LoadFile(dir / "cut.txt", 120, 80), 0);
        std::string cut = "ab";  // 121 bytes a line: "ab" and 59.5 characters
        for (int i = 0; i < 59; ++i) cut += "あ";
        EXPECT_EQ(rec.Text, cut + "\xEF\xBF\xBD\r\n表");

        // UTF-16 is read in chunks: a surrogate pair across the first
        // chunk's end (1024 bytes, the mark being two of them) stays whole.
        std::string le = "\xFF\xFE";
        for (int line = 0; line < 5; ++line) {
            for (int i = 0; i < 100; ++i) le += std::string("a\0", 2);
            le += std::string("\n\0", 2);
        }
        for (int i = 0; i < 5; ++i) le += std::string("a\0", 2);
        le += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 at bytes 1022..1025
        WriteFile(dir / "pair.txt", le);
        ASSERT_EQ(u.LoadFile(dir / "pair.txt", 120, 80), 0);
        std::string pair;
        for (int line = 0; line < 5; ++line) pair += std::string(100, 'a') + "\r\n";
        EXPECT_EQ(rec.Text, pair + "aaaaa\xF0\x9F\x98\x80");
    }

    // Drawn with Qt, every encoding gives the same pixels.
    EnsureApp();
    TImgUtil first;
    first.SetGetType(igtNormal);
    ASSERT_EQ(first.LoadFile(dir / cases[0].Name, 120, 80), 0);
    int ink = 0;
    for (int y = 0; y < first.Bitmap->Height(); ++y)
        for (int x = 0; x < first.Bitmap->Width(); ++x) ink += first.Bitmap->GetPixel(x, y) != clWhite;
    EXPECT_GT(ink, 100);
    // Each encoding, the first included, is compared row by row with the UTF-8 rendering. Any
    // differing row fails, so equal input text must give identical pixels.
    for (const Case& c : cases) {
        TImgUtil u;
        u.SetGetType(igtNormal);
        ASSERT_EQ(u.LoadFile(dir / c.Name, 120, 80), 0);
        const TBitmap& a = *first.Bitmap;
        const TBitmap& b = *u.Bitmap;
        ASSERT_EQ(b.Width(), a.Width());
        ASSERT_EQ(b.Height(), a.Height());
        int differ = 0;
        for (int y = 0; y < a.Height(); ++y) differ += std::memcmp(a.ScanLine(y), b.ScanLine(y), a.Width() * 3) != 0;
        EXPECT_EQ(differ, 0) << c.Name;
    }
}

// With AutoThumb at igtNormal the cache is never read or written. In preview mode a miss leads to
// one write. Its entry records the 106 x 80 thumbnail (640 × 80 / 480 = 106.67, truncated) and the
// 640 x 480 source, and the stored bytes begin with the JPEG start marker FF D8.
TEST(ImgUtil, ThumbnailCacheIsFilledAndUsedOnlyWhenFitting) {
    TempDir dir;
    const std::string pic = dir / "p.bmp";
    WriteBmpFile(pic, 640, 480, clLime);
    MemoryThumb cache;

    TImgUtil normal;
    normal.Thumbnail = &cache;
    normal.SetAutoThumb(true);
    normal.SetGetType(igtNormal);
    EXPECT_EQ(normal.LoadFile(pic, 120, 80), 0);
    EXPECT_EQ(cache.Reads + cache.Writes, 0);

    TImgUtil u;
    u.Thumbnail = &cache;
    u.SetAutoThumb(true);
    EXPECT_EQ(u.LoadFile(pic, 120, 80), 0);
    EXPECT_EQ(cache.Reads, 1);
    ASSERT_EQ(cache.Writes, 1);
    const TThumbEntry& e = cache.Store[pic].first;
    EXPECT_EQ(e.ThumbWidth, 106);
    EXPECT_EQ(e.ThumbHeight, 80);
    EXPECT_EQ(e.SrcWidth, 640);
    EXPECT_EQ(e.SrcHeight, 480);
    EXPECT_EQ(cache.Store[pic].second.substr(0, 2), "\xFF\xD8");  // a JPEG

    // The second load comes from the cache, not from the (changed) file.
    WriteBmpFile(pic, 10, 10, clBlue);
    EXPECT_EQ(u.LoadFile(pic, 120, 80), 0);
    EXPECT_EQ(cache.Writes, 1);
    EXPECT_EQ(u.OrgWidth, 640);
    EXPECT_EQ(u.Bitmap->Width(), 106);
    const TColor c = u.Bitmap->GetPixel(50, 40);
    EXPECT_GT(GetGValue(c), 200);
    EXPECT_LT(GetBValue(c), 60);
}

// Checks the size each get type gives. Normal keeps the size. Preview only shrinks, keeping aspect
// (a 100 x 50 source stays). Stretch enlarges smaller pictures to fit: 100 x 50 into 120 x 80 is
// width-bound at 120 x 60, and 40 x 45 into 50 x 200 gives 45 × 50 / 40 = 56.25, so 56. Larger
// pictures are handled as in preview, and a square takes the height first (80 x 80). Fit is always
// exactly the target.
TEST(ScaleBitmap, EachGetTypeGivesItsSize) {
    struct Case {
        TGetType type;
        int sw, sh, W, H, w, h;
    } cases[] = {
        {igtNormal, 640, 480, 120, 80, 640, 480},
        {igtPreview, 640, 480, 120, 80, 106, 80},
        {igtPreview, 100, 50, 120, 80, 100, 50},
        {igtStretch, 100, 50, 120, 80, 120, 60},
        {igtStretch, 40, 45, 50, 200, 50, 56},
        {igtStretch, 640, 480, 120, 80, 106, 80},  // larger: as preview
        {igtStretch, 60, 60, 120, 80, 80, 80},     // square: height first
        {igtFit, 640, 480, 120, 80, 120, 80},
        {igtFit, 10, 10, 120, 80, 120, 80},
    };
    for (const Case& c : cases) {
        TImgUtil u;
        u.SetGetType(c.type);
        TBitmap b;
        b.NewImage(c.sw, c.sh, pf24bit);
        u.ScaleBitmap(b, c.W, c.H);
        EXPECT_EQ(b.Width(), c.w) << static_cast<int>(c.type) << " " << c.sw << "x" << c.sh;
        EXPECT_EQ(b.Height(), c.h) << static_cast<int>(c.type) << " " << c.sw << "x" << c.sh;
    }
}

TEST(ImgUtil, JpegPicturesStandUprightFromTheirRecordedOrientation) {
    EnsureApp();
    TempDir dir;
    TBitmap upright;
    AsymmetricPicture(upright);
    // For each EXIF orientation 1 to 8, StoredFor gives the pixels as a camera would store them.
    // These are saved at quality 100 with that orientation in an APP1 block, so the load must undo
    // the transform.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        TBitmap stored;
        StoredFor(upright, o, stored);
        TJPEGImage j;
        j.SetEncodeQuality(100);
        j.Assign(&stored);
        j.Compress();
        TMemoryStream s;
        j.SaveToStream(s);
        const std::vector<uint8_t> file =
            WithApp1(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), ExifBlock(o));
        const std::string path = dir / ("photo" + std::to_string(o) + ".jpg");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);

        TImgUtil util;
        util.SetGetType(igtNormal);
        ASSERT_EQ(util.LoadFile(path, 120, 80), lrLoaded);
        // OrgWidth and OrgHeight report the upright 32 x 16 even when the stored layout has its
        // axes swapped.
        EXPECT_EQ(util.OrgWidth, 32);
        EXPECT_EQ(util.OrgHeight, 16);
        ASSERT_EQ(util.Bitmap->Width(), 32);
        ASSERT_EQ(util.Bitmap->Height(), 16);
        // Each 8 x 8 block has its colour (JPEG bleeds a little across edges).
        for (int by = 0; by < 16; by += 8)
            for (int bx = 0; bx < 32; bx += 8) {
                const TColor want = upright.GetPixel(bx + 4, by + 4), got = util.Bitmap->GetPixel(bx + 4, by + 4);
                EXPECT_NEAR(GetRValue(got), GetRValue(want), 60) << bx << "," << by;
                EXPECT_NEAR(GetGValue(got), GetGValue(want), 60) << bx << "," << by;
                EXPECT_NEAR(GetBValue(got), GetBValue(want), 60) << bx << "," << by;
            }

        // Fitted: the preview keeps the upright aspect.
        util.SetGetType(igtPreview);
        // Fitting the upright 32 x 16 into 16 x 16 halves it to 16 x 8, which shows the rotation
        // happens before scaling.
        ASSERT_EQ(util.LoadFile(path, 16, 16), lrLoaded);
        EXPECT_EQ(util.Bitmap->Width(), 16);
        EXPECT_EQ(util.Bitmap->Height(), 8);
    }
}

// A phone's WebP keeps its EXIF chunk after the image data, megabytes into
// the file: the picture still stands upright. Made from the 64 x 48 lossless
// fixture: the extended layout (VP8X), its VP8L chunk, 2 MB of a chunk no
// reader knows, then EXIF with orientation 6.
TEST(ImgUtil, AWebPWithItsOrientationFarIntoTheFileStandsUpright) {
    EnsureApp();
    std::FILE* in = std::fopen((std::string(LUMVISTA_FIXTURE_DIR) + "/modern/lossless.webp").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> simple(1 << 16);
    simple.resize(std::fread(simple.data(), 1, simple.size(), in));
    std::fclose(in);
    // Appends the n low bytes of x, least significant first, as RIFF and VP8X fields need.
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // Writes a chunk as its four-character tag, its little-endian size and its data, plus a
    // padding byte when the size is odd, so the next chunk starts on an even offset.
    auto chunk = [&](std::vector<uint8_t>& v, const char* type, const std::vector<uint8_t>& data) {
        v.insert(v.end(), type, type + 4);
        le(v, static_cast<uint32_t>(data.size()), 4);
        v.insert(v.end(), data.begin(), data.end());
        if (data.size() & 1) v.push_back(0);
    };
    std::vector<uint8_t> vp8x = {0x08, 0, 0, 0};  // the Exif flag
    // The canvas width and height are stored as the size minus one, in 3 bytes each.
    le(vp8x, 64 - 1, 3);
    le(vp8x, 48 - 1, 3);
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
    chunk(body, "VP8X", vp8x);
    // Skips the fixture's first 12 bytes (the RIFF tag, its size and "WEBP"), copying the chunk
    // that follows unchanged.
    body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk as it stands
    chunk(body, "ZZZZ", std::vector<uint8_t>(2 << 20, 0x33));
    const std::vector<uint8_t> exif = ExifBlock(6);
    // Drops the first six bytes of the block built for JPEG and stores the rest as the EXIF chunk,
    // after the 2 MB filler chunk.
    chunk(body, "EXIF", std::vector<uint8_t>(exif.begin() + 6, exif.end()));
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    // The RIFF size covers everything after the size field, which is exactly the body.
    le(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    TempDir dir;
    const std::string path = dir / "phone.webp";
    WriteFile(path, std::string(file.begin(), file.end()));

    TImgCustomTest hook;
    TImgUtil util;
    util.ImgCustom = &hook;
    util.SetGetType(igtNormal);
    ASSERT_EQ(util.LoadFile(path, 120, 80), lrLoaded);
    // Orientation 6 swaps the axes of the 64 x 48 picture, so both the bitmap and OrgWidth read 48
    // wide.
    EXPECT_EQ(util.Bitmap->Width(), 48);
    EXPECT_EQ(util.Bitmap->Height(), 64);
    EXPECT_EQ(util.OrgWidth, 48);
}

// A picture is read once per load: the decoder and the orientation reader
// share the bytes. Counted with the kernel's notice of every open.
TEST(ImgUtil, EachPictureFileIsOpenedOncePerLoad) {
    EnsureApp();
    TempDir dir;
    TBitmap pic;
    AsymmetricPicture(pic);
    TJPEGImage j;
    j.Assign(&pic);
    j.Compress();
    TMemoryStream s;
    j.SaveToStream(s);
    const std::vector<uint8_t> jpeg = WithApp1(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), ExifBlock(6));
    WriteFile(dir / "photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    WriteFile(dir / "photo.jpe", std::string(jpeg.begin(), jpeg.end()));
    std::ifstream webp(std::string(LUMVISTA_FIXTURE_DIR) + "/modern/lossless.webp", std::ios::binary);
    WriteFile(dir / "photo.webp", std::string((std::istreambuf_iterator<char>(webp)), std::istreambuf_iterator<char>()));
    TImgCustomTest hook;
    for (const char* name : {"photo.jpg", "photo.jpe", "photo.webp"}) {
        SCOPED_TRACE(name);
        // IN_NONBLOCK makes the read loop end once the queued events are drained, instead of
        // waiting for more. The watch is added before the load, so each open during the load is
        // queued.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_GE(inotify_add_watch(fd, (dir / name).c_str(), IN_OPEN), 0);
        TImgUtil util;
        util.ImgCustom = &hook;
        util.SetGetType(igtNormal);
        ASSERT_EQ(util.LoadFile(dir / name, 120, 80), lrLoaded);
        int opens = 0;
        alignas(inotify_event) char buf[4096];
        // Steps through each event by its header size plus its name length, counting those that
        // carry IN_OPEN.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens;
        close(fd);
        EXPECT_EQ(opens, 1);
        // The JPEG copies carry orientation 6, so the 32 x 16 picture loads 16 wide. The WebP
        // fixture carries none, so its width is not checked.
        if (std::string(name) != "photo.webp") {
            EXPECT_EQ(util.Bitmap->Width(), 16);  // turned upright
        }
    }
}

// A plugin that returns 2 makes the load return lrFailed, and the bitmap then holds the file's
// icon instead of staying empty.
TEST(ImgUtil, APluginReadThatFailsShowsTheIconNotAnEmptyPicture) {
    EnsureApp();
    struct FailingPlugins : TSPlugin {
        int FindPlugin(const std::string& FileName) override { return ExtractFileExt(FileName) == ".pi" ? 0 : -1; }
        int LoadPicture(const std::string&, TBitmap&) override { return 2; }
    } plugins;
    TempDir dir;
    const std::string path = dir / "x.pi";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("P", f);
    std::fclose(f);
    TImgUtil util;
    util.SPlugin = &plugins;
    EXPECT_EQ(util.LoadFile(path, 120, 80), lrFailed);
    EXPECT_FALSE(util.Bitmap->Empty());  // the file's icon
}

TEST(ImgUtil, MetafilesAndProgramIconsThroughTheLoader) {
    EnsureApp();
    const std::string fx = LUMVISTA_FIXTURE_DIR;
    {
        // A metafile at its own size with the slideshow's setting, fitted otherwise.
        TImgUtil u;
        u.SetGetType(igtNormal);
        // The WMF at igtNormal keeps its own 200-pixel width, and the red shape is found at (50,
        // 35).
        EXPECT_EQ(u.LoadFile(fx + "/metafile/shapes.wmf", 120, 80), 0);
        EXPECT_EQ(u.FileKind, ifkWmf);
        EXPECT_EQ(u.OrgWidth, 200);
        EXPECT_EQ(u.Bitmap->Width(), 200);
        EXPECT_EQ(u.Bitmap->GetPixel(50, 35), clRed);
        u.SetGetType(igtPreview);
        EXPECT_EQ(u.LoadFile(fx + "/metafile/shapes.emf", 120, 80), 0);
        EXPECT_EQ(u.FileKind, ifkEmf);
        EXPECT_EQ(u.OrgHeight, 151);
        // Fitting 200 x 151 into 120 x 80 is height-bound: 200 × 80 / 151 = 105.96, which
        // truncates to 105.
        EXPECT_EQ(u.Bitmap->Width(), 105);  // 200 x 151 fitted into 120 x 80
        EXPECT_EQ(u.Bitmap->Height(), 80);
    }
    {
        // A program: its icon count once, its first icon for index 0, the
        // chosen one otherwise; over the background, never fitted.
        TImgUtil u;
        // The lime background shows through the icon's transparent corner, and the 32-pixel icon
        // is not fitted to 120 x 80.
        u.SetBKColor(clLime);
        EXPECT_EQ(u.LoadFile(fx + "/icons/icons.exe", 120, 80, 0), 0);
        EXPECT_EQ(u.FileKind, ifkExe);
        EXPECT_EQ(u.IconCount, 2);
        EXPECT_EQ(u.Bitmap->Width(), 32);
        EXPECT_EQ(u.Bitmap->GetPixel(0, 0), clLime);  // transparent corner
        // Index 1 selects the second of the two icons, and its pixel at (4, 16) has a colour of
        // its own.
        EXPECT_EQ(u.LoadFile(fx + "/icons/icons.exe", 120, 80, 1), 0);
        EXPECT_EQ(u.IconIndex, 1);
        const TColor c = u.Bitmap->GetPixel(4, 16);
        EXPECT_EQ(c, RGB(0xC0, 0x20, 0x20)) << std::hex << c;
    }
}
