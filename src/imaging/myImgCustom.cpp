#include "myImgCustom.h"

#include <array>
#include <memory>

#include "ExtGraphics.h"
#include "GIFImage.h"
#include "GLDPNG.h"
#include "ModernImage.h"
#include "RawImage.h"
#include "SysUtils.h"
#include "jpeg.h"

namespace lv {

namespace {

// Reads FILENAME with a fresh picture of class T (its defaults) and renders it
// into BITMAP; the picture goes on every way out.
template <class T>
void LoadThrough(const std::string& FileName, TBitmap& Bitmap) {
    auto pic = std::make_unique<T>();
    pic->LoadFromFile(FileName);
    Bitmap.Assign(pic.get());
}

}  // namespace

bool TImgCustomTest::CanLoad(const std::string& FileName) {
    static constexpr std::array<const char*, 10> exts = {".gif",  ".png",  ".jpe",  ".pcd",  ".psd",
                                                         ".webp", ".heic", ".heif", ".avif", ".jxl"};
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    for (const char* e : exts)
        if (ext == e) return true;
    // The photographer's formats.
    return ext == ".tif" || ext == ".tiff" || IsRawExtension(ext);
}

bool TImgCustomTest::IsRawExtension(const std::string& Ext) {
    for (const char* e : kRawExtensions)
        if (Ext.size() == std::char_traits<char>::length(e) + 1 && Ext[0] == '.' && Ext.compare(1, std::string::npos, e) == 0)
            return true;
    return false;
}

bool TImgCustomTest::LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ext == ".pcd" || ext == ".psd" || ext == ".tif" || ext == ".tiff") {
        // The content picks the class: a ".psd" that is really something else
        // is not forced through the Photoshop reader.
        TFileStream file(FileName, TFileMode::fmOpenRead);
        if (const TExtGraphicClass* cls = FindExtGraphic(file)) {
            std::unique_ptr<TGraphic> pic = cls->Create();
            file.SetPosition(0);
            pic->LoadFromStream(file);
            Bitmap.Assign(pic.get());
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
    if (IsRawExtension(ext)) {
        // The camera's preview when it fills the box, else the sensor data.
        auto pic = std::make_unique<TRawImage>();
        pic->SetTarget(FTargetWidth, FTargetHeight);
        pic->LoadFromFile(FileName);
        Bitmap.Assign(pic.get());
        return true;
    }
    return false;
}

}  // namespace lv
