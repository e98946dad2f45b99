/*
 * String, number and path helpers built on POSIX: message formatting with %s and %d placeholders,
 * integer parsing in decimal and hexadecimal, case changes and comparisons for ASCII letters only,
 * splitting file names at PathDelim, making paths absolute against the current folder, and finding
 * the executable and the home folder. None of them keeps state between calls.
 */
#include "SysUtils.h"

#include <pwd.h>
#include <cstdlib>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace lv {

std::string FormatMsg(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto it = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        // Each %s or %d takes the next argument in order, whatever its letter. A placeholder with
        // no argument left becomes nothing, extra arguments are ignored, and any other '%' is
        // copied. Example: "%s of %d" with {"a"} gives "a of ".
        if (fmt[i] == '%' && i + 1 < fmt.size() && (fmt[i + 1] == 's' || fmt[i + 1] == 'd')) {
            if (it != args.end()) out.append(*it++);
            ++i;
        } else {
            out.push_back(fmt[i]);
        }
    }
    return out;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

bool TryStrToInt64(std::string_view s, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign comes before the prefix: "-$10" parses as -16, and "0X1f" as 31.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Text with no digits fails, as "", "-" and "$" do.
    if (i >= s.size()) return false;
    // Accumulate as a negative number so that INT64_MIN is representable.
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Refuses the digit when acc * base - d would go below INT64_MIN.
        if (acc < (INT64_MIN + d) / base) return false;
        acc = acc * base - d;
    }
    if (!neg) {
        // The magnitude of INT64_MIN cannot be negated, so "9223372036854775808" fails while
        // "-9223372036854775808" parses.
        if (acc == INT64_MIN) return false;
        acc = -acc;
    }
    out = acc;
    return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
    int64_t v;
    if (!TryStrToInt64(s, v)) return false;
    // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1).
    bool hex = s.find_first_of("$xX") != std::string_view::npos;
    // Example: "$80000000" is 2147483648 and becomes INT32_MIN, while "$100000000" is out of range
    // and fails.
    if (hex && v > INT32_MAX && v <= static_cast<int64_t>(UINT32_MAX)) {
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view s) {
    int32_t v;
    if (!TryStrToInt(s, v)) throw EConvertError(FormatMsg(msg::InvalidInteger, {s}));
    return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

// Only ASCII letters compare without regard to case; strings of different lengths never match.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != PathDelim) r.push_back(PathDelim);
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (!r.empty() && r.back() == PathDelim) r.pop_back();
    return r;
}

std::string ExtractFilePath(std::string_view path) {
    size_t p = path.rfind(PathDelim);
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view path) {
    size_t p = path.rfind(PathDelim);
    if (p == std::string_view::npos) return std::string();
    // "/a" gives "/", while "a/b" gives "a" with no delimiter.
    if (p == 0) return std::string(1, PathDelim);  // the root keeps its delimiter
    return std::string(path.substr(0, p));
}

std::string ExtractFileName(std::string_view path) {
    size_t p = path.rfind(PathDelim);
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
    size_t slash = path.rfind(PathDelim);
    size_t dot = path.rfind('.');
    // A dot inside a folder name does not count: "d.x/f" has no extension, while "a.tar.gz" gives
    // ".gz" with its dot.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string();
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    size_t slash = path.rfind(PathDelim);
    size_t dot = path.rfind('.');
    std::string base(path);
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        base.resize(dot);
    return base + std::string(ext);
}

std::string ExpandFileName(std::string_view path) {
    std::string full;
    if (!path.empty() && path[0] == PathDelim) {
        full = std::string(path);
    } else {
        std::vector<char> buf(4096);
        // If getcwd fails, the path is returned unchanged and not normalised.
        if (!getcwd(buf.data(), buf.size())) return std::string(path);
        full = IncludeTrailingPathDelimiter(buf.data()) + std::string(path);
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find(PathDelim, i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        // ".." above the root is dropped, so "/../a" gives "/a". Empty parts from doubled
        // delimiters, and ".", are skipped.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += PathDelim + p;
    if (out.empty()) out = std::string(1, PathDelim);
    // A trailing delimiter on the input is kept, except when the result is the root itself.
    if (full.size() > 1 && full.back() == PathDelim && out.size() > 1) out.push_back(PathDelim);
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ApplicationExeName() {
    std::vector<char> buf(4096);
    // readlink does not end the name with a NUL, so the string is built from the count it returns.
    // Failure gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string HomeFolder() {
    // A non-empty HOME wins, then the user's entry in the password database, then "/".
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace lv
