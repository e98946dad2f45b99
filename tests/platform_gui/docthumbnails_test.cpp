// Web page and mail thumbnails: character sets, what is read of a mail,
// what a page may load, the pictures, and the helper process that keeps
// hostile documents from freezing the show.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DocRender.h"
#include "DocThumbnails.h"
#include "MediaServices.h"

using namespace lv;

namespace {

const std::string Fixtures = std::string(LUMVISTA_FIXTURE_DIR) + "/media/";

void EnsureGui() {
    static int argc = 1;
    static char arg0[] = "platform_gui_tests";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        char tmpl[] = "/tmp/lv_docthumb_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// Pixels of colour C (within TOL per channel) in rows [Y0, Y1).
int CountNear(const TBitmap& B, TColor C, int Y0, int Y1, int Tol = 24) {
    int n = 0;
    for (int y = Y0; y < std::min(Y1, B.Height()); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TColor p = B.GetPixel(x, y);
            if (std::abs(GetRValue(p) - GetRValue(C)) <= Tol && std::abs(GetGValue(p) - GetGValue(C)) <= Tol &&
                std::abs(GetBValue(p) - GetBValue(C)) <= Tol)
                ++n;
        }
    return n;
}

TBitmap& Thumb(TBitmap& B) {
    B.NewImage(640, 426, pf24bit);
    return B;
}

}  // namespace

TEST(DocThumbnails, TextToUtf8ByDeclaredOrGuessedSet) {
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

TEST(DocThumbnails, DeclaredCharsetOfAPage) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Page);
        EXPECT_EQ(HtmlDeclaredCharset(c.Page), c.Charset);
    }
}

TEST(DocThumbnails, MailsReadWithTheirEncodings) {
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
        EXPECT_EQ(body, c.Want.Body);
        EXPECT_EQ(m.Html, c.Want.Html);
    }
}

TEST(DocThumbnails, MailsThatCannotBeShown) {
    TTempDir dir;
    std::string deep = "From: a@example.jp\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    for (int i = 0; i < 100; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\nhello\r\n";
    WriteBytes(dir / "deep.eml", deep);
    std::string wide = "From: a@example.jp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=w\r\n\r\n";
    for (int i = 0; i < 3000; ++i) wide += "--w\r\nContent-Type: image/png\r\n\r\nx\r\n";
    wide += "--w\r\nContent-Type: text/plain\r\n\r\nlast\r\n--w--\r\n";
    WriteBytes(dir / "wide.eml", wide);
    std::string noise(5000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteBytes(dir / "noise.eml", noise);
    WriteBytes(dir / "empty.eml", "");
    WriteBytes(dir / "text.eml", "just some words, no headers at all\n");
    WriteBytes(dir / "picture_only.eml",
               "From: a@example.jp\r\nMIME-Version: 1.0\r\nContent-Type: image/png\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n");
    ASSERT_EQ(mkfifo((dir / "fifo.eml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.eml");
    for (const std::string& name : {dir / "deep.eml", dir / "wide.eml", dir / "noise.eml", dir / "empty.eml",
                                    dir / "text.eml", dir / "picture_only.eml", dir / "fifo.eml",
                                    dir / "folder.eml", dir / "missing.eml", Fixtures + "broken_tree.eml"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadMailSummary(name), EThumbnailError);
    }
}

TEST(DocThumbnails, PagePictureWithItsLocalImageOnly) {
    EnsureGui();
    TBitmap b;
    RenderHtmlThumbnail(Fixtures + "page_sjis.html", Thumb(b));
    ASSERT_EQ(b.Width(), 640);
    ASSERT_EQ(b.Height(), 426);
    // The heading in its style sheet's dark red, at the top; the picture
    // beside the page (green with a yellow disc) under it; white around.
    EXPECT_GT(CountNear(b, RGB(0xC0, 0, 0), 0, 50), 100);
    EXPECT_GT(CountNear(b, RGB(0, 0x80, 0), 50, 250, 10), 500);
    EXPECT_GT(CountNear(b, RGB(0xFF, 0xFF, 0), 50, 250, 10), 500);
    EXPECT_EQ(b.GetPixel(639, 425), clWhite);
    // The script did not run: its heading would have come first.
    EXPECT_EQ(CountNear(b, RGB(0, 0, 0), 0, 8, 60), 0);
}

TEST(DocThumbnails, PagesNeverReachTheNetworkOrDevices) {
    EnsureGui();
    // A listener on this machine: a page's remote picture, style sheet and
    // frame must not connect to it.
    const int srv = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(srv, 4), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    TTempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    WriteBytes(dir / "page.html", "<html><head><link rel=\"stylesheet\" href=\"" + base + "/s.css\"></head><body>"
               "<img src=\"" + base + "/a.png\"><img src=\"//127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
               "/b.png\"><iframe src=\"" + base + "/f.html\"></iframe>"
               "<img src=\"fifo.png\"><img src=\"/dev/zero\"><img src=\"file:///dev/urandom\">"
               "<p>text</p></body></html>");
    TBitmap b;
    const auto t0 = std::chrono::steady_clock::now();
    RenderHtmlThumbnail(dir / "page.html", Thumb(b));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_LT(accept(srv, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(srv);
}

TEST(DocThumbnails, MailPictureHasHeadersOverTheBody) {
    EnsureGui();
    TBitmap b;
    RenderMailThumbnail(Fixtures + "sjis_html.eml", Thumb(b));
    // The grey header band, then the HTML body's blue heading and the
    // picture the mail carries by its Content-ID.
    EXPECT_EQ(b.GetPixel(630, 2), RGB(0xEE, 0xEE, 0xEE));
    EXPECT_GT(CountNear(b, RGB(0, 0x50, 0xA0), 80, 140), 50);
    EXPECT_GT(CountNear(b, RGB(0xFF, 0xFF, 0), 100, 300, 10), 500);
    EXPECT_EQ(b.GetPixel(639, 425), clWhite);
}

TEST(DocThumbnails, HelperRendersAndIsKilledAtItsDeadline) {
    EnsureGui();
    ASSERT_EQ(access(DocThumbHelperPath().c_str(), X_OK), 0) << DocThumbHelperPath();
    // The same picture as drawn here.
    TBitmap here, there;
    RenderMailThumbnail(Fixtures + "japanese.eml", Thumb(here));
    ASSERT_TRUE(RenderDocInHelper(Fixtures + "japanese.eml", Thumb(there)));
    int differ = 0;
    for (int y = 0; y < 426; ++y)
        differ += std::memcmp(here.ScanLine(y), there.ScanLine(y), 640 * 3) != 0;
    EXPECT_EQ(differ, 0);

    TTempDir dir;
    std::string nested;
    for (int i = 0; i < 3000; ++i) nested += "<table><tr><td>";
    WriteBytes(dir / "nested.html", nested + "x");
    WriteBytes(dir / "binary.html", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    ASSERT_EQ(mkfifo((dir / "fifo.html").c_str(), 0600), 0);
    struct Case {
        std::string Name;
        double MaxSeconds;
    } cases[] = {{dir / "nested.html", 3.5}, {dir / "binary.html", 2}, {dir / "fifo.html", 2},
                 {dir / "missing.eml", 2}, {Fixtures + "broken_tree.eml", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap t;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(RenderDocInHelper(c.Name, Thumb(t), std::chrono::milliseconds(1500)));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), c.MaxSeconds);
    }
    // Through the shell's entry point a failure raises; a request of no
    // size has no picture.
    TBitmap t;
    EXPECT_ANY_THROW(ExtractShellThumbnail(Fixtures + "broken_tree.eml", Thumb(t)));
    TBitmap none;
    EXPECT_FALSE(ExtractShellThumbnail(Fixtures + "japanese.eml", none));
}
