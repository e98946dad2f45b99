// The program's custom loader hook: GIF, PNG and ".jpe" JPEG files through
// the program's own picture classes, WebP, HEIC/HEIF, AVIF and JPEG XL
// through theirs, and Photo-CD and Photoshop files through the collection of
// extended formats. The loader's own extension table knows
// none of these, so without the hook they would show as file icons.
#pragma once

#include <string>

#include "ImgHooks.h"

namespace lv {

class TImgCustomTest : public TImgCustom {
public:
    const char* ClassName() const override { return "TImgCustomTest"; }
    // Reads FILENAME into BITMAP; false for an extension the hook does not
    // read, or a Photo-CD/Photoshop file no extended class accepts. Codec
    // errors pass to the caller: the loader turns them into the file's icon.
    bool LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) override;
    // True for ".gif", ".png", ".jpe", ".pcd" and ".psd", and for today's
    // ".webp", ".heic", ".heif", ".avif" and ".jxl", in any letter case.
    bool CanLoad(const std::string& FileName) override;
};

}  // namespace lv
