#include "PSDImage.h"
#include "imgdump.h"

namespace {
// The merged picture of a Photoshop file: 24 bits for RGB, 8 bits with its
// colour table for grayscale and indexed files.
TDumpCodecRegistrar psd("psd", [](const std::string& FileName, TDumpResult& Out) {
    lv::TPSDGraphic p;
    p.LoadFromFile(FileName);
    Out.Bitmap.Assign(&p);
});
}  // namespace
