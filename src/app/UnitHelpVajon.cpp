/*
 * Builds the help dialog: a fixed-size, read-only text box filled from a table of Japanese lines,
 * each passed through Tr, with the name and version line put on top by FormCreate. The global
 * formHelp points at the live instance, set in the constructor and cleared in the destructor only
 * if it still points at this one. OpenOrFocus raises a visible dialog or else runs exec, which
 * centres it before the modal loop.
 */
#include "UnitHelpVajon.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include "Dialogs.h"
#include "UiHelpers.h"
#include "UiText.h"

namespace lv {

TformHelp* formHelp = nullptr;

namespace {

// The text of the window as designed; the name and version line goes
// before it when the window is made.
const char* const kHelpText[] = {
    "",
    "１．ソフトの概要",
    "  小さくてシンプルな画像スライドショーソフトです。",
    "",
    "２．作者への連絡先",
    "　Lumvista 開発プロジェクト",
    "　ご意見や不具合のご報告は、ソースコードのリポジトリの課題（issue）へお寄せください。",
    "　連絡の方法はソースコードに添付の README.md に記しています。",
    "",
    "３．取り扱い種別",
    "　フリーソフトです。無償で使用・複製・再配布できますが、無保証です。",
    "",
    "４．動作環境",
    "　Linux（Debian 12・X11 のデスクトップ）で動作確認しています。",
    "  別途必要なソフトは必要ありません。",
    "",
    "５．インストール・アンインストール方法",
    "　インストール方法：lumvistaを適当なフォルダに置いて実行するか、パッケージ（.deb）をインストールするだけです。",
    "　アンインストール方法：lumvistaを置いたフォルダごと削除するか、パッケージを削除すればOKです。",
    "",
    "【特長】",
    "♪小さくてシンプルな画像スライドショーソフトです。",
    "♪指定したフォルダ内の画像を一定時間間隔で順番に表示します。",
    "♪表示画像のダブルクリックでその画像に関連付けられたアプリを起動できます。",
    "♪終了時に表示位置と時間間隔が保存されますので次回起動しても安心です。",
    "",
    "【使用方法】",
    "lumvistaを任意のフォルダに置くか、インストールしてアプリケーションメニューから起動するだけです。",
    "なお実行終了後に「実行ファイル名.ini」が同じフォルダ（書き込めないときは ~/.config/lumvista）に作成されます。",
    "[設定]ボタンをクリックすることで、スライドショーを見たい画像のあるフォルダ指定や",
    "　スライドショーの表示時間間隔等を設定できます。",
    "ファイルマネージャ等からファイルやフォルダをドラッグ＆ドロップでも画像を表示できます。",
    "",
    "【動作確認】",
    "　GCC 12.2・Qt 6.4・CMake でビルドし、Debian 12 の X11 デスクトップ（Xvfb と openbox）で動作確認しています。",
    "",
    " ",
};

}  // namespace

TformHelp::TformHelp(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    formHelp = this;
    setWindowTitle(QStringLiteral("Lumvista"));
    setFixedSize(519, 479);
    setFont(UiFont(12));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 0, 519, 479);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QStringList lines;
    // Line by line in the user's language; blank lines stay blank.
    for (const char* l : kHelpText) lines << (*l ? Tr(l) : QString());
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    FormCreate();
}

TformHelp::~TformHelp() {
    if (formHelp == this) formHelp = nullptr;
}

void TformHelp::OpenOrFocus() {
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        exec();
    }
}

void TformHelp::FormCreate() {
    QTextCursor c(Memo1->document());
    c.movePosition(QTextCursor::Start);
    // Inserting at the start pushes the table's first entry, an empty string, down so it becomes
    // the blank line after the version.
    c.insertText(QString::fromUtf8("Lumvista　V3.1") + QLatin1Char('\n'));
    // The view's own cursor returns to the start so the dialog opens scrolled to the top.
    Memo1->moveCursor(QTextCursor::Start);
}

QStringList TformHelp::Lines() const {
    QStringList r;
    // Each QTextBlock is one paragraph, so the result is the text split at line breaks, version
    // line first.
    for (QTextBlock b = Memo1->document()->firstBlock(); b.isValid(); b = b.next()) r << b.text();
    return r;
}

int TformHelp::exec() {
    BelongTo(this, nullptr);
    // Centring happens before QDialog::exec because exec blocks until the dialog closes.
    CentreOnScreen(this);
    return QDialog::exec();
}

}  // namespace lv
