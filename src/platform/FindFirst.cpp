#include "FindFirst.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CodePage.h"
#include "SysUtils.h"

namespace lv {

namespace {

thread_local uint32_t gLastError = 0;

uint32_t ErrorFromErrno(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:  // ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, EIO...
            return ERROR_PATH_NOT_FOUND;
    }
}

inline uint8_t Fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// ASCII is one byte in every code page we know.
inline size_t CharLen(TCodePage cp, std::string_view s, size_t i) {
    return static_cast<uint8_t>(s[i]) < 0x80 ? 1 : CharLength(cp, s, i);
}

// The glob core: "*" any run, "?" one character, the rest literal with ASCII
// letters folded. Backtracks to the latest "*" only, which finds a match
// whenever one exists and keeps the work at O(pattern x name).
bool Glob(std::string_view p, std::string_view n) {
    const TCodePage cp = ActiveCodePage();
    size_t pi = 0, ni = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi;
            starN = ni;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                ++pi;
                ni += CharLen(cp, n, ni);
                continue;
            }
            if (Fold(static_cast<uint8_t>(p[pi])) == Fold(static_cast<uint8_t>(n[ni]))) {
                // A literal character of more bytes must match all of them.
                const size_t len = CharLen(cp, p, pi);
                if (len == 1) {
                    ++pi;
                    ++ni;
                    continue;
                }
                if (n.substr(ni, len) == p.substr(pi, len)) {
                    pi += len;
                    ni += len;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos) return false;
        // Let the latest "*" take one more character and try again.
        starN += CharLen(cp, n, starN);
        ni = starN;
        pi = starP;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// Who we are, for the read-only attribute.
struct TIdentity {
    uid_t Uid;
    gid_t Gid;
    std::vector<gid_t> Groups;
    TIdentity() : Uid(geteuid()), Gid(getegid()) {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            Groups.resize(static_cast<size_t>(n));
            n = getgroups(n, Groups.data());
            Groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    bool CanWrite(uint32_t mode, uint32_t uid, uint32_t gid) const {
        if (Uid == 0) return (mode & 0222) != 0;
        if (uid == Uid) return mode & S_IWUSR;
        if (gid == Gid || std::find(Groups.begin(), Groups.end(), gid) != Groups.end()) return mode & S_IWGRP;
        return mode & S_IWOTH;
    }
};

const TIdentity& Identity() {
    static const TIdentity id;
    return id;
}

FILETIME FromStatx(const struct statx_timestamp& t) { return UnixTimeToFileTime(t.tv_sec, t.tv_nsec); }

struct TEntry {
    uint32_t NameOffset = 0;
    uint16_t NameLength = 0;
    uint32_t Attributes = 0;
    uint64_t Size = 0;
    FILETIME Creation, LastAccess, LastWrite;
};

}  // namespace

struct TFindSearch {
    std::string Names;   // every name, back to back
    std::string Folded;  // the same with ASCII letters in upper case, for sorting
    std::vector<TEntry> Entries;
    std::vector<uint32_t> Order;  // indexes into Entries, in listing order
    size_t Next = 0;

    std::string_view Name(const TEntry& e) const { return std::string_view(Names).substr(e.NameOffset, e.NameLength); }
    void Fill(const TEntry& e, TFindData& fd) const {
        // Bytes after the name's terminator are left as they were, as the
        // system call leaves them.
        fd.dwFileAttributes = e.Attributes;
        fd.ftCreationTime = e.Creation;
        fd.ftLastAccessTime = e.LastAccess;
        fd.ftLastWriteTime = e.LastWrite;
        fd.nFileSizeHigh = static_cast<uint32_t>(e.Size >> 32);
        fd.nFileSizeLow = static_cast<uint32_t>(e.Size);
        fd.dwReserved0 = fd.dwReserved1 = 0;
        fd.cAlternateFileName[0] = 0;
        std::memcpy(fd.cFileName, Names.data() + e.NameOffset, e.NameLength);
        fd.cFileName[e.NameLength] = 0;
    }
};

namespace {

enum class TKind { File, Directory, Other, DanglingLink, LinkToDirectory, Gone };

// Describes Name in the folder DirFd. With Full, times, size and the
// read-only bit are filled from the inode; otherwise only what the kind
// gives. Links are looked through (see the header).
TKind Describe(int DirFd, const char* Name, unsigned char DType, TFindDetail Detail, TEntry& e) {
    const bool full = Detail == TFindDetail::Full;
    const unsigned mask = full ? (STATX_BASIC_STATS | STATX_BTIME) : STATX_TYPE;
    struct statx sx {};
    if (!full && (DType == DT_DIR || DType == DT_REG)) {
        e.Attributes = DType == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        return DType == DT_DIR ? TKind::Directory : TKind::File;
    }
    bool isLink = DType == DT_LNK;
    if (!isLink) {
        if (statx(DirFd, Name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, mask, &sx) != 0) {
            if (errno == ENOENT) return TKind::Gone;  // vanished since it was listed
            // The folder lets us list but not look at its entries: what
            // the listing itself says is all there is.
            e.Attributes = DType == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            return DType == DT_DIR ? TKind::Directory : TKind::File;
        }
        isLink = S_ISLNK(sx.stx_mode);
    }
    if (isLink) {
        if (statx(DirFd, Name, AT_STATX_DONT_SYNC, mask, &sx) != 0) {
            e.Attributes = FILE_ATTRIBUTE_REPARSE_POINT;
            return TKind::DanglingLink;
        }
        if (S_ISDIR(sx.stx_mode)) return TKind::LinkToDirectory;
    }
    TKind kind;
    if (S_ISDIR(sx.stx_mode)) {
        kind = TKind::Directory;
        e.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISREG(sx.stx_mode)) {
        kind = TKind::File;
        e.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    } else {
        kind = TKind::Other;
        e.Attributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (full) {
        if (!Identity().CanWrite(sx.stx_mode, sx.stx_uid, sx.stx_gid)) {
            if (e.Attributes == FILE_ATTRIBUTE_NORMAL) e.Attributes = 0;
            e.Attributes |= FILE_ATTRIBUTE_READONLY;
        }
        e.LastWrite = FromStatx(sx.stx_mtime);
        e.LastAccess = FromStatx(sx.stx_atime);
        if (sx.stx_mask & STATX_BTIME) e.Creation = FromStatx(sx.stx_btime);
        if (kind != TKind::Directory) e.Size = sx.stx_size;
    }
    return kind;
}

}  // namespace

uint32_t GetLastError() { return gLastError; }
void SetLastError(uint32_t Code) { gLastError = Code; }

bool MatchesFindPattern(std::string_view Pattern, std::string_view Name) {
    if (Pattern == "*" || Pattern == "*.*") return true;
    const size_t n = Pattern.size();
    if (n > 2 && Pattern.substr(n - 2) == ".*") {
        // "name.*" finds "name" itself too.
        if (Glob(Pattern.substr(0, n - 2), Name)) return true;
        return Glob(Pattern, Name);
    }
    if (n > 1 && Pattern.back() == '.' && Pattern.find_first_not_of('.') != std::string_view::npos) {
        // "*." finds the names without a dot.
        return Name.find('.') == std::string_view::npos && Glob(Pattern.substr(0, n - 1), Name);
    }
    return Glob(Pattern, Name);
}

HFIND FindFirstFileA(const std::string& FileName, TFindData& FindData) {
    return FindFirstFileExA(FileName, TFindDetail::Full, FindData);
}

HFIND FindFirstFileExA(const std::string& FileName, TFindDetail Detail, TFindData& FindData, TFindLinks Links) {
    const size_t slash = FileName.rfind(PathDelim);
    std::string dir;
    std::string_view pattern;
    if (slash == std::string::npos) {
        dir = ".";
        pattern = FileName;
    } else {
        dir = slash == 0 ? std::string(1, PathDelim) : FileName.substr(0, slash);
        pattern = std::string_view(FileName).substr(slash + 1);
    }
    if (pattern.empty() || FileName.find('\0') != std::string::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // opendir opens with O_DIRECTORY and needs no fstat of its own, which
    // fdopendir would make for every folder of a walk.
    struct TCloseDir {
        void operator()(DIR* D) const { closedir(D); }
    };
    std::unique_ptr<DIR, TCloseDir> d(opendir(dir.c_str()));
    if (!d) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    const int fd = dirfd(d.get());

    try {
        auto search = std::make_unique<TFindSearch>();
        search->Entries.reserve(32);
        search->Names.reserve(512);
        search->Folded.reserve(512);
        auto add = [&](const char* name, size_t len, unsigned char type) {
            TEntry e;
            switch (Describe(fd, name, type, Detail, e)) {
                case TKind::Gone:
                    return;
                case TKind::LinkToDirectory:
                    if (Links == TFindLinks::LeaveOutFolders) return;
                    e.Attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
                    break;
                default:
                    break;
            }
            if (name[0] == '.' && !(len == 1 || (len == 2 && name[1] == '.')))
                e.Attributes |= FILE_ATTRIBUTE_HIDDEN;
            for (size_t k = 0; k < len; ++k) search->Folded.push_back(static_cast<char>(Fold(static_cast<uint8_t>(name[k]))));
            e.NameOffset = static_cast<uint32_t>(search->Names.size());
            e.NameLength = static_cast<uint16_t>(len);
            search->Names.append(name, len);
            search->Entries.push_back(e);
        };

        // "." and ".." lead, as on NTFS.
        for (const char* dots : {".", ".."})
            if (MatchesFindPattern(pattern, dots)) add(dots, std::strlen(dots), DT_DIR);
        const size_t firstSorted = search->Entries.size();

        errno = 0;
        while (struct dirent* de = readdir(d.get())) {
            const char* name = de->d_name;
            const size_t len = std::strlen(name);
            if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) continue;
            if (len >= MAX_PATH) continue;  // cannot be held in the record
            if (!MatchesFindPattern(pattern, std::string_view(name, len))) continue;
            add(name, len, de->d_type);
        }
        d.reset();  // the listing is read: its descriptor goes back now

        if (search->Entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        TFindSearch& s = *search;
        s.Order.resize(s.Entries.size());
        for (size_t k = 0; k < s.Order.size(); ++k) s.Order[k] = static_cast<uint32_t>(k);
        std::sort(s.Order.begin() + static_cast<std::ptrdiff_t>(firstSorted), s.Order.end(),
                  [&s](uint32_t x, uint32_t y) {
                      const TEntry& a = s.Entries[x];
                      const TEntry& b = s.Entries[y];
                      const int c = std::memcmp(s.Folded.data() + a.NameOffset, s.Folded.data() + b.NameOffset,
                                                std::min(a.NameLength, b.NameLength));
                      if (c != 0) return c < 0;
                      if (a.NameLength != b.NameLength) return a.NameLength < b.NameLength;
                      return s.Name(a) < s.Name(b);  // same letters in other cases: raw bytes decide
                  });
        s.Fill(s.Entries[s.Order[0]], FindData);
        search->Next = 1;
        SetLastError(ERROR_SUCCESS);
        return search.release();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

bool FindNextFileA(HFIND Search, TFindData& FindData) {
    if (!Search) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (Search->Next >= Search->Entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    Search->Fill(Search->Entries[Search->Order[Search->Next++]], FindData);
    return true;
}

bool FindClose(HFIND Search) {
    if (!Search) return false;
    delete Search;
    return true;
}

uint32_t GetFileAttributesA(const std::string& Path) {
    if (Path.empty() || Path.find('\0') != std::string::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The path names the entry itself, so a link is followed here: a link
    // given as the folder to walk is that folder.
    struct statx sx {};
    if (statx(AT_FDCWD, Path.c_str(), AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &sx) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    uint32_t attr = S_ISDIR(sx.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY
                    : S_ISREG(sx.stx_mode) ? FILE_ATTRIBUTE_ARCHIVE
                                           : 0;
    if (!Identity().CanWrite(sx.stx_mode, sx.stx_uid, sx.stx_gid)) attr |= FILE_ATTRIBUTE_READONLY;
    const std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(Path));
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= FILE_ATTRIBUTE_HIDDEN;
    if (attr == 0) attr = FILE_ATTRIBUTE_NORMAL;
    SetLastError(ERROR_SUCCESS);
    return attr;
}

}  // namespace lv
