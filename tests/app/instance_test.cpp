// The command line, the message one start hands the running program, the
// socket between them, and the choice of language.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTranslator>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Instance.h"
#include "Language.h"
#include "UiText.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

QCoreApplication& Core() {
    static int argc = 1;
    static char arg0[] = "instance_tests";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

std::string Cwd() { return fs::current_path().string(); }

TCommandLine Parse(std::vector<std::string> Args) {
    Args.insert(Args.begin(), "lumvista");
    std::vector<const char*> argv;
    for (const std::string& a : Args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(Args.size()), argv.data());
}

// A private folder for sockets, removed at the end.
struct TTempDir {
    std::string Path;
    TTempDir() {
        char tmpl[] = "/tmp/lv_instance.XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

// Runs the event loop until FN is true or MS pass.
template <class Fn>
bool Until(Fn Done, int Ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!Done() && t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Done();
}

// A second start in a thread of its own, as another process would be: it
// blocks until the first answers, which needs this thread's event loop.
TSingleInstance::THandOver HandOverFromThread(const std::string& Path, const std::vector<std::string>& Names) {
    std::atomic<bool> done{false};
    TSingleInstance::THandOver r{};
    std::thread t([&] {
        r = TSingleInstance(Path).HandOver(Names);
        done = true;
    });
    Until([&] { return done.load(); }, 5000);
    t.join();
    return r;
}

}  // namespace

TEST(CommandLine, OptionsAndNames) {
    using A = TCommandLine::TAction;
    const std::string cwd = Cwd();
    struct Case {
        std::vector<std::string> Args;
        A Action;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {{}, A::Run, {}},
        {{"/pics/Trip"}, A::Run, {"/pics/Trip"}},
        {{"Trip", "a.jpg"}, A::Run, {cwd + "/Trip", cwd + "/a.jpg"}},
        {{"--help"}, A::Help, {}},
        {{"-h"}, A::Help, {}},
        {{"--version"}, A::Version, {}},
        {{"-v"}, A::Version, {}},
        {{"/x", "--help"}, A::Help, {}},
        {{"--frobnicate"}, A::Error, {}},
        {{"-q"}, A::Error, {}},
        {{"-hq"}, A::Error, {}},
        // After "--" every argument is a name, however it begins.
        {{"--", "-photo.jpg", "--help"}, A::Run, {cwd + "/-photo.jpg", cwd + "/--help"}},
        {{"-"}, A::Run, {cwd + "/-"}},
        // Names keep their bytes: Latin-1, a broken sequence, a line break.
        {{"/p/caf\xe9.jpg", "/p/\xff\xfe", "/p/a\nb.png"}, A::Run, {"/p/caf\xe9.jpg", "/p/\xff\xfe", "/p/a\nb.png"}},
        {{"写真/赤.png"}, A::Run, {cwd + "/写真/赤.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        const TCommandLine r = Parse(c.Args);
        EXPECT_EQ(r.Action, c.Action);
        EXPECT_EQ(r.Names, c.Names);
        if (c.Action == A::Error) {
            EXPECT_FALSE(r.Message.empty());
        }
    }
}

TEST(HandOverMessage, RoundTripsAnyNames) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"/a"},
        {"/p/caf\xe9.jpg", "/p/a\nb.png", "/写真/赤.png", "/" + std::string(5000, 'x')},
    };
    for (const auto& names : lists) {
        std::vector<std::string> back{"stale"};
        ASSERT_TRUE(DecodeHandOver(EncodeHandOver(names), back));
        EXPECT_EQ(back, names);
    }
}

TEST(HandOverMessage, AnythingElseIsNoMessage) {
    const std::string good = EncodeHandOver({"/a.jpg", "/b"});
    auto with = [&](size_t At, char Byte) {
        std::string s = good;
        s[At] = Byte;
        return s;
    };
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::string tag = good.substr(0, 8);
    struct Case {
        const char* What;
        std::string Bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"the tag alone", tag},
        {"another tag", with(0, 'X')},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte too many", good + "x"},
        {"payload length says more", with(8, char(good[8] + 1))},
        {"a relative name", tag + le32(4 + 4 + 4 + 5) + le32(1) + le32(5) + "a.jpg"},
        {"a name with a zero byte", tag + le32(4 + 4 + 3) + le32(1) + le32(3) + std::string("/a\0", 3)},
        {"an empty name", tag + le32(4 + 4) + le32(1) + le32(0)},
        {"a name longer than the message", tag + le32(4 + 4 + 2) + le32(1) + le32(200) + "/a"},
        {"too many names", tag + le32(4) + le32(uint32_t(MaxHandOverNames + 1))},
        {"larger than the bound", tag + le32(uint32_t(MaxHandOverBytes)) + std::string(MaxHandOverBytes, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> names{"stale"};
        EXPECT_FALSE(DecodeHandOver(c.Bytes, names));
        EXPECT_TRUE(names.empty());
    }
}

TEST(SingleInstance, ASecondStartHandsItsNamesToTheFirst) {
    Core();
    TTempDir dir;
    const std::string path = dir.Path + "/lv.socket";
    TSingleInstance first(path);
    // Nobody listens yet.
    EXPECT_EQ(TSingleInstance(path).HandOver({"/x"}, 500), TSingleInstance::THandOver::NoneListening);
    ASSERT_TRUE(first.Listen());
    std::vector<std::vector<std::string>> arrived;
    QObject::connect(&first, &TSingleInstance::Arrived, [&](const std::vector<std::string>& n) { arrived.push_back(n); });

    // The second start runs in a thread of its own, as another process
    // would: it blocks until the first answers.
    auto handOver = [&](std::vector<std::string> Names) { return HandOverFromThread(path, Names); };
    EXPECT_EQ(handOver({"/pics/Trip", "/p/caf\xe9.jpg"}), TSingleInstance::THandOver::Delivered);
    EXPECT_EQ(handOver({}), TSingleInstance::THandOver::Delivered);
    ASSERT_TRUE(Until([&] { return arrived.size() == 2; }));
    EXPECT_EQ(arrived[0], (std::vector<std::string>{"/pics/Trip", "/p/caf\xe9.jpg"}));
    EXPECT_TRUE(arrived[1].empty());

    // Only the user reaches the socket.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A second program cannot take the socket over while the first answers.
    TSingleInstance second(path);
    EXPECT_FALSE(second.Listen());
}

TEST(SingleInstance, GarbageAndSilenceAreIgnored) {
    Core();
    TTempDir dir;
    const std::string path = dir.Path + "/lv.socket";
    TSingleInstance first(path);
    ASSERT_TRUE(first.Listen());
    int arrived = 0;
    QObject::connect(&first, &TSingleInstance::Arrived, [&](const std::vector<std::string>&) { ++arrived; });

    const std::string bad[] = {std::string("GET / HTTP/1.0\r\n\r\n"), EncodeHandOver({"relative"}),
                               std::string(MaxHandOverBytes + 100, 'A')};
    for (const std::string& b : bad) {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(path));
        ASSERT_TRUE(s.waitForConnected(1000));
        s.write(b.data(), static_cast<qint64>(b.size()));
        // The first drops the connection without an answer.
        EXPECT_TRUE(Until([&] {
            s.waitForReadyRead(10);
            return s.state() == QLocalSocket::UnconnectedState;
        }));
        EXPECT_EQ(s.bytesAvailable(), 0);
    }
    EXPECT_EQ(arrived, 0);
    // A good message still gets through afterwards.
    EXPECT_EQ(HandOverFromThread(path, {"/ok"}), TSingleInstance::THandOver::Delivered);
    EXPECT_EQ(arrived, 1);
}

TEST(SingleInstance, ASocketLeftByAKilledProgramDoesNotStopANewStart) {
    Core();
    TTempDir dir;
    const std::string path = dir.Path + "/lv.socket";
    // What a program killed with SIGKILL leaves: a bound socket file that
    // nobody listens on.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(path));

    EXPECT_EQ(TSingleInstance(path).HandOver({"/x"}, 500), TSingleInstance::THandOver::NoneListening);
    TSingleInstance fresh(path);
    EXPECT_TRUE(fresh.Listen());
}

TEST(SingleInstance, TheSocketLivesInTheUsersPrivateRuntimeFolder) {
    TTempDir dir;
    const std::string old = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string oldDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    chmod(dir.Path.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.Path.c_str(), 1);
    setenv("DISPLAY", ":7.0", 1);
    const std::string a = InstanceSocketPath();
    EXPECT_EQ(a.rfind(dir.Path + "/", 0), 0u) << a;
    setenv("DISPLAY", ":8", 1);
    EXPECT_NE(InstanceSocketPath(), a);  // one per display
    // A runtime folder others can enter is not used.
    chmod(dir.Path.c_str(), 0755);
    EXPECT_EQ(InstanceSocketPath().rfind(dir.Path + "/", 0), std::string::npos);
    if (old.empty()) unsetenv("XDG_RUNTIME_DIR"); else setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    if (oldDisplay.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", oldDisplay.c_str(), 1);
}

TEST(Language, JapaneseOnlyUnderAJapaneseLocale) {
    struct Case {
        const char *Language, *LcAll, *LcMessages, *Lang;
        bool Japanese;
    };
    const Case cases[] = {
        {"", "", "", "ja_JP.UTF-8", true},
        {"", "", "", "ja_JP.eucJP", true},
        {"", "", "", "en_US.UTF-8", false},
        {"", "", "", "de_DE.UTF-8", false},
        {"", "", "", "", false},
        {"", "", "", "C.UTF-8", false},
        {"", "C", "", "ja_JP.UTF-8", false},             // LC_ALL wins over LANG
        {"", "", "ja_JP.UTF-8", "en_US.UTF-8", true},    // LC_MESSAGES wins over LANG
        {"", "en_GB.UTF-8", "ja_JP.UTF-8", "", false},   // LC_ALL wins over LC_MESSAGES
        {"ja", "", "", "en_US.UTF-8", true},             // LANGUAGE wins over the locale
        {"en_US:ja", "", "", "ja_JP.UTF-8", false},      // its first known language decides
        {"fr:ja", "", "", "en_US.UTF-8", true},
        {"fr", "", "", "ja_JP.UTF-8", true},             // no known entry: the locale decides
        {"ja", "", "", "C", false},                      // ignored under the C locale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Language) + "|" + c.LcAll + "|" + c.LcMessages + "|" + c.Lang);
        EXPECT_EQ(JapaneseLocale(c.Language, c.LcAll, c.LcMessages, c.Lang), c.Japanese);
    }
}

TEST(Language, MessagesReachTheUserInEnglish) {
    Core();
    QTranslator english;
    ASSERT_TRUE(english.load("lumvista_en", LUMVISTA_QM_DIR));
    struct Case {
        std::string Japanese, Shown;
    };
    const Case cases[] = {
        // Whole texts, with the line breaks of the routines that show them.
        {"起動に失敗しました", "The picture could not be opened"},
        {"エラーが発生したためタイマーを停止します\r\nフォルダがみつかりません",
         "An error occurred, so the slideshow stopped.\nThe folder was not found."},
        // Patterns with a path put in, whatever the path holds.
        {"画像ファイル読み込みエラーが発生したため\r\n/p/caf\xe9 %1 \xe5\x86\x99.jpg\r\nをリストから除外しました",
         "This picture could not be read:\n/p/caf\xe9 %1 \xe5\x86\x99.jpg\nIt was taken out of the list."},
        {"/home/u/.config/lumvista/lumvista.ini に書き込めません.", "Cannot write to /home/u/.config/lumvista/lumvista.ini."},
        // A pattern whose part is one of the program's texts.
        {"ファイルがみつかりませんでした\n\r：エラーのため、終了します。\n\rファルダやファイルを変えてみてください。",
         "No picture was found\nThe slideshow stops because of this error.\nPlease try another folder or file."},
        // Anything else stays as it is.
        {"Unknown option 'x'.", "Unknown option 'x'."},
        {"に書き込めません", "に書き込めません"},
    };
    QCoreApplication::installTranslator(&english);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Japanese);
        EXPECT_EQ(TrMessage(c.Japanese), c.Shown);
    }
    EXPECT_EQ(Tr("スライド設定(&S)"), QStringLiteral("Slideshow &settings"));
    QCoreApplication::removeTranslator(&english);
    // Without the English texts the program speaks as written.
    EXPECT_EQ(TrMessage("起動に失敗しました"), "起動に失敗しました");
    EXPECT_EQ(TrMessage("a\r\nb"), "a\nb");
}
