// Directory listings with the find-first calls of the Windows file API, over
// POSIX directory reading. File names are bytes (UTF-8 on this platform, but
// any byte string that the file system holds works).
//
// What a listing gives, so that callers see one file system on every machine:
// - Order: "." and ".." first (when the pattern matches them), then the names
//   in case-insensitive byte order as an NTFS listing would give them: ASCII
//   letters folded to upper case, ties broken by the raw bytes ("A.jpg" before
//   "a.jpg"). A listing is a snapshot taken by FindFirstFileA.
// - Wildcards as the Windows calls take them: "*" any run of characters, "?"
//   one character (a UTF-8 multi-byte sequence counts as one), ASCII letters
//   without regard to case, "*.*" and "*" every name (a name without a dot
//   too), a final ".*" also matches a name without an extension and a final
//   "." a name without a dot. A pattern without wildcards finds that name.
// - Attributes: directory; read-only when the mode bits do not let the
//   current user write; hidden for a name starting with "." (except "." and
//   ".."); archive for regular files; normal for other kinds (fifos,
//   sockets, devices).
// - Times: last write and last access from the inode, creation from the
//   birth time where the file system reports one (statx), else zero. Sizes
//   of directories are zero.
// - Symbolic links: a link to a file is described by the file it points to;
//   a dangling link is listed as itself (reparse-point attribute, size 0); a
//   link to a directory is left out of listings altogether. So every
//   directory a listing shows is a real directory below its parent, and a
//   walk that descends into the directories it finds can never come back to
//   an ancestor through a link: walks always end. A listing asked for with
//   TFindLinks::Folders shows links to directories too, as directories with
//   the reparse-point attribute; a walk that takes them must remember the
//   folders it has been in.
// - Errors (GetLastError): 2 no name matches, 3 the folder does not exist or
//   is not a folder, 5 access denied, 18 no more entries, 8 out of memory,
//   4 too many open files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTime.h"

namespace lv {

inline constexpr uint32_t MAX_PATH = 260;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_VOLUME = 0x08;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_CANCELLED = 1223;

// The ANSI find-data record.
struct TFindData {
    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;    // UTC; zero when unknown
    FILETIME ftLastAccessTime;  // UTC
    FILETIME ftLastWriteTime;   // UTC
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    uint32_t dwReserved0 = 0;
    uint32_t dwReserved1 = 0;
    char cFileName[MAX_PATH] = {};       // zero-terminated
    char cAlternateFileName[14] = {};    // short names do not exist here: empty
};

// How much of each record a listing fills. Full is what the Windows calls
// give. KindOnly fills the name and the attributes that need no inode
// (directory, hidden, archive; read-only is never set) and leaves times and
// sizes zero: enough for a walk that only tells folders from files, and it
// costs no stat per entry.
enum class TFindDetail { Full, KindOnly };

// Whether a listing shows links to directories (see above).
enum class TFindLinks { LeaveOutFolders, Folders };

struct TFindSearch;  // one open listing
using HFIND = TFindSearch*;
inline constexpr HFIND INVALID_HANDLE_VALUE = nullptr;

// The calling thread's last error code.
uint32_t GetLastError();
void SetLastError(uint32_t Code);

// Lists the entries of the folder part of FileName whose names match its
// last part. Returns the search and the first entry, or INVALID_HANDLE_VALUE
// with the last error set.
HFIND FindFirstFileA(const std::string& FileName, TFindData& FindData);
HFIND FindFirstFileExA(const std::string& FileName, TFindDetail Detail, TFindData& FindData,
                       TFindLinks Links = TFindLinks::LeaveOutFolders);
// Next entry; false with last error 18 after the last one.
bool FindNextFileA(HFIND Search, TFindData& FindData);
// Releases the search; false for INVALID_HANDLE_VALUE.
bool FindClose(HFIND Search);

// Attributes of the file or folder at Path (links followed), or
// INVALID_FILE_ATTRIBUTES with the last error set.
uint32_t GetFileAttributesA(const std::string& Path);

// Whether Name matches the wildcard Pattern under the rules above.
bool MatchesFindPattern(std::string_view Pattern, std::string_view Name);

}  // namespace lv
