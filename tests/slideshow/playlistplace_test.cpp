#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MyDigDirectory.h"
#include "PlaylistPlace.h"
#include "../platform/TempTree.h"

using namespace lv;
using lvtest::TempTree;

namespace {

bool IsPicture(const std::string& Path) { return Path.ends_with(".jpg") || Path.ends_with(".JPG"); }

// The playlist a fresh walk of Root gives.
std::vector<std::string> WalkPictures(const std::string& Root, bool FollowLinks = false) {
    TMyDigDirectory dig(nullptr);
    std::vector<std::string> out;
    dig.Root = Root;
    dig.SetDigDir(true);
    dig.SetFollowLinks(FollowLinks);
    dig.OnFound = [&](const std::string& Path, bool IsFile, int32_t, bool&, bool&) {
        if (IsFile && IsPicture(Path)) out.push_back(Path);
    };
    dig.Execute();
    return out;
}

TLister DiskLister(bool FollowLinks = false) {
    return [FollowLinks](const std::string& Folder) { return ListFolderAsWalked(Folder, FollowLinks); };
}

// The tree every row starts from. Names are chosen for the traps of the
// order: letters in both cases, a folder listed before a file of the same
// stem ("x/a" before "x/a.jpg"), folders whose names begin with another's
// ("b", "b c", "b.d"), and empty folders at several depths.
void MakeTree(const TempTree& t) {
    for (const char* d : {"b", "b c", "b.d", "x", "x/a", "empty", "e1", "e1/e2", "e1/e2/e3", "m", "m/sub"}) t.Dir(d);
    for (const char* f : {"A.jpg", "c.jpg", "E.JPG", "b/1.jpg", "b/3.jpg", "b c/1.jpg", "b.d/1.jpg", "x/a/1.jpg",
                          "x/a.jpg", "x/b.jpg", "m/2.jpg", "m/sub/1.jpg", "m/z.jpg", "notes.txt"})
        t.File(f);
}

}  // namespace

TEST(PlaylistPlace, ANewPictureGoesWhereAFreshWalkPutsIt) {
    // Each row makes one picture (and the folders it needs) and puts it in.
    const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
        {"0.jpg", {}},                    // first of all
        {"a.jpg", {}},                    // after "A.jpg": same letters, raw bytes decide
        {"B.jpg", {}},                    // between A and "b" (the folder)
        {"d.jpg", {}},                    // between c.jpg and E.JPG
        {"zz.jpg", {}},                   // last of all
        {"b/2.jpg", {}},                  // inside a folder's block
        {"b/0.jpg", {}},                  // first of "b", before "b c" and "b.d" even so
        {"b/9.jpg", {}},                  // last of "b", still before "b c"
        {"b c/0.jpg", {}},                //
        {"x/a/0.jpg", {}},                // the folder "x/a" comes before the file "x/a.jpg"
        {"x/a/9.jpg", {}},                //
        {"x/0.jpg", {}},                  // before the folder "x/a"
        {"m/sub/0.jpg", {}},              // m/2.jpg, then m/sub's content, then m/z.jpg
        {"m/s.jpg", {}},                  // between m/2.jpg and m/sub
        {"m/t.jpg", {}},                  // between m/sub and m/z.jpg
        {"empty/1.jpg", {}},              // a folder without entries: its own place in the parent
        {"e1/e2/e3/1.jpg", {}},           // three levels without entries
        {"new/1.jpg", {"new"}},           // a new folder
        {"b.a/1.jpg", {"b.a"}},           // a new folder between "b c" and "b.d"
    };
    for (const auto& [file, dirs] : rows) {
        SCOPED_TRACE(file);
        TempTree t;
        MakeTree(t);
        std::vector<std::string> playlist = WalkPictures(t.Root);
        for (const char* d : dirs) t.Dir(d);
        const std::string p = t.File(file);
        const TPlaylistChange c = PlaylistInsert(playlist, t.Root, p, DiskLister());
        EXPECT_EQ(playlist, WalkPictures(t.Root));
        EXPECT_EQ(c.Inserted, 1u);
        ASSERT_LT(c.InsertedAt, playlist.size());
        EXPECT_EQ(playlist[c.InsertedAt], p);
        // Put in twice: it is there already.
        EXPECT_EQ(PlaylistInsert(playlist, t.Root, p, DiskLister()).Inserted, 0u);
        EXPECT_EQ(PlaylistPlace(playlist, t.Root, p, DiskLister()), c.InsertedAt);
    }
}

TEST(PlaylistPlace, PicturesWithoutAPlace) {
    TempTree t;
    MakeTree(t);
    std::vector<std::string> playlist = WalkPictures(t.Root);
    const auto before = playlist;
    // Gone again before it was placed, outside the root, a folder, the root
    // itself, a name with the root's name as a prefix.
    for (const std::string& p : {t.Path("went.jpg"), std::string("/elsewhere/x.jpg"), t.Path("b"), t.Root,
                                 t.Root + "x/y.jpg"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PlaylistPlace(playlist, t.Root, p, DiskLister()), std::nullopt);
        EXPECT_EQ(PlaylistInsert(playlist, t.Root, p, DiskLister()).Inserted, 0u);
    }
    EXPECT_EQ(playlist, before);
    // An empty playlist and a root given with its delimiter.
    std::vector<std::string> none;
    EXPECT_EQ(PlaylistPlace(none, t.Root + "/", t.Path("b/1.jpg"), DiskLister()), 0u);
}

TEST(PlaylistPlace, FoldersMovedInRemovedAndRenamed) {
    struct Row {
        const char* What;
        std::function<TPlaylistChange(const TempTree& t, const TempTree& out, std::vector<std::string>& pl)> Do;
    };
    auto mv = [](const std::string& a, const std::string& b) { std::filesystem::rename(a, b); };
    const std::vector<Row> rows = {
        {"a folder with sub-folders moved in",
         [&](auto& t, auto& o, auto& pl) {
             mv(o.Path("trip"), t.Path("m/sub/trip"));
             return PlaylistInsertTree(pl, t.Root, t.Path("m/sub/trip"), WalkPictures(t.Path("m/sub/trip")),
                                       DiskLister());
         }},
        {"moved in between two folders with a common stem",
         [&](auto& t, auto& o, auto& pl) {
             mv(o.Path("trip"), t.Path("b b"));
             return PlaylistInsertTree(pl, t.Root, t.Path("b b"), WalkPictures(t.Path("b b")), DiskLister());
         }},
        {"moved in as the only content of an empty folder",
         [&](auto& t, auto& o, auto& pl) {
             mv(o.Path("trip"), t.Path("e1/e2/e3/trip"));
             return PlaylistInsertTree(pl, t.Root, t.Path("e1/e2/e3/trip"), WalkPictures(t.Path("e1/e2/e3/trip")),
                                       DiskLister());
         }},
        {"a folder walked again after changes made unseen",
         [&](auto& t, auto&, auto& pl) {
             std::filesystem::remove(t.Path("m/2.jpg"));
             t.File("m/sub/5.jpg");
             return PlaylistInsertTree(pl, t.Root, t.Path("m"), WalkPictures(t.Path("m")), DiskLister());
         }},
        {"a folder moved out",
         [&](auto& t, auto& o, auto& pl) {
             mv(t.Path("b"), o.Path("b"));
             return PlaylistRemoveTree(pl, t.Path("b"));
         }},
        {"a folder moved out, given with its delimiter",
         [&](auto& t, auto& o, auto& pl) {
             mv(t.Path("m"), o.Path("m"));
             return PlaylistRemoveTree(pl, t.Path("m/"));
         }},
        {"a picture deleted", [&](auto& t, auto&, auto& pl) {
             std::filesystem::remove(t.Path("x/a.jpg"));
             return PlaylistRemove(pl, t.Path("x/a.jpg"));
         }},
        {"a picture renamed (out, then in at its new place)", [&](auto& t, auto&, auto& pl) {
             mv(t.Path("c.jpg"), t.Path("m/0.jpg"));
             PlaylistRemove(pl, t.Path("c.jpg"));
             return PlaylistInsert(pl, t.Root, t.Path("m/0.jpg"), DiskLister());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        TempTree t, out;
        MakeTree(t);
        out.Dir("trip");
        out.Dir("trip/day");
        out.File("trip/1.jpg");
        out.File("trip/day/2.jpg");
        out.File("trip/z.jpg");
        std::vector<std::string> playlist = WalkPictures(t.Root);
        row.Do(t, out, playlist);
        EXPECT_EQ(playlist, WalkPictures(t.Root));
    }
}

TEST(PlaylistPlace, RemovingAndRenamingMindTheStems) {
    std::vector<std::string> pl = {"/p/a/b/1.jpg", "/p/a/b/c/2.jpg", "/p/a/b c/3.jpg", "/p/a/bc/4.jpg",
                                   "/p/a/b.d/5.jpg", "/p/a/b",        "/p/a/b/1.jpg"};
    auto renamed = pl;
    EXPECT_EQ(PlaylistRenameTree(renamed, "/p/a/b", "/p/a/zz"), 3u);
    EXPECT_EQ(renamed, (std::vector<std::string>{"/p/a/zz/1.jpg", "/p/a/zz/c/2.jpg", "/p/a/b c/3.jpg",
                                                 "/p/a/bc/4.jpg", "/p/a/b.d/5.jpg", "/p/a/b", "/p/a/zz/1.jpg"}));
    EXPECT_EQ(PlaylistRenameTree(renamed, "/p/a/zz/", "/q"), 3u);
    EXPECT_EQ(renamed[1], "/q/c/2.jpg");

    auto tree = pl;
    const TPlaylistChange c = PlaylistRemoveTree(tree, "/p/a/b");
    EXPECT_EQ(tree, (std::vector<std::string>{"/p/a/b c/3.jpg", "/p/a/bc/4.jpg", "/p/a/b.d/5.jpg", "/p/a/b"}));
    EXPECT_EQ(c.Removed, (std::vector<size_t>{0, 1, 6}));

    auto one = pl;
    EXPECT_EQ(PlaylistRemove(one, "/p/a/b/1.jpg").Removed, (std::vector<size_t>{0, 6})) << "every entry of it";
    EXPECT_TRUE(PlaylistRemoveTree(one, "").Removed.empty());
    EXPECT_EQ(one.size(), 5u);
}

TEST(PlaylistPlace, IndexesFollowTheirEntries) {
    // The entry on view keeps pointing at itself, or at the next one that
    // stayed when it was taken out.
    TPlaylistChange removed;
    removed.Removed = {1, 2, 5};
    TPlaylistChange inserted;
    inserted.InsertedAt = 3;
    inserted.Inserted = 2;
    TPlaylistChange both = removed;
    both.InsertedAt = 1;
    both.Inserted = 4;
    const struct {
        const TPlaylistChange& Change;
        size_t From, To;
    } rows[] = {
        {removed, 0, 0}, {removed, 1, 1}, {removed, 2, 1}, {removed, 3, 1}, {removed, 4, 2}, {removed, 6, 3},
        {inserted, 2, 2}, {inserted, 3, 5}, {inserted, 9, 11},
        {both, 0, 0}, {both, 3, 5}, {both, 6, 7},
    };
    for (const auto& r : rows) EXPECT_EQ(AdjustIndex(r.Change, r.From), r.To) << r.From;
}

TEST(PlaylistPlace, FollowedLinksAndFoldersGoneFromTheListing) {
    TempTree t, out;
    out.Dir("album");
    out.File("album/1.jpg");
    t.Dir("a");
    t.File("a/1.jpg");
    t.Link(out.Path("album"), "linked");
    t.Dir("z");
    t.File("z/1.jpg");
    std::vector<std::string> pl = WalkPictures(t.Root, true);
    ASSERT_EQ(pl.size(), 3u);
    out.File("album/0.jpg");
    EXPECT_EQ(PlaylistInsert(pl, t.Root, t.Path("linked/0.jpg"), DiskLister(true)).InsertedAt, 1u);
    EXPECT_EQ(pl, WalkPictures(t.Root, true));
    // Without links followed the linked folder has no place.
    EXPECT_EQ(PlaylistPlace(pl, t.Root, t.Path("linked/2.jpg"), DiskLister(false)), std::nullopt);

    // Entries whose folder left the disk, not yet taken out, decide nothing:
    // "0.jpg" goes before "linked", the first entry that is still listed.
    std::filesystem::remove_all(t.Path("a"));
    t.File("0.jpg");
    EXPECT_EQ(PlaylistInsert(pl, t.Root, t.Path("0.jpg"), DiskLister(true)).InsertedAt, 1u);
    t.File("b.jpg");
    EXPECT_EQ(PlaylistPlace(pl, t.Root, t.Path("b.jpg"), DiskLister(true)), 2u);
    PlaylistRemoveTree(pl, t.Path("a"));
    EXPECT_EQ(PlaylistInsert(pl, t.Root, t.Path("b.jpg"), DiskLister(true)).InsertedAt, 1u);
    EXPECT_EQ(pl, WalkPictures(t.Root, true));
}

TEST(PlaylistPlace, HalfAMillionEntries) {
    // 1,000 folders of 500 pictures, listed from memory: one insertion
    // scans the playlist once and moves its tail once.
    const std::string root = "/pictures";
    std::vector<std::string> pl;
    pl.reserve(500001);
    std::map<std::string, TListing> listings;
    auto folderName = [](int f) {
        char b[32];
        std::snprintf(b, sizeof b, "folder %04d", f);
        return std::string(b);
    };
    for (int f = 0; f < 1000; ++f) {
        listings[root].push_back({folderName(f), true});
        TListing& l = listings[root + "/" + folderName(f)];
        for (int i = 0; i < 500; ++i) {
            char b[32];
            std::snprintf(b, sizeof b, "IMG_%05d.jpg", i * 2);
            l.push_back({b, false});
            pl.push_back(root + "/" + folderName(f) + "/" + b);
        }
    }
    // A new picture in the middle of a folder in the middle.
    const std::string folder = root + "/" + folderName(500);
    TListing& l = listings[folder];
    l.insert(l.begin() + 250, {"IMG_00499.jpg", false});
    const TLister lister = [&](const std::string& f) {
        const auto it = listings.find(f);
        return it == listings.end() ? TListing{} : it->second;
    };
    const auto start = std::chrono::steady_clock::now();
    const TPlaylistChange c = PlaylistInsert(pl, root, folder + "/IMG_00499.jpg", lister);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("one insertion at 500,000 entries: %.2f ms\n", ms);
    RecordProperty("insert_500k_ms", std::to_string(ms));
    ASSERT_EQ(c.Inserted, 1u);
    EXPECT_EQ(c.InsertedAt, 500u * 500 + 250);
    EXPECT_EQ(pl[c.InsertedAt + 1], folder + "/IMG_00500.jpg");
    // A bound far above what one pass costs, far below a quadratic one.
    EXPECT_LT(ms, 2000.0);

    // A removal and a rename of a folder at the same size.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PlaylistRemoveTree(pl, folder).Removed.size(), 501u);
    EXPECT_EQ(PlaylistRenameTree(pl, root + "/" + folderName(999), root + "/last"), 500u);
    const double ms2 = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("a folder removed and one renamed at 500,000 entries: %.2f ms\n", ms2);
    EXPECT_LT(ms2, 2000.0);
}
