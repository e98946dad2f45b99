// The shell's icons on this platform: icon, cursor and animated cursor files
// show themselves, programs their resources, everything else the icon
// theme's picture for its type; nothing blocks or raises.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ShellIcons.h"

using namespace lv;

namespace {

// Creates the one QApplication the icon code needs on first call and reuses it after that. argc
// and argv are static because QApplication keeps referring to them for its lifetime. The offscreen
// platform is chosen unless QT_QPA_PLATFORM is already set.
void EnsureGui() {
    static int argc = 1;
    static char arg0[] = "platform_gui_tests";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

// Joins a name onto the icons folder under the directory that LUMVISTA_FIXTURE_DIR names at
// compile time.
std::string Fixture(const std::string& Name) { return std::string(LUMVISTA_FIXTURE_DIR) + "/icons/" + Name; }

// A fresh directory from mkdtemp, which replaces the X's with a unique suffix. It is removed with
// everything in it when it goes out of scope, and dir / name gives a path inside it.
struct TempDir {
    std::filesystem::path Path;
    TempDir() {
        char tmpl[] = "/tmp/lv_icons_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

// Pixels are row-major with one 32-bit ARGB value each, at index Y * Width + X, computed in
// size_t.
uint32_t At(const TIconImage& I, int X, int Y) { return I.Pixels[static_cast<size_t>(Y) * I.Width + X]; }

// Compares the blue, green and red bytes, each within Tol, and requires alpha above 200. For
// example, pixel 0xFFF0C010 against 0xFFD000 differs by 16, 16 and 15, all within 40, and its
// alpha is 0xFF, so the result is true.
bool Near(uint32_t Argb, uint32_t Rgb, int Tol = 40) {
    for (int s : {0, 8, 16})
        if (std::abs(static_cast<int>((Argb >> s) & 0xFF) - static_cast<int>((Rgb >> s) & 0xFF)) > Tol) return false;
    return (Argb >> 24) > 200;
}

// An exact match: the same size and every pixel equal, with no tolerance.
bool SameIcon(const TIconImage& A, const TIconImage& B) {
    return A.Width == B.Width && A.Height == B.Height && A.Pixels == B.Pixels;
}

}  // namespace

TEST(ShellIcons, FilesThatHoldIconsShowThem) {
    EnsureGui();
    TempDir dir;
    // A copy of the program under a non-ASCII name and another extension, which must still give
    // the same icons as the file it was copied from.
    std::filesystem::copy_file(Fixture("icons.exe"), dir / "アプリ.dll");
    struct Case {
        std::string File;
        int Index;
        int X, Y;
        uint32_t Rgb;  // at (X, Y)
        int Count;
    } cases[] = {
        {Fixture("multi.ico"), 0, 16, 16, 0xFFD000, 1},   // yellow disc
        {Fixture("multi.ico"), 0, 2, 16, 0x2060C0, 1},    // blue square
        {Fixture("arrow.cur"), 0, 2, 10, 0x000000, 1},
        {Fixture("spin.ani"), 0, 2, 10, 0x000000, 1},     // the arrow: its sequence starts there
        {Fixture("icons.exe"), 0, 16, 16, 0xFFD000, 2},
        {Fixture("icons.exe"), 1, 4, 16, 0xC02020, 2},    // the second icon, the red triangle
        {Fixture("icons.exe"), -2, 4, 16, 0xC02020, 2},   // the same by its resource number
        {dir / "アプリ.dll", 1, 4, 16, 0xC02020, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File + " " + std::to_string(c.Index));
        // Index 0 asks for the file's own icon. Any other index asks for one of its icons by
        // position or, when negative, by resource number.
        const TIconImage icon = c.Index == 0 ? ExtractAssociatedIcon(c.File) : ExtractIcon(c.File, c.Index);
        // Every icon comes back ShellIconSize square, whatever sizes the file holds.
        ASSERT_EQ(icon.Width, ShellIconSize);
        ASSERT_EQ(icon.Height, ShellIconSize);
        EXPECT_TRUE(Near(At(icon, c.X, c.Y), c.Rgb)) << std::hex << At(icon, c.X, c.Y);
        EXPECT_EQ(ExtractIconCount(c.File), c.Count);
    }
    // An index the program does not have: the generic icon.
    EXPECT_TRUE(SameIcon(ExtractIcon(Fixture("icons.exe"), 5), GenericFileIcon()));
}

TEST(ShellIcons, OtherFilesAndFoldersShowTheThemesIconForTheirType) {
    EnsureGui();
    TempDir dir;
    std::filesystem::create_directory(dir / "写真");
    std::ofstream(dir / "notes.txt") << "text";
    std::ofstream(dir / "noicons.exe") << "MZ but nothing more";
    const TIconImage folder = ExtractAssociatedIcon(dir / "写真");
    const TIconImage text = ExtractAssociatedIcon(dir / "notes.txt");
    const TIconImage program = ExtractAssociatedIcon(dir / "noicons.exe");
    for (const TIconImage* i : {&folder, &text, &program}) {
        EXPECT_EQ(i->Width, ShellIconSize);
        EXPECT_EQ(i->Height, ShellIconSize);
    }
    EXPECT_EQ(ExtractIconCount(dir / "noicons.exe"), 0);
    // The size checks above run before this skip, so they still run when no theme is installed.
    // Without a theme the comparisons below could not tell theme pictures from the built-in ones.
    if (!QIcon::hasThemeIcon("folder")) GTEST_SKIP() << "no icon theme installed (scripts/setup-deps installs one)";
    // The theme's pictures, not our drawings, and one per type.
    EXPECT_FALSE(SameIcon(folder, FolderIcon()));
    EXPECT_FALSE(SameIcon(text, GenericFileIcon()));
    EXPECT_FALSE(SameIcon(text, folder));
    EXPECT_FALSE(SameIcon(program, GenericFileIcon()));
    EXPECT_FALSE(SameIcon(ExtractAssociatedIcon("/"), GenericFileIcon()));
}

TEST(ShellIcons, BrokenIconsAndFifosNeverBlockOrRaise) {
    EnsureGui();
    TempDir dir;
    std::ofstream(dir / "broken.ico", std::ios::binary) << std::string("\0\0\1\0\xff\xff", 6);
    std::ofstream(dir / "broken.ani") << "RIFF\xff\xff\xff\x7f" "ACONLIST";
    std::ofstream(dir / "broken.exe") << "MZ";
    // Opening a FIFO for reading blocks until a writer appears, so these names check that the icon
    // code does not wait on one.
    ASSERT_EQ(mkfifo((dir / "pipe.ico").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    for (const char* name : {"broken.ico", "broken.ani", "broken.exe", "pipe.ico", "pipe.exe", "missing.ico"}) {
        SCOPED_TRACE(name);
        const auto t0 = std::chrono::steady_clock::now();
        TIconImage a, b;
        // Starts at -1, so if no count is ever assigned, the check for 0 fails.
        int n = -1;
        ASSERT_NO_THROW(a = ExtractAssociatedIcon(dir / name));
        ASSERT_NO_THROW(b = ExtractIcon(dir / name, 3));
        ASSERT_NO_THROW(n = ExtractIconCount(dir / name));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(a.Width, ShellIconSize);
        EXPECT_TRUE(SameIcon(b, GenericFileIcon()));
        // All three calls for one name together must finish within two seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
}
