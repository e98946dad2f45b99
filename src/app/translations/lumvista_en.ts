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
</context>
</TS>
