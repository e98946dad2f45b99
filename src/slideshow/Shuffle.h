// Shuffled play: rounds in which every entry of the playlist comes exactly
// once, each round in a new random order, and the way back through what was
// shown.
//
// A round's order is made from a 64-bit seed by our own generator, so the
// stored state of a round is a handful of numbers (seed, position, the
// entries taken out since), however long the playlist: the order is made
// again from them at the next start. In memory the order costs 4 bytes an
// entry.
//
// Entries are playlist indices (0 .. Count-1). The engine asks for the next
// entry (Next) or the one shown before (Previous); the caller tells it when
// the playlist was replaced (Reset), grew (Next with a larger count) or lost
// an entry (EntryRemoved).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// What was shown, newest last, so "previous" can walk back and "next" can
// walk forward again before anything new is drawn. Bounded: the oldest
// entries fall off.
class TShowHistory {
public:
    static constexpr size_t Capacity = 1024;

    // A newly shown entry: the steps taken back are forgotten.
    void Push(uint32_t Entry);
    // One step back: the entry shown before the one on view, or nothing at
    // the start of what is remembered.
    std::optional<uint32_t> Back();
    // One step forward after Back: the entry shown after the one on view,
    // or nothing when the newest entry is on view (something new is due).
    std::optional<uint32_t> Forward();
    // The entry on view, as far as the history knows.
    std::optional<uint32_t> Current() const;
    // What Forward would give, without taking the step.
    std::optional<uint32_t> PeekForward() const;
    // Entry INDEX left the playlist: it is forgotten, and the entries after
    // it move down by one.
    void EntryRemoved(uint32_t Index);
    void Clear();
    size_t Size() const { return FEntries.size(); }

private:
    std::vector<uint32_t> FEntries;  // oldest first
    size_t FBack = 0;                // steps taken back from the newest
};

// A running hash of a playlist's paths in their order, for telling whether
// a stored order still belongs to the playlist it is read back for.
class TPlaylistHash {
public:
    void Add(std::string_view Path);
    uint64_t Value() const { return FValue; }

    // The hash of a whole list (anything whose items convert to string_view).
    template <class List>
    static uint64_t Of(const List& Paths) {
        TPlaylistHash h;
        for (const auto& p : Paths) h.Add(p);
        return h.Value();
    }

private:
    uint64_t FValue = 0xcbf29ce484222325ull;
};

class TShuffle {
public:
    // The keys of the stored state, in the order SaveLines writes them.
    static constexpr const char* Keys[] = {"count", "hash", "seed", "prev", "pos", "removed"};
    // At most this many entries taken out of a round are stored; a round
    // that lost more starts anew at the next start.
    static constexpr size_t MaxStoredRemovals = 64;

    TShuffle();
    // A fixed seed for the first round (tests); each later round draws its
    // own seed from this generator.
    explicit TShuffle(uint64_t Seed);

    // The playlist was replaced (a drop, a new folder): a new round over
    // COUNT entries; what was shown is forgotten.
    void Reset(uint32_t Count);

    // The entry to show next for a playlist of COUNT entries. After steps
    // back, the entries shown before come again; otherwise the next entry of
    // the round, a new round when this one is over. A larger COUNT than
    // before (entries were added at the end) starts a new round; a smaller
    // one means the list was replaced (as Reset). Nothing for an empty list.
    std::optional<uint32_t> Next(uint32_t Count);
    // The entry shown before the one on view, or nothing when there is none
    // to go back to.
    std::optional<uint32_t> Previous() { return FHistory.Back(); }
    // What Next would give for COUNT entries, without drawing it; nothing
    // when it is not known yet (a new round would be drawn).
    std::optional<uint32_t> Peek(uint32_t Count) const;

    // Entry INDEX left the playlist (its load failed): the round goes on
    // without it, and the entries after it move down by one.
    void EntryRemoved(uint32_t Index);

    uint32_t Count() const { return static_cast<uint32_t>(FOrder.size()); }
    // How many entries of the round were drawn.
    uint32_t Position() const { return FPos; }
    // The round's order (entries in the order they come).
    const std::vector<uint32_t>& Order() const { return FOrder; }
    // Bytes held by the order.
    size_t OrderBytes() const { return FOrder.capacity() * sizeof(uint32_t); }
    const TShowHistory& History() const { return FHistory; }

    // The state as "key=value" lines (the keys above), for the playlist
    // whose hash is PLAYLISTHASH.
    std::vector<std::string> SaveLines(uint64_t PlaylistHash) const;
    // Takes the state back from such lines for a playlist of COUNT entries
    // with the hash PLAYLISTHASH. Lines of other keys are passed over.
    // When the lines are missing, do not parse, or belong to another
    // playlist, a new round starts and the result is false.
    bool LoadLines(const std::vector<std::string>& Lines, uint32_t Count, uint64_t PlaylistHash);

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    void NewRound(uint32_t Count, uint32_t PrevLast);
    // Makes the order of a round from its seed.
    void MakeOrder(uint32_t Count, uint64_t Seed, uint32_t PrevLast);
    void ApplyRemoval(uint32_t Index);

    uint64_t FRng = 0;                // draws the seeds of the rounds
    std::vector<uint32_t> FOrder;     // the round's order
    uint32_t FPos = 0;                // entries of the round drawn
    uint64_t FSeed = 0;               // the round's seed
    uint32_t FRoundCount = 0;         // entries when the round began
    uint32_t FPrevLast = kNone;       // last entry of the round before
    std::vector<uint32_t> FRemoved;   // entries taken out since, in turn
    TShowHistory FHistory;
};

}  // namespace lv
