// JPEG pictures over libjpeg(-turbo).
//
// TJPEGImage keeps a file's compressed bytes (in a TJPEGData that several
// images may share) and turns them into a TBitmap on demand: 24-bit rows in
// blue-green-red order, or 8-bit rows with a palette (gray pictures, or the
// odPalette8 output depth). It also turns a bitmap back into JPEG bytes.
// Every fatal libjpeg error becomes EJPEG "JPEG エラー #n", n being libjpeg's
// message code. No Qt here.
#pragma once

#include <cstdint>
#include <memory>

#include "Graphics.h"

namespace lv {

// Any fatal error of the JPEG library (not a JPEG, corrupt data, a feature
// the library lacks, a picture too large to decode).
LV_EXCEPTION(EJPEG, EInvalidGraphic);

namespace msg {
inline constexpr const char* JPEGError = "JPEG エラー #%d";
inline constexpr const char* JPEGSizeFixed = "JPEG イメージのサイズは変更できません";
inline constexpr const char* JPEGFileDescription = "JPEG イメージファイル";
}  // namespace msg

// Encode quality, 1 (smallest) to 100 (best).
using TJPEGQualityRange = int;

enum class TJPEGPerformance { jpBestQuality = 0, jpBestSpeed = 1 };
using enum TJPEGPerformance;

// Decode at 1/1, 1/2, 1/4 or 1/8 of the full size.
enum class TJPEGScale { sdFull = 0, sdHalf = 1, sdQuarter = 2, sdEighth = 3 };
using enum TJPEGScale;

// Pixel format of the decoded bitmap: 24 bits, or 8 bits with a palette of
// at most 236 colours. Gray pictures always decode to 8 bits.
enum class TJPEGOutputDepth { odTrueColor = 0, odPalette8 = 1 };
using enum TJPEGOutputDepth;

// The options every new TJPEGImage starts with.
struct TJPEGDefaults {
    TJPEGQualityRange EncodeQuality = 90;
    bool GrayOnly = false;
    TJPEGPerformance DecodePerformance = jpBestQuality;
    TJPEGOutputDepth OutputDepth = odTrueColor;
    bool ProgressivePreview = false;
    bool ProgressiveWrite = false;
    TJPEGScale ScaleDown = sdFull;
    bool BlockSmoothing = true;
    // Bits per pixel of the screen the images are drawn on.
    int ScreenDepth = 24;
};

// Process-wide defaults. The program adjusts them at start-up (see
// SetJpegScreenDepth); images already made keep their own copies.
extern TJPEGDefaults DefaultJpegOptions;

// Tells the JPEG unit the colour depth of the screen (bits per pixel x
// planes). A screen of 8 bits or fewer makes odPalette8 the default output
// depth, and makes Palette() of a true-colour image hand out a halftone
// palette for drawing. Without a call the screen counts as true colour.
void SetJpegScreenDepth(int BitsPerPixel);
int JpegScreenDepth();

// The compressed bytes of a JPEG file and the facts of its header. Shared
// between images by reference count (std::shared_ptr); never changed once
// other images share it, except by the one encoding into an empty holder.
class TJPEGData {
public:
    TJPEGData();
    ~TJPEGData();
    TJPEGData(const TJPEGData&) = delete;
    TJPEGData& operator=(const TJPEGData&) = delete;

    // The file's bytes exactly as read or as encoded; null for a holder that
    // has none yet (a zero-length stream counts as present).
    std::unique_ptr<TMemoryStream> Data;
    int32_t Height = 0;
    int32_t Width = 0;
    bool Grayscale = false;
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    const char* ClassName() const override { return "TJPEGImage"; }

    // --- TGraphic
    // Size of the decoded bitmap if there is one, else of the output at the
    // current ScaleDown (full size: the header's; others ask libjpeg).
    int GetWidth() const override;
    int GetHeight() const override;
    // Always refused: EInvalidGraphicOperation.
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    bool GetEmpty() const override;
    HPALETTE GetPalette() const override;
    void SetPalette(HPALETTE Value) override;
    void Draw(TCanvas& ACanvas, const TRect& R) override;
    // The bytes from the stream's position to its end are the picture. A
    // stream that is not a JPEG raises EJPEG here (the bytes stay held).
    void LoadFromStream(TStream& Stream) override;
    // Writes the compressed bytes, encoding the bitmap first if there are none.
    void SaveToStream(TStream& Stream) override;
    bool Equals(TGraphic& Graphic) override;
    // From a TJPEGImage (shares its bytes) or a TBitmap (bytes made on demand).
    void Assign(TPersistent* Source) override;
    // Into a TBitmap: a copy of the decoded bitmap (decoding first).
    void AssignTo(TPersistent* Dest) override;

    // --- the framework's filer format: a 4-byte little-endian signed count,
    // then that many bytes of JPEG file.
    void ReadData(TStream& Stream);
    void WriteData(TStream& Stream);

    // --- options
    bool BlockSmoothing() const { return FBlockSmoothing; }
    void SetBlockSmoothing(bool Value) { FBlockSmoothing = Value; }
    bool GrayOnly() const { return FGrayOnly; }
    void SetGrayOnly(bool Value) { FGrayOnly = Value; }
    TJPEGOutputDepth OutputDepth() const { return FOutputDepth; }
    void SetOutputDepth(TJPEGOutputDepth Value) { FOutputDepth = Value; }
    TJPEGQualityRange EncodeQuality() const { return FEncodeQuality; }
    void SetEncodeQuality(TJPEGQualityRange Value) { FEncodeQuality = Value; }
    bool ProgressivePreview() const { return FProgressivePreview; }
    void SetProgressivePreview(bool Value) { FProgressivePreview = Value; }
    // Encode progressively; a load sets it to whether the file has several scans.
    bool ProgressiveWrite() const { return FProgressiveWrite; }
    void SetProgressiveWrite(bool Value) { FProgressiveWrite = Value; }
    TJPEGPerformance DecodePerformance() const { return FDecodePerformance; }
    // A different value drops the decoded bitmap.
    void SetDecodePerformance(TJPEGPerformance Value);
    TJPEGScale ScaleDown() const { return FScaleDown; }
    // A different value drops the decoded bitmap.
    void SetScaleDown(TJPEGScale Value);

    // The picture's colour space is gray (from the header, or set by
    // encoding with GrayOnly).
    bool Grayscale() const;
    // The shared holder of the compressed bytes.
    const std::shared_ptr<TJPEGData>& Data() const { return FImage; }

    // --- decoding and encoding
    // The decoded bitmap, decoding it first if needed. After a decode that
    // failed it holds what was decoded before the failure.
    TBitmap& Bitmap();
    // Decodes now unless a decoded bitmap exists.
    void DIBNeeded();
    // Encodes the decoded bitmap into new compressed bytes (EncodeQuality,
    // GrayOnly, ProgressiveWrite). Without a bitmap there is nothing to
    // encode: bytes already held stay, otherwise the holder gets an empty
    // stream.
    void Compress();
    // Encodes unless compressed bytes are held.
    void JPEGNeeded();

    // Milliseconds of a monotonic clock; progress reports are throttled to
    // one per 500 ms by it. Tests may replace it.
    using TTickSource = uint32_t (*)();
    static TTickSource TickCount;

private:
    friend struct TJpegBridge;  // the JPEG library's side (JpegBridge.cpp)
    void NewImage();
    void FreeBitmap();
    void CalcScaledSize() const;
    void Decode();
    void ReadStream(TStream& Stream, int64_t Size);

    std::shared_ptr<TJPEGData> FImage;
    std::unique_ptr<TBitmap> FBitmap;
    mutable int FScaledWidth = 0;
    mutable int FScaledHeight = 0;
    mutable bool FNeedRecalc = true;
    mutable HPALETTE FTempPal;

    bool FBlockSmoothing = true;
    bool FGrayOnly = false;
    TJPEGOutputDepth FOutputDepth = odTrueColor;
    int FScreenDepth = 24;  // from the defaults when made
    TJPEGQualityRange FEncodeQuality = 90;
    bool FProgressivePreview = false;
    mutable bool FProgressiveWrite = false;
    TJPEGPerformance FDecodePerformance = jpBestQuality;
    TJPEGScale FScaleDown = sdFull;
};

}  // namespace lv
