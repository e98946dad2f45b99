// File-name masks: "*" for any run of characters, "?" for one character,
// "[a-z]" and "[!0-9]" for sets, everything else literal, ASCII letters
// without regard to case. A mask is compiled once into a list of states and
// then tested against names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EMaskException, Exception);

namespace msg {
// %0:s the mask text, %1:d the 1-based position of the offending character.
inline constexpr const char* InvalidMask = "%1:d 番目の文字（'%0:s'）は正しくないマスク文字です";
}  // namespace msg

class TMask {
public:
    // More skipping states than this make a mask invalid.
    static constexpr int MaxSkips = 30;

    // Compiles MaskValue; raises EMaskException when it is not a valid mask.
    explicit TMask(std::string_view MaskValue);
    bool Matches(std::string_view FileName) const;

private:
    enum class TStateKind : uint8_t { Literal, AnyChar, Set, End };
    struct TRange {
        std::string Lo, Hi;  // multi-byte ends, compared as byte strings
    };
    struct TState {
        TStateKind Kind = TStateKind::Literal;
        bool SkipTo = false;  // may first pass over any run of characters
        bool Negate = false;
        std::string Literal;  // upper-case form; one character (1 to 4 bytes)
        std::array<uint64_t, 4> Bytes{};  // set members of one byte
        std::vector<TRange> Wide;         // set members of more bytes
    };
    bool Fits(const TState& s, std::string_view name, size_t pos, size_t& len) const;
    std::vector<TState> FStates;
};

}  // namespace lv
