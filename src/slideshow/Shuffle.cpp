#include "Shuffle.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

namespace lv {

namespace {

// splitmix64: small, fast and good enough to shuffle with; ours, so an
// order made from a seed today is the same order at the next start, with
// any compiler and library.
uint64_t SplitMix(uint64_t& State) {
    uint64_t z = (State += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A uniform draw from [0, Range), Range > 0, without the bias of a plain
// modulo (multiply and reject).
uint32_t Below(uint64_t& State, uint32_t Range) {
    uint64_t m = (SplitMix(State) >> 32) * Range;
    auto low = static_cast<uint32_t>(m);
    if (low < Range) {
        const uint32_t threshold = static_cast<uint32_t>(-Range) % Range;
        while (low < threshold) {
            m = (SplitMix(State) >> 32) * Range;
            low = static_cast<uint32_t>(m);
        }
    }
    return static_cast<uint32_t>(m >> 32);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) == y;
           });
}

// A whole field as a number in BASE; nothing else may stand in it.
template <class T>
bool ParseWhole(std::string_view s, T& Out, int Base) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), Out, Base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string Hex16(uint64_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
    return s;
}

}  // namespace

// --- TShowHistory

void TShowHistory::Push(uint32_t Entry) {
    FEntries.resize(FEntries.size() - FBack);
    FBack = 0;
    if (FEntries.size() == Capacity) FEntries.erase(FEntries.begin(), FEntries.begin() + Capacity / 4);
    FEntries.push_back(Entry);
}

std::optional<uint32_t> TShowHistory::Back() {
    if (FEntries.size() < FBack + 2) return std::nullopt;
    ++FBack;
    return FEntries[FEntries.size() - 1 - FBack];
}

std::optional<uint32_t> TShowHistory::Forward() {
    if (FBack == 0) return std::nullopt;
    --FBack;
    return FEntries[FEntries.size() - 1 - FBack];
}

std::optional<uint32_t> TShowHistory::PeekForward() const {
    if (FBack == 0) return std::nullopt;
    return FEntries[FEntries.size() - FBack];
}

std::optional<uint32_t> TShowHistory::Current() const {
    if (FEntries.empty()) return std::nullopt;
    return FEntries[FEntries.size() - 1 - FBack];
}

void TShowHistory::EntryRemoved(uint32_t Index) {
    // The entries after the removed ones keep their place relative to the
    // one on view.
    const size_t current = FEntries.empty() ? 0 : FEntries.size() - 1 - FBack;
    size_t removedBefore = 0, removedAfter = 0, out = 0;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const uint32_t e = FEntries[i];
        if (e == Index) {
            (i <= current ? removedBefore : removedAfter)++;
            continue;
        }
        FEntries[out++] = e > Index ? e - 1 : e;
    }
    FEntries.resize(out);
    FBack -= std::min(FBack, removedAfter);
    if (FBack > 0 && FBack >= FEntries.size()) FBack = FEntries.empty() ? 0 : FEntries.size() - 1;
}

void TShowHistory::Clear() {
    FEntries.clear();
    FBack = 0;
}

// --- TPlaylistHash

void TPlaylistHash::Add(std::string_view Path) {
    // FNV-1a over the path and its length, so "ab" + "c" differs from "a" + "bc".
    auto mix = [this](uint8_t b) {
        FValue ^= b;
        FValue *= 0x100000001b3ull;
    };
    for (char c : Path) mix(static_cast<uint8_t>(c));
    uint64_t n = Path.size();
    for (int i = 0; i < 8; ++i, n >>= 8) mix(static_cast<uint8_t>(n));
}

// --- TShuffle

TShuffle::TShuffle() {
    std::random_device rd;
    FRng = (uint64_t(rd()) << 32) ^ rd() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

TShuffle::TShuffle(uint64_t Seed) : FRng(Seed) {}

void TShuffle::Reset(uint32_t Count) {
    FHistory.Clear();
    NewRound(Count, kNone);
}

void TShuffle::NewRound(uint32_t Count, uint32_t PrevLast) {
    FSeed = SplitMix(FRng);
    FRemoved.clear();
    MakeOrder(Count, FSeed, PrevLast);
    FPos = 0;
}

void TShuffle::MakeOrder(uint32_t Count, uint64_t Seed, uint32_t PrevLast) {
    FRoundCount = Count;
    FPrevLast = PrevLast < Count ? PrevLast : kNone;
    FOrder.clear();
    FOrder.shrink_to_fit();
    FOrder.resize(Count);
    for (uint32_t i = 0; i < Count; ++i) FOrder[i] = i;
    uint64_t state = Seed;
    for (uint32_t i = Count; i > 1; --i) std::swap(FOrder[i - 1], FOrder[Below(state, i)]);
    // The round does not open with the entry that closed the one before
    // (with two entries they alternate; one entry can only repeat).
    if (Count >= 2 && FOrder[0] == FPrevLast) std::swap(FOrder[0], FOrder[1 + Below(state, Count - 1)]);
}

std::optional<uint32_t> TShuffle::Next(uint32_t Count) {
    if (Count < this->Count()) {
        Reset(Count);
    } else if (Count > this->Count()) {
        // Entries came at the end: those shown keep their numbers.
        const std::optional<uint32_t> onView = FHistory.Current();
        NewRound(Count, onView.value_or(kNone));
    }
    if (Count == 0) return std::nullopt;
    if (const std::optional<uint32_t> again = FHistory.Forward()) return again;
    if (FPos >= FOrder.size()) NewRound(Count, FOrder.back());
    const uint32_t e = FOrder[FPos++];
    FHistory.Push(e);
    return e;
}

std::optional<uint32_t> TShuffle::Peek(uint32_t Count) const {
    if (Count == 0 || Count != this->Count()) return std::nullopt;
    if (const std::optional<uint32_t> again = FHistory.PeekForward()) return again;
    if (FPos >= FOrder.size()) return std::nullopt;
    return FOrder[FPos];
}

void TShuffle::ApplyRemoval(uint32_t Index) {
    const auto it = std::find(FOrder.begin(), FOrder.end(), Index);
    if (it == FOrder.end()) return;
    if (static_cast<size_t>(it - FOrder.begin()) < FPos) --FPos;
    FOrder.erase(it);
    for (uint32_t& e : FOrder)
        if (e > Index) --e;
}

void TShuffle::EntryRemoved(uint32_t Index) {
    if (Index >= Count()) return;
    ApplyRemoval(Index);
    FRemoved.push_back(Index);
    FHistory.EntryRemoved(Index);
}

std::vector<std::string> TShuffle::SaveLines(uint64_t PlaylistHash) const {
    std::vector<std::string> lines;
    lines.push_back(std::string(Keys[0]) + "=" + std::to_string(Count()));
    lines.push_back(std::string(Keys[1]) + "=" + Hex16(PlaylistHash));
    // A round that lost too many entries is not worth keeping: without its
    // seed it starts anew at the next start.
    if (FRemoved.size() <= MaxStoredRemovals) lines.push_back(std::string(Keys[2]) + "=" + Hex16(FSeed));
    lines.push_back(std::string(Keys[3]) + "=" + (FPrevLast == kNone ? std::string("none") : std::to_string(FPrevLast)));
    lines.push_back(std::string(Keys[4]) + "=" + std::to_string(FPos));
    std::string removed;
    for (size_t i = 0; i < FRemoved.size() && i < MaxStoredRemovals; ++i) {
        if (i) removed += ',';
        removed += std::to_string(FRemoved[i]);
    }
    lines.push_back(std::string(Keys[5]) + "=" + removed);
    return lines;
}

bool TShuffle::LoadLines(const std::vector<std::string>& Lines, uint32_t Count, uint64_t PlaylistHash) {
    std::optional<std::string_view> values[std::size(Keys)];
    for (const std::string& line : Lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key = Trim(std::string_view(line).substr(0, eq));
        for (size_t k = 0; k < std::size(Keys); ++k)
            if (SameKey(key, Keys[k])) values[k] = Trim(std::string_view(line).substr(eq + 1));
    }
    auto fresh = [&] {
        Reset(Count);
        return false;
    };
    for (const auto& v : values)
        if (!v) return fresh();

    uint32_t count = 0, pos = 0, prev = kNone;
    uint64_t hash = 0, seed = 0;
    if (!ParseWhole(*values[0], count, 10) || count != Count) return fresh();
    if (values[1]->size() != 16 || !ParseWhole(*values[1], hash, 16) || hash != PlaylistHash) return fresh();
    if (values[2]->size() != 16 || !ParseWhole(*values[2], seed, 16)) return fresh();
    if (*values[3] != "none" && !ParseWhole(*values[3], prev, 10)) return fresh();
    if (!ParseWhole(*values[4], pos, 10) || pos > count) return fresh();
    std::vector<uint32_t> removed;
    for (std::string_view rest = *values[5]; !rest.empty();) {
        const size_t comma = rest.find(',');
        uint32_t r = 0;
        if (removed.size() == MaxStoredRemovals || !ParseWhole(Trim(rest.substr(0, comma)), r, 10)) return fresh();
        removed.push_back(r);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) return fresh();  // a trailing comma
    }
    // The round began with the entries taken out since; each was a valid
    // entry of the list as it stood then.
    const uint64_t roundCount = uint64_t(count) + removed.size();
    if (roundCount > UINT32_MAX || (prev != kNone && prev >= roundCount)) return fresh();
    for (size_t i = 0; i < removed.size(); ++i)
        if (removed[i] >= roundCount - i) return fresh();

    FHistory.Clear();
    FSeed = seed;
    MakeOrder(static_cast<uint32_t>(roundCount), seed, prev);
    FPos = 0;
    for (uint32_t r : removed) ApplyRemoval(r);
    FRemoved = std::move(removed);
    FPos = pos;
    // What was shown of the round can be walked back through again.
    for (uint32_t i = pos > TShowHistory::Capacity ? pos - TShowHistory::Capacity : 0; i < pos; ++i)
        FHistory.Push(FOrder[i]);
    return true;
}

}  // namespace lv
