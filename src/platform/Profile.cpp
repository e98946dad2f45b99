/*
 * Reads and writes single keys of profile files by scanning their text line by line. ForEachLine
 * splits the text and passes each line, with its ParseLine kind, to a callback that can stop the
 * walk. GetPrivateProfileString uses it to find the first matching key in any section of that
 * name. WritePrivateProfileString uses it to find the key to replace or delete, or the place for a
 * new one, then hands the whole new text to ReplaceFileAtomically. Errors reach callers through
 * SetLastError codes that ErrorOf maps from errno, and TIniFile turns a failed write into an
 * exception.
 */
#include "Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "CodePage.h"
#include "FindFirst.h"
#include "ScopeGuard.h"

namespace lv {

namespace {

constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFileTooLarge = 223;

// Carriage return counts as blank, so a stray CR inside a line is trimmed like a space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsQuoted(std::string_view v) {
    // Both ends must carry the same quote: 'a' and "a" count, while 'a" and a single quote
    // character do not.
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// Maps an errno value to the error code given to SetLastError; any value not listed becomes the
// write-fault code.
uint32_t ErrorOf(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EFBIG: return kErrorFileTooLarge;
        default: return kErrorWriteFault;
    }
}

// One line of the text: [Begin, End) is its content without the line end,
// Next where the following line starts.
struct TLine {
    size_t Begin = 0, End = 0, Next = 0;
};

enum class TLineKind { Other, Section, Key };

struct TParsedLine {
    TLineKind Kind = TLineKind::Other;
    std::string_view Name;   // section or key name, trimmed
    std::string_view Value;  // the key's value, trimmed, quotes still on
};

TParsedLine ParseLine(std::string_view line) {
    TParsedLine r;
    line = TrimBlanks(line);
    if (!line.empty() && line.front() == '[') {
        // A header without its closing bracket is no header; the lines
        // after it stay in the section before.
        const size_t close = line.rfind(']');
        // rfind takes the last bracket, so "[a]b]" names the section "a]b", and any text after it,
        // as in "[a] x", is ignored.
        if (close == std::string_view::npos) return r;
        r.Kind = TLineKind::Section;
        r.Name = TrimBlanks(line.substr(1, close - 1));
        return r;
    }
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c". There is no comment
    // syntax: "; x=1" is a key named "; x".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return r;
    r.Kind = TLineKind::Key;
    r.Name = TrimBlanks(line.substr(0, eq));
    r.Value = TrimBlanks(line.substr(eq + 1));
    return r;
}

// Walks the lines of TEXT (a byte-order mark at the start skipped).
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        TLine l;
        l.Begin = pos;
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            l.End = l.Next = text.size();
        } else {
            // A CR just before the LF is left out of the content, so "a=1\r\n" gives "a=1". Next
            // still points past the LF, so erasing from Begin to Next removes the line with its
            // end.
            l.End = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
            l.Next = nl + 1;
        }
        // Returning false from fn stops the walk at this line.
        if (!fn(l, ParseLine(text.substr(l.Begin, l.End - l.Begin)))) return;
        pos = l.Next;
    }
}

enum class TReadResult { Read, Missing, NotRegular, TooBig, Failed };

// Reads at most ProfileReadLimit bytes of FILENAME into TEXT. Opened without
// blocking, so a FIFO of that name cannot hang the reader; only regular
// files are read.
TReadResult ReadProfileText(const std::string& FileName, std::string& Text, int& Errno) {
    // Text and Errno are cleared first, so every early return leaves them empty and zero.
    Text.clear();
    Errno = 0;
    // An empty name, or one holding a NUL, cannot be opened as written and reads as a missing
    // file.
    if (FileName.empty() || FileName.find('\0') != std::string::npos) return TReadResult::Missing;
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Errno = errno;
        return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    }
    const TScopeExit closeFile([fd] { close(fd); });
    struct stat st {};
    // fstat works on the open descriptor, so the file that was checked is the one being read. A
    // failing fstat also counts as NotRegular.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TReadResult::NotRegular;
    // A larger file is cut at the limit and reported as TooBig. The reader still uses the cut
    // text, but the writer refuses the file.
    const bool tooBig = static_cast<uint64_t>(st.st_size) > ProfileReadLimit;
    Text.resize(tooBig ? ProfileReadLimit : static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < Text.size()) {
        const ssize_t n = read(fd, Text.data() + got, Text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Errno = errno;
            Text.clear();
            return TReadResult::Failed;
        }
        if (n == 0) break;  // shrank while we read
        got += static_cast<size_t>(n);
    }
    Text.resize(got);
    return tooBig ? TReadResult::TooBig : TReadResult::Read;
}

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero bytes counts as failure instead of looping forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t NewFileMode() {
    // umask can be read only by setting it, so it is set to 0 and restored at once. The result is
    // the mode a newly created file gets, for example 0644 under umask 022.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Puts DATA in place of TARGET: a temporary file beside it, flushed, then
// renamed over it. Whoever reads TARGET sees the old content or the new one.
bool ReplaceFileAtomically(const std::string& Target, std::string_view Data, mode_t Mode) {
    std::string dir = ExtractFileDir(Target);
    if (dir.empty()) dir = ".";
    // The temporary file sits in the target's folder, because rename replaces a file atomically
    // only within one file system. mkostemp fills in the XXXXXX part.
    std::string tmp = IncludeTrailingPathDelimiter(dir) + ".profile-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorOf(errno));
        return false;
    }
    // fchmod gives the new file the mode chosen by the caller. fsync puts the data on disk before
    // rename makes it visible under the target's name.
    bool ok = WriteAll(fd, Data) && fchmod(fd, Mode) == 0 && fsync(fd) == 0;
    // errno is saved from the first failure before close can overwrite it.
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), Target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // On any failure the temporary file is removed, and the target is left as it was.
        unlink(tmp.c_str());
        SetLastError(ErrorOf(err));
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // Syncing the folder is best effort: a failure here does not fail a write that has already
        // been renamed into place.
        fsync(dfd);
        close(dfd);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::string GetPrivateProfileString(std::string_view Section, std::string_view Key, std::string_view Default,
                                    size_t Size, const std::string& FileName) {
    std::string text;
    int err = 0;
    const TReadResult rr = ReadProfileText(FileName, text, err);
    // Default stands for a missing, unreadable or non-regular file as well as for a missing key.
    std::string_view found = Default;
    if (rr == TReadResult::Read || rr == TReadResult::TooBig) {
        bool inSection = false;
        bool hit = false;
        std::string_view value;
        ForEachLine(text, [&](const TLine&, const TParsedLine& p) {
            if (p.Kind == TLineKind::Section) {
                inSection = SameText(p.Name, Section);
            } else if (p.Kind == TLineKind::Key && inSection && SameText(p.Name, Key)) {
                value = p.Value;
                hit = true;
                return false;
            }
            return true;
        });
        if (hit) {
            // Only one pair of quotes is removed: ""a"" reads as "a".
            if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
            found = value;
        }
    }
    // The value ends where a C buffer would end it.
    found = found.substr(0, found.find('\0'));
    if (Size == 0) return {};
    const size_t limit = Size - 1;
    if (found.size() <= limit) return std::string(found);
    // Walks whole characters with CharLength and stops before one that would pass the limit.
    // Example: Size 5 with "ab" followed by a 3-byte character gives "ab".
    size_t p = 0;
    while (p < found.size()) {
        const size_t n = CharLength(found, p);
        if (p + n > limit) break;
        p += n;
    }
    return std::string(found.substr(0, p));
}

bool WritePrivateProfileString(std::string_view Section, std::string_view Key, std::optional<std::string_view> Value,
                               const std::string& FileName) {
    // Names and values that would not read back as themselves, or would
    // break the file's lines apart, are refused before anything is touched.
    const bool badSection = HasLineBreakOrNul(Section) || Section.find(']') != std::string_view::npos ||
                            TrimBlanks(Section) != Section;
    // Reading trims names, so a name with blanks at either end would not match itself. A ']' would
    // end the section header early, and an '=' in the key would split the line there. A line
    // starting with '[' is never read as a key.
    const bool badKey = Key.empty() || HasLineBreakOrNul(Key) || Key.find('=') != std::string_view::npos ||
                        Key.front() == '[' || TrimBlanks(Key) != Key;
    const bool badValue = Value && HasLineBreakOrNul(*Value);
    if (FileName.empty() || FileName.find('\0') != std::string::npos || badSection || badKey || badValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    // A link is written through, so it stays a link.
    std::string target = FileName;
    struct stat lst {};
    // A link is resolved, so the rename replaces the file it points to. If realpath fails, the
    // name is used as given.
    if (lstat(FileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(FileName.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }

    mode_t mode = NewFileMode();
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // The rewritten file keeps the old file's permission bits.
        mode = st.st_mode & 07777;
    }
    std::string dir = ExtractFileDir(target);
    if (dir.empty()) dir = ".";
    // The folder must exist and be writable as the attributes report, because the temporary file
    // is created there.
    const uint32_t dirAttr = GetFileAttributesA(dir);
    if (dirAttr == INVALID_FILE_ATTRIBUTES || !(dirAttr & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (dirAttr & FILE_ATTRIBUTE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }

    std::string text;
    int err = 0;
    // A missing file is fine, since it gets created. A TooBig file is refused, because rewriting
    // it would drop everything past the limit.
    switch (ReadProfileText(target, text, err)) {
        case TReadResult::Read:
        case TReadResult::Missing: break;
        case TReadResult::TooBig: SetLastError(kErrorFileTooLarge); return false;
        case TReadResult::NotRegular: SetLastError(ERROR_ACCESS_DENIED); return false;
        case TReadResult::Failed: SetLastError(ErrorOf(err)); return false;
    }

    // The file's own line end; CR LF for a new one, as profile files have.
    std::string nl = "\r\n";
    // Only the first line end decides: if the first line ends in LF alone, new lines also get LF.
    if (size_t p = text.find('\n'); p != std::string::npos) nl = p > 0 && text[p - 1] == '\r' ? "\r\n" : "\n";

    std::string line;
    if (Value) {
        line.reserve(Key.size() + Value->size() + 3);
        line.append(Key).push_back('=');
        // Example: the value 'x' is written as "'x'" in double quotes, so the reader strips only
        // the outer pair and gets 'x' back.
        const bool quote = !Value->empty() && (IsBlank(Value->front()) || IsBlank(Value->back()) || IsQuoted(*Value));
        if (quote) line.push_back('"');
        line.append(*Value);
        if (quote) line.push_back('"');
    }

    // sectionSeen becomes true at the first header of the section. firstSection stays true only
    // inside that first occurrence, and insertAt starts just after its header line.
    bool inSection = false, sectionSeen = false, firstSection = false;
    size_t insertAt = std::string::npos;
    TLine keyLine;
    bool keyFound = false;
    ForEachLine(text, [&](const TLine& l, const TParsedLine& p) {
        if (p.Kind == TLineKind::Section) {
            inSection = SameText(p.Name, Section);
            firstSection = inSection && !sectionSeen;
            if (firstSection) {
                sectionSeen = true;
                insertAt = l.Next;
            }
            return true;
        }
        if (!inSection) return true;
        // The search for the key covers every section with that name, but a new key always goes
        // into the first one.
        if (p.Kind == TLineKind::Key && SameText(p.Name, Key)) {
            keyLine = l;
            keyFound = true;
            return false;
        }
        // New keys go after the section's last line that is not blank.
        if (firstSection && !TrimBlanks(std::string_view(text).substr(l.Begin, l.End - l.Begin)).empty())
            insertAt = l.Next;
        return true;
    });

    // A file whose last line has no line end needs one before anything is appended after that
    // line.
    const bool endsOpen = !text.empty() && text.back() != '\n';
    // A replacement changes only the content and keeps the old line end. A deletion erases up to
    // Next, so the line end goes too.
    if (keyFound) {
        if (Value)
            text.replace(keyLine.Begin, keyLine.End - keyLine.Begin, line);
        else
            text.erase(keyLine.Begin, keyLine.Next - keyLine.Begin);
    } else if (!Value) {
        SetLastError(ERROR_SUCCESS);
        return true;  // nothing to remove
    } else if (sectionSeen) {
        // Example: "[s]\nb=2" plus key a=1 gives insertAt at the end of the text, so "\na=1\n" is
        // added, giving "[s]\nb=2\na=1\n".
        std::string add = (insertAt == text.size() && endsOpen ? nl : "") + line + nl;
        text.insert(insertAt, add);
    } else {
        if (endsOpen) text += nl;
        // A missing section is appended at the end of the file, together with the key.
        text.append("[").append(Section).append("]").append(nl).append(line).append(nl);
    }
    return ReplaceFileAtomically(target, text, mode);
}

// ---------------------------------------------------------------------------
// TIniFile

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const {
    // 2048 bytes of buffer leave at most 2047 bytes of value.
    return GetPrivateProfileString(Section, Ident, Default, 2048, FFileName);
}

int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const {
    std::string s = ReadString(Section, Ident, "");
    // "0x1F" becomes "$1F". "0x" alone is too short to be rewritten; it fails to convert and gives
    // Default.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
    return StrToIntDef(s, Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    // Default goes in as 1 or 0, so a missing key gives Default back.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Ident, std::string_view Value) {
    if (!WritePrivateProfileString(Section, Ident, Value, FFileName))
        throw EIniFileException(FormatMsg(msg::IniFileWriteError, {FFileName}));
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value) {
    WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view Section, std::string_view Ident) {
    // Deleting a key that does not exist succeeds without writing the file.
    if (!WritePrivateProfileString(Section, Ident, std::nullopt, FFileName))
        throw EIniFileException(FormatMsg(msg::IniFileWriteError, {FFileName}));
}

}  // namespace lv
