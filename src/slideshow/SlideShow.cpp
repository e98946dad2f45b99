#include "SlideShow.h"

#include <algorithm>
#include <chrono>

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

void TSlideShow::Start() { Arm(!Halted); }

void TSlideShow::Tick() {
    if (Halted) {
        Arm(false);
        FView.Message(TShowMessage::TimerStopped, TimerStoppedText);
        return;
    }
    // A new choice of interval takes effect here; the same one lets the
    // running count go on.
    Arm(true);
    if (FPending) {
        // The picture asked for is still being made: it comes on view as
        // soon as it is ready. One that does not come is given up.
        if (FClock.NowMs() - FPendingSince < GiveUpMs) return;
        GiveUpPending();
    }
    CurIndex += 1;
    if (CurIndex > LastIndex()) CurIndex = 0;
    gazo_hoji(CurIndex);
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
    } else {
        return;
    }
    // The entry of the next tick is made while this one is on view.
    if (!Halted && Playlist.Count() > 0) {
        int32_t next = index + 1;
        if (next < 0 || next >= Playlist.Count()) next = 0;
        FView.PrepareAhead({FGeneration, next, Playlist.Strings(next), 0});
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
    FPending = false;
    FPendingRequest = {};
    FFillStarted = false;
    Arm(false);
}

void TSlideShow::StartFilled() {
    FFillStarted = true;
    Arm(true);
    Halted = false;
    // The first picture at once, the timer going on from there: waiting a
    // period would leave the box empty for as long as the interval.
    CurIndex = 0;
    gazo_hoji(CurIndex);
}

void TSlideShow::AddBatch(const std::vector<std::string>& Paths) {
    for (const std::string& p : Paths) Playlist.Add(p);
    if (!FFillStarted && Playlist.Count() > 0) StartFilled();
}

void TSlideShow::AnnounceNext() {
    if (Halted || Playlist.Count() == 0 || FPending) return;
    int32_t next = CurIndex + 1;
    if (next < 0 || next >= Playlist.Count()) next = 0;
    FView.PrepareAhead({FGeneration, next, Playlist.Strings(next), 0});
}

void TSlideShow::ApplyChange(const std::vector<size_t>& Removed, size_t InsertedAt, size_t Inserted) {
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
