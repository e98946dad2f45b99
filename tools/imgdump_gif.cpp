#include "GIFImage.h"
#include "imgdump.h"

namespace {
// The picture as the slideshow sees it: frame 0 on the logical screen, 8 bits
// per pixel with the picture's palette.
TDumpCodecRegistrar gif("gif", [](const std::string& FileName, TDumpResult& Out) {
    lv::TGIFImage g;
    g.LoadFromFile(FileName);
    Out.Bitmap.Assign(&g);
});
}  // namespace
