// The show in the user's hand: the picture's menu (pause, next, previous,
// shuffle, the picture's folder), the wheel over the picture, a middle click
// to pause, the closer look after the pointer rests on the picture, and
// stepping aside while a full-screen window is in front.
#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include "Dialogs.h"
#include "Forms.h"
#include "FullScreenWatch.h"
#include "ImgBox.h"
#include "ImgDate.h"
#include "ImgUtils.h"
#include "PreviewPopup.h"
#include "QtText.h"
#include "ShowInFolder.h"
#include "SysUtils.h"
#include "TaskTrayMini.h"
#include "UiHelpers.h"
#include "UiText.h"
#include "UnitMein.h"
#include "myImgCustom.h"

namespace lv {

namespace {

// How long the pointer rests on the picture before the closer look opens,
// and how long the wheel's steps are gathered before the show moves.
constexpr int kHoverMs = 600;
constexpr int kWheelGatherMs = 40;

// The closer look's picture and what is shown beside it, made on a worker.
struct TPreviewMade {
    TBitmap Picture;
    TPreviewInfo Info;
    bool Ok = false;
};

}  // namespace

void TFormMein::CreateHandControls() {
    PopupPicture = new QMenu(this);
    pmPause = PopupPicture->addAction(Tr("一時停止(&P)"));
    pmNext = PopupPicture->addAction(Tr("次の画像(&N)"));
    pmPrev = PopupPicture->addAction(Tr("前の画像(&B)"));
    PopupPicture->addSeparator();
    pmShuffle = PopupPicture->addAction(Tr("シャッフル(&R)"));
    pmShuffle->setCheckable(true);
    PopupPicture->addSeparator();
    pmOpenFolder = PopupPicture->addAction(Tr("この画像のフォルダを開く(&F)"));
    QObject::connect(pmPause, &QAction::triggered, this, [this] { Guarded([this] { SetPaused(!Show.Paused()); }); });
    QObject::connect(pmNext, &QAction::triggered, this, [this] { Guarded([this] { StepShow(1); }); });
    QObject::connect(pmPrev, &QAction::triggered, this, [this] { Guarded([this] { StepShow(-1); }); });
    QObject::connect(pmShuffle, &QAction::triggered, this,
                     [this](bool On) { Guarded([this, On] { SetShuffle(On); }); });
    QObject::connect(pmOpenFolder, &QAction::triggered, this, [this] {
        Guarded([this] {
            if (Show.ShownFile.empty()) return;
            ShowInFolder(this, Show.ShownFile,
                         [this] { Dialogs().MessageBox(this, "起動に失敗しました", "エラー", MB_ICONERROR); });
        });
    });

    // The tray's menu: pause and next above its own three.
    QAction* first = PopupMenu1->actions().isEmpty() ? nullptr : PopupMenu1->actions().first();
    pmTrayPause = new QAction(Tr("一時停止(&P)"), PopupMenu1);
    pmTrayNext = new QAction(Tr("次の画像(&N)"), PopupMenu1);
    PopupMenu1->insertAction(first, pmTrayPause);
    PopupMenu1->insertAction(first, pmTrayNext);
    PopupMenu1->insertSeparator(first);
    QObject::connect(pmTrayPause, &QAction::triggered, this, [this] { Guarded([this] { SetPaused(!Show.Paused()); }); });
    QObject::connect(pmTrayNext, &QAction::triggered, this, [this] { Guarded([this] { StepShow(1); }); });

    FWheelTimer = new QTimer(this);
    FWheelTimer->setSingleShot(true);
    FWheelTimer->setInterval(kWheelGatherMs);
    QObject::connect(FWheelTimer, &QTimer::timeout, this, [this] {
        Guarded([this] {
            const int n = std::exchange(FWheelSteps, 0);
            if (n != 0) StepShow(n);
        });
    });
    FHoverTimer = new QTimer(this);
    FHoverTimer->setSingleShot(true);
    FHoverTimer->setInterval(kHoverMs);
    QObject::connect(FHoverTimer, &QTimer::timeout, this, [this] { Guarded([this] { OpenPreview(); }); });
    ImgBoxPre->setMouseTracking(true);
    ImgBoxPre->OnPaint = [this](TObject*) { PaintPauseMark(); };

    FFullScreen = new TFullScreenWatch(this);
    QObject::connect(FFullScreen, &TFullScreenWatch::Changed, this,
                     [this](bool On) { Guarded([this, On] { FullScreenChanged(On); }); });
    UpdateHandState();
}

std::string TFormMein::TrayTip() const {
    std::string tip = "Lumvista";
    if (Show.Paused()) tip += " - " + TrMessage("一時停止中");
    return tip;
}

void TFormMein::UpdateHandState() {
    const QString pause = Show.Paused() ? Tr("再開(&P)") : Tr("一時停止(&P)");
    if (pmPause) pmPause->setText(pause);
    if (pmTrayPause) pmTrayPause->setText(pause);
    if (pmShuffle) pmShuffle->setChecked(Show.ShuffleOn());
    if (ImgBoxPre) ImgBoxPre->update();
}

void TFormMein::SetPaused(bool Value) {
    if (Value == Show.Paused()) return;
    Show.SetPaused(Value);
    // Nothing is made ahead while the show stands.
    if (Value && FPrepare) FPrepare->Forget();
    UpdateHandState();
    if (TaskTrayMini1 && FAppIcon) TaskTrayMini1->SetIcon(TrayModify, *FAppIcon, TrayTip());
}

void TFormMein::SetShuffle(bool Value) {
    Show.SetShuffle(Value);
    UpdateHandState();
}

void TFormMein::StepShow(int N) {
    ClosePreview();
    Show.Step(N);
}

void TFormMein::PaintPauseMark() {
    if (!Show.Paused()) return;
    // Two bars on a dark disc in the picture's top right corner.
    QPainter p(ImgBoxPre);
    p.setRenderHint(QPainter::Antialiasing);
    const int b = 2, size = 16, x = ImgBoxPre->width() - b - size - 3, y = b + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(QRect(x, y, size, size));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x + 5, y + 4, 2.5, 8));
    p.drawRect(QRectF(x + 8.5, y + 4, 2.5, 8));
}

bool TFormMein::HandEvent(QObject* Watched, QEvent* Event) {
    if (Watched != ImgBoxPre) return false;
    switch (Event->type()) {
        case QEvent::ContextMenu: {
            ClosePreview();
            FHoverTimer->stop();
            UpdateHandState();
            pmOpenFolder->setEnabled(!Show.ShownFile.empty());
            PopupPicture->popup(static_cast<QContextMenuEvent*>(Event)->globalPos());
            return true;
        }
        case QEvent::Wheel: {
            // Down: the next picture; up: the one before. Steps are gathered
            // for a moment, so a fast turn lands on its last picture without
            // loading those between.
            const int dy = static_cast<QWheelEvent*>(Event)->angleDelta().y();
            FWheelDelta += dy;
            while (FWheelDelta <= -120) {
                FWheelDelta += 120;
                ++FWheelSteps;
            }
            while (FWheelDelta >= 120) {
                FWheelDelta -= 120;
                --FWheelSteps;
            }
            if (FWheelSteps != 0) FWheelTimer->start();
            return true;
        }
        case QEvent::MouseButtonPress:
            FHoverTimer->stop();
            ClosePreview();
            if (static_cast<QMouseEvent*>(Event)->button() == Qt::MiddleButton) {
                Guarded([this] { SetPaused(!Show.Paused()); });
                return true;
            }
            return false;
        case QEvent::MouseMove:
            if (!FPreview || !FPreview->isVisible()) FHoverTimer->start();
            return false;
        case QEvent::Leave:
            FHoverTimer->stop();
            ClosePreview();
            return false;
        default: return false;
    }
}

void TFormMein::OpenPreview() {
    if (Show.ShownFile.empty() || !isVisible() || FClosing) return;
    if (!ImgBoxPre->rect().contains(ImgBoxPre->mapFromGlobal(QCursor::pos()))) return;
    const uint64_t no = ++FPreviewNo;
    const std::string path = Show.ShownFile;
    QScreen* screen = this->screen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int side = static_cast<int>(TPreviewPopup::MaxSide * ratio);
    // The show holds while the closer look is open.
    Show.SetHeld(true);
    FWatchLane->Submit(
        [no, path, side, port = FPort](const TWorkTicket&) {
            auto made = std::make_shared<TPreviewMade>();
            try {
                TImgUtil loader;
                loader.SetGetType(igtPreview);
                TImgCustomTest hook;
                hook.SetTargetPixels(side, side);
                loader.ImgCustom = &hook;
                if (loader.LoadFile(path, side, side) == lrLoaded && !loader.Bitmap->Empty()) {
                    made->Picture.Assign(loader.Bitmap.get());
                    made->Info.Path = path;
                    made->Info.Width = loader.OrgWidth;
                    made->Info.Height = loader.OrgHeight;
                    if (const auto date = PictureDateOfFile(path)) {
                        made->Info.Date = FormatDateTaken(date->When);
                        made->Info.DateTaken = date->Taken;
                    }
                    made->Ok = true;
                }
            } catch (const std::exception&) {
            }
            port->Post([no, made](TFormMein& W) {
                if (no != W.FPreviewNo || !made->Ok) {
                    if (no == W.FPreviewNo) W.Show.SetHeld(false);
                    return;
                }
                if (!W.FPreview) W.FPreview = new TPreviewPopup(&W);
                W.FPreview->SetContent(made->Picture, made->Info);
                QScreen* s = W.screen();
                const QRect avail = s ? s->availableGeometry() : QRect(0, 0, 1280, 800);
                W.FPreview->move(TPreviewPopup::Placement(W.frameGeometry(), avail, W.FPreview->size()));
                W.FPreview->show();
                W.FPreview->raise();
            });
        },
        true);
}

void TFormMein::ClosePreview() {
    ++FPreviewNo;  // a closer look still being made is not shown
    if (FPreview) FPreview->hide();
    if (Show.Held() && !FSteppedAside) Show.SetHeld(false);
}

void TFormMein::WatchFullScreenHere() {
    if (FFullScreen && screen()) FFullScreen->SetScreenRect(TFullScreenWatch::NativeRect(screen()));
}

void TFormMein::FullScreenChanged(bool FullScreen) {
    if (FullScreen && StepAside && isVisible()) {
        // A film or a presentation in front: out of the way, and the show
        // waits for it.
        FSteppedAside = true;
        ClosePreview();
        Show.SetHeld(true);
        hide();
    } else if (!FullScreen && FSteppedAside) {
        FSteppedAside = false;
        ApplyStayOnTop();  // shown again, without taking the focus
        Show.SetHeld(false);
    }
}

}  // namespace lv
