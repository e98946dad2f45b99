// Integer parsing, paths, code pages and streams of the core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "CodePage.h"
#include "SysUtils.h"

using namespace lv;

TEST(SysUtils, StrToIntAcceptsDecimalAndHexOnly) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"2000", true, 2000},       {"-7", true, -7},         {"+5", true, 5},
        {"0x1388", true, 5000},     {"0X1388", true, 5000},   {"$FF", true, 255},
        {"$FFFFFFFF", true, -1},    {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},   {"-2147483648", true, INT32_MIN},
        {"", false, 0},             {"abc", false, 0},        {" 5", false, 0},
        {"5 ", false, 0},           {"0x", false, 0},         {"1e3", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(StrToIntDef(c.text, 42), c.ok ? c.value : 42) << c.text;
    }
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("'abc'"), std::string::npos);
    }
}

TEST(SysUtils, PathParts) {
    EXPECT_EQ(ExtractFileExt("/a/b/photo.jpeg.bak"), ".bak");
    EXPECT_EQ(ExtractFileExt("/a/b.d/name"), "");
    EXPECT_EQ(ExtractFileExt("/a/.jpg"), ".jpg");
    EXPECT_EQ(ExtractFilePath("/a/b/c.jpg"), "/a/b/");
    EXPECT_EQ(ExtractFileDir("/a/b/c.jpg"), "/a/b");
    EXPECT_EQ(ExtractFileDir("/c.jpg"), "/");
    EXPECT_EQ(ExtractFileName("/a/b/c.jpg"), "c.jpg");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    EXPECT_EQ(ChangeFileExt("/x/lumvista", ".ini"), "/x/lumvista.ini");
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    EXPECT_EQ(ExpandFileName("/.."), "/");
}

TEST(CodePage, ShiftJisAndUtf8Characters) {
    // "表" in Shift-JIS is 0x95 0x5C: its trail byte is a backslash.
    const std::string sjis = "C:\\\x95\x5C";
    EXPECT_TRUE(IsLeadByte(TCodePage::ShiftJis, 0x95));
    EXPECT_FALSE(IsLeadByte(TCodePage::ShiftJis, 0x5C));
    EXPECT_EQ(CharLength(TCodePage::ShiftJis, sjis, 3), 2u);
    EXPECT_TRUE(IsTrailByteAt(TCodePage::ShiftJis, sjis, 4));
    EXPECT_FALSE(IsTrailByteAt(TCodePage::ShiftJis, sjis, 2));
    // Half-width katakana (0xA1-0xDF) are single bytes.
    EXPECT_FALSE(IsLeadByte(TCodePage::ShiftJis, 0xB1));

    const std::string utf8 = "a\xE8\xA1\xA8z";  // a 表 z
    EXPECT_EQ(CharLength(TCodePage::Utf8, utf8, 0), 1u);
    EXPECT_EQ(CharLength(TCodePage::Utf8, utf8, 1), 3u);
    EXPECT_TRUE(IsTrailByteAt(TCodePage::Utf8, utf8, 3));
    // Broken sequences count byte by byte.
    EXPECT_EQ(CharLength(TCodePage::Utf8, std::string("\xE8\x41"), 0), 1u);
    EXPECT_EQ(CharLength(TCodePage::Utf8, std::string("\xC0\x80"), 0), 1u);
    EXPECT_EQ(CharLength(TCodePage::Utf8, std::string("\xE8\xA1"), 0), 1u);
}

TEST(Streams, ShortReadsRaiseTheReadError) {
    const uint8_t data[4] = {1, 2, 3, 4};
    TReadOnlyMemoryStream s(data, 4);
    uint8_t buf[8];
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(buf[2], 3);
    EXPECT_THROW(s.ReadBuffer(buf, 2), EReadError);
    EXPECT_THROW(s.WriteBuffer(buf, 1), EWriteError);

    TMemoryStream m;
    m.WriteBuffer(data, 4);
    m.SetPosition(10);
    m.WriteBuffer(data, 1);  // a gap is zero-filled
    EXPECT_EQ(m.Size(), 11);
    EXPECT_EQ(m.Memory()[5], 0);
    EXPECT_EQ(m.Memory()[10], 1);
    EXPECT_THROW(TFileStream("/nonexistent/file", TFileMode::fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream("/", TFileMode::fmOpenRead), EFOpenError);
}

TEST(CodePage, Utf8CheckAcrossPieces) {
    struct Case {
        std::vector<std::string> Pieces;
        bool Valid;
    } cases[] = {
        {{"plain ascii"}, true},
        {{"\xE6\x97\xA5\xE6\x9C\xAC"}, true},
        {{"\xE6\x97", "\xA5"}, true},                  // a character across two pieces
        {{"\xF0\x9F", "", "\x98", "\x80!"}, true},      // across four
        {{"abc\xE6\x97"}, true},                        // cut by the end of what was read
        {{"\x93\xFA\x96\x7B"}, false},                  // Shift-JIS
        {{"\x95\x5C"}, false},
        {{"\xE6\x97", "A"}, false},                     // the next piece does not complete it
        {{"\xC0\x80"}, false},                          // overlong
        {{"\xED\xA0\x80"}, false},                      // a surrogate
        {{"ok", "\xFF"}, false},
    };
    for (const Case& c : cases) {
        TUtf8Check check;
        std::string all;
        for (const std::string& p : c.Pieces) {
            check.Feed(p);
            all += p;
        }
        EXPECT_EQ(check.Valid(), c.Valid) << testing::PrintToString(all);
    }
    // What is cut by the end is no complete text, though nothing in it is wrong.
    TUtf8Check cut;
    cut.Feed("abc\xE6\x97");
    EXPECT_TRUE(cut.Valid());
    EXPECT_FALSE(cut.Complete());
    cut.Feed("\xA5");
    EXPECT_TRUE(cut.Complete());
}

TEST(CodePage, ConversionsToUtf8) {
    // Code page 932: a trail byte of 0x5C stays in its character, and the
    // backslash is a backslash.
    EXPECT_EQ(ToUtf8("CP932", "\x95\x5C\x8E\xA6 a\\b \xB6\xC0"), "表示 a\\b ｶﾀ");
    // Bytes that are no character become U+FFFD, one each, and the rest goes on.
    EXPECT_EQ(ToUtf8("CP932", "a\x82\r\nb"), "a\xEF\xBF\xBD\r\nb");
    EXPECT_EQ(ToUtf8("CP932", "ab\x82"), "ab\xEF\xBF\xBD");  // cut at the end
    // UTF-16 in pieces that cut a character and a surrogate pair.
    const std::string le("\xE5\x65\x2C\x67\x3D\xD8\x00\xDE\x0A\x00", 10);  // 日本😀\n
    for (size_t cut = 0; cut <= le.size(); ++cut) {
        TToUtf8 c("UTF-16LE");
        std::string out;
        c.Feed(std::string_view(le).substr(0, cut), out);
        c.Feed(std::string_view(le).substr(cut), out);
        c.Finish(out);
        EXPECT_EQ(out, "日本\xF0\x9F\x98\x80\n") << cut;
    }
    EXPECT_EQ(ToUtf8("UTF-16BE", std::string("\x65\xE5\x00\x41", 4)), "日A");
    EXPECT_EQ(ToUtf8("UTF-16LE", std::string("\x41\x00\x00\xDC\x42\x00", 6)), "A\xEF\xBF\xBD" "B");  // a lone low surrogate
    EXPECT_EQ(ToUtf8("UTF-16LE", std::string("\x41\x00\x42", 3)), "A\xEF\xBF\xBD");  // half a unit at the end
    EXPECT_THROW(TToUtf8("NO-SUCH-ENCODING"), EConvertError);
    // Bytes as Latin-1 instead: each bad byte is the character of its value,
    // a cut character at the end too, and what follows it is read again.
    EXPECT_EQ(ToUtf8("CP932", "a\x82\r\nb", TBadBytes::AsLatin1), "a\u0082\r\nb");
    EXPECT_EQ(ToUtf8("CP932", "ab\x82", TBadBytes::AsLatin1), "ab\u0082");
    EXPECT_EQ(ToUtf8("CP932", "\x82\xA0\x82", TBadBytes::AsLatin1), "あ\u0082");
    // And back to UTF-16, pairs for what lies beyond 16 bits.
    EXPECT_EQ(Utf8ToUtf16("A正\xF0\x9F\x98\x80"), u"A正\U0001F600");
    EXPECT_EQ(Utf8ToUtf16("a\xFF\xE6\x97"), u"a\uFFFD\uFFFD\uFFFD");
}
