#include "myImgCustom.h"

#include <array>
#include <memory>
#include <type_traits>

#include "ExtGraphics.h"
#include "GIFImage.h"
#include "GLDPNG.h"
#include "ModernImage.h"
#include "OverWhite.h"
#include "SysUtils.h"
#include "jpeg.h"

namespace lv {

namespace {

// Reads FILENAME with a fresh picture of class T (its defaults) and renders it
// into BITMAP, any transparency composed over white as the box shows every
// picture with alpha; the picture goes on every way out.
template <class T>
void LoadThrough(const std::string& FileName, TBitmap& Bitmap) {
    auto pic = std::make_unique<T>();
    // The box shows a still picture: of a GIF only frame 0 keeps its pixels.
    if constexpr (std::is_same_v<T, TGIFImage>) pic->FirstFrameOnly = true;
    pic->LoadFromFile(FileName);
    AssignOverWhite(Bitmap, *pic);
}

}  // namespace

bool TImgCustomTest::CanLoad(const std::string& FileName) {
    static constexpr std::array<const char*, 10> exts = {".gif",  ".png",  ".jpe",  ".pcd",  ".psd",
                                                         ".webp", ".heic", ".heif", ".avif", ".jxl"};
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    for (const char* e : exts)
        if (ext == e) return true;
    return false;
}

bool TImgCustomTest::LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ext == ".pcd" || ext == ".psd") {
        // The content picks the class: a ".psd" that is really something else
        // is not forced through the Photoshop reader.
        TFileStream file(FileName, TFileMode::fmOpenRead);
        if (const TExtGraphicClass* cls = FindExtGraphic(file)) {
            std::unique_ptr<TGraphic> pic = cls->Create();
            file.SetPosition(0);
            pic->LoadFromStream(file);
            AssignOverWhite(Bitmap, *pic);
            return true;
        }
        return false;
    }
    if (ext == ".gif") {
        LoadThrough<TGIFImage>(FileName, Bitmap);
        return true;
    }
    if (ext == ".png") {
        LoadThrough<TGLDPNG>(FileName, Bitmap);
        return true;
    }
    if (ext == ".jpe") {
        LoadThrough<TJPEGImage>(FileName, Bitmap);
        return true;
    }
    // Today's formats, through their libraries.
    if (ext == ".webp") {
        LoadThrough<TWebPImage>(FileName, Bitmap);
        return true;
    }
    if (ext == ".heic" || ext == ".heif") {
        LoadThrough<THeifImage>(FileName, Bitmap);
        return true;
    }
    if (ext == ".avif") {
        LoadThrough<TAvifImage>(FileName, Bitmap);
        return true;
    }
    if (ext == ".jxl") {
        LoadThrough<TJxlImage>(FileName, Bitmap);
        return true;
    }
    return false;
}

}  // namespace lv
