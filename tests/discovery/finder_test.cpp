/*
 * Tests the file finder and its single-folder loop against real temporary trees: result order,
 * cancelling, busy state, property defaults and setters, and the size, attribute and time
 * conditions. Search wraps one TFindFile and records every OnFind call as a Hit plus the raw
 * TFindData. A test can add a follow-up step through Then, and Run clears both records first so
 * they hold one run. Counter installs a process-messages hook for its lifetime so a test can count
 * how often a search lets waiting events through. Its destructor clears the hook, so only one
 * Counter should be alive at a time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CodePage.h"
#include "DateTime.h"
#include "FindF.h"
#include "Messages.h"
#include "../platform/TempTree.h"

using namespace lv;
using lvtest::TempTree;

namespace {

// One OnFind report: the folder passed as CurrentDir and the entry name. Defaulted equality lets
// whole result lists be compared with EXPECT_EQ.
struct Hit {
    std::string Dir, Name;
    bool operator==(const Hit&) const = default;
};
// Lets gtest failure messages show which folder and name differ.
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.Dir << " | " << h.Name; }

// The hook gets this as its context pointer, so a Counter must stay at one address while
// installed; a copy would not be the one counted.
struct Counter {
    int Calls = 0;
    Counter() {
        SetProcessMessagesHook([](void* c) { ++static_cast<Counter*>(c)->Calls; }, this);
    }
    // Clears the hook so a later search cannot write into a destroyed Counter.
    ~Counter() { SetProcessMessagesHook(nullptr, nullptr); }
};

struct Search {
    TFindFile Finder{nullptr};
    std::vector<Hit> Hits;
    std::vector<TFindData> Data;
    // Optional step after each recording; it gets the finder's own Cancel reference, so setting it
    // there cancels the search.
    std::function<void(const Hit&, bool& Cancel)> Then;

    explicit Search(const std::string& base, bool subDirs = true) {
        Finder.SetBaseDir(base);
        Finder.SetSearchSubDir(subDirs);
        // Every report is checked: the sender must be this finder and Cancel must arrive false.
        Finder.OnFind = [this](TObject* Sender, const TFindData& fd, const std::string& CurrentDir, bool& Cancel) {
            EXPECT_EQ(Sender, &Finder);
            EXPECT_FALSE(Cancel);
            Hits.push_back({CurrentDir, fd.cFileName});
            Data.push_back(fd);
            // Then sees Hits.back(), the entry just pushed.
            if (Then) Then(Hits.back(), Cancel);
        };
    }
    // The return is the finder's result code: 0 for a finished search in these tests,
    // ERROR_CANCELLED after a cancel.
    uint32_t Run() {
        Hits.clear();
        Data.clear();
        return Finder.Run();
    }
    // Names in report order, for tests that ignore which folder each came from.
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& h : Hits) n.push_back(h.Name);
        return n;
    }
};

// Turns an EncodeDate value into whole seconds by shifting by a fixed day offset and multiplying
// by 86400, then adds hours and minutes. For example, Unix(2020, 4, 20, 0, 1) is 60 more than
// Unix(2020, 4, 20).
int64_t Unix(int y, int m, int d, int hh = 0, int mi = 0) {
    return static_cast<int64_t>((EncodeDate(y, m, d) - 25569.0) * 86400.0) + hh * 3600 + mi * 60;
}

}  // namespace

TEST(FindFirstLoop, ResultsCancelAndBusy) {
    TempTree t;
    t.File("a.txt");
    t.File("b.txt");
    t.File("c.txt");
    TFindFirstLoop loop(nullptr);
    EXPECT_FALSE(loop.ExceptionOnCancel());
    loop.SetPath(t.Path("*.txt"));
    EXPECT_EQ(loop.Enumerate(), 0u);  // no handler: nothing to do

    std::vector<std::string> seen;
    int cancelAt = -1;
    // cancelAt is the zero-based index of the entry whose report sets Cancel; -1 never matches, so
    // every entry is seen.
    loop.OnFind = [&](TObject* Sender, const TFindData& fd, bool& Cancel) {
        EXPECT_EQ(Sender, &loop);
        EXPECT_TRUE(loop.Busy());
        // Tried while Busy is true; the path read back after the run shows it was ignored.
        loop.SetPath("/ignored/while/busy");
        seen.push_back(fd.cFileName);
        if (static_cast<int>(seen.size()) - 1 == cancelAt) Cancel = true;
    };
    EXPECT_EQ(loop.Enumerate(), 0u);
    // The expected list assumes the loop reports entries in name order.
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(loop.Path(), t.Path("*.txt"));
    EXPECT_FALSE(loop.Busy());

    seen.clear();
    cancelAt = 1;
    // cancelAt 1 makes b.txt set Cancel, so the loop stops with ERROR_CANCELLED after two reports.
    EXPECT_EQ(loop.Enumerate(), ERROR_CANCELLED);
    EXPECT_EQ(seen.size(), 2u);

    // With exceptions: the first entry and later entries say different things.
    loop.SetExceptionOnCancel(true);
    // A cancel on entry 0 and one on entry 2 expect different messages. After each throw, Busy
    // must be false again.
    for (const auto& [at, text] : {std::pair{0, "TFindFirstLoop Cancelled"}, std::pair{2, "Search Canceled"}}) {
        seen.clear();
        cancelAt = at;
        try {
            loop.Enumerate();
            // Reached only if Enumerate returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const EFindFirstLoopCancel& e) {
            EXPECT_EQ(e.Message(), text);
        }
        EXPECT_FALSE(loop.Busy());
    }

    // A folder that cannot be listed is empty.
    loop.SetPath(t.Path("missing/*.*"));
    EXPECT_EQ(loop.Enumerate(), 0u);
}

// A new finder's time ranges each run from today to tomorrow as packed file dates. Its size range
// is 0 to 2147483647, and no attributes or conditions are set.
TEST(FindFile, ConstructionDefaultsAndTimeProperties) {
    TFindFile f(nullptr);
    const int32_t today = DateTimeToFileDate(Date()), tomorrow = DateTimeToFileDate(Date() + 1);
    EXPECT_EQ(f.FromLastWriteTime(), today);
    EXPECT_EQ(f.ToLastWriteTime(), tomorrow);
    EXPECT_EQ(f.FromCreationTime(), today);
    EXPECT_EQ(f.ToCreationTime(), tomorrow);
    EXPECT_EQ(f.FromLastAccessTime(), today);
    EXPECT_EQ(f.ToLastAccessTime(), tomorrow);
    EXPECT_EQ(f.MinSize(), 0);
    EXPECT_EQ(f.MaxSize(), 2147483647);
    EXPECT_FALSE(f.AttrReadOnly() || f.AttrArchive() || f.AttrDirectory() || f.AttrHidden() || f.AttrSystem());
    EXPECT_TRUE(f.Conditions().Empty());
    EXPECT_EQ(f.BaseDir(), TFindFile::SystemFolder);
    EXPECT_FALSE(f.SearchSubDir());
    EXPECT_EQ(f.FileMask(), "*.*");
    EXPECT_EQ(f.DirMask(), "*.*");
    EXPECT_FALSE(f.OnFind);
    EXPECT_EQ(f.ComponentCount(), 2);  // its two loops

    // Packed values go through UTC and come back; 0 means the range ends.
    f.SetFromLastWriteTime(1351811072);
    EXPECT_EQ(f.FromLastWriteTime(), 1351811072);
    f.SetFromLastWriteTime(0);
    EXPECT_EQ(f.FromLastWriteTime(), MinDosDateTime);
    f.SetToLastAccessTime(0);
    EXPECT_EQ(f.ToLastAccessTime(), MaxDosDateTime);
    f.SetToCreationTime(PackDosDateTime(2021, 13, 1, 0, 0, 0));  // no such month: ignored
    EXPECT_EQ(f.ToCreationTime(), tomorrow);
}

// With KindOnly detail the size stays 0, but once fcSize is a condition the finder fills it in,
// here 5, for the size test.
TEST(FindFile, NamesOnlyRecordsStillGetFullRecordsForConditions) {
    TempTree t;
    t.File("five", 5);
    // false: flat search, so only the root's own entries are reported.
    Search s(t.Root, false);
    s.Finder.SetFileDetail(TFindDetail::KindOnly);
    s.Run();
    ASSERT_EQ(s.Data.size(), 1u);
    EXPECT_EQ(s.Data[0].nFileSizeLow, 0u);  // not read
    s.Finder.SetConditions({fcSize});
    s.Finder.SetMinSize(5);
    s.Finder.SetMaxSize(5);
    s.Run();
    ASSERT_EQ(s.Data.size(), 1u);
    EXPECT_EQ(s.Data[0].nFileSizeLow, 5u);
}

TEST(FindFile, BaseDirSetter) {
    TFindFile f(nullptr);
    f.SetBaseDir("u");  // one byte: ignored
    EXPECT_EQ(f.BaseDir(), TFindFile::SystemFolder);
    f.SetBaseDir("");
    EXPECT_EQ(f.BaseDir(), TFindFile::SystemFolder);
    // The root loses its delimiter like a drive root, and the pattern puts
    // it back: the flat search lists "/".
    f.SetBaseDir("/");
    EXPECT_EQ(f.BaseDir(), "");
    std::vector<std::string> top;
    f.OnFind = [&](TObject*, const TFindData& fd, const std::string& Dir, bool&) {
        EXPECT_EQ(Dir, "");
        top.push_back(fd.cFileName);
    };
    // The handler sees the empty base as Dir and real top-level names such as tmp.
    EXPECT_EQ(f.Run(), 0u);
    EXPECT_NE(std::find(top.begin(), top.end(), "tmp"), top.end());
    f.OnFind = nullptr;
    // One trailing delimiter is removed: /tmp/ becomes /tmp.
    f.SetBaseDir("/tmp/");
    EXPECT_EQ(f.BaseDir(), "/tmp");
    f.SetBaseDir("/tmp//");  // one delimiter only
    EXPECT_EQ(f.BaseDir(), "/tmp/");

    // The setter reads the base dir by character in the active code page, so whether a final '/'
    // counts as a delimiter depends on whether it ends a double-byte character.
    SetActiveCodePage(TCodePage::ShiftJis);
    f.SetBaseDir("/x/\x83/");  // the delimiter is the trail byte of a double-byte character
    EXPECT_EQ(f.BaseDir(), "/x/\x83/");
    f.SetBaseDir("/x/\x83\x5C/");  // ソ, then a real delimiter
    EXPECT_EQ(f.BaseDir(), "/x/\x83\x5C");
    f.SetBaseDir("/x/\x83\x83/");  // two bytes of one character, then a delimiter
    EXPECT_EQ(f.BaseDir(), "/x/\x83\x83");
    SetActiveCodePage(TCodePage::Utf8);
    f.SetBaseDir("/x/\x83/");  // under UTF-8 a stray byte
    EXPECT_EQ(f.BaseDir(), "/x/\x83");
}

// With no OnFind the finder returns 0 at once: no hook call and no folder queued, even with
// subfolders on.
TEST(FindFile, NoHandlerTouchesNothing) {
    TFindFile f(nullptr);
    f.SetBaseDir("/does/not/matter");
    f.SetSearchSubDir(true);
    Counter c;
    EXPECT_EQ(f.Run(), 0u);
    EXPECT_EQ(c.Calls, 0);
    EXPECT_TRUE(f.DirectoryQueue().empty());
}

TEST(FindFile, BreadthFirstOrder) {
    TempTree t;
    t.Dir("base");
    t.Dir("base/a");
    t.Dir("base/a/x");
    t.Dir("base/b");
    t.File("base/f.txt");
    t.File("base/a/fa.txt");
    t.File("base/a/x/fx.txt");
    t.File("base/b/fb.txt");
    const std::string b = t.Path("base");
    // The trailing delimiter is stripped, so each base-level hit has b itself as Dir.
    Search s(b + "/");
    Counter c;
    EXPECT_EQ(s.Run(), 0u);
    // Breadth-first: all sorted entries of one folder come before any entry of its subfolders, and
    // folders are visited in the order they were met.
    EXPECT_EQ(s.Hits, (std::vector<Hit>{{b, "a"},
                                        {b, "b"},
                                        {b, "f.txt"},
                                        {b + "/a", "fa.txt"},
                                        {b + "/a", "x"},
                                        {b + "/b", "fb.txt"},
                                        {b + "/a/x", "fx.txt"}}));
    // DirectoryQueue still holds every visited folder, in visit order, after the run.
    EXPECT_EQ(s.Finder.DirectoryQueue(), (std::vector<std::string>{b, b + "/a", b + "/b", b + "/a/x"}));
    // Each folder is gone through twice (entries, then folders), dots included.
    EXPECT_EQ(c.Calls, 2 * (5 + 4 + 3 + 3));
    // The folder pass reads its own listing when the masks differ; the
    // order and the queue are the same.
    const auto hits = s.Hits;
    s.Finder.SetFileMask("*");
    c.Calls = 0;
    EXPECT_EQ(s.Run(), 0u);
    EXPECT_EQ(s.Hits, hits);
    EXPECT_EQ(s.Finder.DirectoryQueue(), (std::vector<std::string>{b, b + "/a", b + "/b", b + "/a/x"}));
    EXPECT_EQ(c.Calls, 2 * (5 + 4 + 3 + 3));
    // Back to the default mask for the flat run below.
    s.Finder.SetFileMask("*.*");

    s.Finder.SetSearchSubDir(false);  // flat: the base folder alone
    EXPECT_EQ(s.Run(), 0u);
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"a", "b", "f.txt"}));
}

// The dir mask only decides which folders are entered. Under file mask * the folder skip is still
// reported but not entered. Under *.jpg neither folder name matches, and only in.jpg is reported.
TEST(FindFile, DirMaskLimitsDescentOnly) {
    TempTree t;
    t.Dir("keep.d");
    t.File("keep.d/in.jpg");
    t.Dir("skip");
    t.File("skip/hidden.jpg");
    Search s(t.Root);
    s.Finder.SetDirMask("*.d");
    s.Finder.SetFileMask("*");
    s.Run();
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"keep.d", "skip", "in.jpg"}));
    s.Finder.SetFileMask("*.jpg");
    s.Run();
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"in.jpg"}));
}

// huge passes the 10 to 1000 range through its low half, as do exact at the top end and under.
// over misses by one.
TEST(FindFile, SizeTest) {
    TempTree t;
    t.File("exact", 1000);
    t.File("over", 1001);
    t.File("under", 99);
    t.File("huge", (int64_t{4} << 30) + 10);  // sparse; its low half is 10
    Search s(t.Root, false);
    s.Finder.SetConditions({fcSize});
    s.Finder.SetMinSize(10);
    s.Finder.SetMaxSize(1000);
    s.Run();
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"exact", "huge", "under"}));
    s.Finder.SetMinSize(-5);
    s.Finder.SetMaxSize(-1);  // nothing passes
    s.Run();
    EXPECT_TRUE(s.Hits.empty());
    // The full signed 32-bit range: every file passes.
    s.Finder.SetMinSize(-2147483647 - 1);
    s.Finder.SetMaxSize(2147483647);
    s.Run();
    EXPECT_EQ(s.Hits.size(), 4u);  // folders have size 0 too, but there are none here
}

TEST(FindFile, AttributeTests) {
    TempTree t;
    t.Dir("folder");
    t.File("plain.txt");
    t.File(".dot");
    t.File("ro.txt");
    chmod(t.Path("ro.txt").c_str(), 0444);
    Search s(t.Root, false);
    // Each case sets every attribute flag to Value, but only those listed in Conditions are
    // tested. The expected lists show that a leading dot counts as hidden and mode 0444 as
    // read-only. Regular files have archive set and the folder does not, and nothing counts as
    // system.
    struct Case {
        TFindFileConditions Conditions;
        bool Value;
        std::vector<std::string> Want;
    } cases[] = {
        {{fcDirectory}, false, {".dot", "plain.txt", "ro.txt"}},
        {{fcDirectory}, true, {"folder"}},
        {{fcHidden}, true, {".dot"}},
        {{fcReadOnly}, true, {"ro.txt"}},
        {{fcArchive}, false, {"folder"}},
        {{fcSystem}, false, {".dot", "folder", "plain.txt", "ro.txt"}},
        {{fcSystem}, true, {}},
        {{fcReadOnly, fcHidden}, false, {"folder", "plain.txt"}},
    };
    for (const auto& c : cases) {
        s.Finder.SetConditions(c.Conditions);
        s.Finder.SetAttrDirectory(c.Value);
        s.Finder.SetAttrHidden(c.Value);
        s.Finder.SetAttrReadOnly(c.Value);
        s.Finder.SetAttrArchive(c.Value);
        s.Finder.SetAttrSystem(c.Value);
        s.Run();
        // Bits() and Value in the failure message identify the failing case.
        EXPECT_EQ(s.Names(), c.Want) << c.Conditions.Bits() << " " << c.Value;
    }
}

TEST(FindFile, TimeTests) {
    setenv("TZ", "Asia/Tokyo", 1);  // as the test runner sets it
    tzset();
    TempTree t;
    // Local times in Tokyo, nine hours ahead of UTC.
    t.File("early");
    t.File("start");
    t.File("end");
    t.File("late");
    // The first stamp is the last-write time and the second the last-access time, both in UTC
    // seconds. Subtracting nine hours makes the Tokyo local time the one written.
    t.Times("early", Unix(2020, 4, 18, 23, 59) - 9 * 3600, Unix(2021, 1, 1));
    t.Times("start", Unix(2020, 4, 19) - 9 * 3600, Unix(2021, 1, 1));
    t.Times("end", Unix(2020, 4, 20) - 9 * 3600, Unix(2019, 1, 1));
    t.Times("late", Unix(2020, 4, 20, 0, 1) - 9 * 3600, Unix(2019, 1, 1));
    Search s(t.Root, false);
    // From 19 April 00:00 to 20 April 00:00 local: early misses by one minute before the range and
    // late by one minute after.
    s.Finder.SetFromLastWriteTime(PackDosDateTime(2020, 4, 19, 0, 0, 0));
    s.Finder.SetToLastWriteTime(PackDosDateTime(2020, 4, 20, 0, 0, 0));
    s.Finder.SetConditions({fcLastWriteTime});
    s.Run();
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"end", "start"}));  // both ends included

    s.Finder.SetConditions({fcLastWriteTime, fcLastAccessTime});
    s.Finder.SetFromLastAccessTime(PackDosDateTime(2020, 12, 31, 0, 0, 0));
    s.Finder.SetToLastAccessTime(0);
    s.Run();
    // Access from 31 December 2020 with no upper end: start has a 2021 access time, while end's
    // 2019 access time fails.
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"start"}));

    // Creation: the birth time where the file system keeps one. A zero time
    // never passes.
    s.Finder.SetConditions({fcCreationTime});
    // Both ends set to 0 become the widest range, so any non-zero birth time passes.
    s.Finder.SetFromCreationTime(0);
    s.Finder.SetToCreationTime(0);
    // A run without conditions fetches one record to see whether birth times are reported at all.
    s.Finder.SetConditions({});
    s.Run();
    const bool haveBirth = !IsZeroFileTime(s.Data.front().ftCreationTime);
    s.Finder.SetConditions({fcCreationTime});
    s.Run();
    // Either every file passes or, without birth times, none does.
    EXPECT_EQ(s.Hits.size(), haveBirth ? 4u : 0u);
}

TEST(FindFile, CancelStopsAtOnce) {
    TempTree t;
    t.Dir("d");
    t.File("d/deep.txt");
    t.File("a.txt");
    t.File("b.txt");
    Search s(t.Root);
    // a.txt sorts first in the base folder, so cancelling on it leaves b.txt and d unreported.
    s.Then = [](const Hit& h, bool& Cancel) { Cancel = h.Name == "a.txt"; };
    EXPECT_EQ(s.Run(), ERROR_CANCELLED);
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(s.Finder.DirectoryQueue().size(), 1u);  // no folder was even queued
}

TEST(FindFile, HandlerErrorPassesOutAndLeavesTheFinderUsable) {
    TempTree t;
    t.Dir("one");
    t.File("one/x.txt");
    t.Dir("two");
    t.File("two/y.txt");
    Search s(t.Path("one"), false);
    // Throws on the first report, x.txt.
    s.Then = [](const Hit&, bool&) { throw EAbort("handler failed"); };
    EXPECT_THROW(s.Run(), EAbort);
    // The loop is not left busy: a new path is taken.
    s.Then = nullptr;
    s.Finder.SetBaseDir(t.Path("two"));
    EXPECT_EQ(s.Run(), 0u);
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"y.txt"}));
}

// Links to the parent and to the root, a name that is not UTF-8, and a folder removed mid-run must
// not stop the search. The link named root.jpg is not reported even though its name matches.
TEST(FindFile, SurvivesBadTrees) {
    TempTree t;
    t.Dir("a");
    t.Link("..", "a/up");
    t.Link(t.Root, "a/root.jpg");
    t.File("a/p\xFF.jpg");
    t.Dir("b");
    t.Dir("b/inner");
    t.File("b/inner/q.jpg");
    Search s(t.Root);
    s.Finder.SetFileMask("*.jpg");
    // b goes away after the base folder was listed.
    s.Then = [&](const Hit& h, bool&) {
        if (h.Name == "p\xFF.jpg") std::filesystem::remove_all(t.Path("b"));
    };
    // b was queued while the base was listed but is gone when its turn comes; the run still
    // returns 0.
    EXPECT_EQ(s.Run(), 0u);
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"p\xFF.jpg"}));

    t.Dir("closed");
    t.File("closed/secret.jpg");
    // With mode 0 on closed, the lambda inside RunAsNobody returns 0 only if the search ends with
    // 0 and p\xFF.jpg as its single hit, so secret.jpg must not be reached.
    chmod(t.Path("closed").c_str(), 0);
    const std::string root = t.Root;
    EXPECT_EQ(lvtest::RunAsNobody([&] {
                  Search n(root);
                  n.Finder.SetFileMask("*.jpg");
                  return n.Run() == 0 && n.Names() == std::vector<std::string>{"p\xFF.jpg"} ? 0 : 1;
              }),
              0);
}
