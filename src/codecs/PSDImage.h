// Photoshop images (".psd"): the merged picture that Photoshop stores after
// its layers, for RGB, grayscale and CMYK files of 8 or 16 bits a sample and
// 8-bit indexed files, raw or run-length packed. Layers, masks and every other resource are skipped. A member of the
// collection of extended formats, reached through the loader's hook.
#pragma once

#include "Graphics.h"
#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EPSDImage, EInvalidGraphic);

namespace psdmsg {
inline constexpr const char* NotPSD = "Not a Photoshop image";
inline constexpr const char* Unsupported = "Unsupported Photoshop image format";
inline constexpr const char* BadSize = "Invalid Photoshop image size";
inline constexpr const char* Corrupt = "Corrupt Photoshop image data";
inline constexpr const char* CannotSave = "Photoshop images cannot be saved";
inline constexpr const char* Description = "Adobe Photoshop Image";
}  // namespace psdmsg

// The picture is the bitmap: 24 bits for RGB and CMYK, 8 bits with the file's
// colour table for indexed files and a gray ramp for grayscale files.
// 16-bit samples are rounded to 8 bits; CMYK inks become red, green and
// blue as (255 - C) (255 - K) / 255 and so on, as libtiff turns them.
class TPSDGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TPSDGraphic"; }
    void LoadFromStream(TStream& Stream) override;
    // Raises EPSDImage: only reading is built.
    void SaveToStream(TStream& Stream) override;
    // True when STREAM (from its position) starts with the Photoshop
    // signature of a version 1 file.
    static bool CanRead(TStream& Stream);

    // The largest width or height a version 1 file may have.
    static constexpr int MaxSide = 30000;
};

}  // namespace lv
