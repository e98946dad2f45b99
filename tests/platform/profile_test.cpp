// Profile files: how values are found and read, how a write changes only its
// key, and that a write either happens whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "FindFirst.h"
#include "Profile.h"
#include "TempTree.h"

using namespace lv;
using lvtest::TempTree;

namespace {

// Writes the bytes exactly as given, replacing any earlier content. Binary mode keeps CR LF pairs,
// and `<<` on a `std::string` writes its full length, so an embedded NUL reaches the file too.
void Put(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Reads the whole file in binary mode, so the tests can compare line ends and a byte order mark
// byte for byte.
std::string Get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Read(const std::string& file, const char* section, const char* key, const char* def = "<none>") {
    return GetPrivateProfileString(section, key, def, 2048, file);
}

}  // namespace

TEST(Profile, FindsValuesTheWayProfileFilesAreRead) {
    TempTree t;
    const std::string f = t.Path("a.ini");
    // BOM, CR LF and LF mixed, blanks everywhere, garbage lines, a header
    // without its bracket, quotes, a key repeated, the same section twice.
    Put(f,
        std::string("\xEF\xBB\xBF[FormMein]\r\n"
        "  Top =  250  \r\n"
        "this line has no equals sign\r\n"
        "left=\"  12 \"\n"
        "stay='1'\n"
        "mixed=\"a'\n"
        "\x01\x02\xff garbage ") + '\0' + " bytes\n"
        "[broken header\n"
        "after=still formmein\n"
        "top=999\n"
        "[ tim_kankaku ]\n"
        "byou\t=\t0x1388\n"
        "empty=\n"
        "=no key\n"
        "[formmein]\n"
        "second=from the second block\n"
        "[load_dir]\n"
        "dir=/home/ユーザー/写真 = 2024");
    struct Case {
        const char *section, *key, *expected;
    };
    // Section and key names match without regard to case. "top" appears twice in formmein: the 999
    // comes after the broken header, which starts no new section, so that line still belongs to
    // formmein and the earlier 250 wins.
    const Case cases[] = {
        {"formmein", "top", "250"},              // case, blanks; the first of two wins
        {"FORMMEIN", "TOP", "250"},
        {"formmein", "left", "  12 "},           // quotes keep what they enclose
        {"formmein", "stay", "1"},               // single quotes too
        {"formmein", "mixed", "\"a'"},           // unmatched quotes stay
        {"formmein", "after", "still formmein"}, // a broken header starts nothing
        {"formmein", "this line has no equals sign", "<none>"},
        {"formmein", "second", "from the second block"},
        {"tim_kankaku", "byou", "0x1388"},       // section name trimmed
        {"tim_kankaku", "empty", ""},
        {"tim_kankaku", "top", "<none>"},        // keys belong to their section
        {"load_dir", "dir", "/home/ユーザー/写真 = 2024"},  // the first "=" splits
        {"missing", "dir", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(f, c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(Profile, ValuesAreCutToTheBufferWithoutSplittingACharacter) {
    TempTree t;
    const std::string f = t.Path("long.ini");
    Put(f, "[s]\nascii=" + std::string(100000, 'x') + "\nkana=" + [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "あ";
        return s;
    }() + "\nnul=abc" + std::string(1, '\0') + "def\n");
    // The buffer size counts one byte more than the value can hold. With a size of 2048, 2047
    // bytes come back; with 1, nothing; with 4, three bytes.
    EXPECT_EQ(Read(f, "s", "ascii"), std::string(2047, 'x'));
    // 682 whole characters of three bytes fit into 2047 bytes.
    const std::string kana = Read(f, "s", "kana");
    // Each あ takes three UTF-8 bytes. 682 of them take 2046 bytes, and a 683rd would need 2049,
    // which is over 2047, so the cut falls before it rather than inside it.
    EXPECT_EQ(kana.size(), 2046u);
    EXPECT_EQ(kana.substr(2043), "あ");
    EXPECT_EQ(GetPrivateProfileString("s", "ascii", "", 1, f), "");
    EXPECT_EQ(GetPrivateProfileString("s", "ascii", "", 4, f), "xxx");
    // The value ends at the NUL byte, so "def" is never seen.
    EXPECT_EQ(Read(f, "s", "nul"), "abc");
    TIniFile ini(f);
    // The settings object goes through the same 2047-byte limit.
    EXPECT_EQ(ini.ReadString("s", "ascii", "").size(), 2047u);
}

TEST(Profile, IntegersAndBooleans) {
    TempTree t;
    const std::string f = t.Path("n.ini");
    struct Case {
        const char* text;
        int32_t value;  // read with the default 2000
    };
    // Hex is accepted with a 0x, 0X or $ prefix, and quotes and outer blanks are removed. Trailing
    // text, a bare prefix, or a sign after the prefix gives the default. 99999999999 does not fit
    // 32 bits and gives the default, while 0xFFFFFFFF is taken as the bit pattern -1.
    const Case cases[] = {
        {"5000", 5000},   {"0x1388", 5000},  {"0X1388", 5000}, {"$1388", 5000},   {"abc", 2000},
        {"0", 0},         {"-3", -3},        {"0x", 2000},     {"0xg", 2000},     {"12 s", 2000},
        {"\"42\"", 42},   {"", 2000},        {"0x-5", 2000},   {"0xFFFFFFFF", -1}, {"99999999999", 2000},
        {" 7 ", 7},
    };
    for (const Case& c : cases) {
        Put(f, std::string("[tim_kankaku]\nbyou=") + c.text + "\n");
        EXPECT_EQ(TIniFile(f).ReadInteger("tim_kankaku", "byou", 2000), c.value) << c.text;
    }
    // A file that does not exist gives the default, not an error.
    EXPECT_EQ(TIniFile(t.Path("none.ini")).ReadInteger("tim_kankaku", "byou", 2000), 2000);

    struct BoolCase {
        const char* text;
        bool def, value;
    };
    // Any integer other than 0 reads as true. Text that is not a number, and an empty value, fall
    // back to the default.
    const BoolCase bools[] = {
        {"1", false, true}, {"0", true, false}, {"2", false, true}, {"-1", false, true},
        {"yes", false, false}, {"yes", true, true}, {"", true, true},
    };
    for (const BoolCase& c : bools) {
        Put(f, std::string("[formmein]\nstay=") + c.text + "\n");
        EXPECT_EQ(TIniFile(f).ReadBool("formmein", "stay", c.def), c.value) << c.text;
    }
}

TEST(Profile, AFileFromScratchHoldsItsSectionsInWriteOrder) {
    TempTree t;
    const std::string f = t.Path("new.ini");
    TIniFile ini(f);
    ini.WriteInteger("formmein", "top", 120);
    ini.WriteInteger("formmein", "left", -40);
    ini.WriteInteger("tim_kankaku", "byou", 5000);
    ini.WriteString("load_dir", "dir", "/home/u/写真");
    ini.WriteBool("formmein", "stay", true);
    // A new file gets CR LF line ends. Sections appear in the order they were first written, and
    // "stay" is added after the last key already in formmein.
    EXPECT_EQ(Get(f),
              "[formmein]\r\ntop=120\r\nleft=-40\r\nstay=1\r\n"
              "[tim_kankaku]\r\nbyou=5000\r\n"
              "[load_dir]\r\ndir=/home/u/写真\r\n");
    // Writing the same key again replaces it in place.
    ini.WriteInteger("FormMein", "TOP", 7);
    // The earlier WriteInteger on "FormMein"/"TOP" kept the line's place but took the spelling of
    // the new write, as the expected "TOP=7" shows.
    ini.WriteBool("formmein", "stay", false);
    EXPECT_EQ(Get(f),
              "[formmein]\r\nTOP=7\r\nleft=-40\r\nstay=0\r\n"
              "[tim_kankaku]\r\nbyou=5000\r\n"
              "[load_dir]\r\ndir=/home/u/写真\r\n");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then put straight back. The file
    // must have the mode a plain create with 0666 would get under that mask.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(Profile, AWriteKeepsEveryOtherLine) {
    TempTree t;
    const std::string f = t.Path("keep.ini");
    const std::string before =
        "\xEF\xBB\xBF; my notes\n"
        "[formmein]\n"
        "top=1\n"
        "note without equals\n"
        "\n"
        "[other]\n"
        "x = y\n"
        "[load_dir]";  // no line end at the end
    // The last line has no line end. The write to load_dir below has to add one before it appends
    // "dir=/p".
    Put(f, before);
    WritePrivateProfileString("formmein", "left", "5", f);
    WritePrivateProfileString("load_dir", "dir", "/p", f);
    WritePrivateProfileString("formmein", "top", "2", f);
    // These four writes cover the cases: a new key in a section that has a blank line, a section
    // at the end of the file, a change in place, and a new section. The byte order mark and the
    // comment line must survive all of them.
    WritePrivateProfileString("new", "k", "v", f);
    // The file's LF line ends are kept; a new key goes after the section's
    // last line that is not blank.
    EXPECT_EQ(Get(f),
              "\xEF\xBB\xBF; my notes\n"
              "[formmein]\n"
              "top=2\n"
              "note without equals\n"
              "left=5\n"
              "\n"
              "[other]\n"
              "x = y\n"
              "[load_dir]\n"
              "dir=/p\n"
              "[new]\n"
              "k=v\n");
    // Removing a key removes its line only; removing a missing one is fine.
    EXPECT_TRUE(WritePrivateProfileString("other", "x", std::nullopt, f));
    // Removing a key that is not there still reports success.
    EXPECT_TRUE(WritePrivateProfileString("other", "nothing", std::nullopt, f));
    EXPECT_EQ(Read(f, "other", "x"), "<none>");
    EXPECT_EQ(Read(f, "new", "k"), "v");
}

TEST(Profile, ValuesReadBackAsTheyWereWritten) {
    TempTree t;
    const std::string f = t.Path("round.ini");
    // Reads trim blanks and strip matching quotes, as the first test shows. So for " leading",
    // "trailing\t" or "\"quoted\"" to read back unchanged, the written form has to survive that
    // trimming and quote stripping.
    const char* values[] = {"plain", "", " leading", "trailing\t", "\"quoted\"", "'single'", "\"", "a=b=c",
                            "[not a section]", "/home/u/My Pictures ", "ｆｕｌｌ　width　", "; not a comment"};
    // The write must change the line the read takes: the first of a key
    // given twice, also when its section is given twice in another case.
    const char* files[] = {
        nullptr,  // no file yet
        "[load_dir]\ndir=/first\ndir=/second\n",
        "[load_dir]\ndir=/first\n[LOAD_DIR]\ndir=/second\n",
        "[Load_Dir]\nother=1\n[load_dir]\ndir=/first\n[LOAD_DIR]\ndir=/second\n",
    };
    for (const char* start : files) {
        SCOPED_TRACE(start ? start : "(no file)");
        // With no starting text the file is deleted, so each write first has to create it.
        if (start) Put(f, start);
        else std::remove(f.c_str());
        for (const char* v : values) {
            ASSERT_TRUE(WritePrivateProfileString("load_dir", "dir", v, f)) << v;
            EXPECT_EQ(Read(f, "load_dir", "dir"), v);
        }
        if (start) {
            // Only the line the read takes may change. The duplicate "dir=/second" must still be
            // in the file.
            EXPECT_NE(Get(f).find("dir=/second"), std::string::npos);  // the later one stays as it was
        }
    }
}

TEST(Profile, WritesThatWouldCorruptTheFileAreRefused) {
    TempTree t;
    const std::string f = t.Path("bad.ini");
    Put(f, "[formmein]\ntop=1\n");
    struct Case {
        const char *section, *key;
        std::string value;
    };
    // Each case is refused either because the text would start a new line or because its key or
    // section could not be read back as that key or section. The causes are a line break or NUL in
    // the value, an empty key, a key holding "=" or brackets or starting with a blank, and a
    // section name holding "]" or a line break.
    const Case cases[] = {
        {"load_dir", "dir", "/home/u/a\nb"},
        {"load_dir", "dir", "/home/u/a\r[formmein]"},
        {"load_dir", "dir", std::string("a\0b", 3)},
        {"load_dir", "", "x"},
        {"load_dir", "a=b", "x"},
        {"load_dir", "[k]", "x"},
        {"load_dir", " dir", "x"},
        {"load]dir", "dir", "x"},
        {"load\ndir", "dir", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, f)) << c.section << "/" << c.key;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // A refused write must leave the file byte for byte as it was.
        EXPECT_EQ(Get(f), "[formmein]\ntop=1\n");
    }
}

TEST(Profile, WritesThatCannotHappenFailAndChangeNothing) {
    TempTree t;
    // Root may write anything: the code goes by the file attributes, which
    // report read-only when no write bit is set.
    const std::string ro = t.Path("ro.ini");
    Put(ro, "[formmein]\ntop=1\n");
    chmod(ro.c_str(), 0444);
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", ro));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(ro), "[formmein]\ntop=1\n");

    // The file itself keeps the mode it was created with. Only its folder loses the write bit, and
    // that alone must make the write fail.
    t.Dir("locked");
    const std::string inLocked = t.Path("locked/s.ini");
    Put(inLocked, "[formmein]\ntop=1\n");
    chmod(t.Path("locked").c_str(), 0555);
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", inLocked));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(inLocked), "[formmein]\ntop=1\n");
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", t.Path("locked/new.ini")));

    // The folder has a profile-like name, yet neither a read nor a write may treat it as a file.
    const std::string folder = t.Dir("folder.ini");
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", folder));
    EXPECT_EQ(Read(folder, "formmein", "top"), "<none>");

    const std::string fifo = t.Path("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading would wait for a writer. Returning the default shows the read
    // does not wait.
    EXPECT_EQ(Read(fifo, "formmein", "top"), "<none>");  // and does not hang
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", fifo));

    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", t.Path("no/such/folder/s.ini")));

    // A file one byte over ProfileReadLimit is refused rather than read in part and written back.
    const std::string huge = t.File("huge.ini", ProfileReadLimit + 1);
    EXPECT_FALSE(WritePrivateProfileString("formmein", "top", "2", huge));

    // The settings object names the file in its error.
    try {
        TIniFile(ro).WriteInteger("formmein", "top", 3);
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        // The message is the path followed by a fixed Japanese text.
        EXPECT_EQ(e.Message(), ro + " に書き込めません");
    }
    // Nothing was left behind by the failed writes.
    int entries = 0;
    // Counts entries whose names start with a dot, so any hidden file left by a failed write makes
    // the count non-zero.
    for (const auto& e : std::filesystem::directory_iterator(t.Root)) entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

TEST(Profile, AnUnprivilegedUserCannotWriteAFileOfRoot) {
    // Only root can make a file owned by one user and then act as another.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the file of another user";
    TempTree t;
    const std::string f = t.Path("root.ini");
    Put(f, "[formmein]\ntop=1\n");
    chmod(f.c_str(), 0644);
    // The child returns 1 if the write succeeded, 2 if the value changed anyway, and 0 when the
    // write was refused and the file is untouched.
    const int rc = lvtest::RunAsNobody([&] {
        if (WritePrivateProfileString("formmein", "top", "2", f)) return 1;
        return Read(f, "formmein", "top") == "1" ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Profile, ALinkStaysALink) {
    TempTree t;
    const std::string real = t.Path("real.ini");
    Put(real, "[formmein]\ntop=1\n");
    const std::string link = t.Link(real, "link.ini");
    ASSERT_TRUE(WritePrivateProfileString("formmein", "top", "2", link));
    struct stat st {};
    // lstat does not follow the link, so this checks the link itself is still a link. The next
    // check shows its target got the new value.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Get(real), "[formmein]\ntop=2\n");
}

// A writer killed at any moment leaves the old file or the new one whole.
TEST(Profile, AKilledWriterLeavesAWholeFile) {
    TempTree t;
    const std::string f = t.Path("kill.ini");
    // Values of 200000 bytes make each write slow enough that a kill often lands in the middle of
    // one.
    const std::string a(200000, 'a'), b(200000, 'b');
    ASSERT_TRUE(WritePrivateProfileString("load_dir", "dir", a, f));
    const std::string wholeA = Get(f);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child alternates values forever, starting with b when i is 0, until it is
            // killed.
            for (int i = 0;; ++i) WritePrivateProfileString("load_dir", "dir", i % 2 ? a : b, f);
        }
        // The delay grows by 1.5 ms each round, so the kill falls at a different point of a write
        // in each round.
        usleep(2000 + round * 1500);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string now = Get(f);
        // The b form is the text a write to an empty file produces: a CR LF section header, then
        // the key line.
        EXPECT_TRUE(now == wholeA || now == "[load_dir]\r\ndir=" + b + "\r\n") << "round " << round << ": "
                                                                                 << now.size() << " bytes";
    }
}

// An independent reader of profile files (Python's configparser) sees the
// sections, keys and values we wrote.
TEST(Profile, AnotherReaderSeesWhatWasWritten) {
    if (system("python3 -c 'import configparser' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
    TempTree t;
    const std::string f = t.Path("lumvista.ini");
    // A mixed-case "Top" is already in the file. The write of "top" must replace it, because
    // strict=True makes configparser reject a key given twice in a section.
    Put(f, "[formmein]\r\nTop=1\r\n");
    TIniFile ini(f);
    ini.WriteInteger("formmein", "top", 120);
    ini.WriteInteger("formmein", "left", 3000);
    ini.WriteInteger("tim_kankaku", "byou", 0);
    ini.WriteString("load_dir", "dir", "/home/u/写真 2024/旅行 (a=b)");
    ini.WriteBool("formmein", "stay", true);
    const std::string script = t.Path("read.py");
    // The script turns off interpolation and comment prefixes, splits only at "=", and lowercases
    // keys. It opens the file as utf-8-sig so the byte order mark is dropped, and with newline=''
    // so line ends are passed through unchanged.
    Put(script,
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None, delimiters=('=',), comment_prefixes=(), strict=True)\n"
        "c.optionxform = str.lower\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f: c.read_file(f)\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s): print(s + '/' + k + '=' + v)\n");
    FILE* p = popen(("python3 " + script + " " + f).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A non-zero status means the script failed, for example because configparser rejected the
    // file.
    EXPECT_EQ(pclose(p), 0);
    // Keys appear in the order they are written to the file, so "stay" follows "left" in formmein.
    // The "=" inside the folder name stays part of the value.
    EXPECT_EQ(out,
              "formmein/top=120\nformmein/left=3000\nformmein/stay=1\n"
              "tim_kankaku/byou=0\n"
              "load_dir/dir=/home/u/写真 2024/旅行 (a=b)\n");
}
