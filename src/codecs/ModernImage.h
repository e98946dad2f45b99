// Picture classes for today's formats, each over the field's own library:
// WebP (libwebp), HEIC/HEIF and AVIF (libheif), JPEG XL (libjxl). They load
// from a stream, decode at once into a 24-bit blue-green-red bitmap (alpha
// composed over white, the way the box shows other pictures) and keep the
// file's bytes for saving. No decoder of our own is written here: our side
// is sizes, the pixel limit, errors and the row conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "OverWhite.h"
#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EWebPImage, EInvalidGraphic);
LV_EXCEPTION(EHeifImage, EInvalidGraphic);
LV_EXCEPTION(EAvifImage, EHeifImage);
LV_EXCEPTION(EJxlImage, EInvalidGraphic);

// A file larger than this is refused before it is read whole.
inline constexpr int64_t kModernImageMaxFileBytes = int64_t(1) << 30;

// The decoded picture, the kept file, and the TGraphic plumbing they share.
class TModernImage : public TGraphic {
public:
    TModernImage();
    ~TModernImage() override;
    TModernImage(const TModernImage&) = delete;
    TModernImage& operator=(const TModernImage&) = delete;

    int GetWidth() const override { return FBitmap->Width(); }
    int GetHeight() const override { return FBitmap->Height(); }
    // The size comes from the file alone.
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool GetEmpty() const override { return FBitmap->Empty(); }
    void Draw(TCanvas& ACanvas, const TRect& R) override;
    void Assign(TPersistent* Source) override;
    // Reads the rest of STREAM and decodes it. A broken file raises the
    // class's own error and leaves the picture empty.
    void LoadFromStream(TStream& Stream) override;
    // Writes the file's bytes as they were read.
    void SaveToStream(TStream& Stream) override;

    TBitmap& Bitmap() { return *FBitmap; }
    const TBitmap& Bitmap() const { return *FBitmap; }
    // Decodes DATA into BITMAP (24 bits); raises the class's error.
    virtual void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const = 0;

protected:
    void AssignTo(TPersistent* Dest) override;
    [[noreturn]] virtual void Fail(const std::string& Message) const = 0;

private:
    std::unique_ptr<TBitmap> FBitmap;
    std::vector<uint8_t> FData;
};

class TWebPImage : public TModernImage {
public:
    const char* ClassName() const override { return "TWebPImage"; }
    // A still picture, or the first frame of an animation at its place on
    // the canvas.
    void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const override;

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;
};

class THeifImage : public TModernImage {
public:
    const char* ClassName() const override { return "THeifImage"; }
    // The primary image, with the container's rotation and mirroring applied;
    // or, when a target is set, the smallest of its thumbnails that covers
    // the target in both directions and has the picture's shape.
    void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const override;
    // The pixels the picture will be fitted into (0 x 0: the whole picture).
    void SetTarget(int Width, int Height) {
        FTargetWidth = Width;
        FTargetHeight = Height;
    }
    // Refuses a file whose grid or overlay pictures declare a canvas beyond
    // the bitmap limit (or whose data cannot be found), before the library
    // sees it.
    void CheckDerivedCanvases(const uint8_t* Data, size_t Size) const;

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;

private:
    int FTargetWidth = 0;
    int FTargetHeight = 0;
};

// AVIF is a HEIF file of AV1 pictures; only the class and its error differ.
class TAvifImage : public THeifImage {
public:
    const char* ClassName() const override { return "TAvifImage"; }

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;
};

class TJxlImage : public TModernImage {
public:
    const char* ClassName() const override { return "TJxlImage"; }
    // The first frame, in the orientation the file records.
    void Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const override;

protected:
    [[noreturn]] void Fail(const std::string& Message) const override;
};

}  // namespace lv
