// The help window: the program's name and version, what it is, and how to
// use it, as a read-only text that scrolls.
#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace lv {

class TformHelp : public QDialog {
public:
    explicit TformHelp(QWidget* Parent);
    ~TformHelp() override;
    // Gives an open window the focus; otherwise shows it modally.
    void OpenOrFocus();

    QPlainTextEdit* Memo1 = nullptr;

    // Puts the name and version before the first line of the text.
    void FormCreate();
    // The lines of the text, the first one first.
    QStringList Lines() const;
    // Shows the window modally, centred on the screen.
    int exec() override;
};

extern TformHelp* formHelp;

}  // namespace lv
