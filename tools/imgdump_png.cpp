#include "GLDPNG.h"
#include "imgdump.h"

namespace {
// The PNG picture class: the main bitmap, and with --alpha its alpha mask
// (255 minus alpha, 8 bits a pixel) when the file has one.
TDumpCodecRegistrar png("png", [](const std::string& FileName, TDumpResult& Out) {
    lv::TGLDPNG p;
    p.LoadFromFile(FileName);
    Out.Bitmap.Assign(&p.Bitmap());
    if (p.HasAlphaMask()) {
        Out.Alpha = std::make_unique<lv::TBitmap>();
        Out.Alpha->Assign(&p.AlphaBitmap());
    }
});
}  // namespace
