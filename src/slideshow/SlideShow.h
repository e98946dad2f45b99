// The slideshow without a window: the playlist, the entry shown last, the
// interval and the halted state, and the rules for a tick, a fill, a drop,
// a halt and a choice of interval. The clock is armed in one place only
// (Arm), through a small interface; what an entry looks like on screen, and
// the messages, are the view's.
//
// Showing an entry is a request: the engine asks the view to show entry I
// and hears back how it went (EntryShown), at once or later, when the
// picture has been made on a worker. An answer for a playlist that has been
// replaced since is ignored (each fill starts a new generation), and so is
// the answer to a request given up. While a request is out, ticks wait for
// it (the period goes on); one that has not come in after GiveUpMs (a file
// on a share that does not answer) is given up, the box keeping what it
// has, and the show goes on with the next entry. After each picture the
// view is told which entry comes next, so it can make it ahead.
//
// A fill can come in batches (a walk on a worker): the first batch that
// brings an entry starts the show, its first entry at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "Shuffle.h"

namespace lv {

// The timer that drives the show: a period in milliseconds, 0 for none.
// Arming it with the period it has changes nothing (the running period
// goes on); a different period starts the count from that moment.
class TSlideClock {
public:
    virtual ~TSlideClock() = default;
    virtual void Arm(uint32_t PeriodMs) = 0;
    // A steady count of milliseconds.
    virtual uint64_t NowMs() const;
};

// How showing an entry went.
enum class TShowOutcome {
    Shown,   // the picture is on view
    Kept,    // it could not be read: the box keeps what it had, the entry stays
    Raised,  // an error escaped the loader: the entry leaves the list
};

// One request to show an entry.
struct TShowRequest {
    uint64_t Generation = 0;
    int32_t Index = 0;
    std::string Path;
    uint64_t Serial = 0;  // tells two requests for the same entry apart
};

// The messages the show gives.
enum class TShowMessage {
    TimerStopped,  // a tick while halted (the framework's error dialog)
    EntryDropped,  // an entry whose load raised (the framework's error dialog)
    Halt,          // nothing to show (the system's message box, the program's title)
};

class TSlideView {
public:
    virtual ~TSlideView() = default;
    // Show the entry; answer with EntryShown (now or later).
    virtual void ShowEntry(const TShowRequest& Request) = 0;
    // A modal message: further ticks may run while it is open.
    virtual void Message(TShowMessage Kind, const std::string& Text) = 0;
    // The entry the next tick will ask for, to be made ahead.
    virtual void PrepareAhead(const TShowRequest& Next) { (void)Next; }
    // A request given up: its answer is no longer wanted.
    virtual void Abandon(const TShowRequest& Request) { (void)Request; }
};

// The playlist: full paths in the order they were added; the same path may
// come twice.
class TPlaylist {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    const std::string& Strings(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
    void Add(std::string Path) { FItems.push_back(std::move(Path)); }
    void Delete(int32_t Index) { FItems.erase(FItems.begin() + Index); }
    void Clear() { FItems.clear(); }
    // The entries themselves, for changes in place (see ApplyChange).
    std::vector<std::string>& Items() { return FItems; }
    const std::vector<std::string>& Items() const { return FItems; }

private:
    std::vector<std::string> FItems;
};

class TSlideShow {
public:
    TSlideShow(TSlideClock& Clock, TSlideView& View) : FClock(Clock), FView(View) {}

    TPlaylist Playlist;
    // The entry shown last; -1: the next tick shows entry 0.
    int32_t CurIndex = 0;
    int32_t IntervalMs = 2000;
    // The path of the picture shown last (opened by a double-click).
    std::string ShownFile;
    // Stopped after an error, until a fill takes at least one entry.
    bool Halted = true;

    // The last index of the list (-1 when empty). An entry dropped by a
    // tick shortens the list; the next tick after its end shows entry 0.
    int32_t LastIndex() const { return Playlist.Count() - 1; }
    uint64_t Generation() const { return FGeneration; }
    // A request that has not been answered.
    bool Waiting() const { return FPending; }
    // How long a tick waits for a picture before it is given up.
    static constexpr uint64_t GiveUpMs = 10000;

    // --- the window's events
    // The show handler: runs when not halted, else stays off.
    void Start();
    // The timer's tick ("Timer1Timer").
    void Tick();
    // A choice in the interval box: from the next tick on.
    void ChooseInterval(int32_t Ms) { IntervalMs = Ms; }

    // --- the show
    // "gazou hoji": shows entry INDEX (the range rule first: a negative
    // index, or one past the end, is 0).
    void gazo_hoji(int32_t& Index);
    // The view's answer to a request.
    void EntryShown(const TShowRequest& Request, TShowOutcome Outcome);
    // "fumei na fairu": halts the show with the message naming REASON.
    void fumeinafail(const std::string& Reason);

    // --- fills
    // A new list begins: the old one is gone, the clock stops, and answers
    // for the old list are ignored from now on.
    void BeginFill();
    void Add(const std::string& Path) { Playlist.Add(Path); }
    // A batch of a fill that is still running: the first one that brings an
    // entry starts the show.
    void AddBatch(const std::vector<std::string>& Paths);

    // --- the show in the user's hand
    // Paused by the user: the picture stays, nothing is loaded, ticks do
    // nothing; going on shows the next picture a full period later.
    bool Paused() const { return FPaused; }
    void SetPaused(bool Value);
    // Held for a while (a closer look is open, a full-screen window is in
    // front): ticks pass the picture by; released, a full period follows.
    bool Held() const { return FHeld; }
    void SetHeld(bool Value);
    // Steps N pictures on (or back, N < 0) at once; the period starts again
    // from now. Back walks through what was shown (and stays at the first);
    // only the picture stepped to is loaded.
    void Step(int32_t N);
    // Shuffled order: each round shows every entry once, in a new order.
    bool ShuffleOn() const { return FShuffleOn; }
    void SetShuffle(bool Value);
    TShuffle& Shuffle() { return FShuffle; }
    // A shuffled round as stored at the last exit: the next fill that
    // starts the show takes it up when it still matches the list.
    std::vector<std::string> StoredShuffle;
    // The shuffled round as it stands, to be stored.
    std::vector<std::string> ShuffleLines() const;

    // --- a list that changes while it is shown (the folder changed)
    // Entries were taken out of the list and put in (Playlist.Items()
    // changed in place): the entry on view stays the one on view; one
    // taken out leaves its turn to the entry after it. REMOVED: the indexes
    // taken out (ascending, before the change); then INSERTED entries from
    // INSERTEDAT (after the removal).
    void ApplyChange(const std::vector<size_t>& Removed, size_t InsertedAt, size_t Inserted);
    // The list was replaced by a fresh search of the same place: the entry
    // on view is looked up by its path.
    void ReplaceKeepingPlace(std::vector<std::string> Paths);
    // Entries came while the show was halted for want of any: it starts.
    void Resume();
    // The end of a folder scan: an empty list halts with the message; else
    // the show runs, its first entry at once.
    void EndFolderFill();
    // The end of a drop: the show runs from its first entry when anything
    // was taken; otherwise the clock stays off, without a message.
    void EndDropFill();

private:
    // The one place that sets the clock: the interval while running
    // (a negative interval counts as 0), nothing when stopped.
    void Arm(bool Running);
    // A fill that took at least one entry starts the show from entry 0.
    void StartFilled();
    void GiveUpPending();
    // The entry after the one on view is made ahead (again).
    void AnnounceNext();
    // The entry the next tick shows (TAKE: it is drawn from the order and
    // written in the history); -1 when not known yet.
    int32_t NextIndex(bool Take);
    // The count starts again from now.
    void Rearm();
    TSlideClock& FClock;
    TSlideView& FView;
    uint64_t FGeneration = 1;
    // Where the answer of the request in flight goes (the tick's CurIndex,
    // or an index handed to gazo_hoji).
    int32_t* FAnswerIndex = nullptr;
    // The request out, and since when.
    bool FPending = false;
    TShowRequest FPendingRequest;
    uint64_t FPendingSince = 0;
    uint64_t FSerial = 0;
    // The fill in progress has started the show.
    bool FFillStarted = false;
    bool FPaused = false;
    bool FHeld = false;
    bool FShuffleOn = false;
    TShuffle FShuffle;
    // What was shown in list order, for stepping back.
    TShowHistory FHistory;
};

// The texts of the show's messages.
std::string HaltText(const std::string& Reason);
std::string DroppedText(const std::string& Path);
inline constexpr const char* TimerStoppedText =
    "エラーが発生したためタイマーを停止します\r\nフォルダがみつかりません";

}  // namespace lv
