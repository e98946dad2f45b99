// The settings dialog: picks the picture folder, stops a running folder
// walk, switches always-on-top, and opens the help window.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;

namespace lv {

// Dialog results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrIgnore = 5 };

// The kinds of bitmap buttons the dialog uses: each has its glyph and its
// dialog result.
enum class TBitBtnKind { bkOK, bkCancel, bkHelp, bkIgnore, bkClose };

class TBitBtn : public QPushButton {
public:
    TBitBtn(QWidget* Parent, TBitBtnKind Kind);
    TBitBtnKind Kind() const { return FKind; }
    // The result this button gives the dialog when clicked (none for the
    // help and close kinds).
    int ModalResult() const;

private:
    TBitBtnKind FKind;
};

// What the dialog needs of the program, given when it is made.
struct TFormSetHooks {
    std::function<bool()> StayOnTop;                      // the check box on show
    std::function<std::string()> ImageFolder;             // the folder line on show
    std::function<void(bool OnTop)> ApplyStayOnTop;       // "保存して閉じる"
    std::function<void()> PickFolder;                     // "画像フォルダ指定": choose, then scan
    std::function<void()> StopSearch;                     // "検索を中止する"
    std::function<void()> ShowHelp;                       // "バージョン＆ヘルプ"
    std::function<bool()> Shuffle;                        // shuffled play, on show
    std::function<bool()> StepAside;                      // stepping aside for full screen, on show
    std::function<void(bool Shuffle, bool StepAside)> ApplyOptions;  // "保存して閉じる"
};

class TFormSet : public QDialog {
public:
    TFormSet(QWidget* Parent, TFormSetHooks Hooks);
    ~TFormSet() override;

    TBitBtn* bbnFordaSitei = nullptr;
    TBitBtn* bbtnCancel = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckShuffle = nullptr;    // shuffled play
    QCheckBox* CheckStepAside = nullptr;  // hide while a full-screen window is in front
    TBitBtn* bbnHelp = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TBitBtn* bbnCancel = nullptr;
    TBitBtn* bbnHozon = nullptr;  // "hozon": save and close

    // --- handlers
    void FormShow();
    void bbnFordaSiteiClick();  // "foruda shitei": choose the picture folder
    void bbtnCancelClick();
    void bbnHelpClick();
    void bbnHozonClick();  // "hozon": save and close

    // Shows the dialog modally, centred on the screen; returns its result.
    int exec() override;
    // Closes the dialog (result cancel unless one is set already).
    void Close();
    int ModalResult() const { return FModalResult; }
    void reject() override;

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    // A button's click: its result is stored first, its action runs, and a
    // result other than none ends the modal dialog once no action of the
    // dialog is running any more.
    void Click(TBitBtn* Button, const std::function<void()>& Action);
    void EndIfResult();
    int FModalResult = mrNone;
    bool FModal = false;
    int FActionDepth = 0;
    TFormSetHooks FHooks;
};

extern TFormSet* FormSet;

}  // namespace lv
