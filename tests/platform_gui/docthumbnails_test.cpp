// Web page and mail thumbnails: what a page may load, the pictures, and the
// helper process that keeps hostile documents from freezing the show.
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
