#include "TIFFImage.h"
#include "imgdump.h"

namespace {
// The first page of a TIFF file, upright, as 24 bits.
TDumpCodecRegistrar tiff("tiff", [](const std::string& FileName, TDumpResult& Out) {
    lv::TTIFFImage p;
    p.LoadFromFile(FileName);
    Out.Bitmap.Assign(&p);
});
}  // namespace
