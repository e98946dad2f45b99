// Program entry: the application object, the three windows, the message loop.
#include <QScreen>

#include "Codecs.h"
#include "Forms.h"
#include "jpeg.h"
#include "UnitMein.h"

int main(int argc, char** argv) {
    lv::PreferX11Platform();
    lv::TApplication app(argc, argv);
    app.Title = "Lumvista";
    app.setQuitOnLastWindowClosed(false);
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
        // No task-bar button: the main window carries the skip-taskbar
        // state (set when it is created and shown).
        mein->show();
        rc = app.Run();
    });
    return rc;
}
