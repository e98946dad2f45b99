#include "CodePage.h"

#include <atomic>

namespace lv {

namespace {
std::atomic<TCodePage> gActive{TCodePage::Utf8};

size_t Utf8SequenceLength(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}
}  // namespace

TCodePage ActiveCodePage() { return gActive.load(std::memory_order_relaxed); }
void SetActiveCodePage(TCodePage cp) { gActive.store(cp, std::memory_order_relaxed); }

bool IsLeadByte(TCodePage cp, uint8_t b) {
    if (cp == TCodePage::ShiftJis) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return Utf8SequenceLength(b) > 1;
}

size_t CharLength(TCodePage cp, std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (cp == TCodePage::ShiftJis) return (IsLeadByte(cp, b) && i + 1 < s.size()) ? 2 : 1;
    size_t n = Utf8SequenceLength(b);
    if (n == 1 || i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
    // Reject overlong and out-of-range forms the way a strict decoder would.
    uint8_t b1 = static_cast<uint8_t>(s[i + 1]);
    if (b == 0xE0 && b1 < 0xA0) return 1;
    if (b == 0xED && b1 > 0x9F) return 1;
    if (b == 0xF0 && b1 < 0x90) return 1;
    if (b == 0xF4 && b1 > 0x8F) return 1;
    return n;
}

bool IsTrailByteAt(TCodePage cp, std::string_view s, size_t i) {
    size_t p = 0;
    while (p < s.size()) {
        size_t n = CharLength(cp, s, p);
        if (i < p + n) return i != p;
        p += n;
    }
    return false;
}

}  // namespace lv
