// The settings file as the main window reads and writes it, where it lives,
// the settings dialog and the help window, driven through the dialog seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <cstdlib>
#include <deque>
#include <future>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Profile.h"
#include "UnitHelpVajon.h"
#include "UnitIni.h"
#include "UnitMein.h"
#include "UnitSet.h"
#include "app_test_support.h"

using namespace lv;
using lv::test::App;
using lv::test::TScopedEnv;
namespace fs = std::filesystem;

namespace {

// Records message boxes and answers the folder picker from a list.
struct Answers : TDialogs {
    std::vector<std::string> Boxes;
    std::deque<std::optional<std::string>> Picks;  // nullopt: cancelled
    struct Asked {
        std::string Caption, Root;
        bool DialogOpen;
    };
    std::vector<Asked> Asks;
    std::function<void()> WhilePicking;
    int MessageBox(QWidget*, const std::string& Text, const std::string&, unsigned) override {
        Boxes.push_back(Text);
        return IDOK;
    }
    int MessageDlg(const std::string& Text, TMsgDlgType) override {
        Boxes.push_back(Text);
        return IDOK;
    }
    // The boxes that ask, with their buttons; the answer is Choice (-1:
    // the default, the last button).
    std::vector<std::vector<std::string>> Choices;
    int Choice = -1;
    int Choose(QWidget*, const std::string& Text, const std::string& Caption, unsigned Flags,
               const std::vector<std::string>& Buttons) override {
        Boxes.push_back(Text);
        Choices.push_back(Buttons);
        EXPECT_EQ(Caption, "Lumvista");
        EXPECT_EQ(Flags, MB_ICONSTOP);
        return Choice < 0 ? static_cast<int>(Buttons.size()) - 1 : Choice;
    }
    bool BrowseForFolder(QWidget*, const std::string& Caption, const std::string& Root, std::string& Folder) override {
        Asks.push_back({Caption, Root, FormSet && FormSet->isVisible()});
        if (WhilePicking) WhilePicking();
        if (Picks.empty() || !Picks.front()) {
            if (!Picks.empty()) Picks.pop_front();
            return false;
        }
        Folder = *Picks.front();
        Picks.pop_front();
        return true;
    }
};

void Put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::trunc) << s; }
std::string Get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        SetDialogs(&ans);
        dir = fs::temp_directory_path() / ("lumvista-settings-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "pics");
        ini = dir / "lumvista.ini";
        SetSettingsPlace(TSettingsPlace{ini.string(), true});
    }
    void TearDown() override {
        form.reset();
        SetSettingsPlace(std::nullopt);
        SetDialogs(nullptr);
        chmod(ini.c_str(), 0644);
        fs::remove_all(dir);
    }
    // The program's windows, made as the program makes them, and the first
    // show handled.
    void Start() {
        // The windows of a previous start go first.
        form.reset();
        form = std::make_unique<TFormMein>();
        const TMeinDialogs d = CreateMeinDialogs(*form);
        set = d.Set;
        help = d.Help;
        lv::test::Settle(*form);
    }
    // Runs INSIDE once the settings dialog's modal loop runs; returns the
    // dialog's result.
    int OpenSettings(const std::function<void()>& Inside) {
        // Keys go to the active window: under a window manager the dialog
        // becomes active a little after it is shown. Timers are bound to the
        // dialog, so none outlives the test.
        QTimer::singleShot(0, set.data(), [this, Inside] {
            (void)QTest::qWaitForWindowActive(set.data());
            Inside();
            // A step that did not end the dialog: end it, so no test hangs.
            if (set->isVisible()) QTimer::singleShot(0, set.data(), [this] { set->done(-1); });
        });
        form->bbtnSeteiClick();
        return lastResult = set->result();
    }
    void Pictures(const fs::path& folder, int n) {
        fs::create_directories(folder);
        for (int i = 0; i < n; ++i) Put(folder / ("p" + std::to_string(100000 + i) + ".jpg"), "x");
    }

    Answers ans;
    fs::path dir, ini;
    std::unique_ptr<TFormMein> form;
    // The dialogs belong to the main window, which deletes them with itself.
    QPointer<TFormSet> set;
    QPointer<TformHelp> help;
    int lastResult = 0;
};

}  // namespace

TEST(KeepOnScreen, TheWholeWindowOnTheMonitorsOnEverySide) {
    struct Case {
        int left, top;
        std::vector<TMonitorRect> monitors;
        int wantLeft, wantTop;
    };
    const std::vector<TMonitorRect> one{{0, 0, 1920, 1080}};
    const std::vector<TMonitorRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const std::vector<TMonitorRect> stacked{{0, 0, 1280, 800}, {0, 800, 1920, 1080}};
    const Case cases[] = {
        {100, 100, one, 100, 100},
        {100, 5000, one, 100, 50},        // below the screen
        {100, 976, one, 100, 976},        // 976 + 104 is the height: stays
        {100, 977, one, 100, 50},
        {1799, 0, one, 1799, 0},          // 1799 + 121 is the width: stays
        {1800, 0, one, 50, 0},
        {-500, -300, one, 50, 50},        // above and left of the screen
        {-1, 300, one, 50, 300},          // one column past the left edge
        {300, -1, one, 300, 50},          // one row past the top edge
        {0, 0, one, 0, 0},
        {3000, 100, two, 3000, 100},      // 3000 + 121 is not beyond 3200
        {3100, 100, two, 50, 100},
        {1850, 100, two, 1850, 100},      // across the seam: every pixel is shown
        {100, 1000, two, 100, 50},        // past the first monitor's bottom
        {2000, 950, two, 2000, 50},       // past the lower monitor's bottom
        {1500, 1500, stacked, 1500, 1500},  // on the lower, wider monitor
        {1500, 300, stacked, 50, 300},      // right of the upper one
        {1200, 750, stacked, 50, 750},      // over the upper one's corner, into nothing
        {INT_MAX, INT_MAX, one, 50, 50},  // no overflow
        {INT_MIN, INT_MIN, one, 50, 50},
        {3000, 100, {}, 3000, 100},       // no monitor reported: left alone
    };
    for (const Case& c : cases) {
        int l = c.left, t = c.top;
        KeepOnMonitors(l, t, 121, 104, c.monitors);
        EXPECT_EQ(l, c.wantLeft) << c.left << "," << c.top << " on " << c.monitors.size();
        EXPECT_EQ(t, c.wantTop) << c.left << "," << c.top << " on " << c.monitors.size();
    }
}

TEST_F(Settings, FirstRunUsesTheDefaultsAndTheCloseWritesTheFile) {
    Start();
    EXPECT_EQ(form->x(), 100);
    EXPECT_EQ(form->y(), 100);
    EXPECT_EQ(form->Show.IntervalMs, 2000);
    EXPECT_EQ(form->S.ImageFolder, form->S.ExeFolder);
    EXPECT_FALSE(form->S.StayOnTop);
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(fs::exists(ini));  // nothing is written before the close
    form->move(130, 140);
    form->Show.IntervalMs = 5000;
    form->S.ImageFolder = (dir / "pics").string();
    form->S.StayOnTop = true;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Get(ini), "[formmein]\r\ntop=140\r\nleft=130\r\nstay=1\r\n"
                        "[tim_kankaku]\r\nbyou=5000\r\n"
                        "[load_dir]\r\ndir=" + (dir / "pics").string() + "\r\n");
    // The next start comes back where this one was.
    form.reset();
    Start();
    EXPECT_EQ(form->x(), 130);
    EXPECT_EQ(form->y(), 140);
    EXPECT_EQ(form->Show.IntervalMs, 5000);
    EXPECT_EQ(form->S.ImageFolder, (dir / "pics").string());
    EXPECT_TRUE(form->S.StayOnTop);
}

TEST_F(Settings, ValuesOfAPreparedFile) {
    const std::string pics = (dir / "pics").string();
    struct Case {
        std::string text;
        int left, top, interval;
        std::string folder;  // "" : the executable's folder
        bool halted, onTop;
    };
    const Case cases[] = {
        {"[formmein]\ntop=200\nleft=300\n[tim_kankaku]\nbyou=0x1388\n[load_dir]\ndir=" + pics, 300, 200, 5000, pics,
         false, false},
        {"[tim_kankaku]\nbyou=abc\n", 100, 100, 2000, "", false, false},
        {"[formmein]\ntop=5000\nleft=-20\nstay=1\n", 50, 50, 2000, "", false, true},
        {"[formmein]\ntop=-300\nleft=-500\n", 50, 50, 2000, "", false, false},
        {"[formmein]\ntop=-1\nleft=200\n", 200, 50, 2000, "", false, false},
        {"[load_dir]\ndir=" + pics + "/gone\n", 100, 100, 2000, "", true, false},
        {"garbage\x01\x02\n[formmein\ntop=7\n[FORMMEIN]\nLEFT = 9 \nSTAY=2\n", 9, 100, 2000, "", false, true},
        {"[load_dir]\ndir=" + std::string(100000, 'x') + "\n", 100, 100, 2000, "", true, false},
        // An interval below the box's smallest choice is one second; 0 stays
        // (the show never ticks).
        {"[tim_kankaku]\nbyou=1\n", 100, 100, 1000, "", false, false},
        {"[tim_kankaku]\nbyou=999\n", 100, 100, 1000, "", false, false},
        {"[tim_kankaku]\nbyou=1001\n", 100, 100, 1001, "", false, false},
        {"[tim_kankaku]\nbyou=0\n", 100, 100, 0, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        Put(ini, c.text);
        // The state as read, before the first show scans the folder.
        form = std::make_unique<TFormMein>();
        EXPECT_EQ(form->x(), c.left);
        EXPECT_EQ(form->y(), c.top);
        EXPECT_EQ(form->Show.IntervalMs, c.interval);
        EXPECT_EQ(form->S.ImageFolder, c.folder.empty() ? form->S.ExeFolder : c.folder);
        EXPECT_EQ(form->S.StayOnTop, c.onTop);
        EXPECT_EQ(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop);
        EXPECT_EQ(form->Show.Halted, c.halted);
        form.reset();
    }
}

TEST_F(Settings, AZeroIntervalKeepsTheTimerOff) {
    Pictures(dir / "pics", 3);
    Put(ini, "[tim_kankaku]\nbyou=0\n[load_dir]\ndir=" + (dir / "pics").string() + "\n");
    Start();
    EXPECT_EQ(form->Show.IntervalMs, 0);
    EXPECT_EQ(form->ComboBox1->currentText(), "0");
    EXPECT_EQ(form->Show.Playlist.Count(), 3);
    EXPECT_FALSE(form->Timer1->Active());
    // Choosing an interval does not start it; the next fill does.
    form->ComboBox1->setCurrentIndex(0);
    EXPECT_EQ(form->Show.IntervalMs, 1000);
    EXPECT_FALSE(form->Timer1->Active());
    form->fail_set();
    ASSERT_TRUE(lv::test::Settle(*form));
    EXPECT_TRUE(form->Timer1->Active());
}

TEST_F(Settings, AFileThatCannotBeWrittenAbandonsTheClose) {
    Put(ini, "[formmein]\ntop=100\n");
    Start();
    struct Case {
        const char* what;
        std::function<void()> make, undo;
    };
    const fs::path folderIni = dir / "folder.ini";
    const Case cases[] = {
        // Root may write anything: the attributes say read-only when no
        // write bit is set, as the code sees them.
        {"read-only file", [&] { chmod(ini.c_str(), 0444); }, [&] { chmod(ini.c_str(), 0644); }},
        {"read-only folder", [&] { chmod(dir.c_str(), 0555); }, [&] { chmod(dir.c_str(), 0755); }},
        {"a folder of that name",
         [&] {
             fs::create_directories(folderIni);
             SetSettingsPlace(TSettingsPlace{folderIni.string(), true});
         },
         [&] { SetSettingsPlace(TSettingsPlace{ini.string(), true}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Get(ini);
        const std::string file = c.what == std::string("a folder of that name") ? folderIni.string() : ini.string();
        c.make();
        ans.Boxes.clear();
        ans.Choices.clear();
        form->move(300, 310);
        // The box offers both ways out; its default is to stay.
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(ans.Boxes.size(), 1u);
        EXPECT_EQ(ans.Boxes[0], file + " に書き込めません.");
        EXPECT_EQ(ans.Choices[0], (std::vector<std::string>{"保存せずに終了", "終了しない"}));
        EXPECT_EQ(Get(ini), before);
        c.undo();
    }
    // Once it can be written, the close goes through with the state kept.
    EXPECT_TRUE(form->close());
    EXPECT_EQ(TIniFile(ini.string()).ReadInteger("formmein", "left", 0), 300);
}

TEST_F(Settings, AFileThatCannotBeWrittenCanBeLeftWithoutSaving) {
    Put(ini, "[formmein]\ntop=100\n");
    Start();
    chmod(ini.c_str(), 0444);
    const std::string before = Get(ini);
    form->move(300, 310);
    ans.Choice = 0;  // "保存せずに終了"
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ans.Boxes.size(), 1u);
    EXPECT_EQ(Get(ini), before);
}

TEST_F(Settings, AFolderNameWithALineBreakIsNotRemembered) {
    Put(ini, "[load_dir]\ndir=/old\n[other]\nkeep=1\n");
    Start();
    form->S.ImageFolder = (dir / "pics").string() + "\n[formmein]\ntop=9";
    EXPECT_TRUE(form->close());
    const TIniFile f(ini.string());
    EXPECT_EQ(f.ReadString("load_dir", "dir", "<none>"), "<none>");
    EXPECT_EQ(f.ReadInteger("formmein", "top", 0), 100);
    EXPECT_EQ(f.ReadString("other", "keep", ""), "1");
}

TEST(SettingsPlace, BesideTheProgramUnlessItsFolderIsClosed) {
    const fs::path root = fs::temp_directory_path() / ("lumvista-place-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "portable");
    fs::create_directories(root / "installed");
    fs::create_directories(root / "preset");
    Put(root / "preset/lumvista.ini", "");
    chmod((root / "installed").c_str(), 0555);
    chmod((root / "preset").c_str(), 0555);
    // Put back as it was at the end, whatever the cases set.
    const TScopedEnv keepXdg("XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME"));
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

    struct Case {
        std::string exe;
        const char* xdg;  // nullptr: unset
        std::string file;
        bool portable;
    };
    const Case cases[] = {
        {(root / "portable/lumvista").string(), "/cfg", (root / "portable/lumvista.ini").string(), true},
        {(root / "portable/viewer").string(), nullptr, (root / "portable/viewer.ini").string(), true},
        {(root / "preset/lumvista").string(), "/cfg", (root / "preset/lumvista.ini").string(), true},
        {(root / "installed/lumvista").string(), "/cfg", "/cfg/lumvista/lumvista.ini", false},
        {(root / "installed/lumvista").string(), "relative/cfg", home + "/.config/lumvista/lumvista.ini", false},
        {(root / "installed/lumvista").string(), nullptr, home + "/.config/lumvista/lumvista.ini", false},
    };
    for (const Case& c : cases) {
        if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else unsetenv("XDG_CONFIG_HOME");
        const TSettingsPlace p = LocateSettings(c.exe);
        EXPECT_EQ(p.FileName, c.file) << c.exe;
        EXPECT_EQ(p.Portable, c.portable) << c.exe;
    }
    chmod((root / "installed").c_str(), 0755);
    chmod((root / "preset").c_str(), 0755);
    fs::remove_all(root);
}

TEST_F(Settings, InstalledTheFileGoesToTheConfigurationFolderMadeOnTheFirstClose) {
    const fs::path home = dir / "home";
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The desktop's tool, answering what the case says.
    Put(bin / "xdg-user-dir", "#!/bin/sh\n[ \"$1\" = PICTURES ] || exit 1\nprintf '%s\\n' \"$FAKE_PICTURES\"\n");
    fs::permissions(bin / "xdg-user-dir", fs::perms::owner_all);
    const TScopedEnv homeEnv("HOME", home.c_str());
    const TScopedEnv xdgEnv("XDG_CONFIG_HOME", nullptr);
    const fs::path cfg = home / ".config/lumvista/lumvista.ini";
    SetSettingsPlace(TSettingsPlace{cfg.string(), false});
    const std::string halt = std::string("ファイルがみつかりませんでした\n\r：エラーのため、終了します。\n\r") +
                             "ファルダやファイルを変えてみてください。";
    struct Case {
        const char* what;
        std::string path;           // PATH for the run
        std::string answer;         // what the tool prints
        std::vector<fs::path> made; // folders with a picture each
        fs::path want;
        bool shows;
    };
    const std::string withTool = bin.string() + ":/usr/bin:/bin";
    const Case cases[] = {
        {"the desktop's folder", withTool, (home / "Bilder").string(), {home / "Bilder", home / "Pictures"},
         home / "Bilder", true},
        {"the tool names home", withTool, home.string(), {home / "Pictures"}, home / "Pictures", true},
        {"the tool names home with a slash", withTool, home.string() + "/", {home / "Pictures"}, home / "Pictures",
         true},
        {"no tool", "/nonexistent", "", {home / "Pictures"}, home / "Pictures", true},
        // No pictures folder at all: the show halts with the message, and the
        // home folder (its trash and caches among it) is never walked.
        {"no pictures folder", withTool, home.string(), {}, home / "Pictures", false},
        {"the named folder is gone", withTool, (home / "Bilder").string(), {home / "Pictures"}, home / "Bilder",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(home / ".local/share/Trash/files");
        Put(home / ".local/share/Trash/files/deleted.jpg", "x");
        Put(home / "top.jpg", "x");
        for (const fs::path& m : c.made) Pictures(m, 1);
        const TScopedEnv pathEnv("PATH", c.path.c_str());
        const TScopedEnv answer("FAKE_PICTURES", c.answer.c_str());
        ans.Boxes.clear();
        Start();
        EXPECT_EQ(form->S.ImageFolder, c.want.string());
        if (c.shows) {
            EXPECT_FALSE(form->Show.Halted);
            ASSERT_EQ(form->Show.Playlist.Count(), 1);
            EXPECT_EQ(ExtractFileDir(form->Show.Playlist.Strings(0)), c.want.string());
            EXPECT_TRUE(ans.Boxes.empty());
        } else {
            EXPECT_TRUE(form->Show.Halted);
            EXPECT_EQ(form->Show.Playlist.Count(), 0);
            EXPECT_EQ(ans.Boxes, std::vector<std::string>{halt});
        }
        EXPECT_TRUE(form->close());
        EXPECT_EQ(TIniFile(cfg.string()).ReadString("load_dir", "dir", ""), c.want.string());
        form.reset();
    }
}

// ---------------------------------------------------------------------------
// The settings dialog

TEST_F(Settings, TheDialogAsDesigned) {
    Start();
    EXPECT_EQ(set->size(), QSize(285, 240));
    EXPECT_EQ(set->font().pixelSize(), 12);
    struct Control {
        QWidget* w;
        QRect geometry;
        const char* caption;
        int result;  // -1: not a bitmap button
    };
    const Control controls[] = {
        {set->bbnFordaSitei, {8, 8, 129, 25}, "画像フォルダ指定", mrIgnore},
        {set->bbtnCancel, {144, 8, 129, 25}, "検索を中止する", mrCancel},
        {set->CheckBox1, {16, 40, 105, 17}, "常に前面に表示", -1},
        {set->bbnHelp, {136, 40, 137, 25}, "バージョン＆ヘルプ", mrNone},
        {set->Panel1, {8, 72, 265, 81}, nullptr, -1},
        {set->Label2, {8, 8, 144, 12}, "現在選択されているフォルダ", -1},
        {set->Memo1, {8, 24, 257, 49}, nullptr, -1},
        {set->CheckShuffle, {16, 160, 257, 17}, "シャッフル再生(毎回ちがう順番で全部を表示)", -1},
        {set->CheckStepAside, {16, 180, 257, 17}, "全画面のウィンドウがあるときは隠れる", -1},
        {set->bbnCancel, {8, 204, 145, 25}, "キャンセルして閉じる", mrNone},
        {set->bbnHozon, {160, 204, 113, 25}, "保存して閉じる", mrOk},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.caption ? c.caption : "panel or memo");
        EXPECT_EQ(c.w->geometry(), c.geometry);
        if (auto* b = dynamic_cast<TBitBtn*>(c.w)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(c.caption));
            EXPECT_EQ(b->ModalResult(), c.result);
            EXPECT_FALSE(b->icon().isNull());
        }
    }
    EXPECT_EQ(set->CheckBox1->text(), QString::fromUtf8("常に前面に表示"));
    EXPECT_EQ(set->Label2->parentWidget(), set->Panel1);
    EXPECT_EQ(set->Memo1->parentWidget(), set->Panel1);
    EXPECT_TRUE(set->Memo1->isReadOnly());
    EXPECT_EQ(set->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(set->bbnHozon->isDefault());
    // Tab order from the check box round to the stop button.
    const std::vector<QWidget*> order{set->CheckBox1, set->bbnCancel, set->bbnHozon, set->bbnHelp,
                                      set->bbnFordaSitei, set->Memo1, set->bbtnCancel};
    std::vector<QWidget*> chain;
    QWidget* w = set->CheckBox1;
    for (int guard = 0; guard < 100 && chain.size() < order.size(); ++guard, w = w->nextInFocusChain())
        if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
    EXPECT_EQ(chain, order);
}

TEST_F(Settings, ShowingFillsTheDialogFromTheState) {
    Start();
    form->S.StayOnTop = true;
    form->S.ImageFolder = "/home/u/写真";
    QString caption, memo;
    bool checked = false;
    OpenSettings([&] {
        caption = set->windowTitle();
        memo = set->Memo1->toPlainText();
        checked = set->CheckBox1->isChecked();
    });
    EXPECT_EQ(caption, QString::fromUtf8("Lumvista　V3.1"));
    EXPECT_EQ(memo, QString::fromUtf8("/home/u/写真"));
    EXPECT_TRUE(checked);
    // Refilled on every show.
    form->S.StayOnTop = false;
    form->S.ImageFolder = "/elsewhere";
    OpenSettings([&] {
        memo = set->Memo1->toPlainText();
        checked = set->CheckBox1->isChecked();
    });
    EXPECT_EQ(memo, "/elsewhere");
    EXPECT_FALSE(checked);
}

TEST_F(Settings, TheDialogAndTheHelpOpenAboveTheWindow) {
    // Both belong to the main window; over a window that stays on top they
    // stay on top while open, and the help window always does.
    Start();
    for (bool onTop : {true, false}) {
        SCOPED_TRACE(onTop);
        form->S.StayOnTop = onTop;
        form->ApplyStayOnTop();
        bool setOnTop = !onTop, helpOnTop = false;
        QWindow *setOwner = nullptr, *helpOwner = nullptr;
        OpenSettings([&] {
            setOnTop = set->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            setOwner = set->windowHandle()->transientParent();
            QTimer::singleShot(0, help.data(), [&] {
                helpOnTop = help->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                helpOwner = help->windowHandle()->transientParent();
                help->done(0);
            });
            set->bbnHelp->click();
        });
        EXPECT_EQ(setOnTop, onTop);
        EXPECT_TRUE(helpOnTop);
        EXPECT_EQ(setOwner, form->windowHandle());
        EXPECT_EQ(helpOwner, form->windowHandle());
    }
}

TEST_F(Settings, ButtonsAndKeys) {
    Start();
    struct Case {
        const char* what;
        bool onTopBefore;
        std::function<void()> act;
        int result;
        bool onTopAfter, cancelSet;
    };
    const Case cases[] = {
        {"untick, cancel and close", true,
         [&] {
             set->CheckBox1->setChecked(false);
             set->bbnCancel->click();
         },
         mrCancel, true, false},
        {"untick, save and close", true,
         [&] {
             set->CheckBox1->setChecked(false);
             set->bbnHozon->click();
         },
         mrOk, false, false},
        {"tick, Enter", false,
         [&] {
             set->CheckBox1->setChecked(true);
             QTest::keyClick(set.data(), Qt::Key_Return);
         },
         mrOk, true, false},
        {"tick, Esc", false,
         [&] {
             set->CheckBox1->setChecked(true);
             QTest::keyClick(set.data(), Qt::Key_Escape);
         },
         mrCancel, false, true},
        {"stop search without a walk", false, [&] { set->bbtnCancel->click(); }, mrCancel, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->S.StayOnTop = c.onTopBefore;
        form->ApplyStayOnTop();
        form->MyDigDirectory1->SetCancel(false);
        bool stillOpen = false;
        OpenSettings([&] {
            c.act();
            stillOpen = set->isVisible();
        });
        EXPECT_FALSE(stillOpen);
        EXPECT_EQ(lastResult, c.result);
        EXPECT_EQ(form->S.StayOnTop, c.onTopAfter);
        // Applied at once: the window's flag follows, and it stays shown.
        EXPECT_EQ(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTopAfter);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->MyDigDirectory1->Cancel(), c.cancelSet);
    }
    EXPECT_TRUE(ans.Boxes.empty());
}

TEST_F(Settings, FolderChoiceScansWithTheDialogOpen) {
    Start();
    Pictures(dir / "chosen", 4);
    const std::string before = form->S.ImageFolder;
    // Cancelled: the dialog closes and nothing changes.
    ans.Picks = {std::nullopt};
    form->Show.Playlist.Clear();
    OpenSettings([&] { set->bbnFordaSitei->click(); });
    EXPECT_EQ(lastResult, mrIgnore);
    ASSERT_EQ(ans.Asks.size(), 1u);
    EXPECT_EQ(ans.Asks[0].Caption, "検索フォルダ指定");
    EXPECT_EQ(ans.Asks[0].Root, before);  // the chooser starts in the folder on show
    EXPECT_TRUE(ans.Asks[0].DialogOpen);
    EXPECT_EQ(form->S.ImageFolder, before);
    EXPECT_EQ(form->Show.Playlist.Count(), 0);

    // Picked (with a trailing delimiter, which is dropped): the dialog
    // closes, and the folder is walked behind it.
    ans.Picks = {(dir / "chosen").string() + "/"};
    OpenSettings([&] { set->bbnFordaSitei->click(); });
    EXPECT_EQ(lastResult, mrIgnore);
    ASSERT_TRUE(lv::test::Settle(*form));
    EXPECT_EQ(form->S.ImageFolder, (dir / "chosen").string());
    EXPECT_EQ(form->Show.Playlist.Count(), 4);
    EXPECT_FALSE(form->Show.Halted);
    // The new folder shows at the next opening.
    QString memo;
    OpenSettings([&] { memo = set->Memo1->toPlainText(); });
    EXPECT_EQ(memo.toStdString(), (dir / "chosen").string());
    // A folder that is gone: the chooser starts where it always did.
    form->S.ImageFolder = (dir / "gone").string();
    ans.Picks = {std::nullopt};
    OpenSettings([&] { set->bbnFordaSitei->click(); });
    ASSERT_EQ(ans.Asks.size(), 3u);
    EXPECT_EQ(ans.Asks[2].Root, "");
}

TEST_F(Settings, TheDialogsStopButtonEndsALongWalk) {
    Start();
    Pictures(dir / "many", 3000);
    ans.Picks = {(dir / "many").string()};
    // The walk is held after a hundred pictures, as by a slow folder.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto seen = std::make_shared<std::atomic<int>>(0);
    form->PictureTest = [open, seen](std::string_view P) {
        if (++*seen == 101) open.wait();
        return IsImageFile(P);
    };
    OpenSettings([&] { set->bbnFordaSitei->click(); });
    EXPECT_EQ(lastResult, mrIgnore);  // the dialog does not wait for the walk
    for (int i = 0; i < 400 && form->Show.Playlist.Count() == 0; ++i) QTest::qWait(5);
    EXPECT_TRUE(form->Filling());
    OpenSettings([&] { set->bbtnCancel->click(); });
    EXPECT_EQ(lastResult, mrCancel);
    EXPECT_FALSE(form->Filling());
    const int taken = form->Show.Playlist.Count();
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 100);
    EXPECT_FALSE(form->Show.Halted);
    gate->set_value();
    QTest::qWait(100);
    EXPECT_EQ(form->Show.Playlist.Count(), taken);
}

TEST_F(Settings, OpeningAnOpenWindowOnlyFocusesIt) {
    Start();
    int nested = 0;
    bool helpOpen = false, setStillOpen = false;
    OpenSettings([&] {
        // The settings button again, and the tray's menu item: both return
        // at once with the dialog still open.
        form->bbtnSeteiClick();
        form->pmSetei->trigger();
        nested = set->isVisible() ? 1 : 0;
        // Help opens modally from the dialog; asking again only focuses it.
        QTimer::singleShot(0, help.data(), [&] {
            helpOpen = help->isVisible();
            set->bbnHelp->click();
            help->done(0);
        });
        set->bbnHelp->click();
        setStillOpen = set->isVisible();
    });
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(helpOpen);
    EXPECT_TRUE(setStillOpen);  // the help button leaves the dialog open
    EXPECT_EQ(lastResult, -1);  // ended by the test, not by a button
}

TEST_F(Settings, TheHelpText) {
    Start();
    const QStringList lines = help->Lines();
    ASSERT_EQ(lines.size(), 38);
    EXPECT_EQ(help->size(), QSize(519, 479));
    EXPECT_TRUE(help->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(help->windowTitle(), "Lumvista");
    EXPECT_TRUE(help->Memo1->isReadOnly());
    EXPECT_EQ(help->Memo1->geometry(), QRect(0, 0, 519, 479));
    EXPECT_EQ(help->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    struct Line {
        int n;
        const char* text;
    };
    // The lines as designed, but where they would say what is not so on
    // this platform (Windows, an ".exe", Explorer, JPEG only, the settings
    // file always beside the program).
    const Line fixed[] = {
        {0, "Lumvista　V3.1"},
        {1, ""},
        {2, "１．ソフトの概要"},
        {3, "  小さくてシンプルな画像スライドショーソフトです。"},
        {5, "２．作者への連絡先"},
        {10, "３．取り扱い種別"},
        {13, "４．動作環境"},
        {14, "　Linux（Debian 12・X11 のデスクトップ）で動作確認しています。"},
        {15, "  別途必要なソフトは必要ありません。"},
        {17, "５．インストール・アンインストール方法"},
        {18, "　インストール方法：lumvistaを適当なフォルダに置いて実行するか、パッケージ（.deb）をインストールするだけです。"},
        {19, "　アンインストール方法：lumvistaを置いたフォルダごと削除するか、パッケージを削除すればOKです。"},
        {21, "【特長】"},
        {22, "♪小さくてシンプルな画像スライドショーソフトです。"},
        {23, "♪指定したフォルダ内の画像を一定時間間隔で順番に表示します。"},
        {24, "♪表示画像のダブルクリックでその画像に関連付けられたアプリを起動できます。"},
        {25, "♪終了時に表示位置と時間間隔が保存されますので次回起動しても安心です。"},
        {27, "【使用方法】"},
        {28, "lumvistaを任意のフォルダに置くか、インストールしてアプリケーションメニューから起動するだけです。"},
        {29, "なお実行終了後に「実行ファイル名.ini」が同じフォルダ（書き込めないときは ~/.config/lumvista）に作成されます。"},
        {30, "[設定]ボタンをクリックすることで、スライドショーを見たい画像のあるフォルダ指定や"},
        {31, "　スライドショーの表示時間間隔等を設定できます。"},
        {32, "ファイルマネージャ等からファイルやフォルダをドラッグ＆ドロップでも画像を表示できます。"},
        {34, "【動作確認】"},
        {36, ""},
        {37, " "},
    };
    for (const QString& l : lines)
        for (const char* gone : {"Windows", ".exe", "エクスプローラ", "JPEG"})
            EXPECT_FALSE(l.contains(QString::fromUtf8(gone))) << l.toStdString();
    for (const Line& l : fixed) EXPECT_EQ(lines[l.n], QString::fromUtf8(l.text)) << l.n;
    for (int n : {4, 9, 12, 16, 20, 26, 33}) EXPECT_TRUE(lines[n].isEmpty()) << n;
    for (int n : {6, 7, 8, 11, 35}) EXPECT_TRUE(lines[n].startsWith(QString::fromUtf8("　"))) << n;
    // Typing changes nothing; the text scrolls.
    help->show();
    const QString before = help->Memo1->toPlainText();
    QTest::keyClicks(help->Memo1, "abc");
    QTest::keyClick(help->Memo1, Qt::Key_Delete);
    EXPECT_EQ(help->Memo1->toPlainText(), before);
    QCoreApplication::processEvents();
    EXPECT_GT(help->Memo1->verticalScrollBar()->maximum(), 0);
    help->hide();
}

// The real folder chooser, answered from inside its own loop.
TEST_F(Settings, TheDesktopsFolderChooser) {
    Start();
    SetDialogs(nullptr);
    fs::create_directories(dir / "写真 2024");
    // An empty root is the desktop, or home without one.
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QDir(desktop).exists()) desktop = QDir::homePath();
    desktop = QDir(desktop).absolutePath();
    auto text = [](const std::string& bytes) {
        return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    };
    struct Case {
        std::string root;
        QString answer;  // empty: cancel
        bool picked;
        std::string folder;
        QString start;
    };
    const Case cases[] = {
        {"", {}, false, "unchanged", desktop},
        {"", text((dir / "写真 2024").string() + "/"), true, (dir / "写真 2024").string(), desktop},
        {"", QStringLiteral("/"), true, "/", desktop},
        {(dir / "写真 2024").string(), {}, false, "unchanged", text((dir / "写真 2024").string())},
        {(dir / "gone").string(), {}, false, "unchanged", desktop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " / " + c.answer.toStdString());
        bool seen = false, othersDisabled = false;
        QWindow* owner = nullptr;
        QString title, start;
        // The chooser is answered from inside its own loop, once it is up.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!fd || seen) return;
            seen = true;
            title = fd->windowTitle();
            start = fd->directory().absolutePath();
            othersDisabled = !form->isEnabled() && !set->isEnabled();
            owner = fd->windowHandle()->transientParent();
            if (c.answer.isEmpty()) {
                fd->reject();
            } else {
                fd->selectFile(c.answer);
                static_cast<QDialog*>(fd)->accept();
            }
        });
        poll.start(20);
        set->show();
        std::string folder = "unchanged";
        const bool picked = PickFolder("検索フォルダ指定", c.root, folder);
        poll.stop();
        set->hide();
        ASSERT_TRUE(seen);
        EXPECT_EQ(owner, form->windowHandle());  // it belongs to the main window
        EXPECT_EQ(title, QString::fromUtf8("検索フォルダ指定"));
        EXPECT_EQ(start, c.start);
        EXPECT_TRUE(othersDisabled);
        EXPECT_TRUE(form->isEnabled());
        EXPECT_TRUE(set->isEnabled());
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(folder, c.folder);
    }
}

TEST_F(Settings, TheShowInTheUsersHandIsKeptAndAFileWithoutItStaysAsItWas) {
    Pictures(dir / "pics", 6);
    Put(ini, "[load_dir]\ndir=" + (dir / "pics").string() + "\n");
    Start();
    EXPECT_FALSE(form->Show.ShuffleOn());
    EXPECT_FALSE(form->Show.Paused());
    EXPECT_TRUE(form->StepAside);
    ASSERT_TRUE(form->close());
    // Nothing chosen: nothing new in the file.
    EXPECT_EQ(Get(ini).find("[show]"), std::string::npos);
    form.reset();
    Start();
    form->SetShuffle(true);
    form->fail_set();  // a shuffled round of the folder
    ASSERT_TRUE(lv::test::Settle(*form));
    for (int i = 0; i < 3; ++i) {
        form->Timer1Timer(form->Timer1);
        ASSERT_TRUE(lv::test::Settle(*form));
    }
    const std::string onView = form->Show.ShownFile;
    form->StepAside = false;
    ASSERT_TRUE(form->close());
    const std::string text = Get(ini);
    EXPECT_NE(text.find("shuffle=1"), std::string::npos);
    EXPECT_NE(text.find("stepaside=0"), std::string::npos);
    EXPECT_NE(text.find("[shuffle_round]"), std::string::npos);
    form.reset();
    Start();
    EXPECT_TRUE(form->Show.ShuffleOn());
    EXPECT_FALSE(form->StepAside);
    // The round goes on where it was: the picture on view comes back first.
    EXPECT_EQ(form->Show.ShownFile, onView);
}
