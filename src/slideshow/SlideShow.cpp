#include "SlideShow.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace lv {

std::string HaltText(const std::string& Reason) {
    return Reason + "\n\r" + "：エラーのため、終了します。" + "\n\r" + "ファルダやファイルを変えてみてください。";
}

std::string DroppedText(const std::string& Path) {
    return "画像ファイル読み込みエラーが発生したため\r\n" + Path + "\r\n" + "をリストから除外しました";
}

uint64_t TSlideClock::NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void TSlideShow::Arm(bool Running) {
    FClock.Arm(Running ? static_cast<uint32_t>(std::max(IntervalMs, 0)) : 0);
}

void TSlideShow::Start() { Arm(!Halted && !FPaused); }

void TSlideShow::Tick() {
    if (Halted) {
        Arm(false);
        FView.Message(TShowMessage::TimerStopped, TimerStoppedText);
        return;
    }
    // A new choice of interval takes effect here; the same one lets the
    // running count go on.
    Arm(true);
    // Paused or held: the picture stays.
    if (FPaused || FHeld) return;
    if (FPending) {
        // The picture asked for is still being made: it comes on view as
        // soon as it is ready. One that does not come is given up.
        if (FClock.NowMs() - FPendingSince < GiveUpMs) return;
        GiveUpPending();
    }
    CurIndex = NextIndex(true);
    gazo_hoji(CurIndex);
}

int32_t TSlideShow::NextIndex(bool Take) {
    const int32_t count = Playlist.Count();
    if (count == 0) return 0;
    if (FShuffleOn) {
        const std::optional<uint32_t> e = Take ? FShuffle.Next(static_cast<uint32_t>(count))
                                               : FShuffle.Peek(static_cast<uint32_t>(count));
        if (e) return static_cast<int32_t>(*e);
        return Take ? 0 : -1;
    }
    // In list order: after steps back, forward through what was shown.
    std::optional<uint32_t> again = Take ? FHistory.Forward() : FHistory.PeekForward();
    if (again && *again < static_cast<uint32_t>(count)) return static_cast<int32_t>(*again);
    int32_t next = CurIndex + 1;
    if (next < 0 || next > LastIndex()) next = 0;
    if (Take) FHistory.Push(static_cast<uint32_t>(next));
    return next;
}

void TSlideShow::Rearm() {
    FClock.Arm(0);
    Arm(!Halted && !FPaused);
}

void TSlideShow::SetPaused(bool Value) {
    if (Value == FPaused) return;
    FPaused = Value;
    if (FPaused) {
        Arm(false);
        return;
    }
    // The next picture a full period from now.
    Rearm();
    AnnounceNext();
}

void TSlideShow::SetHeld(bool Value) {
    if (Value == FHeld) return;
    FHeld = Value;
    if (!FHeld && !FPaused) Rearm();
}

void TSlideShow::Step(int32_t N) {
    if (Playlist.Count() == 0 || N == 0) return;
    if (FPending) GiveUpPending();
    int32_t index = CurIndex;
    bool moved = false;
    if (N > 0) {
        for (int32_t i = 0; i < N; ++i) {
            CurIndex = NextIndex(true);
            index = CurIndex;
        }
        moved = true;
    } else {
        for (int32_t i = 0; i < -N; ++i) {
            const std::optional<uint32_t> back = FShuffleOn ? FShuffle.Previous() : FHistory.Back();
            if (!back || *back >= static_cast<uint32_t>(Playlist.Count())) break;
            index = static_cast<int32_t>(*back);
            moved = true;
        }
    }
    if (!moved) return;  // at the first picture shown: it stays
    CurIndex = index;
    if (!FPaused) Rearm();
    gazo_hoji(CurIndex);
}

void TSlideShow::SetShuffle(bool Value) {
    if (Value == FShuffleOn) return;
    FShuffleOn = Value;
    FHistory.Clear();
    if (FShuffleOn) FShuffle.Reset(static_cast<uint32_t>(Playlist.Count()));
    AnnounceNext();
}

void TSlideShow::gazo_hoji(int32_t& Index) {
    if (Index < 0 || Index >= Playlist.Count()) Index = 0;
    if (Playlist.Count() == 0) return;
    if (FPending) GiveUpPending();
    const TShowRequest request{FGeneration, Index, Playlist.Strings(Index), ++FSerial};
    FPending = true;
    FPendingRequest = request;
    FPendingSince = FClock.NowMs();
    int32_t* const outer = FAnswerIndex;
    FAnswerIndex = &Index;
    FView.ShowEntry(request);
    FAnswerIndex = outer;
}

void TSlideShow::GiveUpPending() {
    FPending = false;
    const TShowRequest request = std::move(FPendingRequest);
    FPendingRequest = {};
    FView.Abandon(request);
}

void TSlideShow::EntryShown(const TShowRequest& Request, TShowOutcome Outcome) {
    // An answer for a list that has been replaced since shows nothing.
    if (Request.Generation != FGeneration) return;
    // Only the request out is answered; one given up is not.
    if (!FPending || Request.Serial != FPendingRequest.Serial) return;
    FPending = false;
    // The entry's index now (the list may have changed while it was made).
    const int32_t at = FPendingRequest.Index;
    int32_t& index = FAnswerIndex ? *FAnswerIndex : CurIndex;
    if (Outcome != TShowOutcome::Raised) {
        ShownFile = Request.Path;
        if (!FAnswerIndex) CurIndex = at;
    } else if (at >= 0 && at < Playlist.Count() && Playlist.Strings(at) == Request.Path) {
        Playlist.Delete(at);
        index = at - 1;
        FShuffle.EntryRemoved(static_cast<uint32_t>(at));
        FHistory.EntryRemoved(static_cast<uint32_t>(at));
    } else {
        return;
    }
    // The entry of the next tick is made while this one is on view.
    if (!Halted && !FPaused && Playlist.Count() > 0) {
        const int32_t saved = CurIndex;
        CurIndex = index;
        const int32_t next = NextIndex(false);
        CurIndex = saved;
        if (next >= 0 && next < Playlist.Count()) FView.PrepareAhead({FGeneration, next, Playlist.Strings(next), 0});
    }
    // Further ticks run while the message is open.
    if (Outcome == TShowOutcome::Raised)
        FView.Message(TShowMessage::EntryDropped, DroppedText(Request.Path));
}

void TSlideShow::fumeinafail(const std::string& Reason) {
    FView.Message(TShowMessage::Halt, HaltText(Reason));
    Halted = true;
    Arm(false);
}

void TSlideShow::BeginFill() {
    ++FGeneration;
    Playlist.Clear();
    FHistory.Clear();
    FPending = false;
    FPendingRequest = {};
    FFillStarted = false;
    Arm(false);
}

void TSlideShow::StartFilled() {
    FFillStarted = true;
    Halted = false;
    Arm(!FPaused);
    // The first picture at once, the timer going on from there: waiting a
    // period would leave the box empty for as long as the interval.
    CurIndex = 0;
    FHistory.Clear();
    FHistory.Push(0);
    if (FShuffleOn) {
        const uint32_t count = static_cast<uint32_t>(Playlist.Count());
        const std::vector<std::string> stored = std::exchange(StoredShuffle, {});
        std::optional<uint32_t> onView;
        // The round of the last run goes on where it was, the picture then
        // on view first; a list that changed since starts a new round.
        if (!stored.empty() && FShuffle.LoadLines(stored, count, TPlaylistHash::Of(Playlist.Items())))
            onView = FShuffle.History().Current();
        else
            FShuffle.Reset(count);
        CurIndex = onView && *onView < count ? static_cast<int32_t>(*onView) : NextIndex(true);
    }
    gazo_hoji(CurIndex);
}

std::vector<std::string> TSlideShow::ShuffleLines() const {
    return FShuffle.SaveLines(TPlaylistHash::Of(Playlist.Items()));
}

void TSlideShow::AddBatch(const std::vector<std::string>& Paths) {
    for (const std::string& p : Paths) Playlist.Add(p);
    // Shuffled, the show waits for the whole list: a round is drawn from it.
    if (!FFillStarted && Playlist.Count() > 0 && !FShuffleOn) StartFilled();
}

void TSlideShow::AnnounceNext() {
    if (Halted || FPaused || Playlist.Count() == 0 || FPending) return;
    const int32_t next = NextIndex(false);
    if (next >= 0 && next < Playlist.Count()) FView.PrepareAhead({FGeneration, next, Playlist.Strings(next), 0});
}

void TSlideShow::ApplyChange(const std::vector<size_t>& Removed, size_t InsertedAt, size_t Inserted) {
    // Steps back go by indexes: a list that changed forgets them. Shuffled,
    // entries that left leave the round, and new ones start a new round.
    FHistory.Clear();
    for (auto r = Removed.rbegin(); r != Removed.rend(); ++r) FShuffle.EntryRemoved(static_cast<uint32_t>(*r));
    if (FShuffleOn && Inserted > 0) FShuffle.Reset(static_cast<uint32_t>(Playlist.Count()));
    // Where the entry on view went: entries taken out before it move it
    // down; taken out itself, the next tick shows the entry after it.
    if (CurIndex >= 0) {
        const size_t cur = static_cast<size_t>(CurIndex);
        size_t before = 0;
        bool gone = false;
        for (size_t r : Removed) {
            if (r < cur) ++before;
            else if (r == cur) gone = true;
        }
        int64_t index = static_cast<int64_t>(cur - before);
        if (Inserted > 0 && InsertedAt <= static_cast<size_t>(index) && !(gone && InsertedAt == static_cast<size_t>(index)))
            index += static_cast<int64_t>(Inserted);
        if (gone) index -= 1;
        CurIndex = static_cast<int32_t>(std::max<int64_t>(index, -1));
    }
    if (FPending) {
        // The request out may name another index now: it is found by its path.
        const auto& items = Playlist.Items();
        const auto it = std::find(items.begin(), items.end(), FPendingRequest.Path);
        if (it == items.end()) {
            GiveUpPending();
        } else {
            FPendingRequest.Index = static_cast<int32_t>(it - items.begin());
        }
    }
    if (Playlist.Count() == 0) {
        CurIndex = -1;
        return;
    }
    AnnounceNext();
}

void TSlideShow::ReplaceKeepingPlace(std::vector<std::string> Paths) {
    FHistory.Clear();
    if (FShuffleOn && Paths.size() != static_cast<size_t>(Playlist.Count()))
        FShuffle.Reset(static_cast<uint32_t>(Paths.size()));
    const std::string shown = CurIndex >= 0 && CurIndex < Playlist.Count() ? Playlist.Strings(CurIndex) : std::string();
    Playlist.Items() = std::move(Paths);
    const auto& items = Playlist.Items();
    const auto it = shown.empty() ? items.end() : std::find(items.begin(), items.end(), shown);
    if (it != items.end()) {
        CurIndex = static_cast<int32_t>(it - items.begin());
    } else {
        CurIndex = std::min<int32_t>(CurIndex, Playlist.Count()) - 1;
    }
    if (FPending) {
        const auto p = std::find(items.begin(), items.end(), FPendingRequest.Path);
        if (p == items.end())
            GiveUpPending();
        else
            FPendingRequest.Index = static_cast<int32_t>(p - items.begin());
    }
    AnnounceNext();
}

void TSlideShow::Resume() {
    if (Playlist.Count() == 0 || !Halted) return;
    StartFilled();
}

void TSlideShow::EndFolderFill() {
    if (Playlist.Count() == 0) {
        FFillStarted = false;
        Arm(false);
        fumeinafail("ファイルがみつかりませんでした");
        return;
    }
    if (!FFillStarted) StartFilled();
}

void TSlideShow::EndDropFill() {
    if (Playlist.Count() == 0) {
        CurIndex = 0;
        return;
    }
    if (!FFillStarted) StartFilled();
}

}  // namespace lv
