// The loader's video, web page and mail kinds on real files: the picture,
// its size by GetType, AviFramePos, and the icon for files that fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "ImgUtils.h"
#include "fixtures.h"

using namespace lv;
using namespace lvtest;

namespace {

const std::string Media = std::string(LUMVISTA_FIXTURE_DIR) + "/media/";

std::string CopyAs(const TempDir& Dir, const std::string& Fixture, const std::string& Name) {
    std::filesystem::copy_file(Media + Fixture, Dir / Name);
    return Dir / Name;
}

}  // namespace

TEST(MediaKinds, VideoFrameAtAviFramePos) {
    EnsureApp();
    TempDir dir;
    // The ramp videos: frame N has red 10 x N; 25 frames.
    struct Case {
        std::string Fixture;
        int Pos, Frame;
    } cases[] = {{"ramp.avi", 20, 5}, {"ramp.avi", 0, 0}, {"ramp.avi", 100, 24}, {"ramp_h264.mp4", 20, 5},
                 {"ramp_h264.mp4", 60, 15}, {"ramp_vp8.webm", 40, 10}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fixture + " at " + std::to_string(c.Pos));
        // Whatever the container, the loader sees ".avi".
        const std::string file = CopyAs(dir, c.Fixture, "clip" + std::to_string(n++) + ".avi");
        TImgUtil u;
        u.SetAviFramePos(c.Pos);
        ASSERT_EQ(u.LoadFile(file, 120, 80), 0);
        EXPECT_EQ(u.FileKind, ifkAvi);
        EXPECT_EQ(u.OrgWidth, 64);
        EXPECT_EQ(u.OrgHeight, 48);
        ASSERT_EQ(u.Bitmap->Width(), 64);  // igtPreview never enlarges
        EXPECT_EQ(u.Bitmap->PixelFormat(), pf24bit);
        EXPECT_NEAR(GetRValue(u.Bitmap->GetPixel(10, 10)), 10 * c.Frame, 4);
    }
    // Fitted by GetType like any picture.
    TImgUtil u;
    u.SetGetType(igtFit);
    ASSERT_EQ(u.LoadFile(CopyAs(dir, "testsrc.avi", "pattern.avi"), 120, 80), 0);
    EXPECT_EQ(u.OrgWidth, 160);
    EXPECT_EQ(u.Bitmap->Width(), 120);
    EXPECT_EQ(u.Bitmap->Height(), 80);
}

TEST(MediaKinds, PagesAndMailsAre640WideThenSizedByGetType) {
    EnsureApp();
    TempDir dir;
    struct Case {
        std::string File;
        TImgFileKind Kind;
    } cases[] = {
        {Media + "page_sjis.html", ifkHtml},
        {Media + "japanese.eml", ifkMail},
        {Media + "sjis_html.eml", ifkMail},
        {CopyAs(dir, "japanese.eml", "UPPER.EML"), ifkMail},
        {CopyAs(dir, "page_sjis.html", "page.htm"), ifkHtml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TImgUtil normal;
        normal.SetGetType(igtNormal);
        ASSERT_EQ(normal.LoadFile(c.File, 120, 80), 0);
        EXPECT_EQ(normal.FileKind, c.Kind);
        // 640 by Trunc(640 / 120 x 80) = 426, kept whole with igtNormal.
        EXPECT_EQ(normal.Bitmap->Width(), 640);
        EXPECT_EQ(normal.Bitmap->Height(), 426);
        EXPECT_EQ(normal.OrgWidth, 640);
        EXPECT_EQ(normal.OrgHeight, 426);
        // Something was drawn on the white page.
        int ink = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 640; ++x) ink += normal.Bitmap->GetPixel(x, y) != clWhite;
        EXPECT_GT(ink, 300);

        // Any other GetType resizes to exactly the target.
        TImgUtil preview;
        preview.SetGetType(igtPreview);
        ASSERT_EQ(preview.LoadFile(c.File, 100, 100), 0);
        EXPECT_EQ(preview.Bitmap->Width(), 100);
        EXPECT_EQ(preview.Bitmap->Height(), 100);
        EXPECT_EQ(preview.OrgWidth, 640);
        EXPECT_EQ(preview.OrgHeight, 640);
    }
}

TEST(MediaKinds, BrokenFilesGiveTheIconInBoundedTime) {
    EnsureApp();
    TempDir dir;
    WriteFile(dir / "text.avi", "not a video\n");
    WriteFile(dir / "truncated.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
    std::string nested;
    for (int i = 0; i < 3000; ++i) nested += "<table><tr><td>";
    WriteFile(dir / "nested.html", nested);
    std::filesystem::copy_file(Media + "broken_tree.eml", dir / "broken.eml");
    ASSERT_EQ(mkfifo((dir / "fifo.avi").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.eml").c_str(), 0600), 0);
    for (const char* name : {"text.avi", "truncated.avi", "nested.html", "broken.eml", "fifo.avi", "fifo.eml"}) {
        SCOPED_TRACE(name);
        const auto t0 = std::chrono::steady_clock::now();
        TImgUtil u;
        int r = 0;
        ASSERT_NO_THROW(r = u.LoadFile(dir / name, 120, 80));
        EXPECT_EQ(r, -1);
        EXPECT_EQ(u.Bitmap->Width(), 32);  // the file's icon
        EXPECT_EQ(u.Bitmap->Height(), 32);
        // The helper stops after 3 processor seconds and is killed after 10
        // on the clock; a video grab has 4 seconds. Some slack for a busy
        // machine, but nothing near a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    }
}
