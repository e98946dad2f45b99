// The program's custom loader hook: GIF, PNG and ".jpe" JPEG files through
// the program's own picture classes, WebP, HEIC/HEIF, AVIF and JPEG XL
// through theirs, Photo-CD, Photoshop and TIFF files through the collection
// of extended formats, and camera raw files through LibRaw. The loader's own extension table knows
// none of these, so without the hook they would show as file icons.
#pragma once

#include <string>

#include "ImgHooks.h"

namespace lv {

class TImgCustomTest : public TImgCustom {
public:
    const char* ClassName() const override { return "TImgCustomTest"; }
    // Reads FILENAME into BITMAP; false for an extension the hook does not
    // read, or a Photo-CD/Photoshop/TIFF file no extended class accepts. Codec
    // errors pass to the caller: the loader turns them into the file's icon.
    bool LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) override;
    // True for ".gif", ".png", ".jpe", ".pcd" and ".psd", and for today's
    // ".webp", ".heic", ".heif", ".avif" and ".jxl", ".tif", ".tiff" and the
    // camera raw extensions, in any letter case.
    bool CanLoad(const std::string& FileName) override;
    // A raw file's preview is used when it covers these device pixels.
    void SetTargetPixels(int Width, int Height) override {
        FTargetWidth = Width;
        FTargetHeight = Height;
    }

    // True for ".dng", ".cr2" and the other raw extensions (lower case).
    static bool IsRawExtension(const std::string& Ext);

private:
    int FTargetWidth = 0;
    int FTargetHeight = 0;
};

}  // namespace lv
