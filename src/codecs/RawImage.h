// Camera raw files (".dng", ".cr2", ".cr3", ".nef", ".nrw", ".arw", ".orf",
// ".rw2", ".raf", ".pef", ".srw") over LibRaw. A raw file is shown through
// the JPEG preview the camera embedded when that preview is big enough for
// where the picture goes (the colours the camera chose, at a fraction of the
// cost), otherwise from the sensor data, with the camera's white balance, at
// half size when half size is still big enough. Either way the orientation
// the file records is applied once, here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ModernImage.h"

namespace lv {

LV_EXCEPTION(ERawImage, EInvalidGraphic);

class TRawImage : public TModernImage {
public:
    const char* ClassName() const override { return "TRawImage"; }
    void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const override;

    // The device pixels the picture will be fitted into. A preview, or a
    // half-size decode, is used only when it is at least as big as what the
    // fitted picture needs. 0 x 0 (the default) asks for the full picture.
    void SetTarget(int Width, int Height) {
        FTargetWidth = Width > 0 ? Width : 0;
        FTargetHeight = Height > 0 ? Height : 0;
    }
    int TargetWidth() const { return FTargetWidth; }
    int TargetHeight() const { return FTargetHeight; }

    // How the last Decode made its picture (for tests and tools).
    enum class TSource { None, Preview, HalfSize, FullSize };
    TSource LastSource() const { return FLastSource; }

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;

private:
    int FTargetWidth = 0;
    int FTargetHeight = 0;
    mutable TSource FLastSource = TSource::None;
};

// The camera raw extensions, lower case, without the dot.
inline constexpr const char* kRawExtensions[] = {"dng", "cr2", "cr3", "nef", "nrw", "arw",
                                                 "orf", "rw2", "raf", "pef", "srw"};

// The Exif orientation (1 to 8) of LibRaw's flip code (0 to 7).
int OrientationOfRawFlip(int Flip);

}  // namespace lv
