// Core runtime: the exception tree, string and path helpers, integer parsing.
// No Qt here: codecs and the walker build on this alone.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace lv {

// ---------------------------------------------------------------------------
// Objects

class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

// ---------------------------------------------------------------------------
// Exceptions. Every error of the program is an Exception with a message; the
// derived classes only say which kind it is, as callers catch by kind.

class Exception : public std::exception {
public:
    explicit Exception(std::string msg) : FMessage(std::move(msg)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string FMessage;
};

#define LV_EXCEPTION(Name, Base)                                            \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* ClassName() const noexcept override { return #Name; }   \
    }

// Silent exception: raised to abandon an operation without a report.
LV_EXCEPTION(EAbort, Exception);
LV_EXCEPTION(EConvertError, Exception);
LV_EXCEPTION(EOutOfResources, Exception);
LV_EXCEPTION(EInvalidOperation, Exception);
LV_EXCEPTION(EInvalidPointer, Exception);
LV_EXCEPTION(EStreamError, Exception);
LV_EXCEPTION(EFCreateError, EStreamError);
LV_EXCEPTION(EFOpenError, EStreamError);
LV_EXCEPTION(EFilerError, EStreamError);
LV_EXCEPTION(EReadError, EFilerError);
LV_EXCEPTION(EWriteError, EFilerError);
LV_EXCEPTION(EInvalidGraphic, Exception);
LV_EXCEPTION(EInvalidGraphicOperation, Exception);
LV_EXCEPTION(EIniFileException, Exception);
LV_EXCEPTION(EListError, Exception);
LV_EXCEPTION(EOSError, Exception);

// The framework's own message texts, in one place.
namespace msg {
inline constexpr const char* ReadError = "ストリームの読み込みエラーです";
inline constexpr const char* WriteError = "ストリームの書き込みエラーです";
inline constexpr const char* FOpenError = "ファイル %s を開けません";
inline constexpr const char* FCreateError = "ファイル %s を作成できません";
inline constexpr const char* InvalidInteger = "'%s' は正しい整数値ではありません";
inline constexpr const char* AssignError = "%s を %s に代入できません";
inline constexpr const char* InvalidBitmap = "ビットマップ イメージが正しくありません";
inline constexpr const char* BitmapTooLarge = "ビットマップ イメージが大きすぎます";
inline constexpr const char* UnknownExtension = "画像ファイルの拡張子 (%s) が認識できません";
inline constexpr const char* ListIndexError = "リストのインデックスが範囲を超えています (%d)";
}  // namespace msg

// Replaces each "%s" (and "%d") in order by the given texts. Enough for the
// fixed message templates above; the program's other texts are literal.
std::string FormatMsg(std::string_view fmt, std::initializer_list<std::string_view> args);

// ---------------------------------------------------------------------------
// Integers

std::string IntToStr(int64_t v);
// Decimal, with an optional sign; "$" or "0x"/"0X" mark hexadecimal, as the
// framework's conversion does. Surrounding blanks are not allowed.
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);
int32_t StrToInt(std::string_view s);  // raises EConvertError
int32_t StrToIntDef(std::string_view s, int32_t def);

// ---------------------------------------------------------------------------
// Strings (bytes; UTF-8 on this platform). Case rules are ASCII only.

std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);

// ---------------------------------------------------------------------------
// Paths

inline constexpr char PathDelim = '/';

std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Folder part with its trailing delimiter ("/a/b/c.jpg" -> "/a/b/").
std::string ExtractFilePath(std::string_view path);
// Folder part without the trailing delimiter, except for the root.
std::string ExtractFileDir(std::string_view path);
std::string ExtractFileName(std::string_view path);
// From the last dot of the file name on, dot included; empty without a dot.
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// Absolute path with "." and ".." folded; no link is resolved.
std::string ExpandFileName(std::string_view path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Full path of the running program.
std::string ApplicationExeName();
// The user's home folder: $HOME, else the password database's, else "/".
std::string HomeFolder();

}  // namespace lv
