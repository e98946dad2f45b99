// File streams over what users' folders really hold besides files: FIFOs and
// links to devices named like pictures, and files that grow while read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Classes.h"
#include "TempTree.h"

using namespace lv;
using namespace lvtest;

namespace {

// A stream that blocks would hang the test: the alarm ends it instead.
struct Watchdog {
    explicit Watchdog(unsigned Seconds) { alarm(Seconds); }
    ~Watchdog() { alarm(0); }
};

}  // namespace

TEST(FileStream, OnlyRegularFilesOpen) {
    Watchdog dog(20);
    TempTree t;
    ASSERT_EQ(mkfifo(t.Path("pipe.jpg").c_str(), 0644), 0);
    t.Link("/dev/zero", "zero.txt");
    t.Link("/dev/null", "null.png");
    t.Link(t.Path("pipe.jpg"), "link-to-pipe.gif");
    t.Dir("folder.bmp");
    for (const char* name : {"pipe.jpg", "zero.txt", "null.png", "link-to-pipe.gif", "folder.bmp"}) {
        SCOPED_TRACE(name);
        for (TFileMode mode : {TFileMode::fmOpenRead, TFileMode::fmOpenReadWrite})
            EXPECT_THROW(TFileStream(t.Path(name), mode), EFOpenError);
        EXPECT_THROW(TFileStream(t.Path(name), TFileMode::fmCreate), EStreamError);
    }
    // A link to a regular file is that file.
    t.File("real.jpg", 5);
    t.Link(t.Path("real.jpg"), "link.jpg");
    TFileStream s(t.Path("link.jpg"), TFileMode::fmOpenRead);
    EXPECT_EQ(s.Size(), 5);
}

TEST(FileStream, ReadsEndAtTheSizeTheFileHadWhenOpened) {
    TempTree t;
    const std::string p = t.File("growing.txt");
    {
        TFileStream w(p, TFileMode::fmOpenWrite);
        w.WriteBuffer("abcd", 4);
    }
    TFileStream r(p, TFileMode::fmOpenRead);
    {
        // Someone else appends after the open.
        TFileStream w(p, TFileMode::fmOpenWrite);
        w.Seek(0, TSeekOrigin::soEnd);
        w.WriteBuffer("efgh", 4);
    }
    char buf[16] = {};
    EXPECT_EQ(r.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(r.Read(buf, sizeof buf), 0);
    EXPECT_EQ(r.Size(), 4);
    EXPECT_EQ(r.Seek(0, TSeekOrigin::soEnd), 4);
    r.SetPosition(2);
    EXPECT_EQ(r.Read(buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");

    // What a stream writes itself it reads back.
    TFileStream rw(p, TFileMode::fmOpenReadWrite);
    EXPECT_EQ(rw.Size(), 8);
    rw.Seek(0, TSeekOrigin::soEnd);
    rw.WriteBuffer("ij", 2);
    rw.SetPosition(6);
    EXPECT_EQ(rw.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ghij");
    rw.SetSize(3);
    EXPECT_EQ(rw.Size(), 3);
    EXPECT_EQ(rw.Position(), 3);
}
