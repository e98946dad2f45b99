// The thumbnail cache: where its file lives, the application name, entries
// written, found, outdated and deleted, the file read back by a reader that
// knows only the published layout, and damaged cache files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "CodePage.h"
#include "DateTime.h"
#include "Thumb.h"

using namespace lv;

namespace {

struct TempDir {
    std::string Path;
    TempDir() {
        char tmpl[] = "/tmp/lv_thumb_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
};

std::string ReadAll(const std::string& P) {
    std::ifstream f(P, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& P, const std::string& Bytes) {
    std::ofstream f(P, std::ios::binary | std::ios::trunc);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// A picture file with a fixed modification time (seconds since 1970).
void MakePicture(const std::string& P, int64_t MTime, const std::string& Bytes = "picture") {
    WriteAll(P, Bytes);
    timespec t[2] = {{MTime, 0}, {MTime, 0}};
    utimensat(AT_FDCWD, P.c_str(), t, 0);
}

std::string StreamText(TStream& S) {
    std::string r(static_cast<size_t>(S.Size()), '\0');
    S.SetPosition(0);
    if (!r.empty()) S.ReadBuffer(r.data(), static_cast<int64_t>(r.size()));
    return r;
}

// Writes an entry for PIC with DATA and the given sizes.
void Put(TThumb& T, const std::string& Pic, const std::string& Data, int Tw = 106, int Th = 80) {
    T.Entry = TThumbEntry{};
    T.Entry.Reserved = 0;
    T.Entry.ThumbWidth = Tw;
    T.Entry.ThumbHeight = Th;
    T.Entry.SrcWidth = 640;
    T.Entry.SrcHeight = 480;
    TReadOnlyMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
    T.WriteEntry(Pic, s);
}

// Reads PIC's thumbnail; "" when not cached.
std::string Get(TThumb& T, const std::string& Pic) {
    TMemoryStream s;
    if (!T.ReadEntry(Pic, s)) return "";
    EXPECT_EQ(s.Position(), 0);
    return StreamText(s);
}

int32_t HeaderCount(const std::string& P) {
    const std::string b = ReadAll(P);
    int32_t c = -1;
    if (b.size() >= 24) std::memcpy(&c, b.data() + 20, 4);
    return c;
}

struct EnvScope {
    std::string Name;
    std::string Old;
    bool Had;
    EnvScope(const char* N, const char* V) : Name(N) {
        const char* o = std::getenv(N);
        Had = o != nullptr;
        if (o) Old = o;
        if (V)
            setenv(N, V, 1);
        else
            unsetenv(N);
    }
    ~EnvScope() {
        if (Had)
            setenv(Name.c_str(), Old.c_str(), 1);
        else
            unsetenv(Name.c_str());
    }
};

}  // namespace

TEST(ThumbPath, EachPathTypeAndName) {
    const std::string exe = ApplicationExeName();
    const std::string exeDir = ExtractFilePath(exe);
    const std::string exeDat = ChangeFileExt(ExtractFileName(exe), ".dat");
    EnvScope temp("TEMP", "/var/tmp/lv/");
    EnvScope xdg("XDG_CACHE_HOME", "/home/u/.cache");
    struct Case {
        TPathType Type;
        std::string Path, FileName, Expected;
    } cases[] = {
        {iptFree, "/data/thumbs", "", "/data/thumbs/" + exeDat},
        {iptFree, "/data/thumbs/", "cache", "/data/thumbs/cache.dat"},
        {iptFree, "/data", "thumbs", "/data/thumbs.dat"},
        {iptFree, "/data", "thumbs.bin", "/data/thumbs.bin"},
        // The executable's own name with ".dat", beside it.
        {iptApp, "/ignored", "", exeDir + exeDat},
        {iptApp, "", "thumbs", exeDir + "thumbs.dat"},
        {iptFolder, "", "thumbs", "/pics/trip/thumbs.dat"},
        {iptTemp, "", "thumbs", "/var/tmp/lv/thumbs.dat"},
        {iptWin, "", "thumbs", "/home/u/.cache/thumbs.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        TThumb t;
        t.SetPathType(c.Type);
        t.SetPath(c.Path);
        t.SetFileName(c.FileName);
        EXPECT_EQ(t.CachePath("/pics/trip/a.jpg"), c.Expected);
    }
}

TEST(ThumbPath, TempVariableIsCutAndHasFallbacks) {
    TThumb t;
    t.SetPathType(iptTemp);
    t.SetFileName("t.dat");
    {
        // At most 255 characters of the variable are used.
        const std::string longDir = "/" + std::string(300, 'x');
        EnvScope temp("TEMP", longDir.c_str());
        EXPECT_EQ(t.CachePath("a.jpg"), longDir.substr(0, 255) + "/t.dat");
    }
    {
        EnvScope temp("TEMP", nullptr);
        EnvScope tmpdir("TMPDIR", "/scratch");
        EXPECT_EQ(t.CachePath("a.jpg"), "/scratch/t.dat");
    }
    {
        EnvScope temp("TEMP", "");
        EnvScope tmpdir("TMPDIR", nullptr);
        EXPECT_EQ(t.CachePath("a.jpg"), "/tmp/t.dat");
    }
}

TEST(ThumbAppName, KeepsAtMostTenBytesOfWholeCharacters) {
    struct Case {
        std::string Value, Expected;
        TCodePage Cp;
    } cases[] = {
        {"ABCDEFGHIJKL", "ABCDEFGHIJ", TCodePage::Utf8},
        {"ABCDEFGHIJ", "ABCDEFGHIJ", TCodePage::Utf8},
        {"Lumvista", "Lumvista", TCodePage::Utf8},
        // Four three-byte characters: the fourth would end at byte 12.
        {"あいうえ", "あいう", TCodePage::Utf8},
        {"A\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86Z", "A\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", TCodePage::Utf8},
        // Shift-JIS: the 10th byte is a lead byte, so 9 are kept.
        {"ABCDEFGHI\x83\x5CX", "ABCDEFGHI", TCodePage::ShiftJis},
        {"ABCDEFGH\x83\x5CX", "ABCDEFGH\x83\x5C", TCodePage::ShiftJis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        SetActiveCodePage(c.Cp);
        TThumb t;
        t.SetAppName(c.Value);
        EXPECT_EQ(t.AppName(), c.Expected);
    }
    SetActiveCodePage(TCodePage::Utf8);
}

TEST(ThumbCache, WrittenEntriesAreFoundAgainThroughScanAndIndex) {
    TempDir dir;
    const std::string a = dir / "a.jpg", b = dir / "B.png";
    MakePicture(a, 1700000000);
    MakePicture(b, 1700000100);
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("thumbs");
    t.SetAppName("Lumvista");
    EXPECT_EQ(Get(t, a), "");  // no cache file yet: nothing, and nothing made
    EXPECT_FALSE(std::filesystem::exists(dir / "thumbs.dat"));

    Put(t, a, "AAAA-jpeg", 106, 80);
    Put(t, b, "BB", 60, 80);
    EXPECT_EQ(HeaderCount(dir / "thumbs.dat"), 2);

    TThumb fresh;  // a new object knows nothing: it scans
    fresh.SetPath(dir.Path);
    fresh.SetFileName("thumbs");
    EXPECT_EQ(Get(fresh, b), "BB");
    EXPECT_EQ(fresh.Entry.ThumbWidth, 60);
    EXPECT_EQ(fresh.Entry.SrcWidth, 640);
    EXPECT_EQ(fresh.Entry.SrcHeight, 480);
    EXPECT_EQ(fresh.Entry.DataSize, 2);
    EXPECT_EQ(fresh.Entry.FileDate, TThumb::PictureDate(b));
    ASSERT_EQ(fresh.Index().size(), 2u);  // the scan passed a on its way
    EXPECT_EQ(fresh.Index()[0].Path, a);
    EXPECT_EQ(fresh.Index()[0].Offset, 24);
    EXPECT_EQ(fresh.Index()[0].EndOffset, 24 + 56 + static_cast<int64_t>(a.size()) + 9);
    EXPECT_EQ(Get(fresh, a), "AAAA-jpeg");  // through the index
    EXPECT_EQ(fresh.Entry.ThumbWidth, 106);
    // Names are compared without regard to case while scanning.
    TThumb other;
    other.SetPath(dir.Path);
    other.SetFileName("thumbs");
    EXPECT_EQ(Get(other, dir / "b.PNG"), "");  // its date is "now": not current
}

TEST(ThumbCache, ActiveKeepsTheFileOpenAcrossOperations) {
    TempDir dir;
    const std::string a = dir / "a.jpg", b = dir / "b.jpg";
    MakePicture(a, 1700000000);
    MakePicture(b, 1700000000);
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("c.dat");
    t.SetActive(true);
    Put(t, a, "one");
    Put(t, b, "two");
    EXPECT_EQ(Get(t, a), "one");
    EXPECT_EQ(Get(t, b), "two");
    EXPECT_TRUE(t.DeleteEntry(a));
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(Get(t, a), "");
    EXPECT_EQ(Get(t, b), "two");
    t.SetActive(false);
    EXPECT_EQ(HeaderCount(dir / "c.dat"), 1);
}

TEST(ThumbCache, AChangedPictureDropsItsThumbnail) {
    // Edited since (a later date), or replaced by an older copy (an earlier
    // one): any other date makes the thumbnail stale.
    for (int64_t moved : {int64_t(500), int64_t(-500)}) {
        SCOPED_TRACE(moved);
        TempDir dir;
        const std::string a = dir / "a.jpg", b = dir / "b.jpg";
        MakePicture(a, 1700000000);
        MakePicture(b, 1700000000);
        TThumb t;
        t.SetPath(dir.Path);
        t.SetFileName("c");
        Put(t, a, "old-a");
        Put(t, b, "bee");
        EXPECT_EQ(Get(t, a), "old-a");  // now in the index

        MakePicture(a, 1700000000 + moved);
        EXPECT_EQ(Get(t, a), "");
        EXPECT_EQ(HeaderCount(dir / "c.dat"), 1);
        EXPECT_EQ(ReadAll(dir / "c.dat").find("old-a"), std::string::npos);
        EXPECT_EQ(Get(t, b), "bee");

        // The same through a scan (no index yet).
        Put(t, a, "new-a");
        MakePicture(a, 1700000000 + 2 * moved);
        TThumb fresh;
        fresh.SetPath(dir.Path);
        fresh.SetFileName("c");
        EXPECT_EQ(Get(fresh, a), "");
        EXPECT_EQ(HeaderCount(dir / "c.dat"), 1);
        EXPECT_EQ(Get(fresh, b), "bee");
    }
}

TEST(ThumbCache, DeletingTheOnlyEntryRemovesTheFile) {
    TempDir dir;
    const std::string a = dir / "a.jpg";
    MakePicture(a, 1700000000);
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("c");
    Put(t, a, "x");
    EXPECT_FALSE(t.DeleteEntry(dir / "other.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "c.dat"));
    EXPECT_TRUE(t.DeleteEntry(dir / "A.JPG"));  // without regard to case
    EXPECT_FALSE(std::filesystem::exists(dir / "c.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.~tmp"));
    EXPECT_FALSE(t.DeleteEntry(a));  // no cache at all
}

TEST(ThumbCache, DeleteKeepsTheOthersAndReplacesTheFileInOneStep) {
    TempDir dir;
    std::vector<std::string> pics;
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("c");
    for (int i = 0; i < 4; ++i) {
        pics.push_back(dir / ("p" + std::to_string(i) + ".jpg"));
        MakePicture(pics.back(), 1700000000 + i);
        Put(t, pics.back(), "data" + std::to_string(i));
    }
    EXPECT_EQ(Get(t, pics[3]), "data3");  // every entry indexed
    struct stat before {};
    stat((dir / "c.dat").c_str(), &before);
    EXPECT_TRUE(t.DeleteEntry(pics[1]));
    struct stat after {};
    stat((dir / "c.dat").c_str(), &after);
    // The work file was renamed over the cache: a new inode, no leftovers.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.~tmp"));
    EXPECT_EQ(HeaderCount(dir / "c.dat"), 3);
    // The index moved with the file: the later entries are still found.
    EXPECT_EQ(Get(t, pics[2]), "data2");
    EXPECT_EQ(Get(t, pics[3]), "data3");
    EXPECT_EQ(Get(t, pics[0]), "data0");
    EXPECT_EQ(Get(t, pics[1]), "");
    TThumb fresh;
    fresh.SetPath(dir.Path);
    fresh.SetFileName("c");
    EXPECT_EQ(Get(fresh, pics[3]), "data3");
}

TEST(ThumbCache, NotACacheFile) {
    TempDir dir;
    const std::string a = dir / "a.jpg";
    MakePicture(a, 1700000000);
    const std::string junk = std::string("\x7E\0\0\0", 4) + std::string(60, 'j');
    WriteAll(dir / "c.dat", junk);
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("c");
    EXPECT_EQ(Get(t, a), "");
    Put(t, a, "x");  // quietly nothing
    EXPECT_EQ(ReadAll(dir / "c.dat"), junk);
    try {
        t.DeleteEntry(a);
        FAIL() << "no error";
    } catch (const EThumbError& e) {
        EXPECT_EQ(e.Message(), dir / "c.dat" + "\r\n  はサムネイルファイルではありません");
    }
    EXPECT_EQ(ReadAll(dir / "c.dat"), junk);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.~tmp"));
}

// The cache file as written, read back by a reader that knows only the
// published layout (tests/imaging/read_thumbs.py).
TEST(ThumbCache, FileLayoutReadByAnIndependentReader) {
    TempDir dir;
    const std::string a = dir / "写真.jpg";
    MakePicture(a, 1700000000, std::string(1234, 'p'));
    TThumb t;
    t.SetPath(dir.Path);
    t.SetFileName("c");
    t.SetAppName("LumvistaXYZ");
    t.Entry.Reserved = 7;
    t.Entry.Reserved2 = 9;
    t.Entry.ThumbWidth = 106;
    t.Entry.ThumbHeight = 80;
    t.Entry.SrcWidth = 4000;
    t.Entry.SrcHeight = 3000;
    const std::string data("\xFF\xD8\x01\x02\xFF\xD9", 6);
    TReadOnlyMemoryStream s(data.data(), 6);
    const double before = Now();
    t.WriteEntry(a, s);
    const double after = Now();

    const std::string cmd =
        std::string("python3 ") + LUMVISTA_THUMB_READER + " '" + dir / "c.dat" + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) lines.emplace_back(buf, strcspn(buf, "\n"));
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(lines.size(), 4u);
    // "LumvistaXYZ" keeps its first 10 bytes.
    EXPECT_EQ(lines[0], "header magic=127 version=103 app=4c756d76697374615859 pad=0000 count=1");
    char date[64];
    std::snprintf(date, sizeof date, "%.17g", TThumb::PictureDate(a));
    EXPECT_EQ(lines[1], "entry name=" + a + " reserved=7 size=6 thumb=106x80 unused=00000000 date=" + date +
                            " filesize=1234 src=4000x3000 reserved2=9 data=ffd80102ffd9");
    ASSERT_EQ(lines[2].rfind("written ", 0), 0u);
    const double written = std::strtod(lines[2].c_str() + 8, nullptr);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    const size_t total = 24 + 56 + a.size() + 6;
    EXPECT_EQ(lines[3], "end at=" + std::to_string(total) + " size=" + std::to_string(total));

    // The picture's date is its modification time in local time.
    const time_t mt = 1700000000;
    tm lt{};
    localtime_r(&mt, &lt);
    EXPECT_NEAR(TThumb::PictureDate(a),
                EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) + EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, 0),
                1e-6);
}

// Damaged cache files: reads say "not cached", nothing crashes, nothing huge
// is allocated, and a write afterwards leaves a cache that works.
TEST(ThumbCache, DamagedFilesReadAsNotCachedAndStayWritable) {
    TempDir dir;
    const std::string a = dir / "a.jpg", n = dir / "new.jpg";
    MakePicture(a, 1700000000);
    MakePicture(n, 1700000000);
    std::string good;
    {
        TThumb t;
        t.SetPath(dir.Path);
        t.SetFileName("c");
        Put(t, a, "thumbnail-bytes");
        good = ReadAll(dir / "c.dat");
    }
    auto with32 = [&](size_t Off, int32_t V) {
        std::string b = good;
        std::memcpy(b.data() + Off, &V, 4);
        return b;
    };
    const size_t rec = 24;
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Found;
    } cases[] = {
        {"intact", good, true},
        {"count says none", with32(20, 0), false},
        {"count says more", with32(20, 5), true},
        {"negative count", with32(20, -3), false},
        {"name past the end", with32(rec + 0, static_cast<int32_t>(good.size())), false},
        {"absurd name length", with32(rec + 0, 0x7FFFFFFF), false},
        {"negative name length", with32(rec + 0, -1), false},
        {"data past the end", with32(rec + 8, 1000), false},
        {"absurd data size", with32(rec + 8, 0x7FFFFFF0), false},
        {"negative data size", with32(rec + 8, -16), false},
        {"truncated data", good.substr(0, good.size() - 3), false},
        {"truncated record", good.substr(0, rec + 30), false},
        {"header only", good.substr(0, 24), false},
        {"short header", good.substr(0, 10), false},
        {"magic only", good.substr(0, 4), false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(dir / "c.dat", c.Bytes);
        TThumb t;
        t.SetPath(dir.Path);
        t.SetFileName("c");
        EXPECT_EQ(Get(t, a), c.Found ? "thumbnail-bytes" : "");
        Put(t, n, "fresh");
        TThumb again;
        again.SetPath(dir.Path);
        again.SetFileName("c");
        // Also a file cut before the end of its header: it starts afresh.
        EXPECT_EQ(Get(again, n), "fresh");
        if (c.Found) {
            EXPECT_EQ(Get(again, a), "thumbnail-bytes");
        }
    }
}

// Kept open, even a read opens the cache for writing and so makes the file;
// what it leaves is an empty cache that later sessions can use.
TEST(ThumbCache, AnActiveReadLeavesAUsableEmptyCache) {
    TempDir dir;
    const std::string a = dir / "a.jpg";
    MakePicture(a, 1700000000);
    {
        TThumb t;
        t.SetPath(dir.Path);
        t.SetFileName("c");
        t.SetActive(true);
        EXPECT_EQ(Get(t, a), "");
    }
    EXPECT_EQ(ReadAll(dir / "c.dat").size(), 24u);
    EXPECT_EQ(HeaderCount(dir / "c.dat"), 0);
    TThumb later;
    later.SetPath(dir.Path);
    later.SetFileName("c");
    Put(later, a, "x");
    EXPECT_EQ(Get(later, a), "x");
}
