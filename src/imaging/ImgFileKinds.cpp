/*
 * Holds the one table of file-kind rows and the lookups over it. Each row ties a lower-cased
 * extension to a kind, a reader, whether the folder scan takes it as a picture, an optional codec
 * name and an optional factory for its picture class. Every lookup walks the rows in table order
 * and returns the first match, so a repeated extension or codec name resolves to its earlier row.
 * FileKindExt makes the key that FindFileKind expects, and IsShowPicture chains the two.
 */
#include "ImgFileKinds.h"

#include "GIFImage.h"
#include "GLDPNG.h"
#include "ModernImage.h"
#include "PSDImage.h"
#include "RawImage.h"
#include "SysUtils.h"
#include "TIFFImage.h"
#include "jpeg.h"

namespace lv {

namespace {

// Gives each row a plain function pointer that builds a new default-constructed picture of class
// T; rows without a class hold nullptr instead.
template <class T>
std::unique_ptr<TGraphic> Make() {
    return std::make_unique<T>();
}

using enum TKindReader;

// One row a format. The loader's own rows come in the order its lookup
// has always had; the hook's rows are asked before them.
constexpr TFileKindRow kRows[] = {
    // ext      kind          reader   picture codec   class
    {".bmp", ifkBitmap, Loader, true, "bmp", Make<TBitmap>},
    {".jpg", ifkJpeg, Loader, true, "jpeg", Make<TJPEGImage>},
    {".jpeg", ifkJpeg, Loader, true, nullptr, Make<TJPEGImage>},
    {".ico", ifkIcon, Loader, true, nullptr, nullptr},
    {".cur", ifkCursor, Loader, true, nullptr, nullptr},
    {".ani", ifkAniCursor, Loader, false, nullptr, nullptr},
    {".emf", ifkEmf, Loader, true, nullptr, nullptr},
    {".wmf", ifkWmf, Loader, true, nullptr, nullptr},
    {".exe", ifkExe, Loader, false, nullptr, nullptr},
    {".dll", ifkDll, Loader, false, nullptr, nullptr},
    {".html", ifkHtml, Loader, false, nullptr, nullptr},
    {".htm", ifkHtml, Loader, false, nullptr, nullptr},
    {".eml", ifkMail, Loader, false, nullptr, nullptr},
    {".txt", ifkText, Loader, false, nullptr, nullptr},
    {".avi", ifkAvi, Loader, false, nullptr, nullptr},
    {".gif", ifkCustom, Hook, true, "gif", Make<TGIFImage>},
    {".png", ifkCustom, Hook, true, "png", Make<TGLDPNG>},
    {".jpe", ifkCustom, Hook, true, nullptr, Make<TJPEGImage>},
    {".pcd", ifkCustom, Content, false, nullptr, nullptr},
    {".psd", ifkCustom, Content, false, "psd", Make<TPSDGraphic>},
    {".webp", ifkCustom, Hook, true, "webp", Make<TWebPImage>},
    {".heic", ifkCustom, Hook, true, "heic", Make<THeifImage>},
    {".heif", ifkCustom, Hook, true, nullptr, Make<THeifImage>},
    {".avif", ifkCustom, Hook, true, "avif", Make<TAvifImage>},
    {".jxl", ifkCustom, Hook, true, "jxl", Make<TJxlImage>},
    // The photographer's formats: TIFF by its content (the collection's
    // TIFF class), camera raw files through LibRaw.
    {".tif", ifkCustom, Content, true, "tiff", Make<TTIFFImage>},
    {".tiff", ifkCustom, Content, true, nullptr, Make<TTIFFImage>},
    {".dng", ifkCustom, Hook, true, "raw", Make<TRawImage>},
    {".cr2", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".cr3", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".nef", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".nrw", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".arw", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".orf", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".rw2", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".raf", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".pef", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
    {".srw", ifkCustom, Hook, true, nullptr, Make<TRawImage>},
};

}  // namespace

// The span views the static array, so its rows and their strings stay valid for the whole program.
std::span<const TFileKindRow> FileKindRows() { return kRows; }

std::string FileKindExt(std::string_view FileName) { return LowerCase(ExtractFileExt(FileName)); }

const TFileKindRow* FindFileKind(std::string_view Ext) {
    // Every row's Ext starts with a dot, so an empty key could never match; returning early skips
    // the scan.
    if (Ext.empty()) return nullptr;
    // The comparison is exact, so ".JPG" misses unless it was lowered first.
    for (const TFileKindRow& r : kRows)
        if (Ext == r.Ext) return &r;
    return nullptr;
}

const TFileKindRow* FindFileKindCodec(std::string_view Name) {
    // Rows whose Codec is nullptr are skipped before comparing, so an alias is reached only
    // through the row that names the codec: "jpeg" gives the ".jpg" row, never ".jpeg" or ".jpe".
    for (const TFileKindRow& r : kRows)
        if (r.Codec && Name == r.Codec) return &r;
    return nullptr;
}

bool IsShowPicture(std::string_view FileName) {
    // No extension or an unlisted one gives nullptr and so false; a listed non-picture such as
    // ".exe" gives false through Picture.
    const TFileKindRow* r = FindFileKind(FileKindExt(FileName));
    return r && r->Picture;
}

}  // namespace lv
