// Codec table of imgdump: each codec file adds itself with a static
// TDumpCodecRegistrar, so adding a codec touches no shared file.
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

// nullptr when NAME is not registered.
const TDumpLoad* FindDumpCodec(const std::string& Name);
std::string DumpCodecNames();
