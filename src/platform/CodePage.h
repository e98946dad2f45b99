// Code pages. The active ANSI code page on this platform is UTF-8: where the
// program speaks of a double-byte character, a UTF-8 multi-byte sequence is one
// character. Code page 932 (Shift-JIS) is known too, for names that come in
// that encoding and for the rules that were written against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lv {

enum class TCodePage : uint32_t { ShiftJis = 932, Utf8 = 65001 };

// The code page that byte strings of the program are in.
TCodePage ActiveCodePage();
// Lets a test run the same code under Shift-JIS rules.
void SetActiveCodePage(TCodePage cp);

// True when B starts a character of more than one byte in CP.
bool IsLeadByte(TCodePage cp, uint8_t b);
inline bool IsLeadByte(uint8_t b) { return IsLeadByte(ActiveCodePage(), b); }

// Length in bytes of the character that starts at S[I]: 1 for a single byte,
// for a lead byte without its full tail, and for a malformed UTF-8 sequence.
size_t CharLength(TCodePage cp, std::string_view s, size_t i);
inline size_t CharLength(std::string_view s, size_t i) { return CharLength(ActiveCodePage(), s, i); }

// True when the byte at S[I] is the second (or later) byte of a multi-byte
// character, scanning S from its start.
bool IsTrailByteAt(TCodePage cp, std::string_view s, size_t i);

}  // namespace lv
