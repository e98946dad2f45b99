#include "imgdump.h"

namespace {
TDumpCodecRegistrar bmp("bmp", [](const std::string& FileName, TDumpResult& Out) {
    Out.Bitmap.LoadFromFile(FileName);
});
}  // namespace
