// The system's own watch limit (fs.inotify.max_user_watches), lowered for a
// moment when the test runs as root. The limit is the user's across the
// machine, so it is set just above the watches in use, kept low only while
// the watches are added, and restored on every way out. It runs alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

#include "FolderWatch.h"
#include "TempTree.h"

using namespace lv;

namespace {

const char* const LimitFile = "/proc/sys/fs/inotify/max_user_watches";

// Watches of every process we can see.
long WatchesInUse() {
    long n = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* p = readdir(proc)) {
        const std::string fdinfo = std::string("/proc/") + p->d_name + "/fdinfo";
        DIR* fds = opendir(fdinfo.c_str());
        if (!fds) continue;
        while (dirent* f = readdir(fds)) {
            std::ifstream in(fdinfo + "/" + f->d_name);
            for (std::string line; std::getline(in, line);) n += line.starts_with("inotify wd:");
        }
        closedir(fds);
    }
    closedir(proc);
    return n;
}

bool WriteLimit(long Value) {
    std::ofstream out(LimitFile);
    out << Value << '\n';
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

TEST(FolderWatchSystemLimit, TheKernelsRefusalIsTheLimit) {
    long old = 0;
    {
        std::ifstream in(LimitFile);
        if (!(in >> old) || geteuid() != 0 || !WriteLimit(old)) GTEST_SKIP() << "the limit cannot be set here";
    }
    lvtest::TempTree t;
    std::vector<std::string> folders;
    for (int i = 0; i < 120; ++i) folders.push_back(t.Dir("f" + std::to_string(i)));

    TFolderWatch w;  // no limit of its own
    std::vector<TWatchResult> results;
    {
        // Room for a few dozen more watches on the whole machine.
        ASSERT_TRUE(WriteLimit(WatchesInUse() + 40));
        struct TRestore {
            long Old;
            ~TRestore() { WriteLimit(Old); }
        } restore{old};
        results.push_back(w.SetRoot(t.Root));
        for (const auto& f : folders) results.push_back(w.Add(f));
    }
    const auto firstRefused = std::find(results.begin(), results.end(), TWatchResult::LimitReached);
    ASSERT_NE(firstRefused, results.end()) << "120 folders fit under a limit 40 above the watches in use";
    EXPECT_TRUE(std::all_of(results.begin(), firstRefused, [](auto r) { return r == TWatchResult::Added; }));
    EXPECT_TRUE(std::all_of(firstRefused, results.end(), [](auto r) { return r == TWatchResult::LimitReached; }));
    EXPECT_TRUE(w.LimitReached());
    EXPECT_EQ(w.Unwatched().size(), static_cast<size_t>(results.end() - firstRefused));
    // With the limit back, the refused folders can be watched.
    EXPECT_EQ(w.Add(folders.back()), TWatchResult::Added);
    EXPECT_FALSE(w.Unwatched().count(folders.back()));
}
