// Profile files ("name.ini"): sections in brackets, "key=value" lines, read
// and written key by key, and TIniFile on top of them.
//
// Reading: section and key names compare without regard to ASCII case; keys
// and values are trimmed of blanks; one pair of matching quotes around a
// value (' or ") is removed; a line without "=" is no key; CR LF and LF line
// ends are both read, and a UTF-8 byte-order mark at the start is skipped. A
// missing or unreadable file, or one that is not a regular file, reads as
// empty. Only the first ProfileReadLimit bytes of a file are looked at.
//
// Writing keeps every other line of the file as it is. Each write replaces
// the file whole: a new file is written beside it, flushed to the disk and
// renamed over the old one, so a crash or a kill leaves the old file or the
// new one, never a half-written one. A file that is read-only, a folder that
// is read-only (both as the file attributes report them), a name that is
// not a regular file, and a value that cannot stand on one line all make the
// write fail and leave the file untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SysUtils.h"

namespace lv {

// Files bigger than this are read only this far, and never rewritten (a
// write would drop what lies beyond).
inline constexpr size_t ProfileReadLimit = 16u << 20;

// The value of KEY in SECTION of FILENAME, or DEFAULT when there is none;
// at most SIZE - 1 bytes of it, never cutting a character in two (SIZE 0
// gives "").
std::string GetPrivateProfileString(std::string_view Section, std::string_view Key, std::string_view Default,
                                    size_t Size, const std::string& FileName);

// Sets KEY of SECTION to VALUE (adding the section or the key where missing),
// or removes the key when VALUE is empty (std::nullopt). False on failure,
// with GetLastError() telling why (5 access denied, 87 bad parameter, or the
// system's error). A value with blanks at either end or wrapped in matching
// quotes is written inside double quotes, so it reads back as it was.
bool WritePrivateProfileString(std::string_view Section, std::string_view Key, std::optional<std::string_view> Value,
                               const std::string& FileName);

inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

// The framework's settings object over one profile file.
class TIniFile {
public:
    explicit TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

    const std::string& FileName() const { return FFileName; }

    // At most 2047 bytes, as through the framework's 2048-byte buffer.
    std::string ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const;
    // "0x"/"0X" followed by at least one character is hexadecimal, and so
    // is a leading "$"; anything else is decimal. Text that is no integer
    // gives DEFAULT.
    int32_t ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const;
    // An integer: zero is false, anything else true.
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;

    // Raise EIniFileException "<file> に書き込めません" when the key cannot be
    // written.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value);
    void WriteBool(std::string_view Section, std::string_view Ident, bool Value);
    void DeleteKey(std::string_view Section, std::string_view Ident);

private:
    std::string FFileName;
};

namespace msg {
inline constexpr const char* IniFileWriteError = "%s に書き込めません";
}

}  // namespace lv
