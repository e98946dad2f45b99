// Codecs of imgdump: the picture classes of the file-kind table by their
// names there; a codec that needs more than its class (a file of its own
// with a static TDumpCodecRegistrar) adds itself and wins over the table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Graphics.h"

struct TDumpResult {
    lv::TBitmap Bitmap;                  // the picture class's own bitmap
    std::unique_ptr<lv::TBitmap> Alpha;  // an alpha mask, where the class makes one
};

using TDumpLoad = std::function<void(const std::string& FileName, TDumpResult& Out)>;

struct TDumpCodecRegistrar {
    TDumpCodecRegistrar(const char* Name, TDumpLoad Load);
};

// Empty when NAME is neither registered nor a codec of the table.
TDumpLoad FindDumpCodec(const std::string& Name);
std::string DumpCodecNames();
