// libFuzzer harness of the thumbnail cache: the input is a cache file. It is
// looked up for a picture it may hold (hits, stale entries, scans, the index
// afterwards), for one it does not hold, then an entry is deleted and one
// appended. The harness works in a folder of its own under /tmp, with a
// picture "pic.jpg" dated 2023-11-14 22:13:20 (UTC, the harness's zone), so
// seeds can hold a current entry for it (fuzz/seeds/make-thumb-seeds.py).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Thumb.h"

namespace {

std::string Dir;

void Setup() {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/lv_fuzz_thumb_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    Dir = tmpl;
    if (chdir(tmpl) != 0) std::abort();
    FILE* f = std::fopen("pic.jpg", "wb");
    if (!f) std::abort();
    std::fputs("picture", f);
    std::fclose(f);
    timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, "pic.jpg", t, 0);
    std::atexit([] {
        for (const char* n : {"pic.jpg", "c.dat", "c.~tmp"}) unlink((Dir + "/" + n).c_str());
        rmdir(Dir.c_str());
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool ready = [] {
        Setup();
        return true;
    }();
    (void)ready;
    {
        FILE* f = std::fopen("c.dat", "wb");
        if (!f) std::abort();
        if (Size) std::fwrite(Data, 1, Size, f);
        std::fclose(f);
    }
    lv::TThumb t;
    t.SetPath(Dir);
    t.SetFileName("c");
    try {
        lv::TMemoryStream s;
        if (t.ReadEntry("pic.jpg", s)) {
            if (s.Size() != t.Entry.DataSize || s.Position() != 0) __builtin_trap();
        }
        lv::TMemoryStream s2;
        t.ReadEntry("missing.jpg", s2);
        lv::TMemoryStream s3;
        t.ReadEntry("pic.jpg", s3);  // through the index this time
        try {
            t.DeleteEntry("other.jpg");
        } catch (const lv::EThumbError&) {
        }
        t.Entry = lv::TThumbEntry{};
        lv::TReadOnlyMemoryStream data("thumb", 5);
        t.WriteEntry("new.jpg", data);
        lv::TMemoryStream s4;
        t.ReadEntry("new.jpg", s4);
    } catch (const lv::EStreamError&) {
        // A write the file system refused.
    }
    return 0;
}
