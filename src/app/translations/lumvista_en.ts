<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>lumvista</name>
    <message>
        <source>使い方: lumvista [フォルダ | ファイル ...]

フォルダとサブフォルダの画像を一枚ずつ順に表示します。
フォルダやファイルを指定すると、ウィンドウにドロップしたときと同じように表示します。
すでに起動しているときは、そのウィンドウに渡して前面に出します。

  -h, --help     この説明を表示して終了します
  -v, --version  バージョンを表示して終了します
</source>
        <translation>Usage: lumvista [FOLDER | FILE ...]

Shows the pictures of a folder and its sub-folders one after another.
Folders and files named here are shown as if they were dropped on the window.
If the program is already running, they are handed to its window, which comes to the front.

  -h, --help     show this help and exit
  -v, --version  show the version and exit
</translation>
    </message>
    <message>
        <source>lumvista: 起動中のプログラムが応答しません
</source>
        <translation>lumvista: the running program does not answer
</translation>
    </message>
    <message>
        <source>設定</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>表示間隔(秒)</source>
        <translation>Interval (seconds)</translation>
    </message>
    <message>
        <source>検索中止</source>
        <translation>Stop search</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>スライド画面表示(&amp;H)</source>
        <translation>S&amp;how slideshow</translation>
    </message>
    <message>
        <source>スライド設定(&amp;S)</source>
        <translation>Slideshow &amp;settings</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>エラーが発生したためタイマーを停止します
フォルダがみつかりません</source>
        <translation>An error occurred, so the slideshow stopped.
The folder was not found.</translation>
    </message>
    <message>
        <source>画像ファイル読み込みエラーが発生したため
%1
をリストから除外しました</source>
        <translation>This picture could not be read:
%1
It was taken out of the list.</translation>
    </message>
    <message>
        <source>%1
：エラーのため、終了します。
ファルダやファイルを変えてみてください。</source>
        <translation>%1
The slideshow stops because of this error.
Please try another folder or file.</translation>
    </message>
    <message>
        <source>ファイルがみつかりませんでした</source>
        <translation>No picture was found</translation>
    </message>
    <message>
        <source>起動に失敗しました</source>
        <translation>The picture could not be opened</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>検索フォルダ指定</source>
        <translation>Choose the folder to show</translation>
    </message>
    <message>
        <source>%1 に書き込めません</source>
        <translation>Cannot write to %1</translation>
    </message>
    <message>
        <source>'%1' は表示間隔（秒）として正しい整数値ではありません</source>
        <translation>'%1' is not a whole number of seconds</translation>
    </message>
    <message>
        <source>不明な例外が発生しました</source>
        <translation>An unknown error occurred</translation>
    </message>
    <message>
        <source>画像フォルダ指定</source>
        <translation>Choose folder...</translation>
    </message>
    <message>
        <source>検索を中止する</source>
        <translation>Stop the search</translation>
    </message>
    <message>
        <source>常に前面に表示</source>
        <translation>Always on top</translation>
    </message>
    <message>
        <source>バージョン＆ヘルプ</source>
        <translation>Version and help</translation>
    </message>
    <message>
        <source>現在選択されているフォルダ</source>
        <translation>Picture folder</translation>
    </message>
    <message>
        <source>キャンセルして閉じる</source>
        <translation>Cancel and close</translation>
    </message>
    <message>
        <source>保存して閉じる</source>
        <translation>Save and close</translation>
    </message>
    <message>
        <source>１．ソフトの概要</source>
        <translation>1. About this program</translation>
    </message>
    <message>
        <source>２．作者への連絡先</source>
        <translation>2. Contact</translation>
    </message>
    <message>
        <source>　Lumvista 開発プロジェクト</source>
        <translation>  The Lumvista project</translation>
    </message>
    <message>
        <source>　ご意見や不具合のご報告は、ソースコードのリポジトリの課題（issue）へお寄せください。</source>
        <translation>  Please send comments and bug reports as issues of the source code's repository.</translation>
    </message>
    <message>
        <source>　連絡の方法はソースコードに添付の README.md に記しています。</source>
        <translation>  How to reach us is written in the README.md that comes with the source code.</translation>
    </message>
    <message>
        <source>３．取り扱い種別</source>
        <translation>3. Licence</translation>
    </message>
    <message>
        <source>　フリーソフトです。無償で使用・複製・再配布できますが、無保証です。</source>
        <translation>  Free software: you may use, copy and pass it on at no cost, without any warranty.</translation>
    </message>
    <message>
        <source>４．動作環境</source>
        <translation>4. Requirements</translation>
    </message>
    <message>
        <source>  別途必要なソフトは必要ありません。</source>
        <translation>  Nothing else needs to be installed.</translation>
    </message>
    <message>
        <source>５．インストール・アンインストール方法</source>
        <translation>5. Installing and removing</translation>
    </message>
    <message>
        <source>【特長】</source>
        <translation>[Features]</translation>
    </message>
    <message>
        <source>♪指定したフォルダ内の画像を一定時間間隔で順番に表示します。</source>
        <translation>* Shows the pictures of the chosen folder one after another at a fixed interval.</translation>
    </message>
    <message>
        <source>♪終了時に表示位置と時間間隔が保存されますので次回起動しても安心です。</source>
        <translation>* The window position and the interval are saved when it ends, and come back at the next start.</translation>
    </message>
    <message>
        <source>【使用方法】</source>
        <translation>[How to use it]</translation>
    </message>
    <message>
        <source>[設定]ボタンをクリックすることで、スライドショーを見たい画像のあるフォルダ指定や</source>
        <translation>Click the [Settings] button to choose the folder whose pictures you want to see,</translation>
    </message>
    <message>
        <source>　スライドショーの表示時間間隔等を設定できます。</source>
        <translation>  and to set how the slideshow runs.</translation>
    </message>
    <message>
        <source>【動作確認】</source>
        <translation>[Tested on]</translation>
    </message>
    <message>
        <source>　GCC 12.2・Qt 6.4・CMake でビルドし、Debian 12 の X11 デスクトップ（Xvfb と openbox）で動作確認しています。</source>
        <translation>  Built with GCC 12.2, Qt 6.4 and CMake, and tried on Debian 12's X11 desktop (Xvfb and openbox).</translation>
    </message>
    <message>
        <source>  小さくてシンプルな画像スライドショーソフトです。</source>
        <translation>  A small and simple picture slideshow.</translation>
    </message>
    <message>
        <source>♪小さくてシンプルな画像スライドショーソフトです。</source>
        <translation>* A small and simple picture slideshow.</translation>
    </message>
    <message>
        <source>ファイルマネージャ等からファイルやフォルダをドラッグ＆ドロップでも画像を表示できます。</source>
        <translation>You can also drag files and folders from the file manager and drop them on the window.</translation>
    </message>
    <message>
        <source>保存せずに終了</source>
        <translation>Exit without saving</translation>
    </message>
    <message>
        <source>終了しない</source>
        <translation>Do not exit</translation>
    </message>
    <message>
        <source>　Linux（Debian 12・X11 のデスクトップ）で動作確認しています。</source>
        <translation>  Tried on Linux (Debian 12, X11 desktops).</translation>
    </message>
    <message>
        <source>　インストール方法：lumvistaを適当なフォルダに置いて実行するか、パッケージ（.deb）をインストールするだけです。</source>
        <translation>  Installing: put lumvista in any folder and run it, or install the package (.deb).</translation>
    </message>
    <message>
        <source>　アンインストール方法：lumvistaを置いたフォルダごと削除するか、パッケージを削除すればOKです。</source>
        <translation>  Removing: delete the folder you put lumvista in, or remove the package.</translation>
    </message>
    <message>
        <source>♪表示画像のダブルクリックでその画像に関連付けられたアプリを起動できます。</source>
        <translation>* A double-click on the picture opens it with the application your desktop uses for it.</translation>
    </message>
    <message>
        <source>lumvistaを任意のフォルダに置くか、インストールしてアプリケーションメニューから起動するだけです。</source>
        <translation>Put lumvista in any folder and start it, or install it and start it from the application menu.</translation>
    </message>
    <message>
        <source>なお実行終了後に「実行ファイル名.ini」が同じフォルダ（書き込めないときは ~/.config/lumvista）に作成されます。</source>
        <translation>When it ends, it writes its settings to &quot;&lt;program name&gt;.ini&quot; in the same folder (or in ~/.config/lumvista when that folder cannot be written).</translation>
    </message>
    <message>
        <source>ファイル名: %1</source>
        <translation>File: %1</translation>
    </message>
    <message>
        <source>フォルダ: %1</source>
        <translation>Folder: %1</translation>
    </message>
    <message>
        <source>撮影日時: %1</source>
        <translation>Taken: %1</translation>
    </message>
    <message>
        <source>更新日時: %1</source>
        <translation>Modified: %1</translation>
    </message>
    <message>
        <source>サイズ: %1 × %2 ピクセル</source>
        <translation>Size: %1 × %2 pixels</translation>
    </message>
    <message>
        <source>フォルダが多すぎて変更を見張りきれません。数分ごとに確かめます</source>
        <translation>Too many folders to watch them all for changes; they are looked at every few minutes</translation>
    </message>
    <message>
        <source>一時停止(&amp;P)</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>再開(&amp;P)</source>
        <translation>Resume (&amp;P)</translation>
    </message>
    <message>
        <source>次の画像(&amp;N)</source>
        <translation>&amp;Next picture</translation>
    </message>
    <message>
        <source>前の画像(&amp;B)</source>
        <translation>Previous picture (&amp;B)</translation>
    </message>
    <message>
        <source>シャッフル(&amp;R)</source>
        <translation>Shuffle (&amp;R)</translation>
    </message>
    <message>
        <source>この画像のフォルダを開く(&amp;F)</source>
        <translation>Open this picture's &amp;folder</translation>
    </message>
    <message>
        <source>一時停止中</source>
        <translation>paused</translation>
    </message>
    <message>
        <source>シャッフル再生(毎回ちがう順番で全部を表示)</source>
        <translation>Shuffle (each round shows all, in a new order)</translation>
    </message>
    <message>
        <source>全画面のウィンドウがあるときは隠れる</source>
        <translation>Step aside for a full-screen window</translation>
    </message>
</context>
</TS>
