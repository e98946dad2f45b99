// Program entry: the command line, one program per user and display, the
// application object, the three windows, the message loop.
#include <QCoreApplication>
#include <QScreen>
#include <cstdio>

#include "Codecs.h"
#include "Forms.h"
#include "Instance.h"
#include "Language.h"
#include "UnitMein.h"
#include "WorkLane.h"
#include "jpeg.h"

namespace {

QString Usage() {
    return QCoreApplication::translate(
        "lumvista",
        "使い方: lumvista [フォルダ | ファイル ...]\n"
        "\n"
        "フォルダとサブフォルダの画像を一枚ずつ順に表示します。\n"
        "フォルダやファイルを指定すると、ウィンドウにドロップしたときと同じように表示します。\n"
        "すでに起動しているときは、そのウィンドウに渡して前面に出します。\n"
        "\n"
        "  -h, --help     この説明を表示して終了します\n"
        "  -v, --version  バージョンを表示して終了します\n");
}

void Print(FILE* To, const QString& Text) {
    const QByteArray bytes = Text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), To);
}

// What needs no window: the help, the version, a wrong option. A core
// application object carries the translations, so this runs without a
// display.
int Answer(int argc, char** argv, const lv::TCommandLine& Line) {
    QCoreApplication core(argc, argv);
    lv::InstallTranslations(core);
    switch (Line.Action) {
        case lv::TCommandLine::TAction::Help:
            Print(stdout, Usage());
            return 0;
        case lv::TCommandLine::TAction::Version:
            Print(stdout, QStringLiteral("lumvista " LUMVISTA_VERSION "\n"));
            return 0;
        default:
            // Parsed again now that Qt's own texts are loaded, so the error
            // is in the user's language too.
            Print(stderr, QStringLiteral("lumvista: ") + QString::fromStdString(lv::ParseCommandLine(argc, argv).Message) +
                              "\n\n" + Usage());
            return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const lv::TCommandLine line = lv::ParseCommandLine(argc, argv);
    if (line.Action != lv::TCommandLine::TAction::Run) return Answer(argc, argv, line);

    lv::PreferX11Platform();
    lv::TApplication app(argc, argv);
    lv::InstallTranslations(app);
    app.Title = "Lumvista";
    app.setQuitOnLastWindowClosed(false);

    // A program already running on this display takes the names and comes
    // forward; this start then has nothing more to do.
    lv::TSingleInstance instance(lv::InstanceSocketPath());
    switch (instance.HandOver(line.Names)) {
        case lv::TSingleInstance::THandOver::Delivered:
            return 0;
        case lv::TSingleInstance::THandOver::NoAnswer:
            Print(stderr, QCoreApplication::translate("lumvista", "lumvista: 起動中のプログラムが応答しません\n"));
            return 1;
        case lv::TSingleInstance::THandOver::NoneListening:
            break;
    }
    instance.Listen();

    lv::RegisterCodecs();
    // JPEG pictures decode to 8-bit palette output on screens of 256 colours
    // or fewer.
    if (QScreen* screen = app.primaryScreen()) lv::SetJpegScreenDepth(screen->depth());

    int rc = 0;
    lv::Guarded([&] {
        auto mein = std::make_unique<lv::TFormMein>();
        // The dialog and the help window belong to the main window: the
        // window manager keeps them above it, even when it stays on top.
        lv::CreateMeinDialogs(*mein);
        mein->StartNames = line.Names;
        lv::TFormMein* window = mein.get();
        QObject::connect(&instance, &lv::TSingleInstance::Arrived, window, [window](const std::vector<std::string>& Names) {
            lv::Guarded([&] {
                window->BringForward();
                if (!Names.empty()) window->DropFiles(Names);
            });
        }, Qt::QueuedConnection);
        // No task-bar button: the main window carries the skip-taskbar
        // state (set when it is created and shown).
        mein->show();
        rc = app.Run();
    });
    // A worker still held in a read from a share that does not answer is
    // not waited for: the process ends here, without running the static
    // destructors under it (the settings were written at the exit).
    if (lv::TWorkLane::LiveWorkers() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
