#include "RawImage.h"
#include "imgdump.h"

namespace {
// A camera raw file at full size, upright, as 24 bits: the camera's preview
// when it is as big as the picture, else the sensor data. (The loader mode
// with --box shows what the slideshow's box reads of it.)
TDumpCodecRegistrar raw("raw", [](const std::string& FileName, TDumpResult& Out) {
    lv::TRawImage p;
    p.LoadFromFile(FileName);
    Out.Bitmap.Assign(&p);
});
}  // namespace
