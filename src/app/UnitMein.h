// The main window: a 121 x 104 borderless window with three buttons, the
// interval box and the picture. It runs the slideshow (a timer that shows
// the next playlist entry), fills the playlist from the picture folder or
// from what is dropped on it, and opens the picture on view on a
// double-click.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Classes.h"
#include "Controls.h"
#include "FillJobs.h"
#include "FindF.h"
#include "FindFirst.h"
#include "MyDigDirectory.h"
#include "PlaylistPlace.h"
#include "PrepareQueue.h"
#include "TreeWatcher.h"
#include "SlideShow.h"
#include "UiPort.h"
#include "UnitIni.h"
#include "WorkLane.h"

class QComboBox;
class QString;
class QMenu;
class QToolButton;
class QAction;
class QMimeData;
class QTimer;

namespace lv {

class TImgBox;
class TImgCustom;
struct TBoxPicture;
class TTimer;
class TTaskTrayMini;
class TIcon;
class TPreviewPopup;
class TFullScreenWatch;

// The state the main window's units share, one per window (a test builds a
// fresh window and so a fresh state). The show's own state (playlist, the
// entry shown, interval, halted) is the engine's.
struct TMeinState {
    std::string ImageFolder;
    std::string ExeFolder;  // without a trailing delimiter
    bool StayOnTop = false;
};

// The show's timer as the engine's clock.
class TTimerClock : public TSlideClock {
public:
    TTimer* Timer = nullptr;
    void Arm(uint32_t PeriodMs) override;
};

// True when the extension of PATH (from the last dot of the name on),
// ASCII letters lowered, is a picture's in the file-kind table.
bool IsImageFile(std::string_view Path);
// True when PATH, made absolute, is a folder or a link to one. The path is
// taken exactly (no wildcards, letter case counts); a bare root is none.
bool IsFolder(const std::string& Path);
// True when PATH's attributes can be read and say "directory".
bool FolderExists(const std::string& Path);
// The desktop's folder chooser with CAPTION, starting at ROOT ("" is the
// desktop): true and the chosen folder (no trailing delimiter but for the
// root), or false when cancelled.
bool PickFolder(const std::string& Caption, const std::string& Root, std::string& Folder);

// The local file names of a drop, each with its own bytes, in the order
// given.
std::vector<std::string> DroppedNames(const QMimeData& Data);

class TFormMein : public QWidget, public TComponent, private TSlideView {
public:
    TFormMein();
    ~TFormMein() override;
    const char* ClassName() const override { return "TFormMein"; }

    TMeinState S;
    TTimerClock FClock;
    // The slideshow: the window shows what it asks for and passes on the
    // user's choices.
    TSlideShow Show{FClock, *this};

    // Controls and components, named as the form has them.
    QToolButton* bbtnSetei = nullptr;   // "settei": settings
    QComboBox* ComboBox1 = nullptr;
    QToolButton* bbtnCyusi = nullptr;   // "chuushi": stop the search
    QToolButton* bbtnSyuryo = nullptr;  // "shuuryou": exit
    TImgBox* ImgBoxPre = nullptr;
    TTimer* Timer1 = nullptr;
    TMyDigDirectory* MyDigDirectory1 = nullptr;
    TFindFile* FindFile1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* pmHyouj = nullptr;   // "hyouji": show the window
    QAction* pmSetei = nullptr;   // "settei": settings
    QAction* pmSyuryo = nullptr;  // "shuuryou": exit
    TTaskTrayMini* TaskTrayMini1 = nullptr;

    // --- handlers
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormDestroy();
    void bbtnSeteiClick();
    void bbtnSyuryoClick();
    void bbtnCyusiClick();
    void ComboBox1Change();
    void ImgBoxPreMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void ImgBoxPreDblClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);

    // --- slideshow
    // "gazou hoji": shows playlist entry INDEX (dropped, with a message, when
    // loading it raises).
    void gazo_hoji(int32_t& Index);
    // "fumei na fairu": halts the show with the message naming REASON.
    void fumeinafail(const std::string& Reason);
    // "kanren": opens PATH with the application associated with its type.
    void kanren_open(const std::string& Path);

    // --- intake
    // "fairu setto": fills the playlist from the picture folder.
    void fail_set();
    // "fairu getto": lets the user pick a folder, then fills from it.
    void fail_get();
    // The shell's drop: the dropped names in the order given.
    void DropFiles(const std::vector<std::string>& Names);
    // Names from the command line: the first showing takes them as a drop
    // instead of walking the picture folder.
    std::vector<std::string> StartNames;
    // Restored, shown and in front.
    void BringForward();

    // --- the show in the user's hand
    QMenu* PopupPicture = nullptr;  // the picture's own menu (right click)
    QAction* pmPause = nullptr;     // "一時停止" / "再開"
    QAction* pmNext = nullptr;
    QAction* pmPrev = nullptr;
    QAction* pmShuffle = nullptr;
    QAction* pmOpenFolder = nullptr;
    QAction* pmTrayPause = nullptr;  // the same two in the tray's menu
    QAction* pmTrayNext = nullptr;
    void SetPaused(bool Value);
    void SetShuffle(bool Value);
    // Steps the show N pictures on (back when negative).
    void StepShow(int N);
    // A full-screen window in front on this screen: the window steps aside.
    bool StepAside = true;
    void FullScreenChanged(bool FullScreen);
    // The closer look: open after the pointer rested on the picture.
    void OpenPreview();
    void ClosePreview();
    TPreviewPopup* Preview() const { return FPreview; }
    // Ends the fill in progress at once: the show goes on with what it
    // found (the stop button, Esc).
    void StopFill();
    // Makes the loader hook each picture is read with (on a worker; each
    // picture gets its own).
    std::function<std::unique_ptr<TImgCustom>()> HookMaker;
    // Which files of the picture folder's walk are pictures (called on the
    // walk's worker).
    std::function<bool(std::string_view Path)> PictureTest = [](std::string_view P) { return IsImageFile(P); };
    // The watch of the picture tree: at most this many folders (0: as many
    // as the system lets a program watch), and how often a tree that could
    // not be watched whole is walked again.
    size_t MaxWatches = 0;
    int ReWalkMs = 3 * 60 * 1000;
    // Nothing under way: no fill running, no picture awaited.
    bool Settled() const { return !Filling() && !Show.Waiting(); }
    // A fill runs (a walk or a drop's search).
    bool Filling() const { return FFill != TFillKind::None; }
    struct TLoadSetup;

    // --- settings
    // Reads the settings file and applies it: the position (kept on the
    // screens), the interval, the picture folder (the default one, and the
    // show halted, when it is gone) and always-on-top.
    void LoadSettings();
    // The window's settings as they stand, written to the file; raises
    // EIniFileException when it cannot be written.
    void SaveSettings();
    // Moves the window back onto the screens when it is not wholly on them.
    void KeepOnScreen();
    // Applies StayOnTop at once, and shows the window.
    void ApplyStayOnTop();

    // The end of the run from outside (SIGTERM, SIGINT, SIGHUP): the
    // settings are written as the exit button writes them, and the program
    // ends. Nobody can be asked at that moment: a file that cannot be
    // written is left as it is.
    void EndSession();
    // The session manager's request to save: the settings are written (a
    // failure is left unreported, as above); the program goes on.
    void SaveForSession();

    // Sets the interval box's text without raising its change handler.
    void SetIntervalText(const std::string& Text);

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;
    void moveEvent(QMoveEvent*) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // What the engine asks of the window.
    void ShowEntry(const TShowRequest& Request) override;
    void Message(TShowMessage Kind, const std::string& Text) override;
    void PrepareAhead(const TShowRequest& Next) override;
    void Abandon(const TShowRequest& Request) override;
    // A picture made for REQUEST goes on view.
    void PresentPicture(const TShowRequest& Request, const TPreparedPtr& Picture);
    // Fills: the list is emptied and a job on the walk lane fills it anew.
    enum class TFillKind { None, Folder, Drop };
    using TFillJob = std::function<void(TFillBatcher& Out, const TWorkTicket& Ticket)>;
    void RunFill(TFillKind Kind, TFillJob Job);
    void FillBatch(uint64_t Fill, TFillBatch& Batch);
    void FillDone(uint64_t Fill);
    void FillFailed(uint64_t Fill, const std::string& Why);
    // --- the living folder: the tree the list was filled from is watched
    // Starts watching for a fill (a folder scan, or a drop of one folder).
    std::shared_ptr<TTreeWatcher> BeginWatch(TFillKind Kind, const std::string& Root,
                                             const std::vector<std::string>& DropNames);
    void StopWatch();
    void WatchEvents(uint64_t Watch, std::vector<TFolderEvent>& Events);
    // A picture that came: its place is found from fresh listings, read on
    // a worker.
    void PlacePicture(const std::string& Path);
    void PlaceFolder(const std::string& Folder);
    void ApplyPlaylistChange(const TPlaylistChange& Change);
    // The whole tree walked again (a lost event, an unwatched part): the
    // list is replaced, the entry on view kept.
    void ReWalk();
    void RootGone();
    void CheckRootBack();
    void CreateWatchTimers();
    // The watch limit was reached: said once, and the tree is walked again
    // now and then.
    void CheckWatchLimit();
    void SearchDropAgain();
    // The picture's menu, the tray's two entries, the wheel, the closer
    // look and the full-screen watch.
    void CreateHandControls();
    void UpdateHandState();
    void PaintPauseMark();
    std::string TrayTip() const;
    // The full-screen watch looks at the screen the window is on.
    void WatchFullScreenHere();
    bool HandEvent(QObject* Watched, QEvent* Event);
    // The workers and the way back from them.
    void StartWorkers();
    void StopWorkers();
    void UpdateLoadSetup();
    void CreateControls();
    void SyncIntervalItem(const QString& Text);
    void BeginDragWatch(QPoint GlobalPos);
    // Once a move by the window manager is over (the button is up), the
    // window is kept on the screens.
    void CheckPlaceAfterMove();
    // Asks whether to end without the settings when they cannot be
    // written; true to end.
    bool ExitWithoutSaving(const std::string& Why);
    bool FDragPending = false;
    QPoint FDragStart;
    bool FClosing = false;
    bool FShownOnce = false;
    QTimer* FMoveSettle = nullptr;
    // The application icon, as the tray shows it.
    std::unique_ptr<TIcon> FAppIcon;
    // The loader hook: made by the create handler, freed by the destroy handler.
    std::unique_ptr<TImgCustom> FImgCustom;
    int FCaretFlashTime = -1;  // the desktop's, while the interval box holds it at 0

    std::shared_ptr<TUiPort<TFormMein>> FPort;
    std::shared_ptr<TLoadSetup> FLoadSetup;
    std::unique_ptr<TWorkLane> FLoadLane;
    std::unique_ptr<TWorkLane> FWalkLane;
    std::unique_ptr<TPrepareQueue> FPrepare;
    // The fill in progress: its kind, number and ticket.
    TFillKind FFill = TFillKind::None;
    uint64_t FFillNo = 0;
    TWorkTicketPtr FFillTicket;
    // The watch of the tree the list came from.
    std::unique_ptr<TWorkLane> FWatchLane;
    std::shared_ptr<TTreeWatcher> FWatcher;
    uint64_t FWatchNo = 0;
    TFillKind FWatchKind = TFillKind::None;
    std::string FWatchRoot;  // without a trailing delimiter
    std::vector<std::string> FDropNames;
    bool FLimitSaid = false;
    bool FRootGone = false;
    std::shared_ptr<std::atomic<bool>> FRootProbe;  // set when the last look came back
    QTimer* FRootCheck = nullptr;
    QTimer* FReWalkTimer = nullptr;
    QTimer* FDropSettle = nullptr;
    // The user's hand.
    int FWheelSteps = 0;
    int FWheelDelta = 0;
    QTimer* FWheelTimer = nullptr;
    QTimer* FHoverTimer = nullptr;
    TPreviewPopup* FPreview = nullptr;
    uint64_t FPreviewNo = 0;
    TFullScreenWatch* FFullScreen = nullptr;
    bool FSteppedAside = false;
};

// The one main window.
extern TFormMein* FormMein;

class TFormSet;
class TformHelp;
// The settings dialog and the help window of FORM, given what they need of
// it. They belong to it (above it on screen) and are deleted with it.
struct TMeinDialogs {
    TFormSet* Set = nullptr;
    TformHelp* Help = nullptr;
};
TMeinDialogs CreateMeinDialogs(TFormMein& Form);

}  // namespace lv
