#include "Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "UiText.h"

namespace lv {

namespace {
TDialogs gRealDialogs;
TDialogs* gDialogs = nullptr;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QMessageBox::Icon IconOf(unsigned flags) {
    switch (flags & 0xF0) {
        case 0x10: return QMessageBox::Critical;
        case 0x30: return QMessageBox::Warning;
        case 0x40: return QMessageBox::Information;
        case 0x20: return QMessageBox::Question;
        default: return QMessageBox::NoIcon;
    }
}
}  // namespace

TDialogs& Dialogs() { return gDialogs ? *gDialogs : gRealDialogs; }
void SetDialogs(TDialogs* D) { gDialogs = D; }

const char* MsgDlgCaption(TMsgDlgType Type) {
    switch (Type) {
        case TMsgDlgType::mtWarning: return "警告";
        case TMsgDlgType::mtError: return "エラー";
        case TMsgDlgType::mtInformation: return "情報";
        case TMsgDlgType::mtConfirmation: return "確認";
        default: return "";
    }
}

std::string NormaliseLineBreaks(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        char c = Text[i];
        if (c == '\r' || c == '\n') {
            // A CR LF or LF CR pair is one break.
            if (i + 1 < Text.size() && (Text[i + 1] == '\r' || Text[i + 1] == '\n') && Text[i + 1] != c) ++i;
            out.push_back('\n');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int TDialogs::MessageBox(QWidget* Owner, const std::string& Text, const std::string& Caption, unsigned Flags) {
    // Texts reach the user in the user's language.
    QMessageBox box(IconOf(Flags), Q(TrMessage(Caption)), Q(TrMessage(Text)), QMessageBox::Ok, Owner);
    box.exec();
    return IDOK;
}

int TDialogs::MessageDlg(const std::string& Text, TMsgDlgType Type) {
    unsigned flags = Type == TMsgDlgType::mtError         ? MB_ICONERROR
                     : Type == TMsgDlgType::mtWarning     ? MB_ICONWARNING
                     : Type == TMsgDlgType::mtInformation ? MB_ICONINFORMATION
                                                          : 0;
    std::string caption = MsgDlgCaption(Type);
    return MessageBox(QApplication::activeWindow(), Text, caption, flags);
}

bool TDialogs::BrowseForFolder(QWidget* Owner, const std::string& Caption, const std::string& Root,
                               std::string& Folder) {
    // An empty root is the desktop; a desktop without its folder starts at home.
    QString start = Q(Root);
    if (Root.empty()) {
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
    }
    // Every other window of the program is disabled while the chooser is open
    // and enabled again after it; the chooser itself belongs to none of them,
    // so disabling them leaves it usable.
    QList<QPointer<QWidget>> disabled;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isEnabled()) {
            w->setEnabled(false);
            disabled << w;
        }
    }
    QFileDialog dlg(nullptr, Q(TrMessage(Caption)), start);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    // The caption stands above the folder tree too, where the chooser has one.
    dlg.setLabelText(QFileDialog::LookIn, dlg.windowTitle());
    if (Owner) dlg.setWindowIcon(Owner->windowIcon());
    const bool picked = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    for (const QPointer<QWidget>& w : disabled)
        if (w) w->setEnabled(true);
    if (!picked) return false;
    const QByteArray b = QFile::encodeName(dlg.selectedFiles().front());
    if (b.isEmpty()) return false;
    Folder.assign(b.constData(), static_cast<size_t>(b.size()));
    return true;
}

}  // namespace lv
