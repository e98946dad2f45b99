/*
 * Exercises the directory listing calls over temporary trees: the order of entries, wildcard
 * matching, the attributes, sizes and times each entry reports, error codes, symbolic links, and
 * names that are not valid UTF-8. List drives FindFirstFileExA, FindNextFileA and FindClose to the
 * end and records every entry along with the last error. Names and Find then pick the results
 * apart for the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "FindFirst.h"
#include "TempTree.h"

using namespace lv;
using lvtest::TempTree;

namespace {

// Keeps a copy of the name next to the full record, since the same TFindData is refilled by every
// FindNextFileA call.
struct Listed {
    std::string Name;
    TFindData Data;
};

// Everything a pattern lists, in order; the last error after the end.
std::vector<Listed> List(const std::string& pattern, uint32_t* endError = nullptr,
                         TFindDetail detail = TFindDetail::Full) {
    std::vector<Listed> out;
    TFindData fd;
    HFIND h = FindFirstFileExA(pattern, detail, fd);
    if (h == INVALID_HANDLE_VALUE) {
        if (endError) *endError = GetLastError();
        return out;
    }
    // A do-while is used because FindFirstFileExA has already filled fd with the first entry. The
    // loop ends when FindNextFileA returns false, and the last error is read at once, before
    // FindClose runs.
    do out.push_back({fd.cFileName, fd});
    while (FindNextFileA(h, fd));
    if (endError) *endError = GetLastError();
    // EXPECT rather than ASSERT, since gtest ASSERTs can only be used in functions returning void.
    EXPECT_TRUE(FindClose(h));
    return out;
}

std::vector<std::string> Names(const std::vector<Listed>& l) {
    std::vector<std::string> n;
    for (const auto& e : l) n.push_back(e.Name);
    return n;
}

// Returns a pointer into the vector, valid only while that vector lives. It returns nullptr when
// the name is absent and the first entry when names repeat.
const Listed* Find(const std::vector<Listed>& l, const std::string& name) {
    for (const auto& e : l)
        if (e.Name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(FindFirstListing, DotsFirstThenCaseInsensitiveByteOrder) {
    TempTree t;
    for (const char* f : {"b.txt", "a.jpg", "A.jpg", "_x", "Z", "10.png", "9.png"}) t.File(f);
    t.Dir("sub");
    uint32_t end = 0;
    const auto names = Names(List(t.Path("*.*"), &end));
    // "." and ".." lead, then folders and files come mixed together. Bytes compare with letters
    // folded to upper case: "Z" (0x5A) sorts before "_x" (0x5F), whereas lower-case folding would
    // put 'z' (0x7A) after it. Digits compare as bytes, so "10.png" precedes "9.png", and "A.jpg"
    // precedes "a.jpg" on a tie.
    const std::vector<std::string> want = {".", "..", "10.png", "9.png", "A.jpg", "a.jpg", "b.txt", "sub", "Z", "_x"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
}

TEST(FindFirstListing, WildcardRules) {
    struct Case {
        const char* Pattern;
        const char* Name;
        bool Match;
    } cases[] = {
        {"*.*", "README", true},      // every name, without a dot too
        {"*", ".hidden", true},
        {"*.jpg", "PHOTO.JPG", true},  // letters in any case
        {"*.jpg", "photo.jpeg", false},
        {"*.jpg", "photo.jpg.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a\xC3\xA9" "c", true},  // one UTF-8 character for "?"
        {"a??c", "a\xC3\xA9" "c", false},
        {"*a*b*c", "xxaxxbxxbxxc", true},  // needs backtracking
        {"*a*b*c", "xxaxxcxxb", false},
        {"abc.*", "abc", true},  // a final ".*" also takes no extension
        {"abc.*", "abc.def", true},
        {"*.", "noext", true},  // a final "." asks for no dot at all
        {"*.", "has.ext", false},
        {"photo.jpg", "PHOTO.JPG", true},
        {"photo.jpg", "photo.jpgx", false},
    };
    // "?" consumes one character, which under UTF-8 rules may span several bytes. A final "."
    // demands a name with no dot, while a final ".*" also allows none.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFindPattern(c.Pattern, c.Name), c.Match) << c.Pattern << " vs " << c.Name;
}

TEST(FindFirstListing, PatternSelectsAndDotsFollowIt) {
    TempTree t;
    t.File("a.jpg");
    t.File("b.JPG");
    t.File("c.png");
    EXPECT_EQ(Names(List(t.Path("*.jpg"))), (std::vector<std::string>{"a.jpg", "b.JPG"}));
    EXPECT_EQ(Names(List(t.Path("?.png"))), (std::vector<std::string>{"c.png"}));
    // Dot entries appear only when the pattern itself matches them, so "*.jpg" lists neither.
    EXPECT_EQ(Names(List(t.Path("."))), (std::vector<std::string>{"."}));
}

TEST(FindFirstListing, AttributesTimesAndSizes) {
    TempTree t;
    t.File("plain.bin", 1234);
    // (4 << 30) + 10 = 4294967306 = 1 × 2^32 + 10, so the size splits into a high part of 1 and a
    // low part of 10.
    t.File("big.bin", (int64_t{4} << 30) + 10);  // sparse
    t.File(".hidden");
    t.File("ro.txt");
    chmod(t.Path("ro.txt").c_str(), 0444);
    t.Dir("folder");
    t.Times("plain.bin", 1587254400, 1587340800);  // 2020-04-19 00:00 / 2020-04-20 00:00 UTC
    const auto l = List(t.Path("*"));

    const Listed* plain = Find(l, "plain.bin");
    ASSERT_NE(plain, nullptr);
    // A regular file reports only ARCHIVE. HIDDEN comes from a leading dot and READONLY from mode
    // 0444, while folders carry DIRECTORY alone with size 0.
    EXPECT_EQ(plain->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(plain->Data.nFileSizeHigh, 0u);
    EXPECT_EQ(plain->Data.nFileSizeLow, 1234u);
    // FILETIME counts ticks of 10^7 per second from its own epoch. The first Times value comes
    // back as the write time and the second as the access time.
    EXPECT_EQ(FileTimeToU64(plain->Data.ftLastWriteTime), FileTimeUnixEpoch + 1587254400ULL * 10000000ULL);
    EXPECT_EQ(FileTimeToU64(plain->Data.ftLastAccessTime), FileTimeUnixEpoch + 1587340800ULL * 10000000ULL);
    EXPECT_STREQ(plain->Data.cAlternateFileName, "");

    const Listed* big = Find(l, "big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Data.nFileSizeHigh, 1u);
    EXPECT_EQ(big->Data.nFileSizeLow, 10u);

    EXPECT_EQ(Find(l, ".hidden")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Find(l, "ro.txt")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    const Listed* folder = Find(l, "folder");
    EXPECT_EQ(folder->Data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(folder->Data.nFileSizeLow, 0u);
    EXPECT_EQ(Find(l, ".")->Data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);  // never hidden
    EXPECT_EQ(Find(l, "..")->Data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

    // The cheap listing gives kinds only.
    const auto k = List(t.Path("*"), nullptr, TFindDetail::KindOnly);
    // KindOnly still fills in the kind and the hidden bit but leaves sizes at 0 and times zero.
    EXPECT_EQ(Find(k, "folder")->Data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Find(k, "plain.bin")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(Find(k, ".hidden")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Find(k, "plain.bin")->Data.nFileSizeLow, 0u);
    EXPECT_TRUE(IsZeroFileTime(Find(k, "plain.bin")->Data.ftLastWriteTime));
}

TEST(FindFirstListing, ErrorCodes) {
    TempTree t;
    t.File("a.txt");
    uint32_t err = 0;
    EXPECT_TRUE(List(t.Path("missing/*.*"), &err).empty());
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    // A file used as a folder fails with PATH_NOT_FOUND, like a missing folder. An empty name part
    // or no match gives FILE_NOT_FOUND, and a listing that ran to its end gives NO_MORE_FILES.
    EXPECT_TRUE(List(t.Path("a.txt/*.*"), &err).empty());  // a file is no folder
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(List(t.Path("*.jpg"), &err).empty());
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List(t.Root + "/", &err).empty());  // no name part
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(List(t.Path("*.txt"), &err).size(), 1u);
    EXPECT_EQ(err, ERROR_NO_MORE_FILES);

    TFindData fd;
    EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, fd));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));

    t.Dir("locked");
    t.File("locked/inside.txt");
    chmod(t.Path("locked").c_str(), 0);
    const std::string pattern = t.Path("locked/*.*");
    // Mode 0 does not stop a root user, so the check runs through RunAsNobody. The lambda yields 0
    // only when the open fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(lvtest::RunAsNobody([&] {
                  TFindData d;
                  return FindFirstFileA(pattern, d) == INVALID_HANDLE_VALUE &&
                                 GetLastError() == ERROR_ACCESS_DENIED
                             ? 0
                             : 1;
              }),
              0);
}

TEST(FindFirstListing, SymbolicLinks) {
    TempTree t;
    t.Dir("d");
    t.File("d/pic.jpg", 77);
    t.Link("pic.jpg", "d/alias.jpg");        // to a file: described as the file
    t.Link("..", "d/up");                    // to an ancestor: left out
    t.Link(t.Root, "d/root");                // absolute, same
    t.Link("nowhere.jpg", "d/dangling.jpg");  // listed as itself
    const auto l = List(t.Path("d/*"));
    // Links to an ancestor, whether relative or absolute, are left out. A link to a file reports
    // the target's attributes and size, and a dangling link is listed under its own name as a
    // reparse point.
    EXPECT_EQ(Names(l), (std::vector<std::string>{".", "..", "alias.jpg", "dangling.jpg", "pic.jpg"}));
    EXPECT_EQ(Find(l, "alias.jpg")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(Find(l, "alias.jpg")->Data.nFileSizeLow, 77u);
    EXPECT_EQ(Find(l, "dangling.jpg")->Data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    const auto k = List(t.Path("d/*"), nullptr, TFindDetail::KindOnly);
    EXPECT_EQ(Names(k), Names(l));
    EXPECT_EQ(Find(k, "alias.jpg")->Data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
}

TEST(FindFirstListing, OddNamesComeThroughAsBytes) {
    TempTree t;
    const std::string notUtf8 = "bad\xFF\xFE.jpg";
    // The trail byte 0x5C equals the ASCII backslash, yet the name must come back whole.
    const std::string sjis = "\x83\x5C.jpg";  // Shift-JIS, trail byte 0x5C
    // 251 letters plus ".jpg" make 255 bytes.
    const std::string longName = std::string(251, 'n') + ".jpg";  // 255 bytes
    for (const auto& n : {notUtf8, sjis, longName}) t.File(n);
    const auto names = Names(List(t.Path("*.jpg")));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), notUtf8), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), sjis), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), longName), names.end());
    // Under Shift-JIS rules "?" takes the two bytes as one character.
    SetActiveCodePage(TCodePage::ShiftJis);
    EXPECT_TRUE(MatchesFindPattern("?.jpg", sjis));
    EXPECT_FALSE(MatchesFindPattern("??.jpg", sjis));
    SetActiveCodePage(TCodePage::Utf8);
}

TEST(FindFirstListing, FileAttributesOfAPath) {
    TempTree t;
    t.File("f.txt");
    t.Dir("d");
    t.Link(t.Path("d"), "link");
    EXPECT_EQ(GetFileAttributesA(t.Path("f.txt")), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA(t.Path("d")), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(t.Path("d/")), FILE_ATTRIBUTE_DIRECTORY);
    // A link to a folder is followed and reported as that folder, and a trailing slash is accepted
    // too.
    EXPECT_EQ(GetFileAttributesA(t.Path("link")), FILE_ATTRIBUTE_DIRECTORY);  // a folder given by a link
    EXPECT_EQ(GetFileAttributesA(t.Path("nope")), INVALID_FILE_ATTRIBUTES);
    // A missing path gives INVALID_FILE_ATTRIBUTES and sets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}
