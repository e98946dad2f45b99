// PNG reading and writing over the buffered streams of ZEVStream.
//
// TGLDPNGReadStream walks the chunks (CRCs are never computed), inflates the
// image data across consecutive IDAT chunks, unfilters one row at a time and
// converts it into the target bitmap's pixel format: palette and gray files
// keep 1, 4 or 8 bits a pixel (2-bit files become 4-bit), RGB files become
// 24-bit blue-green-red, 16-bit samples keep their high byte. Alpha goes to a
// separate 8-bit mask as 255 minus alpha.
//
// TGLDPNGWriteStream writes a bitmap (and an optional alpha mask) as a PNG.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "GLDPNGFilter.h"
#include "ZEVStream.h"

namespace lv {

LV_EXCEPTION(EGLDPNG, EInvalidGraphic);

// Message texts of the PNG codec.
namespace pngmsg {
inline constexpr const char* NotPNG = "PNG LoadStream: Not PNG Format";
inline constexpr const char* TwoIHDR = "Read Header(PNG): appear two IHDR";
inline constexpr const char* ColorType = "Read Header(PNG): Error ColorType";
inline constexpr const char* Compression = "Read Header(PNG): not support Compression";
inline constexpr const char* Filter = "Read Header(PNG): not supprt Filter";
inline constexpr const char* Interlace = "Read Header(PNG): not interlace type";
inline constexpr const char* GrayBitDepth = "Read Header(PNG): Error Bitdepth";
inline constexpr const char* BitDepth = "Read Header(PNG): Error BitDepth";
inline constexpr const char* AlphaChannel = "Read Header(PNG): not Use AlphaChannel";
inline constexpr const char* TooLarge = "Read Header(PNG): image too large";
inline constexpr const char* ZLib = "PNG LoadStream: Error ZLIB";
inline constexpr const char* ReadError = "Read Image (PNG): Read Error";
inline constexpr const char* IDATSize = "Write PNG Param: Err IDAT Size(min:256  max:100000)";
inline constexpr const char* WriteError = "Write PNG: Error ZLIB";
inline constexpr const char* WriteEmpty = "Write PNG: empty image";
}  // namespace pngmsg

// Modification time as tIME stores it.
struct TGLDPNGTime {
    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    friend constexpr bool operator==(const TGLDPNGTime&, const TGLDPNGTime&) = default;
};
using TGLDPNGChromaticities = std::array<uint32_t, 8>;
using TGLDPNGGIFControl = std::array<uint8_t, 4>;

// Asked for the key when a file announces scrambled rows; may replace Key.
using TGLDPNGKeyEvent = std::function<void(TObject* Sender, std::string& Key)>;
// Called for every row of a file with scrambled rows (decode) or while
// writing one (encode): changes Row (Length bytes, no filter byte) in place.
using TGLDPNGRowEvent =
    std::function<void(TObject* Sender, uint8_t* Row, const std::string& Key, int RowNumber, int Length)>;

// Row filters of the writer: one fixed filter for every row, or a choice per
// row by the smallest sum of absolute differences.
enum class TGLDPNGFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

class TGLDPNGReadStream : public TGLDCustomGraphicReadStream {
public:
    TGLDPNGReadStream();
    ~TGLDPNGReadStream() override;
    const char* ClassName() const override { return "TGLDPNGReadStream"; }

    // --- options, set before Read
    bool CheckSignature = true;
    bool Use16Bit = false;        // 8-bit RGB with sBIT 5-5-5 / 5-6-5 into a 5-6-5 bitmap
    bool UseGrayPalette = false;  // honour the private chunk's "gray values are palette indexes"
    std::string Key;              // key for scrambled rows
    TGLDPNGKeyEvent OnKeyRequest;
    TGLDPNGRowEvent OnRowDecode;
    TBitmap* AlphaTarget = nullptr;  // where the alpha mask goes, if any
    TGLDPNGTime* TimeTarget = nullptr;
    TGLDPNGChromaticities* ChromaTarget = nullptr;
    TGLDPNGGIFControl* GIFControlTarget = nullptr;

    // --- results of the last read
    bool HasAlphaMask() const { return FHasAlphaMask; }
    bool Grayscale() const { return FGrayscale; }
    uint8_t InterlaceMethod() const { return FInterlace; }
    int32_t TransparentColor() const { return FTransparentColor; }
    int32_t BackgroundColor() const { return FBackgroundColor; }
    uint32_t SignificantBits() const { return FSignificantBits; }
    double Gamma() const { return FGamma; }
    uint8_t BitDepth() const { return FBitDepth; }
    int ColorType() const { return FColorType; }
    bool HasAlpha() const { return FHasAlpha; }
    const std::string& ActiveKey() const { return FKey; }

protected:
    void ReadImage() override;

private:
    struct TRowInflater;
    enum TChunkFlag : uint32_t { cfHeader = 1, cfImageDone = 2, cfEnd = 4, cfPalette = 8, cfPrivate = 16 };

    void Reset();
    void ReadHeader();
    void ReadPalette();
    void ReadTransparency();
    void ReadBackground();
    void ReadText();
    void ReadPrivate();
    void ReadImageData();
    void SelectFormat();
    void SetupBitmaps();
    void DecodeRows();
    void PaletteAlphaToMask();
    int FeedIDAT();
    int ReadRow();

    // per read
    uint8_t FBitDepth = 0;
    int FColorType = -1;
    bool FHasAlpha = false;
    bool FGrayscale = false;
    uint8_t FInterlace = 0;
    uint32_t FFlags = 0;
    int64_t FBytesLeft = 0;  // of the current chunk (lengths are unsigned 32-bit)
    uint32_t FChunkType = 0;
    std::array<uint8_t, 256> FAlphaTable{};
    int32_t FTransparentColor = -1;
    bool FTransparentFromTable = false;
    bool FMaskFromTable = false;
    int32_t FBackgroundColor = -1;
    uint32_t FSignificantBits = 0;
    double FGamma = 0;
    bool FGrayPalette = false;
    bool FHasAlphaMask = false;
    std::string FKey;
    int FSourceBits = 0;
    int FConvert = 0;  // row conversion chosen by SelectFormat
    TBitmap* FAlphaOut = nullptr;
    std::unique_ptr<TRowInflater> FInflater;
};

// Writes the main bitmap (1, 4, 8, 15, 16, 24 or 32 bits a pixel) as a PNG:
// palette files for up to 8 bits (gray when the colour table is the gray ramp
// of its depth and Grayscale is asked for), RGB otherwise; with an alpha mask
// (255 minus alpha, same size) as an alpha channel.
class TGLDPNGWriteStream : public TGLDCustomGraphicWriteStream {
public:
    TGLDPNGWriteStream();
    ~TGLDPNGWriteStream() override;
    const char* ClassName() const override { return "TGLDPNGWriteStream"; }

    static constexpr int MinIDATSize = 256;
    static constexpr int MaxIDATSize = 100000;
    // Raises EGLDPNG with the IDAT-size message outside 256..100000.
    void SetIDATSize(int Value);
    int IDATSize() const { return FIDATSize; }

    TGLDPNGFilter Filter = TGLDPNGFilter::Adaptive;
    int CompressionLevel = -1;  // zlib's 0..9, -1 its default
    bool Grayscale = false;
    const TBitmap* AlphaMask = nullptr;
    int32_t TransparentColor = -1;
    int32_t BackgroundColor = -1;
    double Gamma = 0;  // 0: no gAMA
    std::string Comment;
    uint8_t PhysUnit = 0;
    uint32_t PhysX = 0, PhysY = 0;
    bool WriteTimeStamp = true;
    TGLDPNGTime ModificationTime;
    std::string Key;
    TGLDPNGRowEvent OnRowEncode;

protected:
    void WriteImage() override;

private:
    void WriteChunk(uint32_t Type, const uint8_t* Data, size_t Length);
    int FIDATSize = 32768;
};

}  // namespace lv
