// The one table of file kinds, seen from everything that reads it: every
// row reaches the folder scan's picture test, the loader's classification
// (with the slideshow's hook attached) and imgdump's codecs, so a row added
// to the table is a format the whole program knows. A consumer that kept a
// list of its own would miss a row here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "ImgFileKinds.h"
#include "ImgUtils.h"
#include "fixtures.h"
#include "myImgCustom.h"

using namespace lv;
using namespace lvtest;

namespace {

std::string Upper(std::string S) {
    for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
}

// imgdump beside this test program.
std::string ImgDump() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "imgdump").string();
}

// Runs imgdump --codec NAME FILE OUT; its exit code.
int RunCodec(const std::string& Name, const std::string& File, const std::string& Out) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(ImgDump().c_str(), "imgdump", "--codec", Name.c_str(), File.c_str(), Out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FileKinds, EveryRowReachesTheScanAndTheLoader) {
    EnsureApp();
    TImgCustomTest hook;
    TImgUtil util;
    util.ImgCustom = &hook;
    ASSERT_FALSE(FileKindRows().empty());
    for (const TFileKindRow& row : FileKindRows()) {
        SCOPED_TRACE(row.Ext);
        for (const std::string& name : {"/x/a" + std::string(row.Ext), "/x/B" + Upper(row.Ext)}) {
            EXPECT_EQ(FileKindExt(name), row.Ext);
            EXPECT_EQ(FindFileKind(FileKindExt(name)), &row);
            EXPECT_EQ(IsShowPicture(name), row.Picture);
            EXPECT_EQ(hook.CanLoad(name), row.Reader != TKindReader::Loader);
            ASSERT_EQ(util.ClassifyFile(name), lrLoaded);
            EXPECT_EQ(util.FileKind, row.Reader == TKindReader::Loader ? row.Kind : ifkCustom);
        }
        // A picture the show takes is one the loader or the hook reads.
        if (row.Picture && row.Reader == TKindReader::Hook) {
            EXPECT_NE(row.Create, nullptr);
        }
    }
    // What the table does not hold is no picture and no kind.
    for (const char* name : {"/x/a.tga", "/x/a.raw", "/x/a.jpg.bak", "/x/noext", "/x/a.", "/x.jpg/noext", "/x/a.jpg "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsShowPicture(name));
        EXPECT_FALSE(hook.CanLoad(name));
    }
    EXPECT_EQ(FindFileKind(""), nullptr);
}

// imgdump's codecs are the table's picture classes by name: each one reads a
// file of its format. A codec row without a sample here fails the test.
TEST(FileKinds, EveryCodecOfTheTableWorksInImgdump) {
    ASSERT_TRUE(std::filesystem::exists(ImgDump())) << ImgDump();
    TempDir dir;
    WriteBmpFile(dir / "plain.bmp", 7, 5, RGB(1, 2, 3));
    const std::string fixtures = LUMVISTA_FIXTURE_DIR, corpus = LUMVISTA_CORPUS_DIR;
    const std::map<std::string, std::string> samples = {
        {"bmp", dir / "plain.bmp"},
        {"jpeg", corpus + "/jpeg/testorig.jpg"},
        {"gif", corpus + "/gif/samples-sample_1.gif"},
        {"png", corpus + "/png/pngsuite/basn2c08.png"},
        {"psd", fixtures + "/psd/rgb_rle.psd"},
        {"webp", fixtures + "/modern/lossy.webp"},
        {"heic", fixtures + "/modern/lossy.heic"},
        {"avif", fixtures + "/modern/lossy.avif"},
        {"jxl", fixtures + "/modern/lossy.jxl"},
        {"tiff", fixtures + "/tiff/rgb8_lzw.tif"},
        {"raw", fixtures + "/raw/plain.dng"},
    };
    int codecs = 0;
    for (const TFileKindRow& row : FileKindRows()) {
        if (!row.Codec) continue;
        SCOPED_TRACE(row.Codec);
        ++codecs;
        EXPECT_EQ(FindFileKindCodec(row.Codec), &row);
        ASSERT_NE(row.Create, nullptr);
        const auto sample = samples.find(row.Codec);
        ASSERT_NE(sample, samples.end()) << "no sample file for this codec";
        EXPECT_EQ(RunCodec(row.Codec, sample->second, dir / "out.bmp"), 0);
        // A file of another format fails with the class's error.
        EXPECT_EQ(RunCodec(row.Codec, fixtures + "/modern/README.md", dir / "out.bmp"), 1);
    }
    EXPECT_EQ(codecs, static_cast<int>(samples.size()));
    EXPECT_EQ(RunCodec("no-such-codec", dir / "plain.bmp", dir / "out.bmp"), 2);
}
