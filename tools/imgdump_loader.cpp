// imgdump's loader mode: a file through the image loader, as the slideshow's
// box gets it, optionally presented in a stretching image box.
//
//   imgdump [--type normal|preview|stretch|fit] [--size WxH] [--box WxH] [--plugins] FILE OUT.bmp
//
// --plugins assigns the loader a plug-in host filled from the plug-in folder
// beside the program (the slideshow itself has none).
// prints "result=R kind=K org=WxH size=WxH" (size of what was written).
// Builds without Qt (the core-only build) leave the mode out.
#ifdef LUMVISTA_WITH_LOADER
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Graphics.h"
#include "ImgBox.h"
#include "ImgUtils.h"
#include "myImgCustom.h"
#include "TextDraw.h"

namespace {

bool ParseSize(const std::string& S, int& W, int& H) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(S.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    if (w < 0 || h < 0 || w > 65535 || h > 65535) return false;
    W = w;
    H = h;
    return true;
}

int LoaderUsage() {
    std::fprintf(stderr, "usage: imgdump [--type normal|preview|stretch|fit] [--size WxH] [--box WxH] [--plugins] FILE OUT.bmp\n");
    return 2;
}

}  // namespace

int RunLoaderMode(const std::vector<std::string>& Args) {
    using namespace lv;
    TGetType type = igtNormal;
    int sw = 120, sh = 80, bw = -1, bh = -1;
    bool plugins = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        if (a == "--type" && i + 1 < Args.size()) {
            const std::string& t = Args[++i];
            if (t == "normal") type = igtNormal;
            else if (t == "preview") type = igtPreview;
            else if (t == "stretch") type = igtStretch;
            else if (t == "fit") type = igtFit;
            else return LoaderUsage();
        } else if (a == "--size" && i + 1 < Args.size()) {
            if (!ParseSize(Args[++i], sw, sh)) return LoaderUsage();
        } else if (a == "--box" && i + 1 < Args.size()) {
            if (!ParseSize(Args[++i], bw, bh)) return LoaderUsage();
        } else if (a == "--plugins") {
            plugins = true;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return LoaderUsage();

    // Text and icons are drawn with Qt: a GUI application is needed, one
    // without a display unless the caller chose a platform.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "imgdump";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    InstallTextDriver();

    try {
        // The slideshow's box: a Japanese 16-pixel font for text files.
        TImgBox box;
        box.SetBorderStyle(bw >= 0 ? bsNone : bsSingle);
        if (bw >= 0) box.resize(bw, bh);
        box.SetSizeType(ispStretch);
        TImgUtil& util = box.ImgUtil();
        // The slideshow's hook: GIF, PNG, ".jpe" and the extended formats.
        TImgCustomTest hook;
        util.ImgCustom = &hook;
        util.SetGetType(type);
        util.Font().Height = -16;
        util.Font().Charset = 128;
        TSPlugin host;
        if (plugins) {
            host.LoadPlugins(TSPlugin::PluginFolder());
            util.SPlugin = &host;
        }

        int result;
        TBitmap out;
        if (bw >= 0) {
            result = box.LoadImage(files[0], sw, sh);
            out.Assign(const_cast<TBitmap*>(&box.BackBuffer()));
        } else {
            result = util.LoadFile(files[0], sw, sh, 0);
            out.Assign(util.Bitmap.get());
        }
        if (out.PixelFormat() != pf24bit) out.SetPixelFormat(pf24bit);
        out.SaveToFile(files[1]);
        std::printf("result=%d kind=%d org=%dx%d size=%dx%d\n", result, static_cast<int>(util.FileKind), util.OrgWidth,
                    util.OrgHeight, out.Width(), out.Height());
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}

#endif  // LUMVISTA_WITH_LOADER
