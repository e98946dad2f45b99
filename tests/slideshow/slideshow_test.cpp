// The slideshow engine on its own: a clock that records how it is armed and
// a view that answers each request as the case says.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SlideShow.h"

using namespace lv;

namespace {

struct Clock : TSlideClock {
    uint32_t Period = 0;
    int Restarts = 0;  // arms that started a new count
    uint64_t Now = 1000;
    void Arm(uint32_t PeriodMs) override {
        if (PeriodMs != Period && PeriodMs != 0) ++Restarts;
        Period = PeriodMs;
    }
    uint64_t NowMs() const override { return Now; }
};

struct View : TSlideView {
    TSlideShow* Show = nullptr;
    std::map<std::string, TShowOutcome> Outcomes;  // default: shown
    std::vector<std::string> Requested;
    std::vector<std::pair<TShowMessage, std::string>> Messages;
    bool Defer = false;  // answer later, as a loader on a worker would
    std::vector<TShowRequest> Pending;
    std::function<void()> DuringMessage;
    std::vector<std::string> Ahead;
    std::vector<std::string> Abandoned;
    void PrepareAhead(const TShowRequest& R) override { Ahead.push_back(R.Path); }
    void Abandon(const TShowRequest& R) override { Abandoned.push_back(R.Path); }
    void ShowEntry(const TShowRequest& R) override {
        Requested.push_back(R.Path);
        if (Defer) {
            Pending.push_back(R);
            return;
        }
        const auto it = Outcomes.find(R.Path);
        Show->EntryShown(R, it == Outcomes.end() ? TShowOutcome::Shown : it->second);
    }
    void Message(TShowMessage Kind, const std::string& Text) override {
        Messages.emplace_back(Kind, Text);
        if (DuringMessage) {
            auto f = std::move(DuringMessage);
            f();
        }
    }
};

class Engine : public ::testing::Test {
protected:
    Clock clock;
    View view;
    TSlideShow show{clock, view};
    void SetUp() override { view.Show = &show; }
    void Fill(std::initializer_list<const char*> Paths) {
        show.BeginFill();
        for (const char* p : Paths) show.Add(p);
        show.EndFolderFill();
    }
    // The entries shown by N ticks.
    std::vector<std::string> Ticks(int N) {
        view.Requested.clear();
        for (int i = 0; i < N; ++i) show.Tick();
        return view.Requested;
    }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(Engine, AFolderFillShowsTheFirstAtOnceThenOneATickInOrder) {
    Fill({"a", "b", "c"});
    EXPECT_EQ(view.Requested, V{"a"});
    EXPECT_EQ(show.ShownFile, "a");
    EXPECT_FALSE(show.Halted);
    EXPECT_EQ(clock.Period, 2000u);
    EXPECT_EQ(Ticks(5), (V{"b", "c", "a", "b", "c"}));
    // One entry comes again at every tick.
    Fill({"only"});
    EXPECT_EQ(Ticks(3), (V{"only", "only", "only"}));
}

TEST_F(Engine, ADropShowsItsFirstAtOnceAndAnEmptyOneStopsQuietly) {
    show.BeginFill();
    show.Add("x");
    show.Add("y");
    show.EndDropFill();
    EXPECT_EQ(view.Requested, V{"x"});
    EXPECT_EQ(Ticks(2), (V{"y", "x"}));
    const std::string shown = show.ShownFile;
    show.BeginFill();
    show.EndDropFill();
    EXPECT_EQ(clock.Period, 0u);
    EXPECT_TRUE(view.Messages.empty());
    EXPECT_EQ(show.ShownFile, shown);
    EXPECT_FALSE(show.Halted);  // a drop that takes nothing keeps the state
}

TEST_F(Engine, AnEmptyFolderHaltsAndATickSaysTheTimerStops) {
    Fill({});
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].first, TShowMessage::Halt);
    EXPECT_EQ(view.Messages[0].second, "ファイルがみつかりませんでした\n\r：エラーのため、終了します。\n\r"
                                       "ファルダやファイルを変えてみてください。");
    EXPECT_TRUE(show.Halted);
    EXPECT_EQ(clock.Period, 0u);
    EXPECT_TRUE(Ticks(1).empty());
    ASSERT_EQ(view.Messages.size(), 2u);
    EXPECT_EQ(view.Messages[1], std::make_pair(TShowMessage::TimerStopped, std::string(TimerStoppedText)));
    // The next fill that takes something runs again.
    Fill({"a"});
    EXPECT_FALSE(show.Halted);
    EXPECT_EQ(clock.Period, 2000u);
}

TEST_F(Engine, AnEntryWhoseLoadRaisesLeavesTheListWithItsMessage) {
    // Five entries, the third raises: the list shrinks to four and the
    // former fourth comes one tick later; an entry that only fails stays.
    view.Outcomes["c"] = TShowOutcome::Raised;
    view.Outcomes["d"] = TShowOutcome::Kept;
    Fill({"a", "b", "c", "d", "e"});
    EXPECT_EQ(Ticks(2), (V{"b", "c"}));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].second, "画像ファイル読み込みエラーが発生したため\r\nc\r\nをリストから除外しました");
    EXPECT_EQ(show.Playlist.Count(), 4);
    EXPECT_EQ(show.ShownFile, "b");
    EXPECT_EQ(Ticks(4), (V{"d", "e", "a", "b"}));
    EXPECT_EQ(show.Playlist.Count(), 4);
    // A kept entry is the shown file for its turn (the box kept its picture).
    Ticks(1);
    Ticks(1);
    EXPECT_EQ(show.ShownFile, "e");

    // The only entry raising: removed, and the ticks after it show nothing.
    view.Messages.clear();
    view.Outcomes["z"] = TShowOutcome::Raised;
    Fill({"z"});
    EXPECT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(show.Playlist.Count(), 0);
    EXPECT_TRUE(Ticks(3).empty());
    EXPECT_EQ(view.Messages.size(), 1u);
    EXPECT_FALSE(show.Halted);
}

TEST_F(Engine, TicksRunWhileADroppedEntrysMessageIsOpen) {
    view.Outcomes["b"] = TShowOutcome::Raised;
    Fill({"a", "b", "c", "d"});
    // Two ticks inside the message of b, as a modal dialog's loop runs them.
    view.DuringMessage = [&] {
        show.Tick();
        show.Tick();
    };
    // After b's removal the inner ticks go on from the entry before it.
    EXPECT_EQ(Ticks(1), (V{"b", "c", "d"}));
    EXPECT_EQ(show.ShownFile, "d");
    EXPECT_EQ(show.Playlist.Count(), 3);
    EXPECT_EQ(Ticks(2), (V{"a", "c"}));
}

TEST_F(Engine, AnIntervalChoiceTakesEffectAtTheNextTick) {
    Fill({"a", "b"});
    const int restarts = clock.Restarts;
    show.ChooseInterval(10000);
    EXPECT_EQ(clock.Period, 2000u);  // the running period ends as before
    Ticks(1);
    EXPECT_EQ(clock.Period, 10000u);
    EXPECT_EQ(clock.Restarts, restarts + 1);
    Ticks(1);
    EXPECT_EQ(clock.Restarts, restarts + 1);  // the same period goes on
}

TEST_F(Engine, AZeroIntervalNeverTicksUntilAFillWithAnother) {
    show.IntervalMs = 0;
    Fill({"a"});
    EXPECT_EQ(clock.Period, 0u);
    show.ChooseInterval(1000);
    EXPECT_EQ(clock.Period, 0u);  // a choice alone does not start it
    Fill({"a"});
    EXPECT_EQ(clock.Period, 1000u);
    show.IntervalMs = -5;  // as a hand-edited file may have it
    Fill({"a"});
    EXPECT_EQ(clock.Period, 0u);
}

TEST_F(Engine, StartRunsOnlyWhenNotHalted) {
    show.Halted = true;
    show.Start();
    EXPECT_EQ(clock.Period, 0u);
    show.Halted = false;
    show.IntervalMs = 5000;
    show.Start();
    EXPECT_EQ(clock.Period, 5000u);
}

TEST_F(Engine, AnAnswerForAReplacedListIsIgnored) {
    view.Defer = true;
    Fill({"old1", "old2"});
    ASSERT_EQ(view.Pending.size(), 1u);
    const TShowRequest stale = view.Pending[0];
    Fill({"new"});
    // The old list's answers come in late: neither shown nor dropped.
    show.EntryShown(stale, TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "");
    show.EntryShown(stale, TShowOutcome::Raised);
    EXPECT_EQ(show.Playlist.Count(), 1);
    EXPECT_TRUE(view.Messages.empty());
    // The new one's answer counts.
    show.EntryShown(view.Pending[1], TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "new");
}

TEST_F(Engine, TheRangeRuleOfTheShow) {
    Fill({"a", "b", "c"});
    struct Case {
        int32_t in, out;
        const char* shown;
    };
    for (const Case& c : {Case{-1, 0, "a"}, Case{-100, 0, "a"}, Case{2, 2, "c"}, Case{3, 0, "a"}, Case{99, 0, "a"}}) {
        int32_t i = c.in;
        show.gazo_hoji(i);
        EXPECT_EQ(i, c.out) << c.in;
        EXPECT_EQ(show.ShownFile, c.shown) << c.in;
    }
    // An index handed in is the one a failure moves back.
    view.Outcomes["b"] = TShowOutcome::Raised;
    int32_t i = 1;
    show.gazo_hoji(i);
    EXPECT_EQ(i, 0);
}

// --- a view that makes its pictures on a worker and answers later

TEST_F(Engine, ATickWaitsForThePictureAskedForAndTheNextIsMadeAhead) {
    view.Defer = true;
    Fill({"a", "b", "c"});
    ASSERT_EQ(view.Pending.size(), 1u);
    // The picture is not ready at the next tick: nothing new is asked for,
    // and the period goes on.
    EXPECT_TRUE(Ticks(2).empty());
    EXPECT_EQ(clock.Period, 2000u);
    show.EntryShown(view.Pending[0], TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "a");
    EXPECT_EQ(view.Ahead, V{"b"});
    view.Pending.clear();
    EXPECT_EQ(Ticks(1), V{"b"});
    show.EntryShown(view.Pending[0], TShowOutcome::Kept);  // kept: the turn goes on
    EXPECT_EQ(view.Ahead, (V{"b", "c"}));
}

TEST_F(Engine, APictureThatNeverComesIsGivenUpAndItsLateAnswerIgnored) {
    view.Defer = true;
    Fill({"slow", "b"});
    const TShowRequest slow = view.Pending[0];
    clock.Now += TSlideShow::GiveUpMs - 1;
    EXPECT_TRUE(Ticks(1).empty());
    clock.Now += 1;
    EXPECT_EQ(Ticks(1), V{"b"});
    EXPECT_EQ(view.Abandoned, V{"slow"});
    show.EntryShown(slow, TShowOutcome::Shown);  // the share answers at last
    EXPECT_EQ(show.ShownFile, "");
    show.EntryShown(view.Pending[1], TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "b");
}

TEST_F(Engine, ARaisingEntryAnsweredLateIsDroppedAndTheOneAfterItIsMadeAhead) {
    view.Defer = true;
    Fill({"a", "bad", "c"});
    show.EntryShown(view.Pending[0], TShowOutcome::Shown);
    Ticks(1);
    show.EntryShown(view.Pending[1], TShowOutcome::Raised);
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].first, TShowMessage::EntryDropped);
    EXPECT_EQ(show.Playlist.Count(), 2);
    EXPECT_EQ(view.Ahead.back(), "c");
    EXPECT_EQ(Ticks(1), V{"c"});
}

TEST_F(Engine, AFillInBatchesStartsWithItsFirstBatchAndAnOldListsAnswerIsIgnored) {
    view.Defer = true;
    show.BeginFill();
    show.AddBatch({});
    EXPECT_TRUE(view.Requested.empty());
    show.AddBatch({"a"});
    EXPECT_EQ(view.Requested, V{"a"});
    EXPECT_FALSE(show.Halted);
    show.AddBatch({"b", "c"});
    show.EndFolderFill();
    EXPECT_EQ(view.Requested, V{"a"});  // started once
    const TShowRequest old = view.Pending[0];
    // A drop replaces the list before the picture came.
    show.BeginFill();
    show.AddBatch({"x"});
    show.EndDropFill();
    show.EntryShown(old, TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "");
    show.EntryShown(view.Pending[1], TShowOutcome::Shown);
    EXPECT_EQ(show.ShownFile, "x");
}

TEST_F(Engine, AFillInBatchesThatFindsNothingHalts) {
    show.BeginFill();
    show.AddBatch({});
    show.EndFolderFill();
    EXPECT_TRUE(show.Halted);
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].first, TShowMessage::Halt);
}

// --- the show in the user's hand

TEST_F(Engine, PauseHoldsThePictureAndGoingOnWaitsAFullPeriod) {
    Fill({"a", "b", "c"});
    show.SetPaused(true);
    EXPECT_EQ(clock.Period, 0u);
    EXPECT_TRUE(Ticks(3).empty());  // a tick already queued changes nothing
    const int restarts = clock.Restarts;
    show.SetPaused(false);
    EXPECT_EQ(clock.Period, 2000u);
    EXPECT_GT(clock.Restarts, restarts);  // the count starts again
    EXPECT_EQ(view.Ahead.back(), "b");
    EXPECT_EQ(Ticks(1), V{"b"});
}

TEST_F(Engine, StepsGoForwardAndBackThroughWhatWasShownLoadingOnlyTheLast) {
    Fill({"a", "b", "c", "d", "e"});
    Ticks(2);  // a b c shown
    view.Requested.clear();
    show.Step(-1);
    EXPECT_EQ(view.Requested, V{"b"});
    show.Step(-5);  // back past the first picture shown: stays at it
    EXPECT_EQ(view.Requested, (V{"b", "a"}));
    show.Step(-1);
    EXPECT_EQ(view.Requested.size(), 2u);
    show.Step(1);
    EXPECT_EQ(view.Requested.back(), "b");
    // A burst lands on its last step; nothing between is asked for.
    view.Requested.clear();
    show.Step(3);
    EXPECT_EQ(view.Requested, V{"e"});
    EXPECT_EQ(Ticks(1), V{"a"});
}

TEST_F(Engine, ShuffledRoundsShowEveryEntryOnceAndNeverTheSameAcrossTheSeam) {
    show.SetShuffle(true);
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("p" + std::to_string(i));
    show.BeginFill();
    show.AddBatch(paths);
    EXPECT_TRUE(view.Requested.empty());  // shuffled: the show waits for the whole list
    show.EndFolderFill();
    V all = view.Requested;
    const V more = Ticks(12 * 3 - 1);
    all.insert(all.end(), more.begin(), more.end());
    ASSERT_EQ(all.size(), 36u);
    for (int round = 0; round < 3; ++round) {
        V r(all.begin() + round * 12, all.begin() + (round + 1) * 12);
        V sorted = r;
        std::sort(sorted.begin(), sorted.end());
        V want = paths;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted, want) << "round " << round;
        if (round > 0) {
            EXPECT_NE(all[round * 12 - 1], all[round * 12]);
        }
    }
    EXPECT_NE(V(all.begin(), all.begin() + 12), paths);  // not the folder's order
    // Two entries alternate.
    show.BeginFill();
    show.AddBatch({"x", "y"});
    show.EndFolderFill();
    const V two = Ticks(6);
    for (size_t i = 1; i < two.size(); ++i) EXPECT_NE(two[i], two[i - 1]);
}

class StoredRound : public Engine, public ::testing::WithParamInterface<int> {};
// Mid-round, at the round's last picture, and just into the next round.
INSTANTIATE_TEST_SUITE_P(Positions, StoredRound, ::testing::Values(3, 9, 10));

TEST_P(StoredRound, GoesOnAfterARestartWhenTheListIsTheSame) {
    show.SetShuffle(true);
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) paths.push_back("p" + std::to_string(i));
    show.BeginFill();
    show.AddBatch(paths);
    show.EndFolderFill();
    Ticks(GetParam());
    const std::vector<std::string> lines = show.ShuffleLines();
    const V rest = [&] {
        // What this run would show next.
        Clock c2;
        View v2;
        TSlideShow other(c2, v2);
        v2.Show = &other;
        other.SetShuffle(true);
        other.StoredShuffle = lines;
        other.BeginFill();
        other.AddBatch(paths);
        other.EndFolderFill();
        for (int i = 0; i < 6; ++i) other.Tick();
        return v2.Requested;
    }();
    ASSERT_EQ(rest.size(), 7u);
    EXPECT_EQ(rest[0], show.ShownFile);  // the picture on view comes back first
    // The rest of the round comes in its order (the next round is drawn anew).
    const int shown = (GetParam() + 1) % 10;
    const int left = shown == 0 ? 0 : std::min(6, 10 - shown);
    EXPECT_EQ(V(rest.begin() + 1, rest.begin() + 1 + left), Ticks(left));
}
