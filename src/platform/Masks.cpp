#include "Masks.h"

#include "CodePage.h"

namespace lv {

namespace {

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// ASCII is one byte in every code page we know; only other bytes need the
// code page's rules.
inline size_t CharLen(TCodePage cp, std::string_view s, size_t i) {
    return static_cast<uint8_t>(s[i]) < 0x80 ? 1 : CharLength(cp, s, i);
}

[[noreturn]] void InvalidMask(std::string_view mask, size_t index) {
    std::string text = msg::InvalidMask;
    const std::string pos = IntToStr(static_cast<int64_t>(index) + 1);
    text.replace(text.find("%1:d"), 4, pos);
    text.replace(text.find("%0:s"), 4, mask);
    throw EMaskException(text);
}

// One character of S at I, as the states hold it: ASCII letters upper case.
std::string CharAt(TCodePage cp, std::string_view s, size_t i) {
    const size_t len = CharLength(cp, s, i);
    if (len == 1) return std::string(1, static_cast<char>(Upper(static_cast<uint8_t>(s[i]))));
    return std::string(s.substr(i, len));
}

}  // namespace

TMask::TMask(std::string_view MaskValue) {
    const TCodePage cp = ActiveCodePage();
    const std::string_view m = MaskValue;
    bool skip = false;
    int skips = 0;
    auto add = [&](TState&& s, size_t at) {
        s.SkipTo = skip;
        if (skip && ++skips > MaxSkips) InvalidMask(m, at);
        skip = false;
        FStates.push_back(std::move(s));
    };

    size_t i = 0;
    while (i < m.size()) {
        const size_t len = CharLength(cp, m, i);
        const char c = m[i];
        if (len > 1) {
            // A character of more bytes is one literal, whatever its bytes
            // look like ("[" or "?" may well be a trail byte).
            TState s;
            s.Literal = std::string(m.substr(i, len));
            add(std::move(s), i);
            i += len;
        } else if (c == '*') {
            skip = true;
            ++i;
        } else if (c == '?') {
            if (!skip) {
                TState s;
                s.Kind = TStateKind::AnyChar;
                add(std::move(s), i);
            }
            ++i;
        } else if (c == '[') {
            const size_t start = i;
            TState s;
            s.Kind = TStateKind::Set;
            ++i;
            if (i < m.size() && m[i] == '!') {
                s.Negate = true;
                ++i;
            }
            bool any = false;
            for (;;) {
                if (i >= m.size()) InvalidMask(m, i);
                if (m[i] == ']') break;
                if (m[i] == '-') InvalidMask(m, i);
                const std::string lo = CharAt(cp, m, i);
                i += lo.size();
                std::string hi = lo;
                if (i < m.size() && m[i] == '-') {
                    ++i;
                    if (i >= m.size() || m[i] == ']') InvalidMask(m, i);
                    hi = CharAt(cp, m, i);
                    i += hi.size();
                }
                if (lo.size() == 1 && hi.size() == 1) {
                    for (unsigned b = static_cast<uint8_t>(lo[0]); b <= static_cast<uint8_t>(hi[0]); ++b)
                        s.Bytes[b >> 6] |= uint64_t{1} << (b & 63);
                } else {
                    s.Wide.push_back({lo, hi});
                }
                any = true;
            }
            if (!any) InvalidMask(m, i);
            ++i;  // the "]"
            add(std::move(s), start);
        } else {
            TState s;
            s.Literal = std::string(1, static_cast<char>(Upper(static_cast<uint8_t>(c))));
            add(std::move(s), i);
            ++i;
        }
    }
    TState end;
    end.Kind = TStateKind::End;
    add(std::move(end), m.size());
}

bool TMask::Fits(const TState& s, std::string_view name, size_t pos, size_t& len) const {
    if (s.Kind == TStateKind::End) {
        len = 0;
        return pos == name.size();
    }
    if (pos >= name.size()) return false;
    len = CharLen(ActiveCodePage(), name, pos);
    switch (s.Kind) {
        case TStateKind::AnyChar:
            return true;
        case TStateKind::Literal:
            if (len != s.Literal.size()) return false;
            if (len == 1) return Upper(static_cast<uint8_t>(name[pos])) == static_cast<uint8_t>(s.Literal[0]);
            return name.compare(pos, len, s.Literal) == 0;
        case TStateKind::Set: {
            bool in = false;
            std::string ch;
            if (len == 1) {
                const uint8_t b = Upper(static_cast<uint8_t>(name[pos]));
                in = (s.Bytes[b >> 6] >> (b & 63)) & 1;
                ch.assign(1, static_cast<char>(b));
            } else {
                ch.assign(name.substr(pos, len));
            }
            for (size_t k = 0; !in && k < s.Wide.size(); ++k) in = s.Wide[k].Lo <= ch && ch <= s.Wide[k].Hi;
            return in != s.Negate;
        }
        case TStateKind::End:
            break;
    }
    return false;
}

bool TMask::Matches(std::string_view FileName) const {
    const TCodePage cp = ActiveCodePage();
    // A skipping state remembers where it started; when a later state fails,
    // the latest skipping state takes one more character and matching goes
    // on from there. Going back to the latest one only is enough: an earlier
    // one could take no run that the latest cannot take over, so this finds
    // every match and stays linear in the states per position.
    size_t si = 0, pos = 0;
    size_t backState = std::string_view::npos, backPos = 0;
    while (si < FStates.size()) {
        const TState& s = FStates[si];
        if (s.SkipTo) {
            // Shortcuts for the common masks ("*.*", "*.jpg"): a skipping end
            // takes the rest; a skipping literal below 0x40 (never a trail
            // byte, in UTF-8 or Shift-JIS) is found with one scan, and where
            // it is missing the latest skip cannot fit anywhere.
            if (s.Kind == TStateKind::End) return true;
            if (s.Kind == TStateKind::Literal && s.Literal.size() == 1 && static_cast<uint8_t>(s.Literal[0]) < 0x40) {
                const size_t at = FileName.find(s.Literal[0], pos);
                if (at == std::string_view::npos) return false;
                pos = at;
            }
            backState = si;
            backPos = pos;
        }
        size_t len = 0;
        if (Fits(s, FileName, pos, len)) {
            pos += len;
            ++si;
            continue;
        }
        if (backState == std::string_view::npos || backPos >= FileName.size()) return false;
        backPos += CharLen(cp, FileName, backPos);
        pos = backPos;
        si = backState;
    }
    return true;
}

}  // namespace lv
