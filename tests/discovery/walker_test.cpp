#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Messages.h"
#include "MyDigDirectory.h"
#include "../platform/TempTree.h"

using namespace lv;
using lvtest::TempTree;

namespace {

struct Report {
    std::string Path;
    bool IsFile;
    int32_t Level;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{" << r.Path << ", " << (r.IsFile ? "file" : "folder") << ", " << r.Level << "}";
}

// Counts the calls that let waiting events through.
struct CountingHook {
    int Calls = 0;
    std::function<void()> Extra;
    CountingHook() {
        SetProcessMessagesHook(
            [](void* self) {
                auto* h = static_cast<CountingHook*>(self);
                ++h->Calls;
                if (h->Extra) h->Extra();
            },
            this);
    }
    ~CountingHook() { SetProcessMessagesHook(nullptr, nullptr); }
};

struct Walk {
    TMyDigDirectory Dig{nullptr};
    std::vector<Report> Reports;
    std::function<void(const Report&, bool& DigDir, bool& Cancel)> Then;

    explicit Walk(const std::string& root, const std::string& mask = "*.*", bool digDir = true) {
        Dig.Root = root;
        Dig.SetFileMask(mask);
        Dig.SetDigDir(digDir);
        Dig.SetCancel(false);
        Dig.OnFound = [this](const std::string& Path, bool IsFile, int32_t Level, bool& DigDir, bool& Cancel) {
            Reports.push_back({Path, IsFile, Level});
            if (Then) Then(Reports.back(), DigDir, Cancel);
        };
    }
    std::vector<Report> Run() {
        Reports.clear();
        Dig.Execute();
        return Reports;
    }
};

}  // namespace

TEST(Walker, PreOrderDepthFirstWithMask) {
    TempTree t;
    t.File("a.jpg");
    t.File("b.txt");
    t.Dir("sub");
    t.File("sub/c.jpg");
    const std::string r = t.Root + "/";
    Walk w(t.Root, "*.jpg");
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "a.jpg", true, 0}, {r + "sub", false, 0}, {r + "sub/c.jpg", true, 1}}));

    w.Dig.SetDigDir(false);  // the sub-folder is reported, not entered
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "a.jpg", true, 0}, {r + "sub", false, 0}}));

    // A root given with its delimiter gets no second one.
    w.Dig.Root = r;
    EXPECT_EQ(w.Run().front().Path, r + "a.jpg");
}

TEST(Walker, SubFolderContentComesBeforeItsNextSiblings) {
    TempTree t;
    t.Dir("a");
    t.Dir("a/deep");
    t.File("a/deep/x.png");
    t.File("a/y.png");
    t.File("b.png");
    const std::string r = t.Root + "/";
    Walk w(t.Root);
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "a", false, 0},
                                            {r + "a/deep", false, 1},
                                            {r + "a/deep/x.png", true, 2},
                                            {r + "a/y.png", true, 1},
                                            {r + "b.png", true, 0}}));
}

TEST(Walker, MaskRules) {
    TempTree t;
    for (const char* f : {"noext", ".jpg", "photo.jpg", "PHOTO2.Jpg", "photo.jpeg.bak"}) t.File(f);
    auto files = [&](const std::string& mask) {
        std::vector<std::string> names;
        Walk w(t.Root, mask);
        for (const auto& rep : w.Run()) names.push_back(std::filesystem::path(rep.Path).filename().string());
        return names;
    };
    EXPECT_EQ(files("*.*"), (std::vector<std::string>{".jpg", "photo.jpeg.bak", "photo.jpg", "PHOTO2.Jpg"}));
    EXPECT_EQ(files(""), files("*.*"));  // empty stands for "*.*"
    EXPECT_EQ(files("*.JPG"), (std::vector<std::string>{".jpg", "photo.jpg", "PHOTO2.Jpg"}));
}

TEST(Walker, FileMaskSetterSwallowsBadMasks) {
    TMyDigDirectory d(nullptr);
    EXPECT_EQ(d.FileMask(), "*.*");
    d.SetFileMask("*.png");
    d.SetFileMask("[a-");  // invalid: the previous mask stays, silently
    EXPECT_EQ(d.FileMask(), "*.png");
    d.SetFileMask("");
    EXPECT_EQ(d.FileMask(), "*.*");

    TempTree t;
    t.File("x.png");
    t.File("y.gif");
    Walk w(t.Root, "*.png");
    w.Dig.SetFileMask("[");
    ASSERT_EQ(w.Run().size(), 1u);
    EXPECT_EQ(w.Reports[0].Path, t.Path("x.png"));
}

TEST(Walker, CancelStopsAfterOneMoreReportPerOuterLevel) {
    TempTree t;
    t.Dir("d1");
    t.File("d1/f1.jpg");
    t.File("d1/f2.jpg");
    t.File("e.txt");  // not matching: passed over without looking at Cancel
    t.File("z1.jpg");
    t.File("z2.jpg");
    Walk w(t.Root, "*.jpg");
    w.Then = [](const Report& r, bool&, bool& Cancel) {
        if (r.IsFile && r.Path.ends_with("f1.jpg")) Cancel = true;
    };
    const std::string r = t.Root + "/";
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "d1", false, 0}, {r + "d1/f1.jpg", true, 1}, {r + "z1.jpg", true, 0}}));

    // Cancel stays set: the next walk reports the first entry of Root only.
    w.Then = nullptr;
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "d1", false, 0}}));
    w.Dig.SetCancel(false);
    EXPECT_EQ(w.Run().size(), 5u);
}

TEST(Walker, CancelWithoutHandlerAndDigDirFromTheHandler) {
    TempTree t;
    t.Dir("a");
    t.File("a/in.jpg");
    t.Dir("b");
    t.File("b/in.jpg");
    // The handler's DigDir is the walker's own flag: switched off once, it
    // stays off for the rest of the walk.
    Walk w(t.Root);
    w.Then = [](const Report& r, bool& DigDir, bool&) {
        if (!r.IsFile) DigDir = false;
    };
    const std::string r = t.Root + "/";
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "a", false, 0}, {r + "b", false, 0}}));

    // Without a handler, a set Cancel still stops at the first folder.
    TMyDigDirectory d(nullptr);
    d.Root = t.Root;
    d.SetDigDir(true);
    d.SetCancel(true);
    CountingHook hook;
    d.Execute();
    EXPECT_EQ(hook.Calls, 3);  // ".", ".." and "a"
}

TEST(Walker, LetsEventsThroughOncePerListedEntry) {
    TempTree t;
    t.File("a.jpg");
    t.File("b.txt");
    t.Dir("sub");
    t.File("sub/c.jpg");
    CountingHook hook;
    Walk w(t.Root, "*.jpg");
    w.Run();
    EXPECT_EQ(hook.Calls, 5 + 3);  // ". .. a.jpg b.txt sub" and ". .. c.jpg"
}

TEST(Walker, ReentrantWalkSharesTheFlags) {
    TempTree t;
    t.Dir("one");
    t.File("one/1.jpg");
    t.File("outer.jpg");
    t.Dir("other");
    t.File("other/x.jpg");
    t.File("other/y.jpg");
    Walk w(t.Root + "/one");
    CountingHook hook;
    bool started = false;
    // A click during the walk starts a walk of another folder on the same
    // component; it runs to its end, then the first walk goes on.
    hook.Extra = [&] {
        if (started) return;
        started = true;
        const std::string saved = w.Dig.Root;
        w.Dig.Root = t.Root + "/other";
        w.Dig.Execute();
        w.Dig.Root = saved;
    };
    w.Run();
    EXPECT_EQ(w.Reports, (std::vector<Report>{{t.Root + "/other/x.jpg", true, 0},
                                              {t.Root + "/other/y.jpg", true, 0},
                                              {t.Root + "/one/1.jpg", true, 0}}));

    // A cancel from the inner walk stops the outer one at its next report.
    started = false;
    w.Then = [](const Report& r, bool&, bool& Cancel) {
        if (r.Path.ends_with("x.jpg")) Cancel = true;
    };
    w.Run();
    EXPECT_EQ(w.Reports.size(), 2u);  // x.jpg, then 1.jpg with Cancel already set
}

TEST(Walker, HandlerErrorReachesTheCaller) {
    TempTree t;
    t.Dir("a");
    t.File("a/boom.jpg");
    t.File("b.jpg");
    Walk w(t.Root);
    w.Then = [](const Report& r, bool&, bool&) {
        if (r.Path.ends_with("boom.jpg")) throw EAbort("stop here");
    };
    EXPECT_THROW(w.Run(), EAbort);
    EXPECT_EQ(w.Reports.size(), 2u);
    // The walker is usable again (the leak checker of the sanitizer build
    // sees listings that were not closed).
    w.Then = nullptr;
    EXPECT_EQ(w.Run().size(), 3u);
}

TEST(Walker, SurvivesBadTrees) {
    TempTree t;
    t.Dir("loop");
    t.Link("..", "loop/up");             // a link to an ancestor
    t.Link(t.Root, "loop/again.jpg");    // named like a picture, still a folder
    t.File("loop/real.jpg");
    t.Dir("zgone");
    t.File("zgone/x.jpg");
    t.File("name\xFF\xFE.jpg");           // not UTF-8
    t.File(std::string(251, 'L') + ".jpg");  // 255 bytes
    Walk w(t.Root);
    // A folder vanishes after the listing of its parent was taken.
    w.Then = [&](const Report& r, bool&, bool&) {
        if (r.Path.ends_with("/" + std::string(251, 'L') + ".jpg")) std::filesystem::remove_all(t.Path("zgone"));
    };
    const auto reports = w.Run();
    std::vector<std::string> names;
    for (const auto& r : reports) names.push_back(r.Path.substr(t.Root.size() + 1));
    // The folder that went is still reported (the listing of its parent was
    // taken before), and contributes nothing.
    EXPECT_EQ(names, (std::vector<std::string>{std::string(251, 'L') + ".jpg", "loop", "loop/real.jpg",
                                               "name\xFF\xFE.jpg", "zgone"}));
}

TEST(Walker, UnreadableFoldersContributeNothing) {
    TempTree t;
    t.Dir("closed");
    t.File("closed/secret.jpg");
    t.File("open.jpg");
    chmod(t.Path("closed").c_str(), 0);
    const std::string root = t.Root;
    EXPECT_EQ(lvtest::RunAsNobody([&] {
                  Walk w(root);
                  const auto r = w.Run();
                  return r.size() == 2 && r[0].Path == root + "/closed" && r[1].Path == root + "/open.jpg" ? 0 : 1;
              }),
              0);
    Walk missing(t.Path("does-not-exist"));
    EXPECT_TRUE(missing.Run().empty());
    Walk empty("");
    EXPECT_TRUE(empty.Run().empty());
}

TEST(Walker, ShiftJisNamesWithQuestionMarks) {
    TempTree t;
    const std::string so = "\x83\x5C";  // a Shift-JIS character whose trail byte is 0x5C
    t.File(so + ".jpg");
    t.File(so + so + ".jpg");
    SetActiveCodePage(TCodePage::ShiftJis);
    Walk w(t.Root, "?.jpg");
    const auto r = w.Run();
    SetActiveCodePage(TCodePage::Utf8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Path, t.Root + "/" + so + ".jpg");

    TempTree u;
    u.File("\xE5\x86\x99\xE7\x9C\x9F.jpg");  // 写真.jpg
    u.File("\xE5\x86\x99.jpg");
    Walk w8(u.Root, "??.jpg");
    ASSERT_EQ(w8.Run().size(), 1u);
    EXPECT_EQ(w8.Reports[0].Path, u.Root + "/\xE5\x86\x99\xE7\x9C\x9F.jpg");
}

TEST(Walker, HundredThousandEntriesInOneFolder) {
    TempTree t;
    for (int i = 0; i < 100000; ++i) t.File("f" + std::to_string(i) + (i % 10 ? ".txt" : ".jpg"));
    Walk w(t.Root, "*.jpg");
    int count = 0;
    w.Dig.OnFound = [&](const std::string&, bool IsFile, int32_t, bool&, bool&) { count += IsFile; };
    w.Dig.Execute();
    EXPECT_EQ(count, 10000);
}

namespace {
// The tree's reports as paths below its root, files only or everything.
std::vector<std::string> Relative(const TempTree& t, const std::vector<Report>& reports, bool filesOnly) {
    std::vector<std::string> out;
    for (const auto& r : reports)
        if (r.IsFile || !filesOnly) out.push_back(r.Path.substr(t.Root.size() + 1));
    return out;
}
}  // namespace

TEST(WalkerLinks, EachRealFolderOnceAndEveryLoopEnds) {
    // One tree holds every kind of link; each row is the walk with links
    // followed or not.
    TempTree outside;
    outside.Dir("trip");
    outside.File("trip/sea.jpg");
    outside.Link("..", "trip/back");  // leaves the album again, to its parent

    TempTree t;
    t.Dir("albums");
    t.File("albums/cat.jpg");
    t.Dir("albums/inner");
    t.File("albums/inner/dog.jpg");
    t.Link(t.Path("albums"), "a-best");          // a link to an album inside the tree
    t.Link(outside.Path("trip"), "holiday");     // a link to an album elsewhere
    t.Link(t.Root, "albums/inner/home");         // a link to an ancestor (the root)
    t.Link("../..", "albums/inner/up");          // the same, relative
    t.Dir("loop");
    t.Link("../loop2", "loop/to2");
    t.Dir("loop2");
    t.Link("../loop", "loop2/to1");              // two links pointing at each other
    t.Link(t.Path("albums/cat.jpg"), "pet.jpg"); // a link to a picture
    t.Link(t.Path("nothing-here"), "ghost.jpg"); // a dangling link
    t.Link(t.Path("self.jpg"), "self.jpg");      // a link to itself

    Walk off(t.Root);
    EXPECT_EQ(Relative(t, off.Run(), false),
              (std::vector<std::string>{"albums", "albums/cat.jpg", "albums/inner", "albums/inner/dog.jpg",
                                        "ghost.jpg", "loop", "loop2", "pet.jpg", "self.jpg"}))
        << "without links followed, folder links are left out and the rest is as before";

    Walk on(t.Root);
    on.Dig.SetFollowLinks(true);
    // "a-best" comes first in the listing: the album is walked under that
    // name, and the real folder, met later, is not walked a second time.
    // Dangling links (ghost.jpg, self.jpg) are passed over.
    EXPECT_EQ(Relative(t, on.Run(), false),
              (std::vector<std::string>{"a-best", "a-best/cat.jpg", "a-best/inner", "a-best/inner/dog.jpg", "holiday",
                                        "holiday/back", "holiday/sea.jpg", "loop", "loop/to2", "pet.jpg"}));
    // "holiday/back" is the parent of the outside album, outside the tree:
    // it holds nothing but the album, which was met already.

    // A second walk starts afresh.
    EXPECT_EQ(on.Run().size(), 10u);
}

TEST(WalkerLinks, LinkedRootAndNestedWalks) {
    TempTree t;
    t.Dir("real");
    t.File("real/a.jpg");
    t.Link(t.Path("real"), "root-link");
    t.Link("..", "real/parent");  // back to the tree's top: holds root-link, which is the root
    Walk w(t.Path("root-link"));
    w.Dig.SetFollowLinks(true);
    const std::string r = t.Path("root-link") + "/";
    EXPECT_EQ(w.Run(), (std::vector<Report>{{r + "a.jpg", true, 0}, {r + "parent", false, 0}}));

    // A handler that walks again in the middle gets a walk of its own; the
    // outer walk still knows where it has been.
    TempTree u;
    u.Dir("a");
    u.File("a/x.jpg");
    u.Link(u.Path("a"), "b");
    Walk outer(u.Root);
    outer.Dig.SetFollowLinks(true);
    int innerReports = 0;
    outer.Then = [&](const Report& rep, bool&, bool&) {
        if (rep.Path != u.Path("a") || innerReports) return;
        TMyDigDirectory& dig = outer.Dig;
        auto saved = dig.OnFound;
        dig.OnFound = [&](const std::string&, bool, int32_t, bool&, bool&) { ++innerReports; };
        dig.Execute();
        dig.OnFound = saved;
    };
    EXPECT_EQ(Relative(u, outer.Run(), false), (std::vector<std::string>{"a", "a/x.jpg"}));
    EXPECT_EQ(innerReports, 2);  // a and a/x.jpg; b is the same folder
}
