#include "myImgCustom.h"

#include <memory>

#include "ExtGraphics.h"
#include "GIFImage.h"
#include "ModernImage.h"
#include "OverWhite.h"
#include "RawImage.h"

namespace lv {

const TFileKindRow* TImgCustomTest::RowOf(const std::string& FileName) {
    if (FileName != FLastName || FLastName.empty()) {
        const TFileKindRow* row = FindFileKind(FileKindExt(FileName));
        FLastRow = row && row->Reader != TKindReader::Loader ? row : nullptr;
        FLastName = FileName;
    }
    return FLastRow;
}

bool TImgCustomTest::CanLoad(const std::string& FileName) { return RowOf(FileName) != nullptr; }

bool TImgCustomTest::LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) {
    const TFileKindRow* row = RowOf(FileName);
    if (!row) return false;
    TFileStream file(FileName, TFileMode::fmOpenRead);
    return LoadFrom(*row, file, Bitmap);
}

bool TImgCustomTest::LoadBytesToBitmap(const std::string& FileName, TCustomMemoryStream& Bytes, TBitmap& Bitmap) {
    const TFileKindRow* row = RowOf(FileName);
    if (!row) return false;
    Bytes.SetPosition(0);
    return LoadFrom(*row, Bytes, Bitmap);
}

// A fresh picture of the row's class (its defaults) reads SOURCE and is
// rendered into BITMAP, any transparency composed over white as the box
// shows every picture with alpha; the picture goes on every way out.
bool TImgCustomTest::LoadFrom(const TFileKindRow& Row, TStream& Source, TBitmap& Bitmap) {
    std::unique_ptr<TGraphic> pic;
    if (Row.Reader == TKindReader::Content) {
        // The content picks the class: a ".psd" that is really something
        // else is not forced through the Photoshop reader.
        const TExtGraphicClass* cls = FindExtGraphic(Source);
        if (!cls) return false;
        pic = cls->Create();
        Source.SetPosition(0);
    } else {
        if (!Row.Create) return false;
        pic = Row.Create();
        // The box shows a still picture: of a GIF only frame 0 keeps its pixels.
        if (auto* gif = dynamic_cast<TGIFImage*>(pic.get())) gif->FirstFrameOnly = true;
        // Of a camera raw file the camera's preview, when it fills the box.
        if (auto* raw = dynamic_cast<TRawImage*>(pic.get())) raw->SetTarget(FTargetWidth, FTargetHeight);
        // Of a HEIF or AVIF file its thumbnail, when it fills the box.
        if (auto* heif = dynamic_cast<THeifImage*>(pic.get())) heif->SetTarget(FTargetWidth, FTargetHeight);
    }
    pic->LoadFromStream(Source);
    AssignOverWhite(Bitmap, *pic);
    return true;
}

}  // namespace lv
