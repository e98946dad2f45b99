// Watching a picture tree of 500 folders and 10,000 pictures: what the
// watches cost beside the walk that finds the folders (goal: at most half
// of it, and under 2 MB), against a bare loop of inotify_add_watch calls,
// and how long a picture copied into a sub-folder takes to reach the
// playlist at its place (goal: within a second).
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "FolderWatch.h"
#include "MyDigDirectory.h"
#include "PlaylistPlace.h"

namespace {

// The tree lives at a fixed path and is built only once, so every later run reuses the same
// folders and pictures.
const std::string TreeRoot = "/tmp/lv-bench-watch-500";

// 20 albums of 24 days each, plus the albums: 500 folders of 20 pictures.
void MakeTree() {
    // The marker file is created last, at the end of MakeTree. A run cut short leaves no marker,
    // and the next run builds the tree again. On that rebuild, mkdir fails harmlessly on folders
    // that already exist and open with O_CREAT reuses the files.
    const std::string done = TreeRoot + "/.complete";
    if (access(done.c_str(), F_OK) == 0) return;
    std::printf("making %s ...\n", TreeRoot.c_str());
    mkdir(TreeRoot.c_str(), 0755);
    // Each folder gets 20 empty files, IMG_1000 to IMG_1038, all with even numbers. The latency
    // test below uses odd numbers (1001 + rep * 2), so its copies never collide with these files.
    auto files = [](const std::string& dir) {
        for (int f = 0; f < 20; ++f) close(open((dir + "/IMG_" + std::to_string(1000 + f * 2) + ".jpg").c_str(),
                                                O_WRONLY | O_CREAT, 0644));
    };
    // There are 20 albums plus 20 * 24 = 480 day folders, which makes 500 folders. At 20 files
    // each, that is 10,000 pictures. The root holds no pictures.
    for (int a = 0; a < 20; ++a) {
        const std::string album = TreeRoot + "/Album " + std::to_string(a);
        mkdir(album.c_str(), 0755);
        files(album);
        for (int d = 0; d < 24; ++d) {
            const std::string day = album + "/day " + std::to_string(d);
            mkdir(day.c_str(), 0755);
            files(day);
        }
    }
    close(open(done.c_str(), O_WRONLY | O_CREAT, 0644));
}

// This is wall time from the steady clock, paired with benchutil::NowMs, which the printed lines
// report as processor time.
double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TWalk {
    std::vector<std::string> Pictures, Folders;
};

// The callback sorts each found path into Pictures or Folders by IsFile and leaves the two flag
// out-parameters untouched. The root itself is not reported, which is why the watch count is
// expected to be Folders.size() + 1.
TWalk Walk() {
    TWalk w;
    lv::TMyDigDirectory dig(nullptr);
    dig.Root = TreeRoot;
    dig.SetDigDir(true);
    dig.SetFileMask("*.jpg");
    dig.OnFound = [&](const std::string& Path, bool IsFile, int32_t, bool&, bool&) {
        (IsFile ? w.Pictures : w.Folders).push_back(Path);
    };
    dig.Execute();
    return w;
}

}  // namespace

int main() {
    MakeTree();
    const TWalk tree = Walk();
    std::printf("tree: %zu folders below the root, %zu pictures\n", tree.Folders.size(), tree.Pictures.size());

    std::vector<double> walkCpu, walkWall, watchCpu, watchWall, rawCpu, rawWall;
    size_t bytes = 0;
    // Fifteen repetitions are reduced to medians, so a single slow run does not move the result.
    for (int rep = 0; rep < 15; ++rep) {
        double c = benchutil::NowMs(), t = WallMs();
        const TWalk w = Walk();
        walkCpu.push_back(benchutil::NowMs() - c);
        walkWall.push_back(WallMs() - t);

        // uordblks is the number of malloc bytes in use. It is read again while the watch is still
        // alive, so the difference is the heap the watch keeps. Kernel memory for the watches is
        // not part of this figure.
        const size_t heap = mallinfo2().uordblks;
        c = benchutil::NowMs(), t = WallMs();
        {
            // The inner scope destroys this watch before the bare loop adds its own watches, so
            // the two sets of kernel watches never exist at the same time.
            lv::TFolderWatch watch;
            watch.SetRoot(TreeRoot);
            for (const auto& f : w.Folders) watch.Add(f);
            watchCpu.push_back(benchutil::NowMs() - c);
            watchWall.push_back(WallMs() - t);
            bytes = mallinfo2().uordblks - heap;
            if (watch.Count() != w.Folders.size() + 1) std::printf("watches missing: %zu\n", watch.Count());
        }

        // The anchor: the same watches, one system call each, nothing kept.
        c = benchutil::NowMs(), t = WallMs();
        // Return values are not checked. Closing fd after the timing keeps the teardown cost out
        // of the bare figure.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
        inotify_add_watch(fd, TreeRoot.c_str(), mask);
        for (const auto& f : w.Folders) inotify_add_watch(fd, f.c_str(), mask);
        rawCpu.push_back(benchutil::NowMs() - c);
        rawWall.push_back(WallMs() - t);
        close(fd);
    }
    const double wc = benchutil::Median(walkCpu), ww = benchutil::Median(walkWall), xc = benchutil::Median(watchCpu),
                 xw = benchutil::Median(watchWall), rc = benchutil::Median(rawCpu), rw = benchutil::Median(rawWall);
    std::printf("walk (names only, mask *.jpg)  %.2f ms processor, %.2f ms wall\n", wc, ww);
    std::printf("watches of %zu folders         %.2f ms processor, %.2f ms wall, %zu bytes of heap\n",
                tree.Folders.size() + 1, xc, xw, bytes);
    std::printf("bare inotify_add_watch loop     %.2f ms processor, %.2f ms wall\n", rc, rw);
    // The goal is judged on processor time only. The wall-time ratio is printed for comparison.
    std::printf("ratios: watches / walk %.2f (goal <= 0.5) by processor time, %.2f by wall time; "
                "watches / bare loop %.2f\n", xc / wc, xw / ww, xc / rc);

    // A picture copied into a sub-folder while everything is watched: from
    // the copy's end (its close) to the playlist holding it at its place.
    lv::TFolderWatch watch;
    watch.SetRoot(TreeRoot);
    for (const auto& f : tree.Folders) watch.Add(f);
    std::vector<std::string> playlist = tree.Pictures;
    const std::string folder = tree.Folders[tree.Folders.size() / 2];
    std::vector<double> latency;
    // Four writes of 256 KiB each make a 1 MiB picture.
    std::vector<char> data(256 * 1024, 'x');
    for (int rep = 0; rep < 9; ++rep) {
        const std::string path = folder + "/IMG_" + std::to_string(1001 + rep * 2) + ".jpg";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int k = 0; k < 4; ++k)
            if (write(fd, data.data(), data.size()) < 0) break;
        // The clock starts just before close, because the picture only counts as ready once its
        // writer closes it.
        const double t0 = WallMs();
        close(fd);
        bool placed = false;
        while (!placed) {
            pollfd p{watch.Fd(), POLLIN, 0};
            // A timeout of one second, or a poll error, ends the wait with placed still false. The
            // latency is recorded anyway, so a miss shows up in the median.
            if (poll(&p, 1, 1000) <= 0) break;
            for (const auto& e : watch.Read())
                if (e.Kind == lv::TFolderEventKind::FileReady && e.Path == path) {
                    const auto c = lv::PlaylistInsert(playlist, TreeRoot, e.Path, [](const std::string& f) {
                        return lv::ListFolderAsWalked(f, false);
                    });
                    // Only an insert of exactly one entry counts as placed. Events for other
                    // paths, and events of other kinds, are ignored.
                    placed = c.Inserted == 1;
                }
        }
        latency.push_back(WallMs() - t0);
        if (!placed) std::printf("not placed: %s\n", path.c_str());
        unlink(path.c_str());
        // Dropping the deleted copies keeps the playlist at its starting size, so each repetition
        // inserts into a list of the same length.
        for (const auto& e : watch.Read())
            if (e.Kind == lv::TFolderEventKind::FileGone) lv::PlaylistRemove(playlist, e.Path);
    }
    std::printf("a copied picture reaches the playlist of %zu entries in %.3f ms (median of %zu; goal < 1000 ms)\n",
                playlist.size(), benchutil::Median(latency), latency.size());
    return 0;
}
