// Folder discovery on a generated tree of 100,000 files in 4,000 folders:
// the walker and the breadth-first finder against a plain recursive readdir
// loop with fnmatch (in this process) and against `find DIR -type f`, all in
// one run. The ratios come at the end.
//
// The walker and the finder let waiting events through once per entry. The
// main figures use a no-op hook; with Qt present, the same runs are repeated
// with QCoreApplication::processEvents as the hook, as the program runs them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FindF.h"
#include "Messages.h"
#include "MyDigDirectory.h"

#ifdef LUMVISTA_BENCH_QT
#include <QCoreApplication>
#include <QDirIterator>
#endif

// The spawned find receives this process's environment as it stands.
extern char** environ;

namespace {

// A fixed path, so a tree made by an earlier run is found again and reused instead of rebuilt.
const std::string TreeRoot = "/tmp/lv-bench-discovery-100k";
// MakeTree returns at once while the marker exists, so a tree made with other counts stays until
// the folder is deleted by hand.
constexpr int TopFolders = 40, SubFolders = 99, FilesPerFolder = 25;

// 40 folders of 99 folders each, plus the 40 themselves: 4,000 folders with
// 25 files each, 100,000 files. Made once and kept between runs.
void MakeTree() {
    // The marker is written only after every folder and file, so an interrupted run leaves none
    // and the next run goes over the tree again: mkdir fails on folders already there, and O_CREAT
    // without O_TRUNC leaves existing files as they are.
    const std::string done = TreeRoot + "/.complete";
    if (access(done.c_str(), F_OK) == 0) return;
    std::printf("making %s ...\n", TreeRoot.c_str());
    mkdir(TreeRoot.c_str(), 0755);
    // Files take these in turn by f % 5; each name has a dot, so the "*.*" mask every counter uses
    // matches all 25 files of a folder.
    const char* exts[] = {".jpg", ".png", ".txt", ".JPG", ".gif"};
    auto files = [&](const std::string& dir) {
        for (int f = 0; f < FilesPerFolder; ++f) {
            const std::string p = dir + "/picture_" + std::to_string(f) + exts[f % 5];
            const int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) close(fd);
        }
    };
    for (int t = 0; t < TopFolders; ++t) {
        const std::string top = TreeRoot + "/Album " + std::to_string(t);
        mkdir(top.c_str(), 0755);
        files(top);
        for (int s = 0; s < SubFolders; ++s) {
            const std::string sub = top + "/day_" + std::to_string(s);
            mkdir(sub.c_str(), 0755);
            files(sub);
        }
    }
    const int fd = open(done.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
}

// The anchor: what a careful C programmer writes.
size_t PlainWalk(const std::string& dir, const char* pattern) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    size_t n = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // Skipping "." and ".." keeps the recursion from entering the same folder or its parent
        // again without end.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // Only entries reported as DT_DIR are entered; a link to a folder (DT_LNK) is matched as a
        // name, and so is a folder on a file system that reports DT_UNKNOWN.
        if (e->d_type == DT_DIR) {
            n += PlainWalk(dir + "/" + name, pattern);
        } else if (fnmatch(pattern, name, 0) == 0) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

size_t WalkerRun(bool followLinks = false) {
    lv::TMyDigDirectory dig(nullptr);
    dig.SetFollowLinks(followLinks);
    size_t n = 0;
    dig.Root = TreeRoot;
    dig.SetFileMask("*.*");
    dig.SetDigDir(true);
    // OnFound reports folders and files alike; adding the bool counts files only, 1 each.
    dig.OnFound = [&n](const std::string&, bool IsFile, int32_t, bool&, bool&) { n += IsFile; };
    dig.Execute();
    return n;
}

size_t FinderRun(lv::TFindDetail detail = lv::TFindDetail::Full) {
    lv::TFindFile finder(nullptr);
    finder.SetFileDetail(detail);
    size_t n = 0;
    finder.SetBaseDir(TreeRoot);
    finder.SetSearchSubDir(true);
    finder.SetFileMask("*.*");
    finder.OnFind = [&n](lv::TObject*, const lv::TFindData& fd, const std::string&, bool&) {
        // Entries carrying the directory attribute are left out, so only files are counted, as in
        // WalkerRun.
        n += !(fd.dwFileAttributes & lv::FILE_ATTRIBUTE_DIRECTORY);
    };
    finder.Run();
    return n;
}

// Keeps the call per entry in the timing while doing no event work.
void NoOpHook(void*) {}

// Set by BM_Find when its runs end and read by main after all benchmarks: the child processor time
// of one find run, in ms.
double gFindCpuMs = 0;

#ifdef LUMVISTA_BENCH_QT
void QtHook(void*) { QCoreApplication::processEvents(); }
#endif

void BM_Plain(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PlainWalk(TreeRoot, "*.*"));
}
void BM_Walker(benchmark::State& state) {
    // Argument 0 times the no-op hook; argument 1, registered only with Qt, first clears the hook
    // and then installs QtHook.
    lv::SetProcessMessagesHook(state.range(0) ? nullptr : NoOpHook, nullptr);
#ifdef LUMVISTA_BENCH_QT
    if (state.range(0)) lv::SetProcessMessagesHook(QtHook, nullptr);
#endif
    for (auto _ : state) benchmark::DoNotOptimize(WalkerRun());
    // The hook is process-wide, so it is cleared here to leave the next benchmark without it.
    lv::SetProcessMessagesHook(nullptr, nullptr);
}
// With links to folders followed: every folder is looked at once more, to
// know whether the walk has been in it.
void BM_WalkerLinks(benchmark::State& state) {
    lv::SetProcessMessagesHook(NoOpHook, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(WalkerRun(true));
    lv::SetProcessMessagesHook(nullptr, nullptr);
}
void BM_Finder(benchmark::State& state) {
    lv::SetProcessMessagesHook(state.range(0) ? nullptr : NoOpHook, nullptr);
#ifdef LUMVISTA_BENCH_QT
    if (state.range(0)) lv::SetProcessMessagesHook(QtHook, nullptr);
#endif
    for (auto _ : state) benchmark::DoNotOptimize(FinderRun());
    lv::SetProcessMessagesHook(nullptr, nullptr);
}
// The finder as the main window uses it: its handler reads names only.
void BM_FinderNames(benchmark::State& state) {
    lv::SetProcessMessagesHook(state.range(0) ? nullptr : NoOpHook, nullptr);
#ifdef LUMVISTA_BENCH_QT
    if (state.range(0)) lv::SetProcessMessagesHook(QtHook, nullptr);
#endif
    for (auto _ : state) benchmark::DoNotOptimize(FinderRun(lv::TFindDetail::KindOnly));
    lv::SetProcessMessagesHook(nullptr, nullptr);
}
void BM_Find(benchmark::State& state) {
    const char* argv[] = {"find", TreeRoot.c_str(), "-type", "f", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output goes to /dev/null, so its 100,000 printed paths do not reach the
    // console.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The work is done in the child: its processor time is kept beside the
    // wall time, since on a busy machine wall times swing.
    auto childCpu = [] {
        struct rusage ru {};
        getrusage(RUSAGE_CHILDREN, &ru);
        // Microseconds are summed before dividing: 1 s 200,000 µs user plus 300,000 µs system
        // gives 1,000 + 500 = 1,500 ms.
        return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    };
    // RUSAGE_CHILDREN grows over the life of the process, so only the difference across this
    // benchmark's runs belongs to it.
    const double cpuBefore = childCpu();
    for (auto _ : state) {
        pid_t pid;
        // posix_spawnp looks "find" up on PATH; argv is cast because the call takes non-const
        // strings.
        if (posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("find cannot be started");
            break;
        }
        int status;
        // Waiting reaps the child and adds its usage to RUSAGE_CHILDREN; without it the child's
        // time would be missing from the figure.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    gFindCpuMs = (childCpu() - cpuBefore) / static_cast<double>(state.iterations());
}
#ifdef LUMVISTA_BENCH_QT
void BM_QDirIterator(benchmark::State& state) {
    for (auto _ : state) {
        size_t n = 0;
        QDirIterator it(QString::fromStdString(TreeRoot), {"*.*"}, QDir::Files | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}
#endif

// Keeps the real time of every run, by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by full benchmark name with any argument suffix, such as "walker/0"; a later run of
    // the same name replaces the earlier one.
    std::map<std::string, double> Ms, CpuMs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                Ms[r.benchmark_name()] = r.GetAdjustedRealTime();  // every run is in milliseconds
                CpuMs[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef LUMVISTA_BENCH_QT
    QCoreApplication app(argc, argv);
#endif
    MakeTree();
    // Printed once and untimed, so the three counts can be compared; the plain loop's count
    // includes the ".complete" marker.
    std::printf("files: plain loop %zu, walker %zu, finder %zu\n", PlainWalk(TreeRoot, "*.*"), WalkerRun(),
                FinderRun());

    // Real time is what every run reports; for find the work happens in the child, which this
    // process's CPU time does not include.
    benchmark::RegisterBenchmark("plain readdir+fnmatch", BM_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("find -type f", BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
    // Arg(0) makes the name "walker/0", the key main looks up.
    benchmark::RegisterBenchmark("walker", BM_Walker)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("walker following links", BM_WalkerLinks)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("finder", BM_Finder)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("finder names only", BM_FinderNames)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef LUMVISTA_BENCH_QT
    benchmark::RegisterBenchmark("walker+processEvents", BM_Walker)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("finder+processEvents", BM_Finder)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("finder names only+processEvents", BM_FinderNames)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("QDirIterator", BM_QDirIterator)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    // Called after registering, so command-line filters apply to all; a benchmark filtered out
    // reads as 0 below.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Returns the first key, in map order, that starts with PREFIX, or 0. The map sorts ' ' before
    // '+' before '/', so "walker" alone would find "walker following links" before "walker/0";
    // hence the suffixed names below.
    auto get = [&](const std::string& prefix, bool cpu = false) {
        for (const auto& [k, v] : cpu ? reporter.CpuMs : reporter.Ms)
            if (k.rfind(prefix, 0) == 0) return v;
        return 0.0;
    };
    const double plain = get("plain"), find = get("find"), walker = get("walker/0"), finder = get("finder/0"),
                 names = get("finder names only/0");
    std::printf("\nratios (lower is faster)\n");
    // Each ratio is printed only when its divisor is positive, so a missing run prints no line.
    if (plain > 0) std::printf("  walker / plain loop  %.2f   (goal <= 1.5)\n", walker / plain);
    if (plain > 0 && walker > 0)
        std::printf("  walker following links / walker  %.2f\n", get("walker following links") / walker);
    if (plain > 0) std::printf("  finder / plain loop  %.2f   (goal <= 2.5)\n", finder / plain);
    if (plain > 0) std::printf("  finder, names only / plain loop  %.2f   (goal <= 2.5)\n", names / plain);
    if (find > 0) std::printf("  walker / find        %.2f   (goal <= 1.0)\n", walker / find);
    if (find > 0) std::printf("  finder / find        %.2f   (goal <= 1.0)\n", finder / find);
    if (find > 0) std::printf("  finder, names only / find  %.2f   (goal <= 1.0)\n", names / find);
    {
        const double p = get("plain", true), w = get("walker/0", true), f = get("finder/0", true),
                     n = get("finder names only/0", true), x = gFindCpuMs;
        std::printf("processor time (user + system; find: its child's): plain %.1f, find %.1f, walker %.1f, "
                    "finder %.1f, finder names only %.1f ms\n", p, x, w, f, n);
        if (p > 0 && x > 0)
            std::printf("  by processor time: walker/plain %.2f, finder/plain %.2f, names only/plain %.2f; "
                        "walker/find %.2f, finder/find %.2f, names only/find %.2f\n",
                        w / p, f / p, n / p, w / x, f / x, n / x);
    }
#ifdef LUMVISTA_BENCH_QT
    // These are absolute times in ms, not ratios; 0 means the run is missing.
    std::printf("  with processEvents per entry: walker %.1f ms, finder %.1f ms, finder names only %.1f ms\n",
                get("walker+processEvents"), get("finder+processEvents"), get("finder names only+processEvents"));
    std::printf("  QDirIterator %.1f ms\n", get("QDirIterator"));
#endif
    return 0;
}
