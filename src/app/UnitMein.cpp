#include "UnitMein.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <climits>
#include <mutex>
#include <utility>

#include "Dialogs.h"
#include "EndSignals.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "ImgBox.h"
#include "ImgFileKinds.h"
#include "Resources.h"
#include "ShellApi.h"
#include "QtText.h"
#include "ScopeGuard.h"
#include "TaskTrayMini.h"
#include "UiHelpers.h"
#include "UiText.h"
#include "UnitHelpVajon.h"
#include "UnitIni.h"
#include "UnitSet.h"
#include "X11Window.h"
#include "myImgCustom.h"

namespace lv {

TFormMein* FormMein = nullptr;

namespace {

// The interval box's text as whole seconds, in milliseconds. Only a plain
// decimal number of seconds that fits the 32-bit millisecond interval is
// taken; anything else is a conversion error naming the text.
int32_t IntervalFromText(const std::string& text) {
    bool ok = !text.empty() && text.size() <= 10;
    int64_t v = 0;
    for (size_t i = 0; ok && i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') ok = false;
        else v = v * 10 + (text[i] - '0');
    }
    if (!ok || v * 1000 > INT32_MAX)
        throw EConvertError("'" + text + "' は表示間隔（秒）として正しい整数値ではありません");
    return static_cast<int32_t>(v * 1000);
}

}  // namespace

bool IsImageFile(std::string_view Path) {
    // The show's pictures are those of the one file-kind table.
    return IsShowPicture(Path);
}

bool IsFolder(const std::string& Path) {
    // A dropped name is one exact path: "*" and "?" are characters of it,
    // letter case counts, and a link to a folder is that folder (listings
    // leave such links out, so the name is not looked up in one). A bare
    // root names no entry of its own and stays no folder.
    const std::string full = ExpandFileName(Path);
    if (full == std::string(1, PathDelim)) return false;
    return DirectoryExists(full);
}

bool FolderExists(const std::string& Path) {
    const uint32_t a = GetFileAttributesA(Path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PickFolder(const std::string& Caption, const std::string& Root, std::string& Folder) {
    std::string picked;
    if (!Dialogs().BrowseForFolder(FormMein, Caption, Root, picked) || picked.empty()) return false;
    Folder = picked == std::string(1, PathDelim) ? picked : ExcludeTrailingPathDelimiter(picked);
    return true;
}

std::vector<std::string> DroppedNames(const QMimeData& Data) {
    // The list as the file manager sent it: its percent escapes hold the
    // names' own bytes, which Qt's URLs would turn into text (and a name
    // that is not UTF-8 into another name).
    const QString kUriList = QStringLiteral("text/uri-list");
    std::vector<std::string> names;
    if (Data.hasFormat(kUriList)) {
        const QByteArray list = Data.data(kUriList);
        for (QByteArray line : list.split('\n')) {
            if (line.endsWith('\r')) line.chop(1);
            if (line.isEmpty() || line.startsWith('#')) continue;
            if (!line.startsWith("file:")) continue;
            QByteArray rest = line.mid(5);
            if (rest.startsWith("//")) {
                // file://host/path: only this machine's files can be opened.
                const qsizetype slash = rest.indexOf('/', 2);
                if (slash < 0) continue;
                const QByteArray host = rest.mid(2, slash - 2);
                if (!host.isEmpty() && host != "localhost") continue;
                rest = rest.mid(slash);
            }
            if (!rest.startsWith('/')) continue;
            const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
            names.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        return names;
    }
    for (const QUrl& u : Data.urls()) {
        if (!u.isLocalFile()) continue;
        const QByteArray b = QFile::encodeName(u.toLocalFile());
        names.emplace_back(b.constData(), static_cast<size_t>(b.size()));
    }
    return names;
}

TMeinDialogs CreateMeinDialogs(TFormMein& Form) {
    TMeinDialogs d;
    d.Help = new TformHelp(&Form);
    TformHelp* help = d.Help;
    TFormMein* form = &Form;
    d.Set = new TFormSet(&Form, TFormSetHooks{
                                    [form] { return form->S.StayOnTop; },
                                    [form] { return form->S.ImageFolder; },
                                    [form](bool OnTop) {
                                        form->S.StayOnTop = OnTop;
                                        form->ApplyStayOnTop();
                                    },
                                    [form] { form->fail_get(); },
                                    [form] { form->bbtnCyusiClick(); },
                                    [help] { help->OpenOrFocus(); },
                                    [form] { return form->Show.ShuffleOn(); },
                                    [form] { return form->StepAside; },
                                    [form](bool Shuffle, bool StepAside) {
                                        form->SetShuffle(Shuffle);
                                        form->StepAside = StepAside;
                                    },
                                });
    return d;
}

// ---------------------------------------------------------------------------
// Construction

TFormMein::TFormMein() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), TComponent(nullptr) {
    FormMein = this;
    SetDialogOwner(this);
    setWindowTitle(QStringLiteral("FormMein"));
    setWindowIcon(WindowIcon());
    setFont(UiFont(12));
    setAcceptDrops(true);
    CreateControls();
    StartWorkers();
    CreateHandControls();
    FormCreate();
}

TFormMein::~TFormMein() {
    StopWorkers();
    FormDestroy();
    if (DialogOwner() == this) SetDialogOwner(nullptr);
    if (FormMein == this) FormMein = nullptr;
}

void TFormMein::CreateControls() {
    auto button = [this](int left, const QIcon& glyph, const char* hint) {
        auto* b = new QToolButton(this);
        b->setGeometry(left, 0, 25, 24);
        b->setIcon(glyph);
        b->setIconSize(QSize(16, 16));
        b->setToolTip(Tr(hint));
        b->setAutoRaise(false);
        return b;
    };
    bbtnSetei = button(0, GlyphSettings(), "設定");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(true);
    ComboBox1->setGeometry(25, 1, 49, 21);
    ComboBox1->setFont(UiFont(13));
    ComboBox1->setToolTip(Tr("表示間隔(秒)"));
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const char* s : {"1", "2", "5", "10", "20", "30", "60", "120", "180", "300", "600"})
        ComboBox1->addItem(QString::fromLatin1(s));
    SetIntervalText(IntToStr(DefaultIntervalMs / 1000));
    bbtnCyusi = button(71, GlyphStop(), "検索中止");
    bbtnSyuryo = button(95, GlyphExit(), "終了");

    ImgBoxPre = new TImgBox(this);
    ImgBoxPre->setGeometry(0, 24, 120, 80);
    ImgBoxPre->SetBorderStyle(bsSingle);  // two-pixel client edge: a 116 x 76 client
    ImgBoxPre->SetSizeType(TSizeType::ispStretch);
    ImgBoxPre->SetColor(clWhite);
    ImgBoxPre->ImgUtil().SetGetType(igtNormal);
    // Text files are rendered in a 16-pixel Japanese font.
    ImgBoxPre->ImgUtil().Font().Name = "IPAPGothic";
    ImgBoxPre->ImgUtil().Font().Height = -16;
    ImgBoxPre->ImgUtil().Font().Charset = 128;
    ImgBoxPre->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        ImgBoxPreMouseDown(s, b, sh, x, y);
    };
    ImgBoxPre->OnDblClick = [this](TObject* s) { ImgBoxPreDblClick(s); };
    ImgBoxPre->installEventFilter(this);

    // Tab order: settings, exit, stop search, interval box, picture.
    setTabOrder(bbtnSetei, bbtnSyuryo);
    setTabOrder(bbtnSyuryo, bbtnCyusi);
    setTabOrder(bbtnCyusi, ComboBox1);
    setTabOrder(ComboBox1, ImgBoxPre);

    QObject::connect(bbtnSetei, &QToolButton::clicked, this, [this] { Guarded([this] { bbtnSeteiClick(); }); });
    QObject::connect(bbtnSyuryo, &QToolButton::clicked, this, [this] { Guarded([this] { bbtnSyuryoClick(); }); });
    QObject::connect(bbtnCyusi, &QToolButton::clicked, this, [this] { Guarded([this] { bbtnCyusiClick(); }); });
    // The stop-search button is the window's cancel button.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(esc, &QShortcut::activated, this, [this] { bbtnCyusi->click(); });
    QObject::connect(ComboBox1, &QComboBox::editTextChanged, this,
                     [this](const QString&) { Guarded([this] { ComboBox1Change(); }); });
    // Keys reach the box's editor through the box itself or straight, and
    // composed text through the input method: all are watched.
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);

    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(DefaultIntervalMs);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    FClock.Timer = Timer1;

    // The form's walker and finder keep the form's settings; each fill walks
    // with a walker or finder of its own on a worker (FillJobs).
    MyDigDirectory1 = new TMyDigDirectory(this);
    MyDigDirectory1->SetFileMask("*.jpg");
    FindFile1 = new TFindFile(this);
    LoadFindFile1FormSettings(*FindFile1);

    PopupMenu1 = new QMenu(this);
    pmHyouj = PopupMenu1->addAction(MenuImage(2), Tr("スライド画面表示(&H)"));
    pmSetei = PopupMenu1->addAction(MenuImage(1), Tr("スライド設定(&S)"));
    PopupMenu1->addSeparator();
    pmSyuryo = PopupMenu1->addAction(MenuImage(0), Tr("終了(&X)"));
    // "Show slide window" brings the window back to the front.
    QObject::connect(pmHyouj, &QAction::triggered, this, [this] { Guarded([this] { BringForward(); }); });
    QObject::connect(pmSetei, &QAction::triggered, this, [this] { Guarded([this] { bbtnSeteiClick(); }); });
    QObject::connect(pmSyuryo, &QAction::triggered, this, [this] { Guarded([this] { bbtnSyuryoClick(); }); });

    FMoveSettle = new QTimer(this);
    FMoveSettle->setSingleShot(true);
    FMoveSettle->setInterval(250);
    QObject::connect(FMoveSettle, &QTimer::timeout, this, [this] { Guarded([this] { CheckPlaceAfterMove(); }); });

    // The tray icon: its menu is the only thing it does (no mouse events).
    FAppIcon = std::make_unique<TIcon>(ApplicationIcon());
    TaskTrayMini1 = new TTaskTrayMini(this);
    TaskTrayMini1->SetPopupMenuR(PopupMenu1);
}

// ---------------------------------------------------------------------------
// Handlers of the window

void TFormMein::FormCreate() {
    setFixedSize(121, 104);
    S.StayOnTop = false;
    // Drops are accepted (setAcceptDrops above).
    S.ExeFolder = ExtractFileDir(ApplicationExeName());
    Show.IntervalMs = DefaultIntervalMs;
    Show.Halted = true;
    Timer1->SetEnabled(false);
    LoadSettings();
    TaskTrayMini1->SetIcon(TrayAdd, *FAppIcon, TrayTip());
    SetSkipTaskbar(this);
    // GIF, PNG and ".jpe" pictures reach the box only through this hook.
    FImgCustom = std::make_unique<TImgCustomTest>();
    ImgBoxPre->ImgUtil().ImgCustom = FImgCustom.get();
    // A logout or a kill ends the program as its exit button does.
    WatchEndOfSession(this, [this] { EndSession(); }, [this] { SaveForSession(); });
}

void TFormMein::FormShow() {
    WatchFullScreenHere();
    Show.Start();
    SetIntervalText(IntToStr(Show.IntervalMs / 1000));
    if (StartNames.empty()) {
        fail_set();
    } else {
        DropFiles(std::exchange(StartNames, {}));
    }
    activateWindow();
}

void TFormMein::BringForward() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TFormMein::FormCloseQuery() {
    SaveSettings();
    return true;
}

// ---------------------------------------------------------------------------
// Settings

void TFormMein::LoadSettings() {
    const TSettingsPlace place = SettingsPlace();
    const std::string fallback = DefaultImageFolder(S.ExeFolder, place);
    const TSettings v = ReadSettings(place.FileName, fallback);
    move(v.Left, v.Top);
    KeepOnScreen();
    Show.IntervalMs = v.IntervalMs;
    S.ImageFolder = v.ImageFolder;
    if (FolderExists(S.ImageFolder)) {
        Show.Halted = false;
    } else {
        S.ImageFolder = fallback;
        Show.Halted = true;
    }
    S.StayOnTop = v.StayOnTop;
    ApplyStayOnTop();
    StepAside = v.StepAside;
    Show.SetShuffle(v.Shuffle);
    Show.StoredShuffle = v.ShuffleState;
    Show.SetPaused(v.Paused);
    UpdateHandState();
}

void TFormMein::SaveSettings() {
    TSettings v{x(), y(), Show.IntervalMs, S.ImageFolder, S.StayOnTop, Show.Paused(), Show.ShuffleOn(), StepAside, {}};
    if (Show.ShuffleOn() && Show.Playlist.Count() > 0) v.ShuffleState = Show.ShuffleLines();
    WriteSettings(SettingsPlace(), v);
}

void TFormMein::KeepOnScreen() {
    std::vector<TMonitorRect> monitors;
    for (QScreen* sc : QGuiApplication::screens()) {
        const QRect g = sc->geometry();
        monitors.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    int left = x(), top = y();
    KeepOnMonitors(left, top, width(), height(), monitors);
    move(left, top);
}

void TFormMein::ApplyStayOnTop() {
    const bool onTop = S.StayOnTop;
    const Qt::WindowFlags flags = onTop ? windowFlags() | Qt::WindowStaysOnTopHint
                                        : windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (isVisible() && windowHandle()) {
        // Setting the widget's flags would hide the window and map it anew;
        // the flags change in place and the window manager is told at once.
        overrideWindowFlags(flags);
        windowHandle()->setFlags(flags);
        SetStayOnTop(this, onTop);
        raise();
    } else if (flags != windowFlags()) {
        // Not mapped yet: the flag goes with the first map.
        setWindowFlags(flags);
    }
    // Shown at this call, as the window's z-order change shows it, without
    // taking the focus.
    if (!isVisible()) {
        const bool had = testAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        const TScopeExit restore([this, had] { setAttribute(Qt::WA_ShowWithoutActivating, had); });
        show();
    }
}

void TFormMein::FormDestroy() {
    TaskTrayMini1->SetIcon(TrayDelete, *FAppIcon, "Lumvista");
    if (ImgBoxPre) ImgBoxPre->ImgUtil().ImgCustom = nullptr;
    FImgCustom.reset();
}

void TFormMein::bbtnSeteiClick() {
    if (!FormSet) return;
    if (FormSet->isVisible())
        FormSet->activateWindow();
    else
        FormSet->exec();
}

void TFormMein::bbtnSyuryoClick() { close(); }

void TFormMein::bbtnCyusiClick() {
    // The form's walker carries the stop as its Cancel flag, as the button
    // always set it; the fill on the worker ends here and now.
    MyDigDirectory1->SetCancel(true);
    StopFill();
}

void TFormMein::ComboBox1Change() {
    const QByteArray t = ComboBox1->currentText().toUtf8();
    Show.ChooseInterval(IntervalFromText(std::string(t.constData(), static_cast<size_t>(t.size()))));
    SyncIntervalItem(ComboBox1->currentText());
}

void TTimerClock::Arm(uint32_t PeriodMs) {
    if (!Timer) return;
    if (PeriodMs == 0) {
        Timer->SetEnabled(false);
        Timer->SetInterval(0);
        return;
    }
    Timer->SetInterval(PeriodMs);
    Timer->SetEnabled(true);
}

void TFormMein::SetIntervalText(const std::string& Text) {
    const QSignalBlocker block(ComboBox1);
    SyncIntervalItem(Q(Text));
    ComboBox1->setEditText(Q(Text));
}

// The list's current item follows the value shown, so the arrow keys and
// the opened list start from it (none is current for a value not listed).
void TFormMein::SyncIntervalItem(const QString& Text) {
    const int i = ComboBox1->findText(Text);
    if (i == ComboBox1->currentIndex()) return;
    const QSignalBlocker block(ComboBox1);
    const QString shown = ComboBox1->currentText();
    ComboBox1->setCurrentIndex(i);
    if (ComboBox1->currentText() != shown) ComboBox1->setEditText(shown);
}

void TFormMein::ImgBoxPreMouseDown(TObject*, TMouseButton, TShiftState Shift, int, int) {
    // The window is dragged by its picture: the move starts on the first
    // motion past the drag distance, so a double-click still arrives.
    if (Shift & ssLeft) BeginDragWatch(QCursor::pos());
}

void TFormMein::ImgBoxPreDblClick(TObject*) {
    FDragPending = false;
    // Before any picture was shown there is nothing to open.
    if (Show.ShownFile.empty()) return;
    kanren_open(Show.ShownFile);
}

// ---------------------------------------------------------------------------
// Slideshow

void TFormMein::Timer1Timer(TObject*) { Show.Tick(); }

void TFormMein::gazo_hoji(int32_t& Index) { Show.gazo_hoji(Index); }

void TFormMein::fumeinafail(const std::string& Reason) { Show.fumeinafail(Reason); }

namespace {

// A picture made for the show's box on a worker.
struct TShowPicture : TPreparedPicture {
    TBoxPicture Box;
};

}  // namespace

// What a worker needs of the window to make a picture, as it was when the
// picture was asked for: the box's geometry, the loader's text font and the
// hook maker. Set on the user-interface thread, read by workers.
struct TFormMein::TLoadSetup {
    std::mutex M;
    TBoxGeometry Geometry;
    std::shared_ptr<const TFont> Font;
    std::function<std::unique_ptr<TImgCustom>()> HookMaker;
};

namespace {

TPreparedPtr MakeShowPicture(TFormMein::TLoadSetup& Setup, const std::string& Path) {
    TBoxGeometry geometry;
    std::shared_ptr<const TFont> font;
    std::function<std::unique_ptr<TImgCustom>()> hookMaker;
    {
        std::lock_guard lock(Setup.M);
        geometry = Setup.Geometry;
        font = Setup.Font;
        hookMaker = Setup.HookMaker;
    }
    auto picture = std::make_shared<TShowPicture>();
    try {
        TImgUtil loader;
        loader.SetGetType(igtNormal);
        loader.SetBKColor(geometry.Color);
        if (font) loader.SetFont(*font);
        const std::unique_ptr<TImgCustom> hook = hookMaker ? hookMaker() : nullptr;
        loader.ImgCustom = hook.get();
        picture->Box = PrepareBoxPicture(loader, Path, geometry);
        picture->Outcome = picture->Box.Result == lrLoaded ? TShowOutcome::Shown : TShowOutcome::Kept;
    } catch (const std::exception&) {
        picture->Outcome = TShowOutcome::Raised;
    }
    return picture;
}

}  // namespace

void TFormMein::StartWorkers() {
    FPort = std::make_shared<TUiPort<TFormMein>>(this);
    FLoadLane = std::make_unique<TWorkLane>();
    FWalkLane = std::make_unique<TWorkLane>();
    CreateWatchTimers();
    FLoadSetup = std::make_shared<TLoadSetup>();
    HookMaker = [] { return std::make_unique<TImgCustomTest>(); };
    FPrepare = std::make_unique<TPrepareQueue>(
        *FLoadLane,
        [setup = FLoadSetup](const std::string& Path, const TWorkTicket&) { return MakeShowPicture(*setup, Path); },
        [port = FPort](std::function<void()> Fn) { port->Post([fn = std::move(Fn)](TFormMein&) { fn(); }); });
}

void TFormMein::UpdateLoadSetup() {
    auto font = std::make_shared<TFont>();
    font->Assign(&ImgBoxPre->ImgUtil().Font());
    std::lock_guard lock(FLoadSetup->M);
    FLoadSetup->Geometry = ImgBoxPre->Geometry();
    FLoadSetup->Font = std::move(font);
    FLoadSetup->HookMaker = HookMaker;
}

void TFormMein::StopWorkers() {
    if (!FPrepare) return;
    FPort->Close();
    FPrepare.reset();
    // Workers are told to stop, and are not waited for long: one stuck in
    // a read from a share that does not answer ends with the process.
    if (FFillTicket) FFillTicket->Cancel();
    StopWatch();
    FWalkLane->Close(std::chrono::milliseconds(0));
    FWatchLane->Close(std::chrono::milliseconds(0));
    FLoadLane->Close(std::chrono::milliseconds(100));
}

void TFormMein::ShowEntry(const TShowRequest& Request) {
    // Every result of the loader keeps the entry: lrLoaded shows the
    // picture; lrFailed (the loader caught the decoder's error) and
    // lrNotFound leave the box as it was for this turn. Only an error that
    // escapes the loader drops the entry, with a message naming the file.
    if (!FPrepare) return;  // the program is ending
    UpdateLoadSetup();
    FPrepare->Want(Request.Generation, Request.Path,
                   [this, Request](const TPreparedPtr& Picture) { PresentPicture(Request, Picture); });
}

void TFormMein::PrepareAhead(const TShowRequest& Next) {
    if (!FPrepare) return;
    UpdateLoadSetup();
    FPrepare->Ahead(Next.Generation, Next.Path);
}

void TFormMein::Abandon(const TShowRequest& Request) {
    if (FPrepare) FPrepare->Drop(Request.Generation, Request.Path);
}

void TFormMein::PresentPicture(const TShowRequest& Request, const TPreparedPtr& Picture) {
    const auto& made = static_cast<const TShowPicture&>(*Picture);
    TShowOutcome outcome = made.Outcome;
    if (outcome != TShowOutcome::Raised) {
        if (made.Box.NeedsBox) {
            // A desktop icon (a folder, a file of no picture kind): only this
            // thread can draw it, and it is small.
            try {
                outcome = ImgBoxPre->LoadImage(Request.Path) == 0 ? TShowOutcome::Shown : TShowOutcome::Kept;
            } catch (const std::exception&) {
                outcome = TShowOutcome::Raised;
            }
        } else {
            ImgBoxPre->ShowPicture(made.Box);
        }
    }
    Show.EntryShown(Request, outcome);
    // The box's tip names the file on view.
    const std::string name = ExtractFileName(Show.ShownFile);
    ImgBoxPre->setToolTip(QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))));
}

void TFormMein::Message(TShowMessage Kind, const std::string& Text) {
    if (Kind == TShowMessage::Halt) {
        const std::string title = Application() ? Application()->Title : std::string("Lumvista");
        Dialogs().MessageBox(this, Text, title, MB_ICONERROR);
    } else {
        Dialogs().MessageDlg(Text, TMsgDlgType::mtError);
    }
}

void TFormMein::kanren_open(const std::string& Path) {
    ShellOpen(this, Path, [this] { Dialogs().MessageBox(this, "起動に失敗しました", "エラー", MB_ICONERROR); });
}

// ---------------------------------------------------------------------------
// Intake

void TFormMein::fail_set() {
    const std::string folder = IncludeTrailingPathDelimiter(S.ImageFolder);
    // The folder is looked at and walked on a worker: a share that does
    // not answer holds the walk, never the window.
    // The tree is watched as the walk reaches its folders: what changes in
    // it later changes the list.
    const std::shared_ptr<TTreeWatcher> watcher = BeginWatch(TFillKind::Folder, folder, {});
    RunFill(TFillKind::Folder, [folder, watcher, test = PictureTest](TFillBatcher& Out, const TWorkTicket& Ticket) {
        if (!FolderExists(folder)) return;
        watcher->SetRoot(folder.size() > 1 ? ExcludeTrailingPathDelimiter(folder) : folder);
        WalkPictureFolder(folder, test, Out, Ticket, [&](const std::string& F) { watcher->Add(F); });
    });
}

void TFormMein::RunFill(TFillKind Kind, TFillJob Job) {
    if (!FPrepare) return;  // the program is ending
    // A new fill replaces the list at once; the one before it ends, and
    // nothing it still finds, or made for its list, is shown.
    if (FFillTicket) FWalkLane->Cancel(FFillTicket);
    Show.BeginFill();
    FPrepare->Forget();
    FFill = Kind;
    const uint64_t fill = ++FFillNo;
    FFillTicket = FWalkLane->Submit([fill, port = FPort, job = std::move(Job)](const TWorkTicket& Ticket) {
        TFillBatcher out([&](TFillBatch&& Batch) {
            port->Post([fill, batch = std::move(Batch)](TFormMein& W) mutable { W.FillBatch(fill, batch); });
        });
        try {
            job(out, Ticket);
        } catch (const std::exception& e) {
            out.Flush();
            port->Post([fill, why = std::string(e.what())](TFormMein& W) { W.FillFailed(fill, why); });
            return;
        }
        port->Post([fill](TFormMein& W) { W.FillDone(fill); });
    });
}

void TFormMein::FillBatch(uint64_t Fill, TFillBatch& Batch) {
    if (Fill != FFillNo || FFill == TFillKind::None) return;
    if (!Batch.ImageFolder.empty()) S.ImageFolder = Batch.ImageFolder;
    Guarded([&] { Show.AddBatch(Batch.Paths); });
}

void TFormMein::FillDone(uint64_t Fill) {
    if (Fill != FFillNo || FFill == TFillKind::None) return;
    const TFillKind kind = std::exchange(FFill, TFillKind::None);
    FFillTicket.reset();
    Guarded([&] {
        if (kind == TFillKind::Folder)
            Show.EndFolderFill();
        else
            Show.EndDropFill();
    });
    CheckWatchLimit();
}

void TFormMein::FillFailed(uint64_t Fill, const std::string& Why) {
    if (Fill != FFillNo || FFill == TFillKind::None) return;
    // The fill ends where it failed, and the error is reported as any
    // error of a handler is; the timer stays as the fill left it.
    FFill = TFillKind::None;
    FFillTicket.reset();
    Guarded([&] { throw Exception(Why); });
}

void TFormMein::StopFill() {
    if (FFill == TFillKind::None) return;
    // The worker may be held in a folder that does not answer: the fill
    // ends here and now, with what it has found.
    if (FFillTicket) FWalkLane->Cancel(FFillTicket);
    FillDone(FFillNo);
}

void TFormMein::fail_get() {
    // The chooser starts in the folder on show, where it still exists.
    const std::string root = FolderExists(S.ImageFolder) ? S.ImageFolder : std::string();
    std::string folder;
    if (!PickFolder("検索フォルダ指定", root, folder)) return;
    S.ImageFolder = folder;
    fail_set();
}

void TFormMein::DropFiles(const std::vector<std::string>& Names) {
    if (Names.empty()) return;
    // Names are taken whole, however long: a path of some 85 Japanese
    // characters is already past 255 bytes. Whether a name is a folder is
    // asked on the worker too.
    // A dropped folder (alone) is watched as well: when it changes, it is
    // searched again.
    const std::shared_ptr<TTreeWatcher> watcher =
        BeginWatch(TFillKind::Drop, Names.size() == 1 ? Names[0] : std::string(), Names);
    RunFill(TFillKind::Drop, [Names, watcher](TFillBatcher& Out, const TWorkTicket& Ticket) {
        const bool watched = Names.size() == 1 && IsFolder(Names[0]);
        if (watched) watcher->SetRoot(Names[0]);
        SearchDrop(
            Names, [](std::string_view P) { return IsFolder(std::string(P)); },
            [](std::string_view P) { return IsImageFile(P); }, Out, Ticket, [&](const std::string& F) {
                if (watched) watcher->Add(F);
            });
    });
}

// ---------------------------------------------------------------------------
// Qt events

void TFormMein::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    SetSkipTaskbar(this);
    if (FShownOnce) return;
    FShownOnce = true;
    // The show handler runs once the window is on screen, as the
    // framework's OnShow does for the first showing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Guarded([this] {
                SetSkipTaskbar(this);
                FormShow();
            });
        },
        Qt::QueuedConnection);
}

void TFormMein::closeEvent(QCloseEvent* e) {
    if (FClosing) {
        e->accept();
        return;
    }
    bool canClose = false;
    Guarded([&] {
        try {
            canClose = FormCloseQuery();
        } catch (const EIniFileException& err) {
            canClose = ExitWithoutSaving(err.what());
        }
    });
    if (!canClose) {
        e->ignore();
        return;
    }
    e->accept();
    FClosing = true;
    StopWorkers();
    qApp->quit();
}

bool TFormMein::ExitWithoutSaving(const std::string& Why) {
    // The message as the error report words it; the box lets the user leave
    // without the settings, or stay and make the file writable.
    std::string text = Why;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    const std::string title = Application() ? Application()->Title : std::string("Lumvista");
    return Dialogs().Choose(this, text, title, MB_ICONSTOP, {"保存せずに終了", "終了しない"}) == 0;
}

void TFormMein::SaveForSession() {
    try {
        SaveSettings();
    } catch (const std::exception&) {
        // Nobody can be asked at the end of a session; the file stays as it was.
    }
}

void TFormMein::EndSession() {
    if (FClosing) return;  // a second signal while the first one ends the run
    FClosing = true;
    SaveForSession();
    StopWorkers();
    qApp->quit();
}

void TFormMein::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (isVisible() && FMoveSettle) FMoveSettle->start();
}

void TFormMein::CheckPlaceAfterMove() {
    if (FClosing) return;
    // Still held: the window manager is moving the window.
    if (LeftButtonDown()) {
        FMoveSettle->start();
        return;
    }
    KeepOnScreen();
    WatchFullScreenHere();
}

void TFormMein::BeginDragWatch(QPoint GlobalPos) {
    FDragPending = true;
    FDragStart = GlobalPos;
}

// The uncovered parts of the window drag it as a caption would.
void TFormMein::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) BeginDragWatch(e->globalPosition().toPoint());
}

void TFormMein::mouseMoveEvent(QMouseEvent* e) {
    if (FDragPending && (e->buttons() & Qt::LeftButton) &&
        (e->globalPosition().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
        FDragPending = false;
        if (windowHandle()) windowHandle()->startSystemMove();
    }
}

void TFormMein::mouseReleaseEvent(QMouseEvent*) { FDragPending = false; }

// A double-click on the caption-like area neither maximises nor restores.
void TFormMein::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void TFormMein::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFormMein::dropEvent(QDropEvent* e) {
    std::vector<std::string> names = DroppedNames(*e->mimeData());
    for (std::string& name : names) {
        // The shell names a folder without a trailing delimiter; some file
        // managers send one.
        if (name.size() > 1 && name.back() == PathDelim) name.pop_back();
    }
    e->acceptProposedAction();
    // The drop is handled once the drag is over: a folder search may take a
    // while, and the file manager waits until this event returns.
    QMetaObject::invokeMethod(
        this, [this, names = std::move(names)] { Guarded([&] { DropFiles(names); }); }, Qt::QueuedConnection);
}

bool TFormMein::eventFilter(QObject* Watched, QEvent* Event) {
    if (HandEvent(Watched, Event)) return true;
    if (Watched == ImgBoxPre) {
        if (Event->type() == QEvent::MouseMove) {
            mouseMoveEvent(static_cast<QMouseEvent*>(Event));
        } else if (Event->type() == QEvent::MouseButtonRelease) {
            FDragPending = false;
        }
        return false;
    }
    if (Watched == ComboBox1 || Watched == ComboBox1->lineEdit()) {
        // Every typed character is discarded, control characters (Backspace,
        // Ctrl+X, Ctrl+V) and text composed by an input method included; keys
        // without a character, and Delete, keep their editing effect. Tab and
        // Shift+Tab still move the focus on.
        if (Event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(Event);
            if (k->key() == Qt::Key_Delete || k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
            if (!k->text().isEmpty()) return true;
            if (k->matches(QKeySequence::Cut) || k->matches(QKeySequence::Paste) || k->key() == Qt::Key_Backspace)
                return true;
        } else if (Event->type() == QEvent::InputMethod) {
            if (!static_cast<QInputMethodEvent*>(Event)->commitString().isEmpty()) return true;
        } else if (Event->type() == QEvent::FocusIn) {
            // Nothing can be typed here, and a blinking caret would wake the
            // program twice a second for as long as the box keeps the focus
            // (it does after a choice): the caret stands still while it has
            // it. The editor reads the flash time as it takes the focus,
            // which the box hands on to it without a filter seeing it there.
            if (FCaretFlashTime < 0) FCaretFlashTime = QApplication::cursorFlashTime();
            QApplication::setCursorFlashTime(0);
        } else if (Event->type() == QEvent::FocusOut) {
            if (FCaretFlashTime >= 0) QApplication::setCursorFlashTime(FCaretFlashTime);
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

}  // namespace lv
