#include "Dialogs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "QtText.h"
#include "UiText.h"

namespace lv {

namespace {
TDialogs gRealDialogs;
TDialogs* gDialogs = nullptr;
QPointer<QWidget> gOwner;

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The bytes of a path that Qt hands back as text. A name that is not UTF-8
// comes back with U+FFFD where its bad bytes were, which names no file: each
// such component is looked up in its folder among the names that read as
// the same text, and taken with its own bytes when one alone does.
std::string PathBytes(const QString& Path) {
    const QByteArray whole = QFile::encodeName(Path);
    std::string path(whole.constData(), static_cast<size_t>(whole.size()));
    if (path.empty() || path.front() != '/' || Exists(path)) return path;
    std::string done;
    for (const QString& part : Path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray b = QFile::encodeName(part);
        std::string next = done + '/' + std::string(b.constData(), static_cast<size_t>(b.size()));
        if (!Exists(next)) {
            std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(done.empty() ? "/" : done.c_str()), closedir);
            std::string found;
            int matches = 0;
            while (d) {
                const dirent* e = readdir(d.get());
                if (!e) break;
                if (QFile::decodeName(e->d_name) == part) {
                    found = e->d_name;
                    ++matches;
                }
            }
            if (matches == 1) next = done + '/' + found;
        }
        done = std::move(next);
    }
    return done.empty() ? path : done;
}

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

void SetDialogOwner(QWidget* Main) { gOwner = Main; }
QWidget* DialogOwner() { return gOwner.data(); }

void BelongTo(QWidget* W, QWidget* Owner) {
    QWidget* owner = Owner ? Owner->window() : gOwner.data();
    if (!W || !owner || owner == W->window()) return;
    // Above a window that stays on top only a window that stays on top too
    // is sure to stand, whatever the window manager makes of transients.
    // The flag first: changing flags makes the native window anew.
    // A window on top by its own design stays so; one put on top for its
    // owner's sake follows the owner.
    const bool onTop = owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    const bool has = W->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    const char* const kLent = "lvOnTopForOwner";
    if (!W->isVisible()) {
        if (onTop && !has) {
            W->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            W->setProperty(kLent, true);
        } else if (!onTop && has && W->property(kLent).toBool()) {
            W->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            W->setProperty(kLent, false);
        }
    }
    if (W->parentWidget()) return;  // a child window belongs to its parent already
    W->winId();
    owner->winId();
    if (QWindow* w = W->windowHandle()) w->setTransientParent(owner->windowHandle());
}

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

namespace {

// Qt's folder chooser refuses a folder whose name is not UTF-8 ("not
// found": the text it holds names no file). Such a choice is taken here
// with the folder's own bytes.
class TFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::string Chosen;
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            std::string bytes = PathBytes(files.front());
            struct stat st {};
            if (stat(bytes.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                Chosen = std::move(bytes);
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

int TDialogs::MessageBox(QWidget* Owner, const std::string& Text, const std::string& Caption, unsigned Flags) {
    QWidget* owner = Owner ? Owner->window() : DialogOwner();
    // Texts reach the user in the user's language.
    QMessageBox box(IconOf(Flags), Q(TrMessage(Caption)), Q(TrMessage(Text)), QMessageBox::Ok, owner);
    BelongTo(&box, owner);
    box.exec();
    return IDOK;
}

int TDialogs::Choose(QWidget* Owner, const std::string& Text, const std::string& Caption, unsigned Flags,
                     const std::vector<std::string>& Buttons) {
    if (Buttons.empty()) return -1;
    QWidget* owner = Owner ? Owner->window() : DialogOwner();
    QMessageBox box(IconOf(Flags), Q(TrMessage(Caption)), Q(TrMessage(Text)), QMessageBox::NoButton, owner);
    std::vector<QPushButton*> buttons;
    for (const std::string& b : Buttons) buttons.push_back(box.addButton(Q(TrMessage(b)), QMessageBox::ActionRole));
    box.setDefaultButton(buttons.back());
    box.setEscapeButton(buttons.back());
    BelongTo(&box, owner);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return static_cast<int>(buttons.size()) - 1;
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
    // The chooser starts in ROOT when that is a folder; otherwise on the
    // desktop, or at home without one.
    QString start = QFile::decodeName(QByteArray(Root.data(), static_cast<qsizetype>(Root.size())));
    struct stat st {};
    if (Root.empty() || stat(Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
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
    // It belongs to the owner's window without being its child, which the
    // disabling above would disable too.
    TFolderDialog dlg(nullptr, Q(TrMessage(Caption)), start);
    BelongTo(&dlg, Owner);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    // The caption stands above the folder tree too, where the chooser has one.
    dlg.setLabelText(QFileDialog::LookIn, dlg.windowTitle());
    if (Owner) dlg.setWindowIcon(Owner->windowIcon());
    const bool picked = dlg.exec() == QDialog::Accepted && !dlg.Chosen.empty();
    for (const QPointer<QWidget>& w : disabled)
        if (w) w->setEnabled(true);
    if (!picked) return false;
    Folder = dlg.Chosen;
    return true;
}

}  // namespace lv
