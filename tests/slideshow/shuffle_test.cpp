// Shuffled play: every entry once a round, rounds that do not repeat across
// their seam, the way back through what was shown, and the stored state that
// must never be trusted blindly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "Shuffle.h"

using namespace lv;

namespace {

std::vector<uint32_t> Draw(TShuffle& s, uint32_t Count, size_t N) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < N; ++i) out.push_back(s.Next(Count).value());
    return out;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool IsPermutation(std::vector<uint32_t> v, uint32_t Count) {
    std::sort(v.begin(), v.end());
    std::vector<uint32_t> all(Count);
    std::iota(all.begin(), all.end(), 0u);
    return v == all;
}

std::vector<std::string> Paths(uint32_t n) {
    std::vector<std::string> p;
    for (uint32_t i = 0; i < n; ++i) p.push_back("/pics/" + std::to_string(i) + ".jpg");
    return p;
}

std::vector<std::string> Replace(std::vector<std::string> Lines, const std::string& Key, const std::string& Value) {
    for (std::string& l : Lines)
        if (l.rfind(Key + "=", 0) == 0) l = Key + "=" + Value;
    return Lines;
}

}  // namespace

TEST(Shuffle, EveryEntryOnceARoundAndNoRepeatAcrossTheSeam) {
    for (uint32_t count : {3u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(count);
        TShuffle s(42 + count);
        std::vector<uint32_t> prevRound;
        std::vector<std::vector<uint32_t>> rounds;
        for (int r = 0; r < 200; ++r) {
            std::vector<uint32_t> round = Draw(s, count, count);
            ASSERT_TRUE(IsPermutation(round, count)) << "round " << r;
            if (!prevRound.empty()) {
                ASSERT_NE(round.front(), prevRound.back()) << "round " << r;
            }
            prevRound = round;
            if (r < 5) rounds.push_back(round);
        }
        // Rounds are shuffled anew, not one order over and over.
        for (size_t i = 1; i < rounds.size(); ++i) EXPECT_NE(rounds[i], rounds[0]);
    }
}

TEST(Shuffle, SmallLists) {
    // One entry repeats; two alternate for ever; none gives nothing.
    TShuffle one(1);
    EXPECT_EQ(Draw(one, 1, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    TShuffle two(2);
    const std::vector<uint32_t> seq = Draw(two, 2, 101);
    for (size_t i = 1; i < seq.size(); ++i) ASSERT_NE(seq[i], seq[i - 1]) << i;
    TShuffle none(3);
    EXPECT_FALSE(none.Next(0));
    EXPECT_FALSE(none.Previous());
}

TEST(Shuffle, FirstOfARoundIsUniformAmongTheOthers) {
    // The seam rule must not favour one entry: with 4 entries the first of a
    // round is each of the 3 others about equally often.
    TShuffle s(7);
    std::vector<int> firsts(4);
    uint32_t last = s.Next(4).value();
    for (int i = 0; i < 3; ++i) last = s.Next(4).value();
    int seams = 0;
    for (int r = 0; r < 6000; ++r) {
        std::vector<uint32_t> round = Draw(s, 4, 4);
        if (round.front() != last) ++seams;
        ++firsts[round.front()];
        last = round.back();
    }
    EXPECT_EQ(seams, 6000);
    for (int f : firsts) EXPECT_NEAR(f, 1500, 150);
}

TEST(Shuffle, HalfAMillionEntries) {
    // The order costs at most 4 bytes an entry and is made well within a
    // tenth of a second.
    const uint32_t n = 500000;
    TShuffle s(99);
    const auto t0 = std::chrono::steady_clock::now();
    s.Reset(n);
    EXPECT_LT(MsSince(t0), 100.0);
    EXPECT_LE(s.OrderBytes(), size_t(4) * n);
    EXPECT_TRUE(IsPermutation(s.Order(), n));
    // Stored and read back, the same order is made again from the seed.
    std::vector<std::string> paths = Paths(n);
    const uint64_t h = TPlaylistHash::Of(paths);
    for (int i = 0; i < 10; ++i) s.Next(n);
    TShuffle t(5);
    const std::vector<std::string> lines = s.SaveLines(h);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.LoadLines(lines, n, h));
    EXPECT_LT(MsSince(t1), 100.0);
    EXPECT_EQ(t.Order(), s.Order());
}

TEST(Shuffle, PreviousWalksBackAcrossRoundsAndNextComesForwardAgain) {
    TShuffle s(11);
    const std::vector<uint32_t> shown = Draw(s, 5, 12);  // two whole rounds and two more
    // Back over the seams, to the very first entry, and no further.
    for (int i = 10; i >= 0; --i) ASSERT_EQ(s.Previous(), shown[size_t(i)]) << i;
    EXPECT_FALSE(s.Previous());
    // Forward again through the same entries, then new ones carry on the
    // third round where it stood.
    for (size_t i = 1; i < shown.size(); ++i) ASSERT_EQ(s.Next(5), shown[i]) << i;
    std::vector<uint32_t> third(shown.begin() + 10, shown.end());
    for (uint32_t e : Draw(s, 5, 3)) third.push_back(e);
    EXPECT_TRUE(IsPermutation(third, 5));
    // One step back and on again: the same entry as before, not a new one.
    EXPECT_EQ(s.Previous(), third[3]);
    EXPECT_EQ(s.Next(5), third[4]);
    EXPECT_EQ(s.Position(), 5u);
}

TEST(Shuffle, NewEntriesStartANewRoundAndAReplacedListForgets) {
    TShuffle s(13);
    std::vector<uint32_t> shown = Draw(s, 4, 2);
    // A scan adds entries at the end: a new round over all of them, not
    // opening with the one on view; the way back still leads to those shown.
    std::vector<uint32_t> round = Draw(s, 9, 9);
    EXPECT_TRUE(IsPermutation(round, 9));
    EXPECT_NE(round.front(), shown.back());
    // A drop replaces the list: nothing to go back to.
    s.Reset(3);
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_FALSE(s.Previous());
    EXPECT_TRUE(IsPermutation(Draw(s, 3, 3), 3));
    // A smaller count without a word counts as a replaced list too: the way
    // back leads only through the new list.
    (void)s.Next(3);
    const std::vector<uint32_t> fresh = Draw(s, 2, 2);
    EXPECT_TRUE(IsPermutation(fresh, 2));
    EXPECT_EQ(s.Previous(), fresh[0]);
    EXPECT_FALSE(s.Previous());
}

TEST(Shuffle, RemovedEntryLeavesTheRoundAndTheHistory) {
    TShuffle s(17);
    std::vector<uint32_t> shown = Draw(s, 6, 3);
    const uint32_t gone = shown.back();  // its load failed
    s.EntryRemoved(gone);
    EXPECT_EQ(s.Count(), 5u);
    auto renumber = [gone](uint32_t e) { return e > gone ? e - 1 : e; };
    // The rest of the round: the entries not yet shown, renumbered.
    std::vector<uint32_t> rest = Draw(s, 5, 3);
    std::vector<uint32_t> round = {renumber(shown[0]), renumber(shown[1])};
    round.insert(round.end(), rest.begin(), rest.end());
    EXPECT_TRUE(IsPermutation(round, 5));
    // Back through the history: the removed one is not among it.
    std::vector<uint32_t> back;
    while (auto p = s.Previous()) back.push_back(*p);
    EXPECT_EQ(back, (std::vector<uint32_t>{rest[1], rest[0], round[1], round[0]}));
}

TEST(Shuffle, StateSurvivesARestart) {
    const std::vector<std::string> paths = Paths(50);
    const uint64_t h = TPlaylistHash::Of(paths);
    TShuffle s(19);
    std::vector<uint32_t> shown = Draw(s, 50, 80);  // into the second round
    s.EntryRemoved(shown.back());
    std::vector<std::string> lines = s.SaveLines(h);
    // The settings file may hold lines of its own among ours.
    lines.insert(lines.begin() + 2, "note=kept by hand");
    lines.push_back("garbage without an equals sign");

    TShuffle t(23);
    ASSERT_TRUE(t.LoadLines(lines, 49, h));
    EXPECT_EQ(t.Order(), s.Order());
    EXPECT_EQ(t.Position(), s.Position());
    // The rest of the round comes as it would have (later rounds are new
    // draws), and the way back leads through the round.
    TShuffle u = s;
    const uint32_t rest = 49 - s.Position();
    ASSERT_GT(rest, 10u);
    EXPECT_EQ(Draw(t, 49, rest), Draw(u, 49, rest));
    TShuffle v(29);
    ASSERT_TRUE(v.LoadLines(lines, 49, h));
    EXPECT_EQ(v.Previous(), s.Order()[s.Position() - 2]);
}

TEST(Shuffle, StoredStateThatDoesNotFitStartsANewRound) {
    const std::vector<std::string> paths = Paths(20);
    const uint64_t h = TPlaylistHash::Of(paths);
    TShuffle s(31);
    Draw(s, 20, 7);
    const std::vector<std::string> good = s.SaveLines(h);
    std::vector<std::string> other = paths;
    other[3] = "/pics/renamed.jpg";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        uint32_t count;
        uint64_t hash;
    } cases[] = {
        {"nothing stored", {}, 20, h},
        {"another count", good, 21, h},
        {"another list of the same length", good, 20, TPlaylistHash::Of(other)},
        {"seed cut short", Replace(good, "seed", "12ab"), 20, h},
        {"seed not hex", Replace(good, "seed", "zzzzzzzzzzzzzzzz"), 20, h},
        {"position past the end", Replace(good, "pos", "21"), 20, h},
        {"negative position", Replace(good, "pos", "-1"), 20, h},
        {"position with junk", Replace(good, "pos", "3x"), 20, h},
        {"huge position", Replace(good, "pos", "99999999999999999999"), 20, h},
        {"previous out of range", Replace(good, "prev", "20"), 20, h},
        {"removed out of range", Replace(good, "removed", "21"), 20, h},
        {"removed trailing comma", Replace(good, "removed", "1,"), 20, h},
        {"too many removed", Replace(good, "removed", std::string(2 * 65, ',').replace(0, 1, "1")), 20, h},
        {"count claims millions", Replace(good, "count", "4000000000"), 20, h},
        {"hash missing", Replace(good, "hash", ""), 20, h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TShuffle t(37);
        EXPECT_FALSE(t.LoadLines(c.lines, c.count, c.hash));
        // A usable new round for the list as it is, from its start.
        EXPECT_EQ(t.Count(), c.count);
        EXPECT_EQ(t.Position(), 0u);
        EXPECT_TRUE(IsPermutation(Draw(t, c.count, c.count), c.count));
    }
}

TEST(Shuffle, ManyRemovalsAreNotStored) {
    const std::vector<std::string> paths = Paths(100);
    TShuffle s(41);
    Draw(s, 200, 1);
    for (int i = 0; i < 100; ++i) s.EntryRemoved(0);
    const uint64_t h = TPlaylistHash::Of(paths);
    TShuffle t(43);
    EXPECT_FALSE(t.LoadLines(s.SaveLines(h), 100, h));
}

TEST(PlaylistHash, OrderAndSplitMatter) {
    using V = std::vector<std::string>;
    EXPECT_EQ(TPlaylistHash::Of(V{"a", "b"}), TPlaylistHash::Of(V{"a", "b"}));
    EXPECT_NE(TPlaylistHash::Of(V{"a", "b"}), TPlaylistHash::Of(V{"b", "a"}));
    EXPECT_NE(TPlaylistHash::Of(V{"ab", "c"}), TPlaylistHash::Of(V{"a", "bc"}));
    EXPECT_NE(TPlaylistHash::Of(V{}), TPlaylistHash::Of(V{""}));
}
