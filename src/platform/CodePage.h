// Code pages. The active ANSI code page on this platform is UTF-8: where the
// program speaks of a double-byte character, a UTF-8 multi-byte sequence is one
// character. Code page 932 (Shift-JIS) is known too, for names that come in
// that encoding and for the rules that were written against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Tells whether a stream of bytes, fed piece by piece, is valid UTF-8 (the
// strict forms CharLength accepts). A character cut by the end of the last
// piece does not count against it: a reader that stops early may cut one.
class TUtf8Check {
public:
    void Feed(std::string_view Bytes);
    bool Valid() const { return FValid; }
    // True when no character is left cut at the end of what was fed.
    bool Complete() const { return FTail.empty(); }

private:
    bool FValid = true;
    std::string FTail;  // the start of a character the next piece completes
};

// What becomes of bytes an encoding does not allow: U+FFFD for one code
// unit, or each byte the character of its value (as in Latin-1), as
// programs that show such text byte by byte have it.
enum class TBadBytes { Replace, AsLatin1 };

// Converts a stream in another encoding to UTF-8, piece by piece, with the
// C library's converter (iconv). A character cut at the end of a piece is
// completed by the next one; a byte sequence the encoding does not allow
// becomes what BAD says and the conversion goes on.
class TToUtf8 {
public:
    // FROMCODE is the C library's name of the encoding ("CP932",
    // "UTF-16LE", "UTF-16BE"). Raises EConvertError when it has none.
    explicit TToUtf8(const char* FromCode, TBadBytes Bad = TBadBytes::Replace);
    ~TToUtf8();
    TToUtf8(const TToUtf8&) = delete;
    TToUtf8& operator=(const TToUtf8&) = delete;
    // Appends the UTF-8 of BYTES to OUT.
    void Feed(std::string_view Bytes, std::string& Out);
    // Ends the stream: a character left incomplete is bad bytes.
    void Finish(std::string& Out);

private:
    void Bad(std::string_view Unit, std::string& Out);
    void* FHandle;
    size_t FUnit;  // bytes of one code unit: what is skipped at a bad one
    TBadBytes FBad;
    std::string FTail;
};

// The whole of BYTES in FROMCODE as UTF-8 (see TToUtf8).
std::string ToUtf8(const char* FromCode, std::string_view Bytes, TBadBytes Bad = TBadBytes::Replace);

// UTF-8 as UTF-16; what is not UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Utf8);

}  // namespace lv
