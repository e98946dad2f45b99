// imgdump --codec jpeg: a JPEG file through TJPEGImage with its default
// options (full scale, true colour, best quality), as the custom loader hook
// reads ".jpe" files.
#include "imgdump.h"
#include "jpeg.h"

namespace {
TDumpCodecRegistrar jpeg("jpeg", [](const std::string& FileName, TDumpResult& Out) {
    lv::TJPEGImage image;
    image.LoadFromFile(FileName);
    Out.Bitmap.Assign(&image);
});
}  // namespace
