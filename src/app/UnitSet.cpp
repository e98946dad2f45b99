/*
 * Builds the fixed-size settings dialog and ties its buttons to the program through the optional
 * functions in TFormSetHooks. Each button click goes through Click: it stores the button's result,
 * runs the action with a depth counter raised, and then lets EndIfResult end the modal loop. The
 * modal loop ends only while exec is running, no action is active and a result is set. FormShow
 * reads the check boxes and the folder line from the hooks on every show. Save writes them back
 * through the hooks and then closes. Close and reject end the modal loop during exec, and
 * otherwise hide or reject as a plain dialog does.
 */
#include "UnitSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>

#include "Dialogs.h"
#include "Forms.h"
#include "QtText.h"
#include "ScopeGuard.h"
#include "UiHelpers.h"
#include "UiText.h"

namespace lv {

// Set by each new TFormSet; a destructor clears it only if it still points at that dialog.
TFormSet* FormSet = nullptr;

namespace {

// The "ignore" glyph: a green arrow stepping over a bar (the style has none).
QIcon IgnoreGlyph() {
    // Drawn at 16 by 16, the icon size each TBitBtn sets: a green curve from (2,12) arching to
    // (13,10), a filled arrowhead at its end and a grey bar at x = 8 under the arc.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 128, 0), 2));
    QPainterPath arc;
    arc.moveTo(2, 12);
    arc.cubicTo(4, 2, 11, 2, 13, 10);
    p.drawPath(arc);
    p.setBrush(QColor(0, 128, 0));
    p.drawPolygon(QPolygonF({QPointF(10, 9), QPointF(15, 9), QPointF(13.5, 14)}));
    p.setPen(QPen(QColor(128, 128, 128), 2));
    p.drawLine(QPointF(8, 9), QPointF(8, 15));
    return QIcon(pm);
}

// The return after the switch serves only a value outside the enumerators, which gets a null icon.
QIcon GlyphOf(TBitBtnKind k) {
    QStyle* st = QApplication::style();
    switch (k) {
        case TBitBtnKind::bkOK: return st->standardIcon(QStyle::SP_DialogOkButton);
        case TBitBtnKind::bkCancel: return st->standardIcon(QStyle::SP_DialogCancelButton);
        case TBitBtnKind::bkHelp: return st->standardIcon(QStyle::SP_DialogHelpButton);
        case TBitBtnKind::bkClose: return st->standardIcon(QStyle::SP_DialogCloseButton);
        case TBitBtnKind::bkIgnore: return IgnoreGlyph();
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// TBitBtn

TBitBtn::TBitBtn(QWidget* Parent, TBitBtnKind Kind) : QPushButton(Parent), FKind(Kind) {
    setIcon(GlyphOf(Kind));
    setIconSize(QSize(16, 16));
}

// A none result never ends the dialog through EndIfResult, so a help click leaves it open, and the
// close kind ends it only by way of Close.
int TBitBtn::ModalResult() const {
    switch (FKind) {
        case TBitBtnKind::bkOK: return mrOk;
        case TBitBtnKind::bkCancel: return mrCancel;
        case TBitBtnKind::bkIgnore: return mrIgnore;
        case TBitBtnKind::bkHelp:
        case TBitBtnKind::bkClose: return mrNone;
    }
    return mrNone;
}

// ---------------------------------------------------------------------------
// TFormSet

TFormSet::TFormSet(QWidget* Parent, TFormSetHooks Hooks)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      FHooks(std::move(Hooks)) {
    // The global points at the most recently built dialog.
    FormSet = this;
    setWindowTitle(QStringLiteral("Lumvista"));
    setFixedSize(285, 240);
    setFont(UiFont(12));

    // Buttons are parented to the dialog, so Qt deletes them with it; each caption goes through
    // Tr.
    auto button = [this](TBitBtnKind kind, int l, int t, int w, int h, const char* caption) {
        auto* b = new TBitBtn(this, kind);
        b->setGeometry(l, t, w, h);
        b->setText(Tr(caption));
        return b;
    };
    bbnFordaSitei = button(TBitBtnKind::bkIgnore, 8, 8, 129, 25, "画像フォルダ指定");
    bbtnCancel = button(TBitBtnKind::bkCancel, 144, 8, 129, 25, "検索を中止する");
    CheckBox1 = new QCheckBox(Tr("常に前面に表示"), this);
    CheckBox1->setGeometry(16, 40, 105, 17);
    bbnHelp = button(TBitBtnKind::bkHelp, 136, 40, 137, 25, "バージョン＆ヘルプ");
    Panel1 = new QFrame(this);
    Panel1->setGeometry(8, 72, 265, 81);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label2 = new QLabel(Tr("現在選択されているフォルダ"), Panel1);
    Label2->setGeometry(8, 8, 144, 12);
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(8, 24, 257, 49);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckShuffle = new QCheckBox(Tr("シャッフル再生(毎回ちがう順番で全部を表示)"), this);
    CheckShuffle->setGeometry(16, 160, 257, 17);
    CheckStepAside = new QCheckBox(Tr("全画面のウィンドウがあるときは隠れる"), this);
    CheckStepAside->setGeometry(16, 180, 257, 17);
    bbnCancel = button(TBitBtnKind::bkClose, 8, 204, 145, 25, "キャンセルして閉じる");
    bbnHozon = button(TBitBtnKind::bkOK, 160, 204, 113, 25, "保存して閉じる");
    // Enter presses save and close unless another push button has the focus.
    bbnHozon->setDefault(true);

    // Tab order: the check box, cancel and close, save and close, help,
    // folder choice, the folder line, stop search.
    setTabOrder(CheckBox1, CheckShuffle);
    setTabOrder(CheckShuffle, CheckStepAside);
    setTabOrder(CheckStepAside, bbnCancel);
    setTabOrder(bbnCancel, bbnHozon);
    setTabOrder(bbnHozon, bbnHelp);
    setTabOrder(bbnHelp, bbnFordaSitei);
    setTabOrder(bbnFordaSitei, Memo1);
    setTabOrder(Memo1, bbtnCancel);

    // Every button is wrapped in Click with itself, so its kind decides the result stored before
    // the action runs.
    QObject::connect(bbnFordaSitei, &QPushButton::clicked, this,
                     [this] { Click(bbnFordaSitei, [this] { bbnFordaSiteiClick(); }); });
    QObject::connect(bbtnCancel, &QPushButton::clicked, this,
                     [this] { Click(bbtnCancel, [this] { bbtnCancelClick(); }); });
    QObject::connect(bbnHelp, &QPushButton::clicked, this, [this] { Click(bbnHelp, [this] { bbnHelpClick(); }); });
    // Trace: the close kind stores nothing; Close sets mrCancel, but its EndIfResult sees depth 1
    // and waits; Click's own EndIfResult at depth 0 then ends the loop with mrCancel.
    QObject::connect(bbnCancel, &QPushButton::clicked, this, [this] { Click(bbnCancel, [this] { Close(); }); });
    QObject::connect(bbnHozon, &QPushButton::clicked, this, [this] { Click(bbnHozon, [this] { bbnHozonClick(); }); });
}

TFormSet::~TFormSet() {
    if (FormSet == this) FormSet = nullptr;
}

void TFormSet::Click(TBitBtn* Button, const std::function<void()>& Action) {
    // The close kind keeps the stored result, so Close can keep it or fall back to cancel; every
    // other kind overwrites it (help with none).
    if (Button->Kind() != TBitBtnKind::bkClose) FModalResult = Button->ModalResult();
    {
        // The scope exit lowers the depth however the block is left, so a throwing action cannot
        // leave the dialog unable to end.
        ++FActionDepth;
        const TScopeExit leave([this] { --FActionDepth; });
        Guarded(Action);
    }
    // Runs only after the depth is back down, so the innermost Click of a nested run does not end
    // the loop.
    EndIfResult();
}

void TFormSet::EndIfResult() {
    // A click during another action's nested loop (the stop button during a
    // folder walk) leaves its result for the outer action to end with.
    if (FModal && FActionDepth == 0 && FModalResult != mrNone) done(FModalResult);
}

int TFormSet::exec() {
    // Above the main window, even when that stays on top.
    BelongTo(this, nullptr);
    CentreOnScreen(this);
    // The first control of the tab order has the focus, so Enter presses
    // the default button.
    CheckBox1->setFocus(Qt::OtherFocusReason);
    // A result left from an earlier run must not be returned or end this one.
    FModalResult = mrNone;
    // FModal is held by a flag scope only while QDialog::exec runs, so Close and reject know which
    // way to end.
    const TFlagScope modal(FModal);
    return QDialog::exec();
}

void TFormSet::Close() {
    if (FModal) {
        // Keeps a result already stored, such as mrOk from save, and only falls back to cancel.
        if (FModalResult == mrNone) FModalResult = mrCancel;
        EndIfResult();
    } else {
        hide();
    }
}

void TFormSet::reject() {
    // The window's close box and the window manager's close.
    if (FModal) {
        // Unlike Close, always overwrites the stored result with cancel.
        FModalResult = mrCancel;
        EndIfResult();
    } else {
        QDialog::reject();
    }
}

void TFormSet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The state is reloaded on each show, so a dialog hidden and shown again drops unsaved
    // check-box changes.
    Guarded([this] { FormShow(); });
}

void TFormSet::keyPressEvent(QKeyEvent* e) {
    // Esc presses the cancel-kind button rather than just closing.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Esc goes through the stop button's own click, so it stops a search and stores mrCancel.
        bbtnCancel->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFormSet::FormShow() {
    setWindowTitle(QString::fromUtf8("Lumvista　V3.1"));
    // With no hook, stay-on-top and shuffle start unchecked and step-aside starts checked.
    CheckBox1->setChecked(FHooks.StayOnTop && FHooks.StayOnTop());
    CheckShuffle->setChecked(FHooks.Shuffle && FHooks.Shuffle());
    CheckStepAside->setChecked(!FHooks.StepAside || FHooks.StepAside());
    // Cleared first so the line is empty when no folder hook is given.
    Memo1->clear();
    if (FHooks.ImageFolder) Memo1->setPlainText(Q(FHooks.ImageFolder()));
}

void TFormSet::bbnFordaSiteiClick() {
    if (FHooks.PickFolder) FHooks.PickFolder();
}

void TFormSet::bbtnCancelClick() {
    if (FHooks.StopSearch) FHooks.StopSearch();
}

void TFormSet::bbnHelpClick() {
    if (FHooks.ShowHelp) FHooks.ShowHelp();
}

void TFormSet::bbnHozonClick() {
    // The result is already mrOk from Click, so Close keeps it and the loop ends with OK after
    // this action returns.
    if (FHooks.ApplyStayOnTop) FHooks.ApplyStayOnTop(CheckBox1->isChecked());
    if (FHooks.ApplyOptions) FHooks.ApplyOptions(CheckShuffle->isChecked(), CheckStepAside->isChecked());
    Close();
}

}  // namespace lv
