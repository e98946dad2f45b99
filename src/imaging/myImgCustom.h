// The program's custom loader hook: the rows of the file-kind table
// (ImgFileKinds) routed to the hook: GIF, PNG and ".jpe" JPEG files through
// the program's own picture classes, WebP, HEIC/HEIF, AVIF and JPEG XL
// through theirs, Photo-CD, Photoshop and TIFF files through the collection
// of extended formats, and camera raw files through LibRaw. The loader's own extension table knows
// none of these, so without the hook they would show as file icons.
#pragma once

#include <string>

#include "ImgFileKinds.h"
#include "ImgHooks.h"

namespace lv {

class TImgCustomTest : public TImgCustom {
public:
    const char* ClassName() const override { return "TImgCustomTest"; }
    // Reads FILENAME into BITMAP; false for an extension the hook does not
    // read, or a Photo-CD/Photoshop/TIFF file no extended class accepts. Codec
    // errors pass to the caller: the loader turns them into the file's icon.
    bool LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) override;
    // The same from the bytes the loader has read.
    bool LoadBytesToBitmap(const std::string& FileName, TCustomMemoryStream& Bytes, TBitmap& Bitmap) override;
    // True for the table's hook rows (".gif", ".png", ".jpe", ".pcd", ".psd",
    // ".webp", ".heic", ".heif", ".avif", ".jxl", ".tif", ".tiff" and the
    // camera raw extensions), in any letter case.
    bool CanLoad(const std::string& FileName) override;
    // A raw file's preview is used when it covers these device pixels.
    void SetTargetPixels(int Width, int Height) override {
        FTargetWidth = Width;
        FTargetHeight = Height;
    }

private:
    // The hook's row for FILENAME, or nullptr. The extension is taken once
    // per file: the row CanLoad found is kept for the read that follows.
    const TFileKindRow* RowOf(const std::string& FileName);
    bool LoadFrom(const TFileKindRow& Row, TStream& Source, TBitmap& Bitmap);

    std::string FLastName;
    const TFileKindRow* FLastRow = nullptr;
    int FTargetWidth = 0;
    int FTargetHeight = 0;
};

}  // namespace lv
