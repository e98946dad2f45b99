// Documents as text: character sets declared or guessed, what is read of a
// mail with GMime, and mails that cannot be shown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "DocText.h"

using namespace lv;

namespace {

// Fixture mails are read from the media folder under the directory named by LUMVISTA_FIXTURE_DIR.
const std::string Fixtures = std::string(LUMVISTA_FIXTURE_DIR) + "/media/";

// Creates a fresh directory from the template and deletes it, with everything inside, when the
// test ends.
struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/lv_doctext_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { std::filesystem::remove_all(Path); }
    // Joins a name onto the directory and returns it as a string, ready for the stream and file
    // calls.
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    // The temporary stream is flushed and closed at the end of the statement. Binary mode and the
    // std::string inserter write all size() bytes unchanged, embedded zero bytes included.
    std::ofstream(Path, std::ios::binary) << Bytes;
}

}  // namespace

// An empty or unknown charset name leaves the set to be guessed. Undecodable or truncated bytes
// turn into U+FFFD instead of making the call fail.
TEST(DocText, TextToUtf8ByDeclaredOrGuessedSet) {
    struct Case {
        std::string Bytes, Charset, Utf8;
    } cases[] = {
        {"\x1B$B$3$s$K$A$O\x1B(B", "ISO-2022-JP", "こんにちは"},
        {"\x1B$B$3$s$K$A$O\x1B(B", "", "こんにちは"},                 // escapes tell it
        {"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "Shift_JIS", "こんにちは"},
        {"\x87\x40\x87\x8A", "shift_jis", "①㈱"},                      // Windows extensions of Shift-JIS
        {"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "", "こんにちは"},  // guessed
        {"\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF", "EUC-JP", "こんにちは"},
        {"\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF", "", "こんにちは"},  // guessed
        {"caf\xC3\xA9", "", "café"},
        {"caf\xE9", "iso-8859-1", "café"},
        {"caf\xE9", "", "café"},                                        // neither UTF-8 nor Japanese
        {"caf\xE9", "no-such-charset", "café"},                         // unknown name: guessed
        {"a\xFF" "b", "UTF-8", "a\xEF\xBF\xBD" "b"},                      // bad bytes become U+FFFD
        {"\x82\xB1\x82", "Shift_JIS", "こ\xEF\xBF\xBD"},                 // cut in a character
        {"", "ISO-2022-JP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Charset + ": " + c.Utf8);
        EXPECT_EQ(TextToUtf8(c.Bytes, c.Charset), c.Utf8);
    }
}

TEST(DocText, DeclaredCharsetOfAPage) {
    struct Case {
        std::string Page, Charset;
    } cases[] = {
        {"<html><head><meta charset=\"Shift_JIS\"></head>", "shift_jis"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=euc-jp\">", "euc-jp"},
        {"<meta content='text/html;charset = iso-2022-jp' http-equiv='content-type'>", "iso-2022-jp"},
        {"\xEF\xBB\xBF<meta charset=\"shift_jis\">", "UTF-8"},  // the byte-order mark wins
        {"\xFF\xFE<\0h\0", "UTF-16"},
        {"<html><body>charset=shift_jis in the text</body>", ""},
        {"<meta name=\"description\" content=\"x\"><meta charset=utf-8>", "utf-8"},
        {"<meta charset>", ""},
        {"", ""},
    };
    // Each Page is built from a C string, so the UTF-16 page stops at its first zero byte and only
    // the byte-order mark and "<" reach the function. A name found in a meta tag comes back in
    // lower case. A byte-order mark gives an upper-case name and takes precedence over the tag.
    // "charset=" outside a tag, or a charset with no value, gives an empty result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Page);
        EXPECT_EQ(HtmlDeclaredCharset(c.Page), c.Charset);
    }
}

// Want is filled in brace order, so each entry must follow the member order of TMailSummary: From,
// To, Subject, Date, Body, Html.
TEST(DocText, MailsReadWithTheirEncodings) {
    struct Case {
        const char* File;
        TMailSummary Want;
    } cases[] = {
        {"japanese.eml",
         {"鈴木 一郎 <suzuki@example.jp>", "山田 花子 <yamada@example.jp>", "打ち合わせのご連絡",
          "Sat, 12 Dec 2026 10:30:00 +0900",
          "山田さん\n\nこんにちは。来週の打ち合わせの件でご連絡します。\n資料を添付しますのでご確認ください。\n\n鈴木\n",
          false}},
        // multipart/alternative: the HTML form is shown.
        {"sjis_html.eml",
         {"佐藤 <sato@example.jp>", "all@example.jp", "HTMLのお知らせ", "Fri, 11 Dec 2026 09:00:00 +0900",
          "<html><body><h2 style=\"color:#0050a0\">お知らせ</h2><p>HTML版の本文です。画像は同じメールの中にあります。</p>"
          "<img src=\"cid:dot@lumvista\" width=\"64\" height=\"64\"></body></html>",
          true}},
        // Undeclared Shift-JIS in a header and a body.
        {"sjis_raw.eml",
         {"tanaka@example.jp", "kimura@example.jp", "生の件名", "Thu, 10 Dec 2026 18:00:00 +0900",
          "文字コードの宣言がない本文。\r\n", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TMailSummary m = ReadMailSummary(Fixtures + c.File);
        EXPECT_EQ(m.From, c.Want.From);
        EXPECT_EQ(m.To, c.Want.To);
        EXPECT_EQ(m.Subject, c.Want.Subject);
        EXPECT_EQ(m.Date, c.Want.Date);
        // Line ends as the mail has them; the HTML without its final line end.
        std::string body = m.Body;
        while (c.Want.Html && !body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
        // Only HTML bodies are trimmed of trailing CR and LF; plain bodies must match with their
        // own line ends, such as the CRLF of the raw Shift-JIS sample.
        EXPECT_EQ(body, c.Want.Body);
        EXPECT_EQ(m.Html, c.Want.Html);
        // The same mail from memory.
        std::ifstream f(Fixtures + c.File, std::ios::binary);
        // Reads the whole file into a string, where {} is the end-of-stream iterator. Parsing
        // these bytes from memory must give the same subject and body as reading the file.
        const std::string bytes((std::istreambuf_iterator<char>(f)), {});
        const TMailSummary mem = TMail::FromBytes(bytes)->Summary();
        EXPECT_EQ(mem.Subject, m.Subject);
        EXPECT_EQ(mem.Body, m.Body);
    }
}

TEST(DocText, MailsThatCannotBeShown) {
    TTempDir dir;
    std::string deep = "From: a@example.jp\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    // Each pass opens a multipart part with a new boundary inside the previous one, so the only
    // text part sits 100 levels deep and no closing boundary is ever written.
    for (int i = 0; i < 100; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\nhello\r\n";
    WriteBytes(dir / "deep.eml", deep);
    std::string wide = "From: a@example.jp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=w\r\n\r\n";
    // 3000 image parts come before the single text part.
    for (int i = 0; i < 3000; ++i) wide += "--w\r\nContent-Type: image/png\r\n\r\nx\r\n";
    wide += "--w\r\nContent-Type: text/plain\r\n\r\nlast\r\n--w--\r\n";
    WriteBytes(dir / "wide.eml", wide);
    std::string noise(5000, '\0');
    // The bytes are computed from the index, so the file is the same on every run.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteBytes(dir / "noise.eml", noise);
    WriteBytes(dir / "empty.eml", "");
    WriteBytes(dir / "text.eml", "just some words, no headers at all\n");
    WriteBytes(dir / "picture_only.eml",
               "From: a@example.jp\r\nMIME-Version: 1.0\r\nContent-Type: image/png\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n");
    // A plain open of a FIFO for reading blocks until a writer appears. ASSERT ends the test if
    // the FIFO cannot be created.
    ASSERT_EQ(mkfifo((dir / "fifo.eml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.eml");
    for (const std::string& name : {dir / "deep.eml", dir / "wide.eml", dir / "noise.eml", dir / "empty.eml",
                                    dir / "text.eml", dir / "picture_only.eml", dir / "fifo.eml",
                                    dir / "folder.eml", dir / "missing.eml", Fixtures + "broken_tree.eml"}) {
        SCOPED_TRACE(name);
        // Every path must raise EThumbnailError rather than return a summary, including the
        // missing path, the folder and the broken fixture.
        EXPECT_THROW(ReadMailSummary(name), EThumbnailError);
    }
}
