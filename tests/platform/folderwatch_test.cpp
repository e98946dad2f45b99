/*
 * Tests a watcher over a folder tree that turns kernel notifications on its descriptor into
 * TFolderEvent lists read with Read(). Each test builds a temporary tree, calls SetRoot on the top
 * folder before any Add, and adds every subfolder itself, as the watcher's owner would. Then it
 * changes files with ordinary system calls and compares Read() with events built by Ev and Moved.
 * The watcher never adds folders on its own: a FolderAppeared event leaves the owner to call Add.
 * Count, Watched, Unwatched and LimitReached show which watches it holds after each step.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FolderWatch.h"
#include "TempTree.h"

namespace lv {
// How an event reads in a failure.
void PrintTo(const TFolderEvent& e, std::ostream* out) {
    std::ostream& os = *out;
    // Kind is used directly as an index here, so these names must stay in the order of
    // TFolderEventKind's values.
    static const char* names[] = {"FileReady", "FileGone", "FolderAppeared", "FolderGone", "Renamed", "RootGone",
                                  "Overflow"};
    os << names[static_cast<int>(e.Kind)] << "(" << e.Path;
    // Only Renamed events carry a second path, so the arrow shows just for them.
    if (!e.NewPath.empty()) os << " -> " << e.NewPath;
    os << (e.IsFolder ? ", folder" : "") << (e.Link ? ", link" : "") << ")";
}

}  // namespace lv

using namespace lv;
using lvtest::TempTree;
using K = TFolderEventKind;

namespace {

TFolderEvent Ev(K Kind, const std::string& Path, bool Link = false) {
    // IsFolder follows from the kind alone, and NewPath stays empty: Ev(K::FileReady, p) gives
    // {FileReady, p, "", false, false}, while Ev(K::RootGone, r) gives {RootGone, r, "", true,
    // false}.
    const bool folder = Kind == K::FolderAppeared || Kind == K::FolderGone || Kind == K::RootGone;
    return {Kind, Path, {}, folder, Link};
}
// A rename never carries Link, so an expected rename of a symbolic link is also built with Link
// false.
TFolderEvent Moved(const std::string& From, const std::string& To, bool Folder) {
    return {K::Renamed, From, To, Folder, false};
}

void Move(const std::string& From, const std::string& To) {
    // In a void helper, a failed ASSERT only leaves the helper, so the calling test goes on after
    // the message.
    ASSERT_EQ(rename(From.c_str(), To.c_str()), 0) << From << " -> " << To;
}

// Watches every folder of the tree, root first, as the owner's walk would.
void WatchAll(TFolderWatch& w, const std::string& Root) {
    // Without the is_symlink check, a link to a folder would pass is_directory(), which follows
    // links, and would be added as well. The iterator itself does not descend through such links.
    ASSERT_EQ(w.SetRoot(Root), TWatchResult::Added);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root))
        if (e.is_directory() && !e.is_symlink()) {
            ASSERT_EQ(w.Add(e.path().string()), TWatchResult::Added);
        }
}

bool Readable(const TFolderWatch& w) {
    // A zero timeout makes poll return at once, so this reports only whether the kernel has
    // already queued data on the descriptor. That is not the same as Read() returning events.
    pollfd p{w.Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(FolderWatch, AFileIsReadyWhenItsWriterClosesIt) {
    TempTree t;
    TFolderWatch w;
    WatchAll(w, t.Root);
    EXPECT_FALSE(Readable(w)) << "nothing happened yet";

    // A copy still running: made and written, not closed.
    const std::string p = t.Path("copy.jpg");
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\xFF\xD8\xFF", 3), 3);
    EXPECT_TRUE(Readable(w));  // the kernel has news (the creation), but
    // The creation record is read and dropped, so a half-written file yields no event.
    EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{}) << "a file still being written is not ready";
    ASSERT_EQ(write(fd, "\xFF\xD9", 2), 2);
    EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{});
    close(fd);
    EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{Ev(K::FileReady, p)});
    // Read() drained everything queued, so the descriptor is quiet again.
    EXPECT_FALSE(Readable(w));

    // Written again (a changed picture) and an empty file made by touch.
    t.File("copy.jpg", 10);
    t.File("empty.png");
    // Events come back in the order the changes were made, one FileReady for each file closed
    // after writing.
    EXPECT_EQ(w.Read(), (std::vector<TFolderEvent>{Ev(K::FileReady, p), Ev(K::FileReady, t.Path("empty.png"))}));
    // Opened for reading only, and its folder listed: nothing.
    close(open(p.c_str(), O_RDONLY));
    // The temporary iterator opens the folder and reads it, which is an access with no change.
    std::filesystem::directory_iterator{t.Root};
    chmod(p.c_str(), 0600);
    EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{});
}

TEST(FolderWatch, WhatEachChangeReports) {
    // Each row names its case for SCOPED_TRACE. Expect takes the trees too, because the expected
    // paths depend on where each temporary tree was made.
    struct Row {
        const char* What;
        std::function<void(const TempTree& t, const TempTree& out)> Do;
        std::function<std::vector<TFolderEvent>(const TempTree& t, const TempTree& out)> Expect;
    };
    // Each row: a tree with a/x.jpg, a/sub/, b/, watched everywhere, and a
    // folder outside it with o.jpg and an album with one picture.
    const std::vector<Row> rows = {
        {"a picture moved in", [](auto& t, auto& o) { Move(o.Path("o.jpg"), t.Path("b/o.jpg")); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileReady, t.Path("b/o.jpg"))}; }},
        {"a picture moved out", [](auto& t, auto& o) { Move(t.Path("a/x.jpg"), o.Path("x.jpg")); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileGone, t.Path("a/x.jpg"))}; }},
        {"a picture deleted", [](auto& t, auto&) { std::filesystem::remove(t.Path("a/x.jpg")); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileGone, t.Path("a/x.jpg"))}; }},
        {"a picture renamed", [](auto& t, auto&) { Move(t.Path("a/x.jpg"), t.Path("a/y.jpg")); },
         [](auto& t, auto&) { return std::vector{Moved(t.Path("a/x.jpg"), t.Path("a/y.jpg"), false)}; }},
        {"a picture moved to another watched folder",
         [](auto& t, auto&) { Move(t.Path("a/x.jpg"), t.Path("a/sub/x.jpg")); },
         [](auto& t, auto&) { return std::vector{Moved(t.Path("a/x.jpg"), t.Path("a/sub/x.jpg"), false)}; }},
        {"a picture moved over another", [](auto& t, auto& o) { Move(o.Path("o.jpg"), t.Path("a/x.jpg")); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileReady, t.Path("a/x.jpg"))}; }},
        {"a folder made", [](auto& t, auto&) { t.Dir("b/new"); },
         [](auto& t, auto&) { return std::vector{Ev(K::FolderAppeared, t.Path("b/new"))}; }},
        {"an empty folder removed", [](auto& t, auto&) { std::filesystem::remove(t.Path("a/sub")); },
         [](auto& t, auto&) { return std::vector{Ev(K::FolderGone, t.Path("a/sub"))}; }},
        {"a folder with a picture removed",
         [](auto& t, auto&) {
             // Children go first because a folder must be empty to be removed. The expected events
             // follow the same order: file, subfolder, then the folder.
             for (const char* p : {"a/x.jpg", "a/sub", "a"}) std::filesystem::remove(t.Path(p));
         },
         [](auto& t, auto&) {
             return std::vector{Ev(K::FileGone, t.Path("a/x.jpg")), Ev(K::FolderGone, t.Path("a/sub")),
                                Ev(K::FolderGone, t.Path("a"))};
         }},
        {"a link to a picture", [](auto& t, auto& o) { t.Link(o.Path("o.jpg"), "b/l.jpg"); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileReady, t.Path("b/l.jpg"), true)}; }},
        {"a link to an album", [](auto& t, auto& o) { t.Link(o.Path("album"), "b/album"); },
         [](auto& t, auto&) { return std::vector{Ev(K::FolderAppeared, t.Path("b/album"), true)}; }},
        {"a second name of a picture", [](auto& t, auto&) { link(t.Path("a/x.jpg").c_str(), t.Path("b/h.jpg").c_str()); },
         [](auto& t, auto&) { return std::vector{Ev(K::FileReady, t.Path("b/h.jpg"))}; }},
        {"a picture written outside and one in the album outside", [](auto&, auto& o) {
             o.File("o.jpg", 5);
             o.File("album/p2.jpg");
         },
         [](auto&, auto&) { return std::vector<TFolderEvent>{}; }},
    };
    // Every row gets fresh trees and a fresh watcher, so no row's changes or leftover events reach
    // the next one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        TempTree t, out;
        t.Dir("a");
        t.File("a/x.jpg");
        t.Dir("a/sub");
        t.Dir("b");
        out.File("o.jpg");
        out.Dir("album");
        out.File("album/p.jpg");
        TFolderWatch w;
        WatchAll(w, t.Root);
        row.Do(t, out);
        EXPECT_EQ(w.Read(), row.Expect(t, out));
    }
}

TEST(FolderWatch, AFolderMovedInIsWalkedByTheOwnerAndOneMovedOutTakesItsWatches) {
    TempTree t, out;
    t.Dir("pics");
    out.Dir("trip");
    out.File("trip/1.jpg");
    out.Dir("trip/day1");
    out.File("trip/day1/2.jpg");
    out.Dir("trip/day1/deep");
    TFolderWatch w;
    WatchAll(w, t.Root);
    // Two watches: the root and pics.
    ASSERT_EQ(w.Count(), 2u);

    Move(out.Path("trip"), t.Path("pics/trip"));
    const std::string trip = t.Path("pics/trip");
    // Coming from an unwatched place, the moved-in folder is reported as appearing, not as a
    // rename, and its subfolders get no events of their own.
    ASSERT_EQ(w.Read(), std::vector{Ev(K::FolderAppeared, trip)});
    // The owner walks it and adds its folders.
    for (const char* f : {"", "/day1", "/day1/deep"}) EXPECT_EQ(w.Add(trip + f), TWatchResult::Added);
    // Root, pics, trip, day1 and deep.
    EXPECT_EQ(w.Count(), 5u);
    t.File("pics/trip/day1/deep/3.jpg");
    EXPECT_EQ(w.Read(), std::vector{Ev(K::FileReady, trip + "/day1/deep/3.jpg")});

    // Moved out again: one event, every watch below it dropped, and what
    // happens to it outside is not heard.
    Move(trip, out.Path("back"));
    // Only the top of the moved-away folder is reported, and the watches on trip, day1 and deep
    // all go with it, leaving root and pics.
    EXPECT_EQ(w.Read(), std::vector{Ev(K::FolderGone, trip)});
    EXPECT_EQ(w.Count(), 2u);
    EXPECT_FALSE(w.Watched(trip + "/day1"));
    out.File("back/day1/4.jpg");
    std::filesystem::remove(out.Path("back/1.jpg"));
    EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{});
}

TEST(FolderWatch, ARenamedFolderKeepsItsWatchesUnderItsNewName) {
    TempTree t;
    // "al" and its neighbours in byte order: "al-2" and "al.old" sort
    // between "al" and "al/...", "alb" after; only "al" may move.
    for (const char* d : {"al", "al/sub", "al-2", "al.old", "alb"}) t.Dir(d);
    TFolderWatch w;
    WatchAll(w, t.Root);

    Move(t.Path("al"), t.Path("zz"));
    EXPECT_EQ(w.Read(), std::vector{Moved(t.Path("al"), t.Path("zz"), true)});
    // The renamed folder's watches move to the new prefix, and the neighbours that merely share
    // the letters "al" keep theirs.
    for (const char* d : {"zz", "zz/sub", "al-2", "al.old", "alb"}) EXPECT_TRUE(w.Watched(t.Path(d))) << d;
    EXPECT_FALSE(w.Watched(t.Path("al")));
    EXPECT_FALSE(w.Watched(t.Path("al/sub")));

    // Then a file inside it, made and renamed, and a folder moved into a
    // sibling: all under the new names.
    t.File("zz/sub/new.jpg");
    Move(t.Path("zz/sub/new.jpg"), t.Path("zz/sub/n2.jpg"));
    Move(t.Path("zz/sub"), t.Path("alb/sub"));
    t.File("alb/sub/n3.jpg");
    // Each event is named as the paths were when that change happened. new.jpg is reported under
    // zz/sub even though, by the time of the read, it lives in alb/sub as n2.jpg.
    EXPECT_EQ(w.Read(), (std::vector{Ev(K::FileReady, t.Path("zz/sub/new.jpg")),
                                     Moved(t.Path("zz/sub/new.jpg"), t.Path("zz/sub/n2.jpg"), false),
                                     Moved(t.Path("zz/sub"), t.Path("alb/sub"), true),
                                     Ev(K::FileReady, t.Path("alb/sub/n3.jpg"))}));
    // Root, zz, alb, alb/sub, al-2 and al.old.
    EXPECT_EQ(w.Count(), 6u);
}

TEST(FolderWatch, FoldersReachedThroughLinks) {
    TempTree t, out;
    out.Dir("album");
    out.File("album/a.jpg");
    t.Link(out.Path("album"), "linked");
    TFolderWatch w;
    ASSERT_EQ(w.SetRoot(t.Root), TWatchResult::Added);
    ASSERT_EQ(w.Add(t.Path("linked")), TWatchResult::Added);
    // The same folder again, under its own name or the link's: one watch.
    EXPECT_EQ(w.Add(out.Path("album")), TWatchResult::AlreadyWatched);
    EXPECT_EQ(w.Add(t.Path("linked/")), TWatchResult::AlreadyWatched);

    out.File("album/b.jpg");
    // Changes are reported under the path the folder was first added by, here the link's.
    EXPECT_EQ(w.Read(), std::vector{Ev(K::FileReady, t.Path("linked/b.jpg"))}) << "named through the link";

    // The link renamed, then removed: the folder behind it leaves with it.
    Move(t.Path("linked"), t.Path("linked2"));
    EXPECT_EQ(w.Read(), std::vector{Moved(t.Path("linked"), t.Path("linked2"), true)});
    std::filesystem::remove(t.Path("linked2"));
    EXPECT_EQ(w.Read(), std::vector{Ev(K::FolderGone, t.Path("linked2"))});
    // Only the root is left. The album lost its watch when the link that named it was removed.
    EXPECT_EQ(w.Count(), 1u);

    // A linked folder that is deleted where it really is.
    t.Link(out.Path("album"), "again");
    ASSERT_EQ(w.Read(), std::vector{Ev(K::FolderAppeared, t.Path("again"), true)});
    ASSERT_EQ(w.Add(t.Path("again")), TWatchResult::Added);
    for (const char* p : {"album/a.jpg", "album/b.jpg", "album"}) std::filesystem::remove(out.Path(p));
    // Deleting at the real location is still reported under the link's name, file by file, then
    // the folder.
    EXPECT_EQ(w.Read(), (std::vector{Ev(K::FileGone, t.Path("again/a.jpg")), Ev(K::FileGone, t.Path("again/b.jpg")),
                                     Ev(K::FolderGone, t.Path("again"))}));
    EXPECT_EQ(w.Count(), 1u);
}

TEST(FolderWatch, TheRootGoing) {
    {
        TempTree t;
        t.Dir("a");
        TFolderWatch w;
        WatchAll(w, t.Root);
        const std::string root = t.Root;
        // Removing the tree may first report its contents. The checks below ask only that RootGone
        // comes last and exactly once.
        std::filesystem::remove_all(root);
        const auto ev = w.Read();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back(), Ev(K::RootGone, root));
        EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.Kind == K::RootGone; }), 1);
        EXPECT_EQ(w.Count(), 0u);
        // Root() keeps the old path after all watches are dropped, so the owner knows what to set
        // again.
        EXPECT_EQ(w.Root(), root);
        EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{});
        std::filesystem::create_directory(root);  // back: the owner sets the root again
        EXPECT_EQ(w.SetRoot(root), TWatchResult::Added);
    }
    {
        TempTree t;
        t.Dir("pics");
        t.Dir("pics/a");
        TFolderWatch w;
        WatchAll(w, t.Path("pics"));
        Move(t.Path("pics"), t.Path("moved"));
        // Renaming the root is reported as RootGone, not as Renamed, and every watch is dropped,
        // so later changes under the new name are silent.
        EXPECT_EQ(w.Read(), std::vector{Ev(K::RootGone, t.Path("pics"))});
        EXPECT_EQ(w.Count(), 0u);
        t.File("moved/a/x.jpg");
        EXPECT_EQ(w.Read(), std::vector<TFolderEvent>{});
    }
}

TEST(FolderWatch, AnOverflowIsReportedAndTheWatchesStay) {
    TempTree t;
    TFolderWatch w;
    WatchAll(w, t.Root);
    // The kernel merges a record with the one before it when they are the
    // same, so two files take turns; more records than the queue holds
    // (fs.inotify.max_queued_events, 16384 by default).
    int queue = 16384;
    if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(f, "%d", &queue) != 1) queue = 16384;
        fclose(f);
    }
    // A very long queue would take too long to overflow by opening files.
    if (queue > 200000) GTEST_SKIP() << "the queue is too long to fill here";
    const std::string a = t.Path("a.jpg"), b = t.Path("b.jpg");
    // Each round opens and closes a file for writing, so queue + 100 rounds queue more records
    // than the kernel keeps.
    for (int i = 0; i < queue + 100; ++i) close(open((i % 2 ? a : b).c_str(), O_WRONLY | O_CREAT, 0644));
    const auto ev = w.Read();
    ASSERT_FALSE(ev.empty());
    // The overflow event comes last and carries no path.
    EXPECT_EQ(ev.back(), (TFolderEvent{K::Overflow, {}, {}, false, false}));
    // At most one event per queued record, plus the overflow marker.
    EXPECT_LE(ev.size(), static_cast<size_t>(queue) + 1);
    t.File("c.jpg");
    EXPECT_EQ(w.Read(), std::vector{Ev(K::FileReady, t.Path("c.jpg"))}) << "the watches still work";
}

TEST(FolderWatch, ALimitOfWatches) {
    TempTree t;
    for (const char* d : {"a", "b", "c", "d"}) t.Dir(d);
    t.File("file.jpg");
    // Three watches at most: root, a and b use them all, so c and d are refused.
    TFolderWatch w(3);
    EXPECT_EQ(w.SetRoot(t.Root), TWatchResult::Added);
    EXPECT_EQ(w.Add(t.Path("a")), TWatchResult::Added);
    EXPECT_FALSE(w.LimitReached());
    EXPECT_EQ(w.Add(t.Path("file.jpg")), TWatchResult::NotAFolder);
    // A file, a missing path and a repeated folder each get their own answer, and none of them
    // uses a watch.
    EXPECT_EQ(w.Add(t.Path("missing")), TWatchResult::Failed);
    EXPECT_EQ(w.Add(t.Path("a")), TWatchResult::AlreadyWatched);
    EXPECT_EQ(w.Add(t.Path("b")), TWatchResult::Added);
    EXPECT_EQ(w.Add(t.Path("c")), TWatchResult::LimitReached);
    EXPECT_EQ(w.Add(t.Path("d")), TWatchResult::LimitReached);
    EXPECT_TRUE(w.LimitReached());
    EXPECT_EQ(w.Unwatched(), (std::set<std::string>{t.Path("c"), t.Path("d")}));

    // Unwatched folders make no events; one that is renamed or removed by
    // way of a watched parent is known by its new name, or forgotten.
    t.File("c/x.jpg");
    Move(t.Path("c"), t.Path("c2"));
    std::filesystem::remove(t.Path("b"));
    // c/x.jpg makes nothing because c has no watch. The watched root still sees c renamed and b
    // removed.
    EXPECT_EQ(w.Read(), (std::vector{Moved(t.Path("c"), t.Path("c2"), true), Ev(K::FolderGone, t.Path("b"))}));
    EXPECT_EQ(w.Unwatched(), (std::set<std::string>{t.Path("c2"), t.Path("d")}));
    // A watch came free: the owner's next look takes it.
    EXPECT_EQ(w.Add(t.Path("c2")), TWatchResult::Added);
    EXPECT_EQ(w.Unwatched(), std::set<std::string>{t.Path("d")});
    EXPECT_TRUE(w.LimitReached()) << "said once, stays said";
    // Clear resets both the limit flag and the set of refused folders.
    w.Clear();
    EXPECT_FALSE(w.LimitReached());
    EXPECT_TRUE(w.Unwatched().empty());
}

TEST(FolderWatch, FiveHundredFoldersCostLittle) {
    TempTree t;
    std::vector<std::string> folders;
    for (int a = 0; a < 20; ++a) {
        // 20 albums of 24 days each give 500 folders; with the root, 501 watches.
        folders.push_back(t.Dir("album number " + std::to_string(a)));
        for (int d = 0; d < 24; ++d)
            folders.push_back(t.Dir("album number " + std::to_string(a) + "/day of the trip " + std::to_string(d)));
    }
    // uordblks counts bytes the allocator has handed out, so the difference measures what the
    // watcher allocates while it lives.
    const size_t before = mallinfo2().uordblks;
    {
        TFolderWatch w;
        ASSERT_EQ(w.SetRoot(t.Root), TWatchResult::Added);
        for (const auto& f : folders) ASSERT_EQ(w.Add(f), TWatchResult::Added);
        ASSERT_EQ(w.Count(), 501u);
        const size_t used = mallinfo2().uordblks - before;
        RecordProperty("bytes_for_501_watches", std::to_string(used));
        std::printf("memory of 501 watches: %zu bytes\n", used);
        // Two megabytes for 501 watches allows about 4 KiB per watch.
        EXPECT_LT(used, 2u * 1024 * 1024);
        // A picture in the last folder.
        t.File(folders.back().substr(t.Root.size() + 1) + "/p.jpg");
        EXPECT_EQ(w.Read(), std::vector{Ev(K::FileReady, folders.back() + "/p.jpg")});
    }
}
