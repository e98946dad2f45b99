// The main window's slideshow engine, folder scan, drops, interval box and
// the opener, driven through the dialog seam on real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "Dialogs.h"
#include "PreviewPopup.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Graphics.h"
#include "ImgBox.h"
#include "ImgHooks.h"
#include "ImgUtils.h"
#include "ShellTray.h"
#include "TaskTrayMini.h"
#include "UnitMein.h"
#include "GLDPNG.h"
#include "jpeg.h"
#include "myImgCustom.h"
#include "UnitIni.h"
#include "UnitSet.h"
#include "app_test_support.h"

using namespace lv;
using lv::test::App;
using lv::test::TScopedEnv;
namespace fs = std::filesystem;

namespace {

struct Recorder : TDialogs {
    struct Msg {
        std::string Text, Caption;
        unsigned Flags;
    };
    std::vector<Msg> Boxes;
    std::vector<std::string> Dlgs;
    int MessageBox(QWidget*, const std::string& Text, const std::string& Caption, unsigned Flags) override {
        Boxes.push_back({Text, Caption, Flags});
        return IDOK;
    }
    int MessageDlg(const std::string& Text, TMsgDlgType Type) override {
        EXPECT_EQ(Type, TMsgDlgType::mtError);
        Dlgs.push_back(Text);
        return IDOK;
    }
};

void WriteBmp(const fs::path& p, TColor c) {
    TBitmap b;
    b.NewImage(8, 6, pf24bit);
    b.Canvas().Brush.Color = c;
    b.Canvas().FillRect(Rect(0, 0, 8, 6));
    b.SaveToFile(p.string());
}

void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

// A custom loader hook whose question about a file named "*broken*" fails:
// an error that escapes the picture box, as the engine must survive.
struct RaisingHook : TImgCustom {
    bool CanLoad(const std::string& FileName) override {
        if (FileName.find("broken") != std::string::npos) throw EReadError(msg::ReadError);
        return false;
    }
    bool LoadToBitmap(const std::string&, TBitmap&) override { return false; }
};

// What the window sends to the notification area.
struct TrayRecorder : TNotifyArea {
    std::vector<std::pair<uint32_t, NOTIFYICONDATAA>> Calls;
    bool NotifyIcon(uint32_t Message, const NOTIFYICONDATAA& Data) override {
        Calls.emplace_back(Message, Data);
        return true;
    }
};

class Mein : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        SetDialogs(&rec);
        SetNotifyArea(&tray);
        dir = fs::temp_directory_path() / ("lumvista-mein-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        cfg = dir.string() + "-cfg";
        fs::remove_all(dir);
        fs::remove_all(cfg);
        fs::create_directories(dir);
        fs::create_directories(cfg / "start");
        // A settings file of the test's own, whose folder is empty: the
        // program's own file beside the test program is never read or written.
        std::ofstream(cfg / "lumvista.ini") << "[load_dir]\ndir=" << (cfg / "start").string() << "\n";
        SetSettingsPlace(TSettingsPlace{(cfg / "lumvista.ini").string(), true});
        form = std::make_unique<TFormMein>();
        // Let the show handler's first scan (the program's folder) run, then
        // start every test from a quiet window.
        lv::test::Settle(*form);
        form->Timer1->SetEnabled(false);
        form->Show.Playlist.Clear();
        rec.Boxes.clear();
        rec.Dlgs.clear();
    }
    void TearDown() override {
        form.reset();
        SetSettingsPlace(std::nullopt);
        SetNotifyArea(nullptr);
        SetDialogs(nullptr);
        fs::remove_all(dir);
        fs::remove_all(cfg);
    }
    std::vector<std::string> Playlist() const {
        std::vector<std::string> r;
        for (int i = 0; i < form->Show.Playlist.Count(); ++i) r.push_back(form->Show.Playlist.Strings(i));
        return r;
    }
    std::string P(const fs::path& rel) const { return (dir / rel).string(); }
    // The window's work runs on workers: events are let through until
    // nothing is under way (no fill, no picture awaited).
    void Settle() { ASSERT_TRUE(lv::test::Settle(*form)); }
    void Tick() {
        form->Timer1Timer(form->Timer1);
        Settle();
    }
    void Scan() {
        form->fail_set();
        Settle();
    }
    void Drop(const std::vector<std::string>& Names) {
        form->DropFiles(Names);
        Settle();
    }
    void UseHook(std::function<std::unique_ptr<TImgCustom>()> Maker) { form->HookMaker = std::move(Maker); }

    Recorder rec;
    TrayRecorder tray;
    fs::path dir, cfg;
    std::unique_ptr<TFormMein> form;
};

const char* const kHaltTail = "\n\r：エラーのため、終了します。\n\rファルダやファイルを変えてみてください。";

}  // namespace

TEST(IsImageFile, ExtensionFromTheLastDotLowered) {
    struct Case {
        const char* path;
        bool image;
    };
    for (const Case& c : {Case{"/x/a.JPG", true}, Case{"/x/b.txt", false}, Case{"/x/photo.jpeg.bak", false},
                          Case{"/x/.jpg", true}, Case{"/x/y.Jpe", true}, Case{"/x/z.WMF", true},
                          Case{"/x.jpg/noext", false}, Case{"/x/scan.tif", true}, Case{"/x/IMG_1.CR2", true},
                          Case{"/x/IMG_1.xmp", false}, Case{"/x/a.jpg ", false}})
        EXPECT_EQ(IsImageFile(c.path), c.image) << c.path;
}

TEST(IsFolder, ListsExactlyTheNameAndNotABareRoot) {
    const fs::path d = fs::temp_directory_path() / ("lumvista-isfolder-" + std::to_string(getpid()));
    fs::create_directories(d / "sub");
    WriteText(d / "f.jpg", "x");
    EXPECT_TRUE(IsFolder((d / "sub").string()));
    EXPECT_FALSE(IsFolder((d / "f.jpg").string()));
    EXPECT_FALSE(IsFolder((d / "missing").string()));
    EXPECT_FALSE(IsFolder("/"));  // a bare root lists no entry of its own
    EXPECT_TRUE(FolderExists("/"));
    EXPECT_TRUE(FolderExists((d / "sub").string()));
    EXPECT_FALSE(FolderExists((d / "f.jpg").string()));
    fs::remove_all(d);
}

TEST_F(Mein, TheFinderIsMadeWithTheWindowsSettings) {
    const TFindFile& f = *form->FindFile1;
    EXPECT_EQ(f.FromLastWriteTime(), 1351811072);  // 2020-04-19 00:00
    EXPECT_EQ(f.ToCreationTime(), 1351876608);     // 2020-04-20 00:00
    EXPECT_EQ(f.BaseDir(), ExcludeTrailingPathDelimiter(HomeFolder()));
    EXPECT_TRUE(f.SearchSubDir());
    EXPECT_EQ(f.FileMask(), "*.jpg");
    EXPECT_EQ(f.DirMask(), "*.*");
    EXPECT_EQ(f.FileDetail(), TFindDetail::KindOnly);
}

TEST_F(Mein, ScanTakesPicturesInWalkOrder) {
    WriteBmp(dir / "a.JPG", clRed);
    WriteText(dir / "b.txt", "x");
    WriteText(dir / "photo.jpeg.bak", "x");
    WriteBmp(dir / ".jpg", clRed);
    fs::create_directories(dir / "sub");
    WriteBmp(dir / "sub" / "c.png", clRed);
    form->S.ImageFolder = dir.string();
    Scan();
    EXPECT_EQ(Playlist(), (std::vector<std::string>{P(".jpg"), P("a.JPG"), P("sub/c.png")}));
    // The first picture is shown at once; the first tick shows the second.
    EXPECT_EQ(form->Show.CurIndex, 0);
    EXPECT_EQ(form->Show.ShownFile, P(".jpg"));
    EXPECT_EQ(form->Show.LastIndex(), 2);
    EXPECT_FALSE(form->Show.Halted);
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Interval(), 2000u);
    EXPECT_TRUE(rec.Boxes.empty());
}

TEST_F(Mein, EmptyOrMissingFolderHaltsWithTheMessage) {
    for (const std::string& folder : {dir.string(), (dir / "missing").string()}) {
        rec.Boxes.clear();
        form->Show.Halted = false;
        form->Timer1->SetEnabled(true);
        form->S.ImageFolder = folder;
        Scan();
        ASSERT_EQ(rec.Boxes.size(), 1u) << folder;
        EXPECT_EQ(rec.Boxes[0].Text, std::string("ファイルがみつかりませんでした") + kHaltTail);
        EXPECT_EQ(rec.Boxes[0].Caption, "Lumvista");
        EXPECT_EQ(rec.Boxes[0].Flags, MB_ICONERROR);
        EXPECT_TRUE(form->Show.Halted);
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_EQ(form->Timer1->Interval(), 0u);
    }
    // A halted show says so at the next tick and stops its timer.
    form->Timer1->SetInterval(2000);
    form->Timer1->SetEnabled(true);
    Tick();
    ASSERT_EQ(rec.Dlgs.size(), 1u);
    EXPECT_EQ(rec.Dlgs[0], "エラーが発生したためタイマーを停止します\r\nフォルダがみつかりません");
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Interval(), 0u);
}

TEST_F(Mein, TicksWrapAroundAndAnEntryWhoseLoadRaisesIsDropped) {
    // Five entries, entry 2's load raises: its path is named, the list
    // shrinks to four, and the former entry 3 comes one tick later.
    UseHook([] { return std::make_unique<RaisingHook>(); });
    const char* names[] = {"p0.bmp", "p1.bmp", "p2-broken.bmp", "p3.bmp", "p4.bmp"};
    for (int i = 0; i < 5; ++i) WriteBmp(dir / names[i], RGB(static_cast<uint8_t>(i * 50), 0, 0));
    form->S.ImageFolder = dir.string();
    Scan();
    ASSERT_EQ(form->Show.Playlist.Count(), 5);
    EXPECT_EQ(form->Show.ShownFile, P("p0.bmp"));  // shown by the fill
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("p1.bmp"));
    Tick();
    ASSERT_EQ(rec.Dlgs.size(), 1u);
    EXPECT_EQ(rec.Dlgs[0],
              "画像ファイル読み込みエラーが発生したため\r\n" + P("p2-broken.bmp") + "\r\nをリストから除外しました");
    EXPECT_EQ(form->Show.Playlist.Count(), 4);
    EXPECT_EQ(form->Show.ShownFile, P("p1.bmp"));  // unchanged by the failure
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("p3.bmp"));
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("p4.bmp"));
    // LastIndex still says 4: the range rule of the show wraps to entry 0.
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("p0.bmp"));
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("p1.bmp"));
    EXPECT_EQ(rec.Dlgs.size(), 1u);
}

TEST_F(Mein, APictureThatCannotBeDecodedStaysInTheShow) {
    // The loader catches decoding errors: the box shows its fallback for
    // that turn, the entry becomes the shown file and stays.
    WriteBmp(dir / "a.bmp", clRed);
    WriteText(dir / "b.bmp", "not a picture");
    form->S.ImageFolder = dir.string();
    Scan();
    Tick();
    EXPECT_EQ(form->Show.ShownFile, P("b.bmp"));
    EXPECT_EQ(form->Show.Playlist.Count(), 2);
    EXPECT_TRUE(rec.Dlgs.empty());
}

TEST_F(Mein, TheOnlyEntryRaisingLeavesAnEmptyShow) {
    UseHook([] { return std::make_unique<RaisingHook>(); });
    WriteBmp(dir / "only-broken.bmp", clRed);
    form->S.ImageFolder = dir.string();
    Scan();  // shows the entry at once, which drops it
    ASSERT_EQ(rec.Dlgs.size(), 1u);
    form->Show.ShownFile = "before";
    Tick();
    ASSERT_EQ(rec.Dlgs.size(), 1u);
    EXPECT_EQ(form->Show.Playlist.Count(), 0);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(rec.Dlgs.size(), 1u);
    EXPECT_EQ(form->Show.ShownFile, "before");
}

TEST_F(Mein, GifPngAndJpePicturesShowThroughTheHook) {
    // The window attaches the program's hook at creation: without it these
    // three would show as file icons.
    ASSERT_NE(dynamic_cast<TImgCustomTest*>(form->ImgBoxPre->ImgUtil().ImgCustom), nullptr);
    ASSERT_NE(dynamic_cast<TImgCustomTest*>(form->HookMaker().get()), nullptr);
    TBitmap red;
    red.NewImage(30, 20, pf24bit);
    red.Canvas().Brush.Color = clRed;
    red.Canvas().FillRect(Rect(0, 0, 30, 20));
    TGLDPNG png;
    png.Assign(&red);
    png.SaveToFile(P("a.png"));
    TJPEGImage jpe;
    jpe.Assign(&red);
    jpe.SaveToFile(P("b.JPE"));
    fs::copy_file(fs::path(LUMVISTA_CORPUS_DIR) / "gif/samples-sample_1.gif", dir / "c.gif");
    form->S.ImageFolder = dir.string();
    Scan();
    ASSERT_EQ(form->Show.Playlist.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        Tick();
        SCOPED_TRACE(form->Show.ShownFile);
        const TImgBox& box = *form->ImgBoxPre;
        EXPECT_EQ(box.ShownKind(), ifkCustom);
        EXPECT_GT(box.ShownWidth(), 0);
        if (LowerCase(ExtractFileExt(form->Show.ShownFile)) != ".gif") {
            EXPECT_EQ(box.ShownWidth(), 30);
            const TBitmap& back = box.BackBuffer();
            const TColor c = back.GetPixel(back.Width() / 2, back.Height() / 2);
            EXPECT_GT(GetRValue(c), 200);
            EXPECT_LT(GetGValue(c), 60);
        }
    }
    EXPECT_TRUE(rec.Dlgs.empty());
}

TEST_F(Mein, OnePictureShowsOnEveryTick) {
    WriteBmp(dir / "one.bmp", clBlue);
    form->S.ImageFolder = dir.string();
    Scan();
    for (int i = 0; i < 3; ++i) {
        Tick();
        EXPECT_EQ(form->Show.ShownFile, P("one.bmp"));
        EXPECT_EQ(form->Show.CurIndex, 0);
    }
}

TEST_F(Mein, IntervalChangeTakesEffectAtTheNextTick) {
    WriteBmp(dir / "a.bmp", clBlue);
    form->S.ImageFolder = dir.string();
    Scan();
    form->ComboBox1->setEditText("10");  // as picking "10" from the list does
    EXPECT_EQ(form->Show.IntervalMs, 10000);
    EXPECT_EQ(form->Timer1->Interval(), 2000u);  // the running period ends as before
    Tick();
    EXPECT_EQ(form->Timer1->Interval(), 10000u);
}

TEST_F(Mein, IntervalBoxDiscardsTypingAndRejectsBadPastes) {
    QLineEdit* edit = form->ComboBox1->lineEdit();
    form->Show.IntervalMs = 2500;
    form->SetIntervalText("2");  // from code: no change event
    EXPECT_EQ(form->Show.IntervalMs, 2500);

    edit->setFocus();
    edit->setCursorPosition(1);
    // Keys come to the box as the window system delivers them, and to its
    // editor directly; text may also come composed by an input method.
    for (QWidget* target : {static_cast<QWidget*>(form->ComboBox1), static_cast<QWidget*>(edit)}) {
        QTest::keyClicks(target, "57");
        QTest::keyClick(target, Qt::Key_Backspace);
        QTest::keyClick(target, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    }
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("３"));
    QCoreApplication::sendEvent(edit, &composed);
    EXPECT_EQ(edit->text(), "2");
    EXPECT_EQ(form->Show.IntervalMs, 2500);
    EXPECT_TRUE(rec.Boxes.empty());

    // Texts that only a paste can bring: each raises a conversion error
    // that names the text, and the interval keeps its value.
    for (const char* bad : {"abc", "-5", "3000000", "0x10", "1.5"}) {
        rec.Boxes.clear();
        form->ComboBox1->setEditText(bad);
        ASSERT_EQ(rec.Boxes.size(), 1u) << bad;
        EXPECT_NE(rec.Boxes[0].Text.find(std::string("'") + bad + "'"), std::string::npos) << rec.Boxes[0].Text;
        EXPECT_EQ(form->Show.IntervalMs, 2500);
    }
    form->ComboBox1->setEditText("600");
    EXPECT_EQ(form->Show.IntervalMs, 600000);

    // Delete still edits.
    form->SetIntervalText("60");
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "6");
    EXPECT_EQ(form->Show.IntervalMs, 6000);
}

TEST_F(Mein, DroppedPicturesFromTwoFolders) {
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    WriteBmp(dir / "one" / "a.bmp", clRed);
    WriteBmp(dir / "two" / "b.gif", clRed);
    Drop({P("one/a.bmp"), P("two/b.gif"), P("nothing.txt")});
    EXPECT_EQ(Playlist(), (std::vector<std::string>{P("one/a.bmp"), P("two/b.gif")}));
    EXPECT_EQ(form->S.ImageFolder, P("two/"));
    EXPECT_EQ(form->Show.CurIndex, 0);
    EXPECT_EQ(form->Show.LastIndex(), 1);
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Show.Halted);
    EXPECT_EQ(form->Show.ShownFile, P("one/a.bmp"));  // the first entry at once
    Tick();
    // The first tick after a drop shows entry 1.
    EXPECT_EQ(form->Show.CurIndex, 1);
    EXPECT_EQ(form->Show.ShownFile, P("two/b.gif"));
}

TEST_F(Mein, DroppedFolderTakesEveryEntryLevelByLevel) {
    fs::create_directories(dir / "drop" / "sub");
    WriteBmp(dir / "drop" / "x.gif", clRed);
    WriteText(dir / "drop" / "readme.txt", "hello");
    WriteBmp(dir / "drop" / "sub" / "y.png", clRed);
    Drop({P("drop")});
    EXPECT_EQ(Playlist(), (std::vector<std::string>{P("drop/readme.txt"), P("drop/sub"), P("drop/x.gif"),
                                                    P("drop/sub/y.png")}));
    EXPECT_EQ(form->S.ImageFolder, P("drop"));
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(Mein, DroppingOnlyATextFileStopsQuietly) {
    WriteBmp(dir / "a.bmp", clRed);
    form->S.ImageFolder = dir.string();
    Scan();
    Tick();
    const std::string shown = form->Show.ShownFile;
    WriteText(dir / "note.txt", "x");
    Drop({P("note.txt")});
    EXPECT_EQ(form->Show.Playlist.Count(), 0);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_TRUE(rec.Boxes.empty() && rec.Dlgs.empty());
    EXPECT_EQ(form->Show.ShownFile, shown);
    EXPECT_FALSE(form->Show.Halted);
}

TEST_F(Mein, DoubleClickStartsTheDesktopOpenerWithTheShownFile) {
    // A recording opener first on the PATH.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path log = dir / "opened.txt";
    {
        std::ofstream s(bin / "xdg-open");
        s << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\nexit \"${OPENER_EXIT:-0}\"\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    TScopedEnv path("PATH", (bin.string() + ":" + oldPath).c_str());

    form->Show.ShownFile = P("a b;$(touch no).jpg");
    form->ImgBoxPreDblClick(form->ImgBoxPre);
    for (int i = 0; i < 100 && !fs::exists(log); ++i) QTest::qWait(20);
    QTest::qWait(50);
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, form->Show.ShownFile);  // one argument, never a shell line
    EXPECT_FALSE(fs::exists(fs::current_path() / "no"));
    EXPECT_TRUE(rec.Boxes.empty());

    // An opener that fails is reported.
    {
        TScopedEnv exitCode("OPENER_EXIT", "3");
        form->kanren_open(P("x.jpg"));
        for (int i = 0; i < 100 && rec.Boxes.empty(); ++i) QTest::qWait(20);
    }
    ASSERT_EQ(rec.Boxes.size(), 1u);
    EXPECT_EQ(rec.Boxes[0].Text, "起動に失敗しました");
    EXPECT_EQ(rec.Boxes[0].Caption, "エラー");
    EXPECT_EQ(rec.Boxes[0].Flags, MB_ICONERROR);

    // No opener at all.
    rec.Boxes.clear();
    {
        TScopedEnv onlyBin("PATH", bin.string().c_str());
        fs::remove(bin / "xdg-open");
        form->kanren_open(P("x.jpg"));
        for (int i = 0; i < 100 && rec.Boxes.empty(); ++i) QTest::qWait(20);
    }
    EXPECT_EQ(rec.Boxes.size(), 1u);
}

TEST_F(Mein, StopSearchEndsARunningScanAtOnce) {
    // The stop button during a walk that is held (as by a folder that is
    // slow to answer) ends the fill at once: what was found so far is
    // shown, and what the walk still finds is not taken.
    for (int i = 0; i < 50; ++i) WriteBmp(dir / ("p" + std::to_string(100 + i) + ".bmp"), clRed);
    form->S.ImageFolder = dir.string();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto seen = std::make_shared<std::atomic<int>>(0);
    form->PictureTest = [open, seen](std::string_view P) {
        if (++*seen == 11) open.wait();  // held after ten pictures
        return IsImageFile(P);
    };
    form->fail_set();
    for (int i = 0; i < 400 && form->Show.Playlist.Count() == 0; ++i) QTest::qWait(5);
    ASSERT_GT(form->Show.Playlist.Count(), 0);
    EXPECT_TRUE(form->Filling());
    form->bbtnCyusiClick();
    EXPECT_FALSE(form->Filling());
    const int taken = form->Show.Playlist.Count();
    EXPECT_LE(taken, 10);
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Show.Halted);
    gate->set_value();
    QTest::qWait(100);
    EXPECT_EQ(form->Show.Playlist.Count(), taken);
}

TEST_F(Mein, ANewScanOrDropReplacesAWalkStillRunning) {
    for (int i = 0; i < 20; ++i) WriteBmp(dir / ("p" + std::to_string(100 + i) + ".bmp"), clRed);
    fs::create_directories(dir / "other");
    WriteBmp(dir / "other" / "x.bmp", clBlue);
    form->S.ImageFolder = dir.string();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    form->PictureTest = [open](std::string_view P) {
        if (P.find("p105") != std::string_view::npos) open.wait();
        return IsImageFile(P);
    };
    form->fail_set();
    for (int i = 0; i < 400 && form->Show.Playlist.Count() == 0; ++i) QTest::qWait(5);
    Drop({P("other/x.bmp")});
    EXPECT_EQ(Playlist(), std::vector<std::string>{P("other/x.bmp")});
    EXPECT_EQ(form->Show.ShownFile, P("other/x.bmp"));
    gate->set_value();
    QTest::qWait(100);
    EXPECT_EQ(Playlist(), std::vector<std::string>{P("other/x.bmp")});
}

TEST(IsFolder, ADroppedNameIsOneExactPath) {
    const fs::path d = fs::temp_directory_path() / ("lumvista-exact-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "PICS.JPG");
    fs::create_directories(d / "pics");
    fs::create_directories(d / "a*b?");
    fs::create_directories(d / "real");
    WriteText(d / "pics.jpg", "x");
    fs::create_directory_symlink(d / "real", d / "link");
    fs::create_symlink(d / "pics.jpg", d / "file-link.jpg");
    struct Case {
        std::string Name;
        bool Folder;
    } cases[] = {
        {"PICS.JPG", true},     {"pics.jpg", false},  // letter case counts
        {"Pics", false},        {"p*", false},        {"?ics", false},  {"pic?", false},
        {"a*b?", true},         {"a*", false},        // "*" and "?" are characters of a name
        {"link", true},         {"link/", true},      // a link to a folder is that folder
        {"file-link.jpg", false}, {"missing", false},
    };
    for (const Case& c : cases) {
        const std::string p = (d / c.Name).string();
        EXPECT_EQ(IsFolder(p), c.Folder) << c.Name;
        EXPECT_EQ(FolderExists(p), c.Folder) << c.Name;
    }
    for (const char* root : {"/", "//", "/.", "/tmp/.."}) EXPECT_FALSE(IsFolder(root)) << root;
    fs::remove_all(d);
}

TEST_F(Mein, DroppedNamesAreTakenWholeAndExactly) {
    // A path past 255 bytes (each Japanese character is three), a link to a
    // folder, and a picture beside a folder whose name differs in case only.
    std::string longName;
    for (int i = 0; i < 60; ++i) longName += "写";  // 180 bytes: a name may have 255
    longName += "/" + longName;
    fs::create_directories(dir / longName);
    WriteBmp(dir / longName / "真.bmp", clRed);
    fs::create_directories(dir / "real");
    WriteBmp(dir / "real" / "r.bmp", clRed);
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_directories(dir / "PICS.JPG");
    WriteBmp(dir / "pics.jpg", clRed);
    const std::string deep = P(longName + "/真.bmp");
    ASSERT_GT(deep.size(), 300u);
    Drop({deep, P("link"), P("pics.jpg")});
    EXPECT_EQ(Playlist(), (std::vector<std::string>{deep, P("link/r.bmp"), P("pics.jpg")}));
    EXPECT_EQ(form->Show.ShownFile, deep);  // shown at once, whole
}

TEST_F(Mein, ADropIsHandledAfterTheDragHasEnded) {
    WriteBmp(dir / "a.bmp", clRed);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(P("a.bmp")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    // The event has returned to the file manager before anything is loaded.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(form->Show.Playlist.Count(), 0);
    QCoreApplication::processEvents();
    Settle();
    EXPECT_EQ(Playlist(), (std::vector<std::string>{P("a.bmp")}));
    EXPECT_EQ(form->Show.ShownFile, P("a.bmp"));
    delete mime;
}

TEST_F(Mein, NothingShownNothingOpened) {
    // A double-click before any picture was shown starts no opener (it
    // would fail on an empty path with a message).
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path log = dir / "opened.txt";
    {
        std::ofstream s(bin / "xdg-open");
        s << "#!/bin/sh\necho \"[$1]\" >> '" << log.string() << "'\nexit 1\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    TScopedEnv path("PATH", (bin.string() + ":" + oldPath).c_str());
    form->Show.ShownFile.clear();
    form->ImgBoxPreDblClick(form->ImgBoxPre);
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(rec.Boxes.empty());
}

TEST_F(Mein, IntervalListFollowsTheValueShown) {
    QComboBox* box = form->ComboBox1;
    struct Case {
        const char* Text;
        int Index;
    } cases[] = {{"2", 1}, {"60", 6}, {"600", 10}, {"7", -1}, {"1", 0}};
    for (const Case& c : cases) {
        form->SetIntervalText(c.Text);
        EXPECT_EQ(box->currentText().toStdString(), c.Text);
        EXPECT_EQ(box->currentIndex(), c.Index) << c.Text;
    }
    // The arrow keys move from the item shown.
    form->SetIntervalText("2");
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), "5");
    EXPECT_EQ(form->Show.IntervalMs, 5000);
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(box->currentText(), "1");
    EXPECT_EQ(form->Show.IntervalMs, 1000);
    // A value brought by a paste moves the current item too.
    box->setEditText("30");
    EXPECT_EQ(box->currentIndex(), 5);
    // The show handler shows the stored interval with its item current.
    form->Show.IntervalMs = 120000;
    form->FormShow();
    EXPECT_EQ(box->currentText(), "120");
    EXPECT_EQ(box->currentIndex(), 7);
}

TEST_F(Mein, TabLeavesTheIntervalBoxAndItsCaretStandsStill) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const int flash = QApplication::cursorFlashTime();
    QLineEdit* edit = form->ComboBox1->lineEdit();
    form->ComboBox1->setFocus(Qt::TabFocusReason);  // as a click or Tab gives it
    ASSERT_TRUE(form->ComboBox1->hasFocus());
    // Nothing can be typed, so the caret does not blink (no timer wakes the
    // program while the box keeps the focus).
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->ImgBoxPre));
    EXPECT_EQ(QApplication::cursorFlashTime(), flash);
    edit->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->bbtnCyusi));
    EXPECT_EQ(QApplication::cursorFlashTime(), flash);
    EXPECT_EQ(edit->text(), "2");
}

// ---------------------------------------------------------------------------
// The tray icon and its menu

TEST_F(Mein, TheTrayIconComesWithTheWindowAndGoesWithIt) {
    ASSERT_NE(form->TaskTrayMini1, nullptr);
    ASSERT_EQ(tray.Calls.size(), 1u);
    const auto [message, added] = tray.Calls[0];
    EXPECT_EQ(message, NIM_ADD);
    EXPECT_STREQ(added.szTip, "Lumvista");
    EXPECT_EQ(added.uID, static_cast<uint32_t>(form->TaskTrayMini1->TrayId()));
    ASSERT_NE(TrayCallbackWindow(), nullptr);
    EXPECT_EQ(added.hWnd, TrayCallbackWindow()->Handle());
    EXPECT_EQ(TrayCallbackWindow()->parentWidget(), form.get());
    EXPECT_FALSE(IconOfHandle(added.hIcon).isNull());
    // No mouse events, every gate open: only the menu acts.
    const TTaskTrayMini& t = *form->TaskTrayMini1;
    EXPECT_EQ(t.PopupMenuR(), form->PopupMenu1);
    EXPECT_TRUE(t.EnableMouseUp() && t.EnableMouseDown() && t.EnableMMouseUp() && t.EnableMMouseDown());
    EXPECT_FALSE(t.OnMouseUp || t.OnMouseDown || t.OnMMouseUp || t.OnMMouseDown);

    form.reset();
    ASSERT_EQ(tray.Calls.size(), 2u);
    const auto [message2, removed] = tray.Calls[1];
    EXPECT_EQ(message2, NIM_DELETE);
    EXPECT_EQ(removed.hWnd, added.hWnd);
    EXPECT_EQ(removed.uID, added.uID);
    EXPECT_STREQ(removed.szTip, "Lumvista");
}

TEST_F(Mein, TheTrayMenuHasPauseAndNextAboveItsThreeItems) {
    const QList<QAction*> items = form->PopupMenu1->actions();
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[0], form->pmTrayPause);
    EXPECT_EQ(items[1], form->pmTrayNext);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], form->pmHyouj);
    EXPECT_EQ(items[4], form->pmSetei);
    EXPECT_TRUE(items[5]->isSeparator());
    EXPECT_EQ(items[6], form->pmSyuryo);
    EXPECT_EQ(items[0]->text(), QString::fromUtf8("一時停止(&P)"));
    EXPECT_EQ(items[1]->text(), QString::fromUtf8("次の画像(&N)"));
    EXPECT_EQ(items[3]->text(), QString::fromUtf8("スライド画面表示(&H)"));
    EXPECT_EQ(items[4]->text(), QString::fromUtf8("スライド設定(&S)"));
    EXPECT_EQ(items[6]->text(), QString::fromUtf8("終了(&X)"));
    for (int i : {3, 4, 6}) EXPECT_FALSE(items[i]->icon().isNull()) << i;
}

TEST_F(Mein, OnlyARightClickOnTheIconDoesSomethingAndThatIsTheMenu) {
    const HWND wnd = TrayCallbackWindow()->Handle();
    const auto id = static_cast<WPARAM>(form->TaskTrayMini1->TrayId());
    for (uint32_t m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_LBUTTONDBLCLK}) {
        SendMessageA(wnd, WM_TASKTRAY, id, static_cast<LPARAM>(m));
        EXPECT_FALSE(form->PopupMenu1->isVisible()) << m;
    }
    EXPECT_TRUE(rec.Boxes.empty() && rec.Dlgs.empty());
    SendMessageA(wnd, WM_TASKTRAY, id, WM_RBUTTONUP);
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    form->PopupMenu1->hide();
}

TEST_F(Mein, TheShowItemBringsBackAHiddenOrMinimizedWindow) {
    form->show();
    form->hide();
    form->pmHyouj->trigger();
    EXPECT_TRUE(form->isVisible());
    form->setWindowState(Qt::WindowMinimized);
    form->pmHyouj->trigger();
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Mein, TheSettingsItemOpensTheSettingsDialogAsTheButtonDoes) {
    TFormSet set(nullptr, TFormSetHooks{});
    bool shownModal = false;
    // Every timer of the test is bound to the dialog: one left over must not
    // fire into a later test.
    QTimer::singleShot(0, &set, [&] {
        shownModal = set.isVisible() && set.isModal();
        set.reject();
    });
    form->pmSetei->trigger();
    EXPECT_TRUE(shownModal);
    EXPECT_FALSE(set.isVisible());
    // A dialog already up only gets the focus: the item returns at once.
    set.show();
    bool blocked = false;
    QTimer::singleShot(2000, &set, [&] {
        blocked = true;
        set.reject();
    });
    form->pmSetei->trigger();
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(set.isVisible());
    set.hide();
}

// Last of the window's tests: closing asks the application to quit.
TEST_F(Mein, TheExitItemClosesTheWindowThroughItsCloseRequest) {
    form->show();
    form->pmSyuryo->trigger();
    EXPECT_FALSE(form->isVisible());
}

// ---------------------------------------------------------------------------
// File names are bytes: what the walk finds is loaded, opened, dropped and
// kept in the settings file with its exact bytes.

TEST_F(Mein, FileNamesAreBytesEndToEnd) {
    const std::vector<std::string> names = {
        "caf\xE9.bmp",              // Latin-1, as old disks and camera cards have it
        "\xFF\xFE\x80.bmp",          // bytes that are no UTF-8 at all
        "\xE3\x81.bmp",              // a UTF-8 sequence cut short
        "line\nbreak.bmp",           // a line feed
        "-dash.bmp",                 // reads as an option at the front of a command line
        std::string(251, 'L') + ".bmp",  // as long as a name may be
        "写真 (1).bmp",
    };
    for (size_t i = 0; i < names.size(); ++i) WriteBmp(dir / names[i], RGB(static_cast<uint8_t>(20 * i), 0, 0));
    std::vector<std::string> want;
    for (const std::string& n : names) want.push_back(P(n));
    std::sort(want.begin(), want.end());

    // A recording opener: each argument it gets, ended by a NUL byte.
    const fs::path bin = dir.string() + "-bin";
    fs::create_directories(bin);
    const fs::path log = dir.string() + "-opened";
    {
        std::ofstream s(bin / "xdg-open");
        s << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << log.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const TScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    auto opened = [&] {
        std::ifstream in(log, std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
        return args;
    };

    // The walk, the load and the double-click.
    form->S.ImageFolder = dir.string();
    Scan();
    std::vector<std::string> listed = Playlist();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, want);
    for (int i = 0; i < form->Show.Playlist.Count(); ++i) {
        const std::string entry = form->Show.Playlist.Strings(i);
        SCOPED_TRACE(::testing::PrintToString(entry));
        int32_t index = i;
        form->gazo_hoji(index);
        Settle();
        EXPECT_EQ(form->Show.ShownFile, entry);
        EXPECT_EQ(form->ImgBoxPre->ShownWidth(), 8);  // read, not the fallback icon
        form->ImgBoxPreDblClick(form->ImgBoxPre);
        for (int w = 0; w < 150 && opened().size() <= static_cast<size_t>(i); ++w) QTest::qWait(20);
        const std::vector<std::string> args = opened();
        ASSERT_EQ(args.size(), static_cast<size_t>(i) + 1);
        EXPECT_EQ(args.back(), entry);
    }
    EXPECT_TRUE(rec.Boxes.empty());
    EXPECT_TRUE(rec.Dlgs.empty());

    // A drop from a file manager: the names percent-escaped in a URI list.
    QByteArray list;
    for (const std::string& n : want)
        list += "file://" + QByteArray(n.data(), static_cast<qsizetype>(n.size())).toPercentEncoding("/") + "\r\n";
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), list);
    EXPECT_EQ(DroppedNames(mime), want);
    Drop(DroppedNames(mime));
    EXPECT_EQ(Playlist(), want);

    // The settings file keeps a folder with such a name, and gives it back.
    const std::string latin1Folder = P("D\xE9p\xF4t");
    fs::create_directories(latin1Folder);
    form->S.ImageFolder = latin1Folder;
    EXPECT_TRUE(form->close());
    form = std::make_unique<TFormMein>();
    EXPECT_EQ(form->S.ImageFolder, latin1Folder);
    EXPECT_FALSE(form->Show.Halted);
}

TEST(DroppedNames, OnlyLocalFilesWithTheirBytes) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
                 "# a comment line\r\n"
                 "file:///tmp/a%20b.jpg\r\n"
                 "file://localhost/tmp/caf%E9.jpg\r\n"
                 "file://otherhost/tmp/far.jpg\r\n"
                 "https://example.org/x.jpg\r\n"
                 "file:/tmp/one-slash.jpg\n"
                 "\r\n");
    EXPECT_EQ(DroppedNames(mime),
              (std::vector<std::string>{"/tmp/a b.jpg", "/tmp/caf\xE9.jpg", "/tmp/one-slash.jpg"}));
}

// --- the living folder: the list follows the watched tree

namespace {

// Lets events through until COND holds (about 3 s at most).
bool WaitUntil(const std::function<bool()>& Cond) {
    for (int i = 0; i < 600 && !Cond(); ++i) QTest::qWait(5);
    return Cond();
}

}  // namespace

TEST_F(Mein, PicturesCopiedInTakeTheirPlaceAndDeletedOnesLeave) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* n : {"a/1.bmp", "a/3.bmp", "b/1.bmp"}) WriteBmp(dir / n, clRed);
    form->S.ImageFolder = dir.string();
    Scan();
    const std::vector<std::string> before = Playlist();
    ASSERT_EQ(before.size(), 3u);
    // A copy that is finished (written elsewhere, then moved in) and one
    // written in place: both come, where a fresh walk puts them.
    WriteBmp(dir / "new.tmp", clBlue);
    fs::rename(dir / "new.tmp", dir / "a" / "2.bmp");
    WriteBmp(dir / "b" / "0.bmp", clBlue);
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 5; }));
    auto walked = [&] {
        // The order a fresh walk gives.
        std::vector<std::string> r;
        TMyDigDirectory w(nullptr);
        w.Root = dir.string() + "/";
        w.SetDigDir(true);
        w.SetFollowLinks(true);
        w.OnFound = [&](const std::string& p, bool file, int32_t, bool&, bool&) {
            if (file && IsImageFile(p)) r.push_back(p);
        };
        w.Execute();
        return r;
    };
    EXPECT_EQ(Playlist(), walked());
    // Deleted: gone from the list before its turn; a folder moved out takes
    // its pictures along.
    fs::remove(dir / "a" / "1.bmp");
    fs::rename(dir / "b", fs::temp_directory_path() / ("lumvista-moved-out-" + std::to_string(getpid())));
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 2; }));
    EXPECT_EQ(Playlist(), (std::vector<std::string>{P("a/2.bmp"), P("a/3.bmp")}));
    fs::remove_all(fs::temp_directory_path() / ("lumvista-moved-out-" + std::to_string(getpid())));
    // A renamed folder's pictures keep their turns under the new names.
    fs::rename(dir / "a", dir / "z");
    ASSERT_TRUE(WaitUntil([&] { return Playlist() == std::vector<std::string>{P("z/2.bmp"), P("z/3.bmp")}; }));
    // A folder moved in with a sub-folder brings all its pictures.
    const fs::path outside = fs::temp_directory_path() / ("lumvista-moved-in-" + std::to_string(getpid()));
    fs::remove_all(outside);
    fs::create_directories(outside / "deep");
    WriteBmp(outside / "x.bmp", clLime);
    WriteBmp(outside / "deep" / "y.bmp", clLime);
    fs::rename(outside, dir / "m");
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 4; }));
    EXPECT_EQ(Playlist(), walked());
    // And a picture written into a folder that came that way is heard too.
    WriteBmp(dir / "m" / "deep" / "w.bmp", clLime);
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 5; }));
    EXPECT_EQ(Playlist(), walked());
    EXPECT_TRUE(rec.Boxes.empty() && rec.Dlgs.empty());
}

TEST_F(Mein, TheEntryOnViewStaysWhileTheListChangesAroundIt) {
    for (const char* n : {"b.bmp", "d.bmp"}) WriteBmp(dir / n, clRed);
    form->S.ImageFolder = dir.string();
    Scan();
    Tick();  // d.bmp on view
    ASSERT_EQ(form->Show.ShownFile, P("d.bmp"));
    WriteBmp(dir / "a.bmp", clBlue);  // comes before it
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 3; }));
    EXPECT_EQ(form->Show.Playlist.Strings(form->Show.CurIndex), P("d.bmp"));
    // The next turn is the first entry again (the new one was not skipped).
    Tick();
    EXPECT_EQ(form->Show.ShownFile, Playlist()[0]);
}

TEST_F(Mein, AFolderThatGoesAwayHaltsOnceAndTheShowComesBackWithIt) {
    const fs::path pics = dir / "stick";
    fs::create_directories(pics);
    WriteBmp(pics / "a.bmp", clRed);
    form->S.ImageFolder = pics.string();
    Scan();
    ASSERT_FALSE(form->Show.Halted);
    const fs::path away = fs::temp_directory_path() / ("lumvista-away-" + std::to_string(getpid()));
    fs::remove_all(away);
    fs::rename(pics, away);
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Halted; }));
    ASSERT_EQ(rec.Boxes.size(), 1u);
    EXPECT_EQ(rec.Boxes[0].Text, std::string("ファイルがみつかりませんでした") + kHaltTail);
    EXPECT_EQ(form->Show.Playlist.Count(), 0);
    // Back: a fresh walk starts the show again, without a second message.
    fs::rename(away, pics);
    for (int i = 0; i < 1200 && form->Show.Halted; ++i) QTest::qWait(5);
    ASSERT_TRUE(lv::test::Settle(*form));
    EXPECT_FALSE(form->Show.Halted);
    EXPECT_EQ(Playlist(), std::vector<std::string>{(pics / "a.bmp").string()});
    EXPECT_EQ(rec.Boxes.size(), 1u);
}

TEST_F(Mein, LinkedAlbumsCountOnceAndALinkLoopEnds) {
    const fs::path album = fs::temp_directory_path() / ("lumvista-album-" + std::to_string(getpid()));
    fs::remove_all(album);
    fs::create_directories(album);
    WriteBmp(album / "x.bmp", clRed);
    fs::create_directories(dir / "pics");
    WriteBmp(dir / "pics" / "a.bmp", clRed);
    fs::create_directory_symlink(album, dir / "pics" / "album");
    fs::create_directory_symlink(album, dir / "pics" / "album-again");
    fs::create_directory_symlink(dir / "pics", dir / "pics" / "loop");
    form->S.ImageFolder = (dir / "pics").string();
    Scan();
    std::vector<std::string> got = Playlist();
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], P("pics/a.bmp"));
    EXPECT_EQ(ExtractFileName(got[1]), "x.bmp");
    fs::remove_all(album);
}

TEST_F(Mein, InABigTreeACopiedPictureComesAndADeletedOneGoesWithinASecond) {
    // 500 folders of 20 pictures each (tiny files: the walk reads names).
    for (int f = 0; f < 500; ++f) {
        const fs::path d = dir / ("f" + std::to_string(f));
        fs::create_directories(d);
        for (int i = 0; i < 20; ++i) std::ofstream(d / ("p" + std::to_string(i) + ".jpg")) << "x";
    }
    form->S.ImageFolder = dir.string();
    Scan();
    ASSERT_EQ(form->Show.Playlist.Count(), 10000);
    const auto ms = [](auto a) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - a).count();
    };
    WriteText(dir / "copy.tmp", "x");
    auto t = std::chrono::steady_clock::now();
    fs::rename(dir / "copy.tmp", dir / "f250" / "new.jpg");
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 10001; }));
    EXPECT_LT(ms(t), 1000);
    t = std::chrono::steady_clock::now();
    fs::remove(dir / "f250" / "new.jpg");
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 10000; }));
    EXPECT_LT(ms(t), 1000);
}

// --- the show in the user's hand

namespace {

// Counts the loads (the loader asks the hook of every file first).
struct CountingHook : TImgCustom {
    std::shared_ptr<std::atomic<int>> Loads;
    explicit CountingHook(std::shared_ptr<std::atomic<int>> L) : Loads(std::move(L)) {}
    bool CanLoad(const std::string&) override {
        ++*Loads;
        return false;
    }
    bool LoadToBitmap(const std::string&, TBitmap&) override { return false; }
};

void Wheel(QWidget* W, int Dy) {
    QWheelEvent e(QPointF(40, 40), W->mapToGlobal(QPointF(40, 40)), QPoint(), QPoint(0, Dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(W, &e);
}

}  // namespace

TEST_F(Mein, TheWheelStepsAtOnceAndABurstLoadsOnlyWhereItLands) {
    for (int i = 0; i < 10; ++i) WriteBmp(dir / ("p" + std::to_string(i) + ".bmp"), RGB(static_cast<uint8_t>(i * 20), 0, 0));
    form->S.ImageFolder = dir.string();
    Scan();
    ASSERT_EQ(form->Show.ShownFile, P("p0.bmp"));
    Wheel(form->ImgBoxPre, -120);  // down: the next one
    ASSERT_TRUE(WaitUntil([&] { return form->Show.ShownFile == P("p1.bmp"); }));
    Wheel(form->ImgBoxPre, 120);  // up: back
    ASSERT_TRUE(WaitUntil([&] { return form->Show.ShownFile == P("p0.bmp"); }));
    Wheel(form->ImgBoxPre, 120);  // before the first shown: stays
    QTest::qWait(100);
    EXPECT_EQ(form->Show.ShownFile, P("p0.bmp"));
    // Fifty steps down in a burst: one load, of the fiftieth.
    auto loads = std::make_shared<std::atomic<int>>(0);
    UseHook([loads] { return std::make_unique<CountingHook>(loads); });
    Settle();
    loads->store(0);
    for (int i = 0; i < 50; ++i) Wheel(form->ImgBoxPre, -120);
    ASSERT_TRUE(WaitUntil([&] { return form->Show.ShownFile == P("p0.bmp") && form->Settled() && loads->load() > 0; }));
    QTest::qWait(50);
    // 50 steps from p0 over ten pictures land on p0 again; the next one is
    // made ahead as well.
    EXPECT_LE(loads->load(), 2);
    EXPECT_EQ(form->Show.CurIndex, 0);
}

TEST_F(Mein, AMiddleClickPausesTheShowAndThePauseIsRemembered) {
    for (int i = 0; i < 3; ++i) WriteBmp(dir / ("p" + std::to_string(i) + ".bmp"), clRed);
    form->S.ImageFolder = dir.string();
    Scan();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 40), form->ImgBoxPre->mapToGlobal(QPointF(40, 40)),
                      Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->ImgBoxPre, &press);
    EXPECT_TRUE(form->Show.Paused());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->pmPause->text(), QString::fromUtf8("再開(&P)"));
    EXPECT_NE(form->TaskTrayMini1->IconData().szTip, std::string());
    EXPECT_NE(std::string(form->TaskTrayMini1->IconData().szTip).find("一時停止中"), std::string::npos);
    const std::string shown = form->Show.ShownFile;
    Tick();
    Tick();
    EXPECT_EQ(form->Show.ShownFile, shown);
    ASSERT_TRUE(form->close());
    form.reset();
    form = std::make_unique<TFormMein>();
    EXPECT_TRUE(form->Show.Paused());
    form->SetPaused(false);
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(Mein, TheCloserLookOpensAfterRestingOnThePictureAndClosesOnLeaving) {
    WriteBmp(dir / "a.bmp", clBlue);
    form->S.ImageFolder = dir.string();
    Scan();
    form->show();
    QTest::mouseMove(form->ImgBoxPre, QPoint(50, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 40), form->ImgBoxPre->mapToGlobal(QPointF(50, 40)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->ImgBoxPre, &move);
    QCursor::setPos(form->ImgBoxPre->mapToGlobal(QPoint(50, 40)));
    ASSERT_TRUE(WaitUntil([&] { return form->Preview() && form->Preview()->isVisible(); }));
    EXPECT_TRUE(form->Show.Held());
    EXPECT_EQ(form->ImgBoxPre->toolTip(), QStringLiteral("a.bmp"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(form->ImgBoxPre, &leave);
    EXPECT_FALSE(form->Preview()->isVisible());
    EXPECT_FALSE(form->Show.Held());
}

TEST_F(Mein, AtTheWatchLimitTheTipSaysSoOnceAndTheTreeIsWalkedAgain) {
    for (int f = 0; f < 8; ++f) {
        fs::create_directories(dir / ("f" + std::to_string(f)));
        WriteBmp(dir / ("f" + std::to_string(f)) / "a.bmp", clRed);
    }
    form->MaxWatches = 3;  // a small limit on a larger tree
    form->ReWalkMs = 300;
    form->S.ImageFolder = dir.string();
    Scan();
    ASSERT_EQ(form->Show.Playlist.Count(), 8);
    const std::string tip = form->TaskTrayMini1->IconData().szTip;
    EXPECT_NE(tip.find("フォルダが多すぎて"), std::string::npos) << tip;
    // A picture in every folder: those the watch does not hear come with
    // the next walk, none is lost.
    for (int f = 0; f < 8; ++f) WriteBmp(dir / ("f" + std::to_string(f)) / "b.bmp", clBlue);
    ASSERT_TRUE(WaitUntil([&] { return form->Show.Playlist.Count() == 16; }));
    EXPECT_TRUE(rec.Boxes.empty() && rec.Dlgs.empty());
}
