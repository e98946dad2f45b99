// TGLDPNG: the picture class for PNG files. It keeps the decoded picture as
// a bitmap (the main bitmap) and, when the file carries alpha, an 8-bit mask
// beside it (255 minus alpha, gray ramp palette). Registered with the picture
// registry under "PNG".
#pragma once

#include <memory>
#include <string>

#include "GLDPNGStream.h"
#include "Graphics.h"

namespace lv {

class TGLDPNG : public TGraphic {
public:
    TGLDPNG();
    ~TGLDPNG() override;
    TGLDPNG(const TGLDPNG&) = delete;
    TGLDPNG& operator=(const TGLDPNG&) = delete;
    const char* ClassName() const override { return "TGLDPNG"; }

    // --- TGraphic
    int GetWidth() const override { return FBitmap->Width(); }
    int GetHeight() const override { return FBitmap->Height(); }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    bool GetEmpty() const override { return FBitmap->Empty(); }
    HPALETTE GetPalette() const override { return FBitmap->GetPalette(); }
    void SetPalette(HPALETTE Value) override;
    void SetTransparent(bool Value) override;
    void Draw(TCanvas& ACanvas, const TRect& R) override;
    void Assign(TPersistent* Source) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Reads with the reader's own defaults (no events, no key, no 16-bit
    // option), leaving the progress event alone.
    void ReadData(TStream& Stream);
    void WriteData(TStream& Stream) { SaveToStream(Stream); }
    // The clipboard carries a bitmap (a .bmp image in a stream here) when
    // loading, and the PNG file when saving.
    void LoadFromClipboardFormat(TStream& Data);
    void SaveToClipboardFormat(TStream& Data) { SaveToStream(Data); }

    // --- the decoded picture
    TBitmap& Bitmap() { return *FBitmap; }
    const TBitmap& Bitmap() const { return *FBitmap; }
    TBitmap& AlphaBitmap() { return *FAlphaBitmap; }
    const TBitmap& AlphaBitmap() const { return *FAlphaBitmap; }
    bool HasAlphaMask() const { return FHasAlphaMask; }

    // --- writer settings
    int IDATSize() const { return FIDATSize; }
    // Raises EGLDPNG "Write PNG Param: Err IDAT Size(min:256  max:100000)".
    void SetIDATSize(int Value);
    TGLDPNGFilter FilterType = TGLDPNGFilter::Adaptive;
    int CompressionLevel = -1;
    bool WriteTimeStamp = true;

    // --- what the last read found
    uint8_t Interlaced() const { return FInterlaced; }
    bool Grayscale() const { return FGrayscale; }
    int BitsPerPixel() const { return FBitsPerPixel; }
    TColor BackgroundColor() const { return FBackgroundColor; }
    TColor TransparentColor() const { return FTransparentColor; }
    const std::string& Comment() const { return FComment; }
    void SetComment(std::string Value) { FComment = std::move(Value); }
    double Gamma() const { return FGamma; }
    uint32_t SignificantBits() const { return FSignificantBits; }
    uint8_t PhysUnit() const { return FPhysUnit; }
    uint32_t PhysX() const { return FPhysX; }
    uint32_t PhysY() const { return FPhysY; }
    const TGLDPNGTime& ModificationTime() const { return FModificationTime; }
    const TGLDPNGChromaticities& Chromaticities() const { return FChromaticities; }
    const TGLDPNGGIFControl& GIFControl() const { return FGIFControl; }

    // --- options
    std::string Key;
    bool SkipMacBinaryHeader = true;
    bool Use16Bit = false;
    TGLDPNGKeyEvent OnKeyRequest;
    TGLDPNGRowEvent OnRowEncode;
    TGLDPNGRowEvent OnRowDecode;

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    enum class TReadMode { Full, Data };
    void Load(TStream& Stream, TReadMode Mode);
    void SyncTransparency();

    int FIDATSize = 32768;
    uint8_t FInterlaced = 0;
    bool FGrayscale = false;
    std::unique_ptr<TBitmap> FAlphaBitmap;
    std::unique_ptr<TBitmap> FBitmap;
    bool FHasAlphaMask = false;
    int FBitsPerPixel = 0;
    TColor FBackgroundColor = -1;
    TColor FTransparentColor = -1;
    std::string FComment;
    double FGamma = 0.45455;
    uint32_t FSignificantBits = 0;
    uint8_t FPhysUnit = 0;
    uint32_t FPhysX = 0, FPhysY = 0;
    TGLDPNGTime FModificationTime;
    TGLDPNGChromaticities FChromaticities{};
    TGLDPNGGIFControl FGIFControl{};
    bool FInSync = false;
};

}  // namespace lv
