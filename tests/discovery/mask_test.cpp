#include <gtest/gtest.h>

#include <string>

#include "CodePage.h"
#include "Masks.h"

using namespace lv;

namespace {
struct CodePageScope {
    explicit CodePageScope(TCodePage cp) { SetActiveCodePage(cp); }
    ~CodePageScope() { SetActiveCodePage(TCodePage::Utf8); }
};
}  // namespace

TEST(Mask, Matching) {
    struct Case {
        const char* Mask;
        const char* Name;
        bool Match;
    } cases[] = {
        {"*.*", "photo.jpg", true},
        {"*.*", "README", false},  // needs a dot, unlike the listing wildcards
        {"*.*", ".jpg", true},
        {"*.jpg", ".jpg", true},
        {"*.JPG", "photo.jpg", true},
        {"*.JPG", "PHOTO.Jpg", true},
        {"*.jpg", "photo.jpeg", false},
        {"*.jpg", "photo.jpg.bak", false},  // the end state: the mask covers the whole name
        {"photo*", "photo.jpeg.bak", true},  // a final "*" takes the rest
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"*?.jpg", ".jpg", true},  // "?" right after "*" is dropped
        {"*??x", "x", true},
        {"[a-c]*", "Beta", true},  // sets fold letters
        {"[a-c]*", "delta", false},
        {"[!a-c]*", "delta", true},
        {"[!a-c]*", "alpha", false},
        {"[xyz0-9].txt", "7.txt", true},
        {"[xyz0-9].txt", "Y.txt", true},
        {"[xyz0-9].txt", "a.txt", false},
        {"*a*b*c", "xaxbxbxc", true},  // needs going back to a remembered position
        {"*a*b*c", "xaxcxb", false},
        {"*ab", "aab", true},
        {"*.tar.gz", "x.tar.tar.gz", true},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9.jpg", true},  // UTF-8 literal: no case folding beyond ASCII
        {"\xC3\xA9*", "\xC3\x89t\xC3\xA9.jpg", false},
        {"?.jpg", "\xC3\xA9.jpg", true},   // one UTF-8 character for "?"
        {"??.jpg", "\xC3\xA9.jpg", false},
        {"?.jpg", "\xE2\x82\xAC.jpg", true},
        {"[!a]x", "\xC3\xA9x", true},      // a set takes a whole character too
        {"?", "\xFF", true},               // a stray byte is one character
    };
    for (const auto& c : cases) EXPECT_EQ(TMask(c.Mask).Matches(c.Name), c.Match) << c.Mask << " vs " << c.Name;
}

TEST(Mask, InvalidMasksNameThePosition) {
    struct Case {
        const char* Mask;
        int Position;
    } cases[] = {
        {"[", 2},      // not closed
        {"ab[cd", 6},  // not closed
        {"[]", 2},     // empty
        {"[!]", 3},    // empty
        {"[-a]", 2},   // "-" with nothing before
        {"[a-]", 4},   // range without an end
    };
    for (const auto& c : cases) {
        try {
            TMask m(c.Mask);
            ADD_FAILURE() << c.Mask << " compiled";
        } catch (const EMaskException& e) {
            EXPECT_EQ(e.Message(), std::to_string(c.Position) + " 番目の文字（'" + c.Mask + "'）は正しくないマスク文字です");
        }
    }
}

TEST(Mask, ThirtySkippingStatesAtMost) {
    std::string thirty, name;
    for (int i = 0; i < 30; ++i) {
        thirty += "*a";
        name += "xa";
    }
    EXPECT_TRUE(TMask(thirty).Matches(name));
    EXPECT_FALSE(TMask(thirty).Matches(name + "x"));
    EXPECT_TRUE(TMask(std::string(40, '*')).Matches("any"));  // a run of "*" is one skip
    // A 31st: the final "*" makes the end state skip; "*a" once more the 31st "a".
    EXPECT_THROW(TMask(thirty + "*"), EMaskException);
    try {
        TMask m(thirty + "*a");
        ADD_FAILURE();
    } catch (const EMaskException& e) {
        EXPECT_EQ(e.Message().substr(0, 3), "62 ");
    }
}

TEST(Mask, ShiftJisDoubleByteCharactersAreOneLiteral) {
    CodePageScope sjis(TCodePage::ShiftJis);
    // 0x83 0x5B and 0x83 0x3F would read as "[" and "?" byte by byte.
    EXPECT_NO_THROW(TMask("\x83[*"));
    EXPECT_TRUE(TMask("\x83[*").Matches("\x83[.jpg"));
    EXPECT_FALSE(TMask("\x83[*").Matches("\x83\x5C.jpg"));
    // "?" takes lead and trail byte together; a trail byte is no letter.
    EXPECT_TRUE(TMask("?.jpg").Matches("\x83\x5C.jpg"));
    EXPECT_FALSE(TMask("??.jpg").Matches("\x83\x5C.jpg"));
    EXPECT_FALSE(TMask("*A").Matches("\x83\x41"));   // "A" only as the trail of a character
    EXPECT_TRUE(TMask("*A").Matches("\x83\x41" "A"));
    EXPECT_TRUE(TMask("\x83\x5C*").Matches("\x83\x5C\x83\x5C"));
    // The same bytes under UTF-8 are single stray bytes.
    SetActiveCodePage(TCodePage::Utf8);
    EXPECT_FALSE(TMask("?.jpg").Matches("\x83\x5C.jpg"));
    EXPECT_THROW(TMask("\x83[*"), EMaskException);
}

TEST(Mask, LongNamesAndManyStarsStayFast) {
    // Going back to the latest remembered position only keeps the work small
    // even for the worst masks.
    std::string mask, name(255, 'a');
    for (int i = 0; i < 30; ++i) mask += "*a";
    mask += "b";
    EXPECT_FALSE(TMask(mask).Matches(name));
}
