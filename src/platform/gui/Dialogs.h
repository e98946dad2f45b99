// Message boxes and the folder picker, behind one small seam: the real one
// shows Qt dialogs; tests install a recorder so nothing modal ever blocks.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace lv {

// MessageBox flags, as the program passes them.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // The system's message box. Text is shown as given, except that the
    // line breaks "\r\n", "\n\r", "\r" and "\n" each start a new line.
    virtual int MessageBox(QWidget* Owner, const std::string& Text, const std::string& Caption, unsigned Flags);
    // The framework's message dialog with one OK button; Caption is that of
    // the dialog type ("エラー" for errors).
    virtual int MessageDlg(const std::string& Text, TMsgDlgType Type);
    // A message box whose buttons say what each answer does: the index of
    // the button pressed. The last button is the default (Enter) and the
    // answer of Esc or the close box.
    virtual int Choose(QWidget* Owner, const std::string& Text, const std::string& Caption, unsigned Flags,
                       const std::vector<std::string>& Buttons);
    // The folder picker: true and the picked folder, or false when cancelled.
    // It starts in ROOT when that is a folder.
    virtual bool BrowseForFolder(QWidget* Owner, const std::string& Caption, const std::string& Root,
                                 std::string& Folder);
};

// The program's main window: every box and picker without an owner of its
// own belongs to it (transient for it, so it opens above it even when the
// window stays on top). nullptr: none.
void SetDialogOwner(QWidget* Main);
QWidget* DialogOwner();
// Makes the top-level window W belong to OWNER's window (OWNER nullptr: the
// main window): the window manager keeps it above that window, and when that
// window stays on top, W does too. Call before W is shown.
void BelongTo(QWidget* W, QWidget* Owner);

// The dialogs in force (the real ones unless a test installed others).
TDialogs& Dialogs();
// Installs D (nullptr: the real dialogs again). Not owned.
void SetDialogs(TDialogs* D);

// Caption of the framework's message dialog for TYPE.
const char* MsgDlgCaption(TMsgDlgType Type);
// "\r\n", "\n\r", "\r" and "\n" as line feeds, for showing.
std::string NormaliseLineBreaks(const std::string& Text);

}  // namespace lv
