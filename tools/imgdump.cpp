// imgdump: loads a picture through one picture class and writes its bitmap
// as a .bmp in the bitmap's own pixel format, for checking decoders from the
// command line.
//
//   imgdump --codec NAME [--alpha ALPHA.bmp] FILE OUT.bmp
//
// prints "format=BITS size=WxH"; an error prints its message and exits 1.
// The codecs are the picture classes of the file-kind table (ImgFileKinds)
// by their names there, and any a file of its own registers.
#include <cstdio>
#include <map>
#include <vector>

#include "Codecs.h"
#include "GLDPNG.h"
#include "ImgFileKinds.h"
#include "imgdump.h"

#ifdef LUMVISTA_WITH_LOADER
#include <QString>
#include <QtGlobal>
#endif

namespace {
std::map<std::string, TDumpLoad>& Codecs() {
    static std::map<std::string, TDumpLoad> codecs;
    return codecs;
}
}  // namespace

TDumpCodecRegistrar::TDumpCodecRegistrar(const char* Name, TDumpLoad Load) { Codecs()[Name] = std::move(Load); }

namespace {

// A picture class of the table: its bitmap, and a PNG's alpha mask (255
// minus alpha, 8 bits a pixel) when the file has one.
TDumpLoad TableLoad(const lv::TFileKindRow& Row) {
    return [&Row](const std::string& FileName, TDumpResult& Out) {
        std::unique_ptr<lv::TGraphic> pic = Row.Create();
        pic->LoadFromFile(FileName);
        Out.Bitmap.Assign(pic.get());
        if (auto* png = dynamic_cast<lv::TGLDPNG*>(pic.get()); png && png->HasAlphaMask()) {
            Out.Alpha = std::make_unique<lv::TBitmap>();
            Out.Alpha->Assign(&png->AlphaBitmap());
        }
    };
}

}  // namespace

TDumpLoad FindDumpCodec(const std::string& Name) {
    auto it = Codecs().find(Name);
    if (it != Codecs().end()) return it->second;
    const lv::TFileKindRow* row = lv::FindFileKindCodec(Name);
    if (row && row->Create) return TableLoad(*row);
    return nullptr;
}

std::string DumpCodecNames() {
    std::map<std::string, bool> names;
    for (const lv::TFileKindRow& r : lv::FileKindRows())
        if (r.Codec && r.Create) names[r.Codec] = true;
    for (const auto& [name, load] : Codecs()) names[name] = true;
    std::string r;
    for (const auto& [name, unused] : names) r += (r.empty() ? "" : "|") + name;
    return r;
}

#ifdef LUMVISTA_WITH_LOADER
int RunLoaderMode(const std::vector<std::string>& Args);

namespace {
// imgdump's output is its result line and nothing else; Qt's notes about the
// session it runs in ("XDG_RUNTIME_DIR not set", fonts, platform plug-ins)
// would end up among it. Only errors that stop Qt are shown.
void QtErrorsOnly(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    if (Type == QtCriticalMsg || Type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(Message));
}
}  // namespace
#endif

namespace {

int Usage() {
    std::fprintf(stderr, "usage: imgdump --codec %s [--alpha ALPHA.bmp] FILE OUT.bmp\n", DumpCodecNames().c_str());
#ifdef LUMVISTA_WITH_LOADER
    std::fprintf(stderr, "       imgdump [--type normal|preview|stretch|fit] [--size WxH] [--box WxH] FILE OUT.bmp\n");
#endif
    return 2;
}

int RunCodecMode(const std::vector<std::string>& args) {
    std::string codec, alpha;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--codec" && i + 1 < args.size()) codec = args[++i];
        else if (args[i] == "--alpha" && i + 1 < args.size()) alpha = args[++i];
        else files.push_back(args[i]);
    }
    const TDumpLoad load = FindDumpCodec(codec);
    if (!load || files.size() != 2) return Usage();
    try {
        TDumpResult r;
        load(files[0], r);
        r.Bitmap.SaveToFile(files[1]);
        if (!alpha.empty() && r.Alpha) r.Alpha->SaveToFile(alpha);
        std::printf("format=%d size=%dx%d\n", r.Bitmap.BitsPerPixel(), r.Bitmap.Width(), r.Bitmap.Height());
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef LUMVISTA_WITH_LOADER
    qInstallMessageHandler(QtErrorsOnly);
#endif
    lv::RegisterCodecs();
    std::vector<std::string> args(argv + 1, argv + argc);
    bool codecMode = false;
    for (const auto& a : args)
        if (a == "--codec") codecMode = true;
    if (codecMode) return RunCodecMode(args);
#ifdef LUMVISTA_WITH_LOADER
    return RunLoaderMode(args);
#else
    return Usage();
#endif
}
