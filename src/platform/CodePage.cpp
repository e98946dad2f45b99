/*
 * Classifies and measures characters of byte strings under UTF-8 or Shift-JIS rules, and converts
 * text into UTF-8 and from UTF-8 into UTF-16. CharLength is the core: IsTrailByteAt walks a string
 * with it, and TUtf8Check and Utf8ToUtf16 rely on it to accept UTF-8 sequences strictly. The
 * active code page is one process-wide atomic value, read by the header's one-argument overloads.
 * TToUtf8 wraps an iconv handle and carries an incomplete character in FTail between Feed calls,
 * and Finish flushes it.
 */
#include "CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "SysUtils.h"

namespace lv {

namespace {
// Relaxed loads and stores only guarantee that each read sees a whole stored value; nothing else
// is ordered against a change.
std::atomic<TCodePage> gActive{TCodePage::Utf8};

// The length implied by a UTF-8 lead byte alone. ASCII, continuation bytes, 0xC0, 0xC1 and bytes
// from 0xF5 up all give 1, so callers treat them as lone bytes.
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
    // Shift-JIS only checks that a second byte exists, not its value: a lead byte 0x81 in the last
    // position gives 1.
    if (cp == TCodePage::ShiftJis) return (IsLeadByte(cp, b) && i + 1 < s.size()) ? 2 : 1;
    size_t n = Utf8SequenceLength(b);
    // A lead byte whose sequence would run past the end counts as a single byte, e.g. 0xE3 with
    // only one byte after it.
    if (n == 1 || i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
    // Reject overlong and out-of-range forms the way a strict decoder would.
    uint8_t b1 = static_cast<uint8_t>(s[i + 1]);
    // After 0xE0 a second byte below 0xA0 is overlong; after 0xED one above 0x9F encodes a
    // surrogate; after 0xF0 one below 0x90 is overlong; after 0xF4 one above 0x8F passes U+10FFFF.
    if (b == 0xE0 && b1 < 0xA0) return 1;
    if (b == 0xED && b1 > 0x9F) return 1;
    if (b == 0xF0 && b1 < 0x90) return 1;
    if (b == 0xF4 && b1 > 0x8F) return 1;
    return n;
}

// The scan starts at the beginning of S because a Shift-JIS trail byte cannot be told from a lead
// byte in isolation. Example: for "A" followed by a three-byte character, I=2 falls in the span
// p=1, n=3, so the result is true.
bool IsTrailByteAt(TCodePage cp, std::string_view s, size_t i) {
    size_t p = 0;
    while (p < s.size()) {
        size_t n = CharLength(cp, s, p);
        if (i < p + n) return i != p;
        p += n;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Encodings

void TUtf8Check::Feed(std::string_view Bytes) {
    // Once invalid, the check stays invalid and later pieces are ignored.
    if (!FValid || Bytes.empty()) return;
    std::string joined;
    if (!FTail.empty()) {
        // At most three new bytes are needed, because a sequence is at most four bytes and FTail
        // holds at least its lead.
        joined = FTail + std::string(Bytes.substr(0, 3));
        const size_t n = Utf8SequenceLength(static_cast<uint8_t>(joined[0]));
        // Example: FTail holds 0xF0 0x9F and the piece is one byte, so joined has 3 of 4 bytes and
        // is kept again.
        if (joined.size() < n) {
            // Still cut: what there is of it must be continuation bytes.
            for (size_t k = 1; k < joined.size(); ++k)
                if ((static_cast<uint8_t>(joined[k]) & 0xC0) != 0x80) {
                    FValid = false;
                    return;
                }
            FTail = joined;
            return;
        }
        if (CharLength(TCodePage::Utf8, joined, 0) != n) {
            FValid = false;
            return;
        }
        // Only the bytes of this piece that finished the character are skipped: with a two-byte
        // FTail and n=4, two are removed.
        Bytes.remove_prefix(n - FTail.size());
        FTail.clear();
    }
    size_t i = 0;
    while (i < Bytes.size()) {
        const uint8_t b = static_cast<uint8_t>(Bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(b);
        // A continuation byte, or a byte that cannot lead a sequence, where a character must
        // begin.
        if (n == 1) {
            FValid = false;
            return;
        }
        if (i + n > Bytes.size()) {
            // Cut by the end of the piece: the continuation bytes present
            // must already be right.
            for (size_t k = i + 1; k < Bytes.size(); ++k)
                if ((static_cast<uint8_t>(Bytes[k]) & 0xC0) != 0x80) {
                    FValid = false;
                    return;
                }
            // The cut start is kept for the next Feed, and Complete() reports false while it is
            // there.
            FTail.assign(Bytes.substr(i));
            return;
        }
        if (CharLength(TCodePage::Utf8, Bytes, i) != n) {
            FValid = false;
            return;
        }
        i += n;
    }
}

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

TToUtf8::TToUtf8(const char* FromCode, TBadBytes Bad)
    : FHandle(nullptr), FUnit(std::string_view(FromCode).starts_with("UTF-16") ? 2 : 1), FBad(Bad) {
    iconv_t h = iconv_open("UTF-8", FromCode);
    // iconv_open signals failure with (iconv_t)-1, not null.
    if (h == reinterpret_cast<iconv_t>(-1)) throw EConvertError(std::string("no converter from ") + FromCode);
    FHandle = h;
}

TToUtf8::~TToUtf8() { iconv_close(static_cast<iconv_t>(FHandle)); }

void TToUtf8::Feed(std::string_view Bytes, std::string& Out) {
    // Bytes held back from the previous call go first, so a character split across pieces reaches
    // iconv whole.
    std::string in = FTail;
    in.append(Bytes);
    FTail.clear();
    char* src = in.data();
    size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        // iconv advances src/left and dst/room in place, so what it wrote before stopping is
        // appended before the error is looked at.
        const size_t r = iconv(static_cast<iconv_t>(FHandle), &src, &left, &dst, &room);
        Out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) break;
        // E2BIG means the buffer filled; the loop continues with a fresh 4096-byte buffer.
        if (errno == E2BIG) continue;
        if (errno == EINVAL) {
            // A character cut at the end: the next piece completes it.
            FTail.assign(src, left);
            break;
        }
        // Not a character of the encoding: one code unit is given up for it.
        const size_t skip = std::min(FUnit, left);
        Bad(std::string_view(src, skip), Out);
        src += skip;
        left -= skip;
        // Resets the converter's shift state after a skip, so a stateful encoding restarts at the
        // next byte.
        iconv(static_cast<iconv_t>(FHandle), nullptr, nullptr, nullptr, nullptr);
    }
}

// AsLatin1 maps each byte to the code point of its value: 0xE9 becomes 0xC3 0xA9 (0xC0|3,
// 0x80|0x29).
void TToUtf8::Bad(std::string_view Unit, std::string& Out) {
    if (FBad == TBadBytes::Replace) {
        Out += kReplacement;
        return;
    }
    for (char c : Unit) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            Out += c;
        } else {
            Out += static_cast<char>(0xC0 | (b >> 6));
            Out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

void TToUtf8::Finish(std::string& Out) {
    iconv(static_cast<iconv_t>(FHandle), nullptr, nullptr, nullptr, nullptr);
    if (FBad == TBadBytes::Replace) {
        // In Replace mode, an incomplete tail of any length gives one U+FFFD.
        if (!FTail.empty()) Out += kReplacement;
        FTail.clear();
        return;
    }
    // Byte by byte: the first of the cut character stands for itself, and
    // what follows it is read again.
    while (!FTail.empty()) {
        // Splits off one code unit. The rest is fed again so that a valid character inside it is
        // still converted, and whatever Feed leaves in FTail comes back round this loop, shorter
        // each time.
        const std::string rest = FTail.substr(std::min(FUnit, FTail.size()));
        Bad(std::string_view(FTail).substr(0, FTail.size() - rest.size()), Out);
        FTail.clear();
        Feed(rest, Out);
    }
    iconv(static_cast<iconv_t>(FHandle), nullptr, nullptr, nullptr, nullptr);
}

// Finish is always called, so a cut final character is handled as BAD says rather than dropped.
std::string ToUtf8(const char* FromCode, std::string_view Bytes, TBadBytes Bad) {
    TToUtf8 c(FromCode, Bad);
    std::string out;
    c.Feed(Bytes, out);
    c.Finish(out);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view Utf8) {
    std::u16string out;
    // The input size is an upper bound: each byte gives at most one UTF-16 unit, and a four-byte
    // sequence gives two.
    out.reserve(Utf8.size());
    size_t i = 0;
    while (i < Utf8.size()) {
        const size_t n = CharLength(TCodePage::Utf8, Utf8, i);
        const auto b = static_cast<uint8_t>(Utf8[i]);
        if (n == 1) {
            out.push_back(b < 0x80 ? char16_t(b) : char16_t(0xFFFD));
            ++i;
            continue;
        }
        // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for n=2, 0x0F for n=3, 0x07 for
        // n=4.
        uint32_t v = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<uint8_t>(Utf8[i + k]) & 0x3F);
        // Beyond the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (v >= 0x10000) {
            v -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(v));
        }
        i += n;
    }
    return out;
}

}  // namespace lv
