#include "Codecs.h"

#include <memory>
#include <mutex>

#include "ExtGraphics.h"
#include "GIFImage.h"
#include "GLDPNG.h"
#include "Graphics.h"
#include "ModernImage.h"
#include "PSDImage.h"
#include "RawImage.h"
#include "TIFFImage.h"
#include "jpeg.h"

namespace lv {

namespace {

template <class T>
TGraphicFactory Factory() {
    return [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); };
}

}  // namespace

void RegisterCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The newest registration of an extension wins, so the order only
        // matters for extensions two classes share (none here).
        TPicture::RegisterFileFormat("bmp", "Bitmaps", "TBitmap", Factory<TBitmap>());
        TPicture::RegisterFileFormat("jpeg", msg::JPEGFileDescription, "TJPEGImage", Factory<TJPEGImage>());
        TPicture::RegisterFileFormat("jpg", msg::JPEGFileDescription, "TJPEGImage", Factory<TJPEGImage>());
        TPicture::RegisterFileFormat("gif", gifmsg::ImageDescription, "TGIFImage", Factory<TGIFImage>());
        TPicture::RegisterFileFormat("PNG", "PNG Format", "TGLDPNG", Factory<TGLDPNG>());
        TPicture::RegisterFileFormat("webp", "WebP Image", "TWebPImage", Factory<TWebPImage>());
        TPicture::RegisterFileFormat("heic", "HEIF Image", "THeifImage", Factory<THeifImage>());
        TPicture::RegisterFileFormat("heif", "HEIF Image", "THeifImage", Factory<THeifImage>());
        TPicture::RegisterFileFormat("avif", "AVIF Image", "TAvifImage", Factory<TAvifImage>());
        TPicture::RegisterFileFormat("jxl", "JPEG XL Image", "TJxlImage", Factory<TJxlImage>());
        // Extended formats: known by extension too, but the loader's hook
        // picks them by content.
        TPicture::RegisterFileFormat("psd", psdmsg::Description, "TPSDGraphic", Factory<TPSDGraphic>());
        RegisterExtGraphic({"TPSDGraphic", TPSDGraphic::CanRead, Factory<TPSDGraphic>()});
        // TIFF: by extension, and in the collection by content.
        TPicture::RegisterFileFormat("tif", "TIFF Image", "TTIFFImage", Factory<TTIFFImage>());
        TPicture::RegisterFileFormat("tiff", "TIFF Image", "TTIFFImage", Factory<TTIFFImage>());
        RegisterExtGraphic({"TTIFFImage", TTIFFImage::CanRead, Factory<TTIFFImage>()});
        // Camera raw: by extension only (most raw files are TIFF inside).
        for (const char* ext : kRawExtensions)
            TPicture::RegisterFileFormat(ext, "Camera Raw Image", "TRawImage", Factory<TRawImage>());
    });
}

}  // namespace lv
