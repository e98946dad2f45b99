// GIF pictures: TGIFImage reads a whole GIF file into its parts (header with
// the global colour table, frames with their extensions, local colour tables
// and LZW-decoded pixel indexes) and hands out a bitmap built from the first
// frame.
//
// Only the read path lives here. Animated drawing, writing GIF files, colour
// reduction and the clipboard are not part of this program: a GIF on screen
// is always frame 0 copied into a bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

namespace lv {

LV_EXCEPTION(GIFException, EInvalidGraphic);

// Texts of the reader, in one place.
namespace gifmsg {
inline constexpr const char* ImageDescription = "GIF Image";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* InvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* ExtensionLabelMismatch = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* UnsupportedAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* CircularTableEntry = "Circular decoder table entry";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* InvalidTrailer = "Invalid Image trailer";
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* WriteNotSupported = "Writing GIF files is not supported";
inline constexpr const char* PixelsNotKept = "The pixels of this frame were not kept";
}  // namespace gifmsg

enum class TGIFSeverity { gsInfo, gsWarning, gsError };
using enum TGIFSeverity;

using TGIFWarning = std::function<void(TObject* Sender, TGIFSeverity Severity, const std::string& Message)>;

class TGIFImage;
class TGIFSubImage;

// ---------------------------------------------------------------------------
// Byte source of one load: the stream's bytes from where loading began, held
// in memory (a memory stream is read in place). Positions are relative to the
// start of the load.

class TGIFReader {
public:
    TGIFReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}
    int64_t Position() const { return FPos; }
    int64_t Size() const { return FSize; }
    int64_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    // Moves by Delta, kept inside the data.
    void Seek(int64_t Delta);
    // Reads one byte; false at the end of the data.
    bool ReadByte(uint8_t& B) {
        if (FPos >= FSize) return false;
        B = FData[FPos++];
        return true;
    }
    // Reads up to Count bytes; returns how many.
    int64_t Read(void* Buffer, int64_t Count);
    // All or nothing: a short read raises "Premature end of data".
    void ReadCheck(void* Buffer, int64_t Count);
    uint8_t ReadCheckByte() {
        uint8_t b;
        ReadCheck(&b, 1);
        return b;
    }
    const uint8_t* Current() const { return FData + FPos; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

// ---------------------------------------------------------------------------
// Colour tables

struct TGIFColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    friend constexpr bool operator==(const TGIFColor&, const TGIFColor&) = default;
};

class TGIFColorMap {
public:
    virtual ~TGIFColorMap() = default;
    int Count() const { return static_cast<int>(FColors.size()); }
    const TGIFColor& operator[](int i) const { return FColors[static_cast<size_t>(i)]; }
    const std::vector<TGIFColor>& Colors() const { return FColors; }
    void Clear() { FColors.clear(); }
    void Add(TGIFColor C) { FColors.push_back(C); }
    // Reads COUNT entries of red, green, blue.
    void LoadFromStream(TGIFReader& Reader, int Count);
    // The table as a bitmap colour table.
    std::vector<TRGBQuad> AsQuads() const;
    // The table as a palette of as many entries, none to be collapsed.
    HPALETTE CreatePalette() const;

private:
    std::vector<TGIFColor> FColors;
};
class TGIFGlobalColorMap : public TGIFColorMap {};
class TGIFLocalColorMap : public TGIFColorMap {};

// One raw data sub-block.
struct TGIFBlock {
    uint8_t Size = 0;
    std::vector<uint8_t> Data;
};

// ---------------------------------------------------------------------------
// Items of a GIF file

class TGIFItem : public TObject {
public:
    explicit TGIFItem(TGIFImage* AImage) : FImage(AImage) {}
    const char* ClassName() const override { return "TGIFItem"; }
    TGIFImage* Image() const { return FImage; }
    virtual void LoadFromStream(TGIFReader& Reader) = 0;
    // Reports a warning to the owning picture.
    void Warning(TGIFSeverity Severity, const std::string& Message);

private:
    TGIFImage* FImage;
};

// Owning list of items.
template <class T>
class TGIFList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    T* operator[](int i) const { return FItems[static_cast<size_t>(i)].get(); }
    T* Items(int i) const { return (*this)[i]; }
    T* Add(std::unique_ptr<T> Item) {
        FItems.push_back(std::move(Item));
        return FItems.back().get();
    }
    void Clear() { FItems.clear(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

class TGIFHeader : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    const char* ClassName() const override { return "TGIFHeader"; }
    void LoadFromStream(TGIFReader& Reader) override;
    void Clear();

    std::array<char, 3> Signature{};
    std::array<char, 3> Version{};
    int Width = 0;  // logical screen size (widened after loading)
    int Height = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
    TGIFGlobalColorMap ColorMap;

    int ColorResolution() const { return ((PackedFields >> 4) & 7) + 1; }
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    const char* ClassName() const override { return "TGIFTrailer"; }
    void LoadFromStream(TGIFReader& Reader) override;
};

// --- extensions

inline constexpr uint8_t bsExtensionIntroducer = 0x21;  // '!'
inline constexpr uint8_t bsImageSeparator = 0x2C;       // ','
inline constexpr uint8_t bsTrailer = 0x3B;              // ';'
inline constexpr uint8_t bsPlainTextExtension = 0x01;
inline constexpr uint8_t bsGraphicControlExtension = 0xF9;
inline constexpr uint8_t bsCommentExtension = 0xFE;
inline constexpr uint8_t bsApplicationExtension = 0xFF;

class TGIFExtension : public TGIFItem {
public:
    TGIFExtension(TGIFSubImage* ASubImage);
    const char* ClassName() const override { return "TGIFExtension"; }
    TGIFSubImage* SubImage() const { return FSubImage; }
    virtual uint8_t ExtensionType() const = 0;
    // Checks the introducer and the label, then reads the body.
    void LoadFromStream(TGIFReader& Reader) override;

protected:
    virtual void LoadBody(TGIFReader& Reader) = 0;
    // Reads data sub-blocks up to the zero-size one, each as a line of text.
    static void ReadTextBlocks(TGIFReader& Reader, std::vector<std::string>& Lines);

private:
    TGIFSubImage* FSubImage;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFGraphicControlExtension"; }
    uint8_t ExtensionType() const override { return bsGraphicControlExtension; }

    uint8_t BlockSize = 0;
    uint8_t PackedFields = 0;
    uint16_t DelayTime = 0;  // hundredths of a second
    uint8_t TransparentColorIndex = 0;
    bool Transparent() const { return PackedFields & 1; }
    bool UserInput() const { return PackedFields & 2; }
    int Disposal() const { return (PackedFields >> 2) & 7; }

protected:
    void LoadBody(TGIFReader& Reader) override;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFTextExtension"; }
    uint8_t ExtensionType() const override { return bsPlainTextExtension; }

    uint8_t BlockSize = 0;
    uint16_t Left = 0, Top = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CharWidth = 0, CharHeight = 0, ForegroundColorIndex = 0, BackgroundColorIndex = 0;
    std::vector<std::string> Text;

protected:
    void LoadBody(TGIFReader& Reader) override;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFCommentExtension"; }
    uint8_t ExtensionType() const override { return bsCommentExtension; }
    std::vector<std::string> Text;

protected:
    void LoadBody(TGIFReader& Reader) override;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    const char* ClassName() const override { return "TGIFApplicationExtension"; }
    uint8_t ExtensionType() const override { return bsApplicationExtension; }
    // 8 bytes of application name and 3 of authentication code.
    std::array<char, 11> Identifier{};
    std::string IdentifierText() const { return std::string(Identifier.data(), Identifier.size()); }

protected:
    void LoadBody(TGIFReader& Reader) override;
    // Reads the data sub-blocks after the identifier.
    virtual void LoadData(TGIFReader& Reader) = 0;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    const char* ClassName() const override { return "TGIFUnknownAppExtension"; }
    std::vector<TGIFBlock> Blocks;

protected:
    void LoadData(TGIFReader& Reader) override;
};

// The looping extension of animations ("NETSCAPE2.0", "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    const char* ClassName() const override { return "TGIFAppExtNSLoop"; }
    uint16_t Loops = 0;
    uint32_t BufferSize = 0;

protected:
    void LoadData(TGIFReader& Reader) override;
};

using TGIFExtensionList = TGIFList<TGIFExtension>;

// Registries of extension classes. Lookups go from the newest registration
// backwards, so a later registration of the same key wins.
using TGIFExtensionFactory = std::function<std::unique_ptr<TGIFExtension>(TGIFSubImage* SubImage)>;
// Registers a class for an extension label. For the application label, the
// class is refined by the identifier registry below.
void RegisterExtension(uint8_t Label, TGIFExtensionFactory Factory);
// Registers an application extension class for an 11-byte identifier.
void RegisterAppExtension(const std::string& Identifier, TGIFExtensionFactory Factory);

// ---------------------------------------------------------------------------
// A frame

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* AImage);
    ~TGIFSubImage() override;
    const char* ClassName() const override { return "TGIFSubImage"; }

    void LoadFromStream(TGIFReader& Reader) override;
    void Clear();

    // Extensions that came before the image descriptor.
    const TGIFExtensionList& Extensions() const { return FExtensions; }
    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    const TGIFLocalColorMap& ColorMap() const { return FColorMap; }
    // The local table if it has entries, else the global one.
    const TGIFColorMap& ActiveColorMap() const;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    uint8_t PackedFields() const { return FPackedFields; }
    bool Interlaced() const { return FPackedFields & 0x40; }
    // A frame made only of extensions has no pixels.
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    // One palette index per pixel, rows top to bottom (nullptr when empty,
    // or when the picture keeps its first frame's pixels only), decoded
    // while loading.
    const uint8_t* Data() const { return FData.get(); }
    // False for a frame that was decoded but whose pixels were let go.
    bool PixelsKept() const { return FData != nullptr || Empty(); }
    int64_t DataSize() const { return FDataSize; }

    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value) { FTransparent = Value; }
    // The first graphic control extension of the frame, or nullptr.
    TGIFGraphicControlExtension* GraphicControlExtension() const { return FGCE; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* Value) { FGCE = Value; }

    // The frame as an 8-bit bitmap with the frame palette (built once).
    const TBitmap& Bitmap();
    // Monochrome mask, 1 where the pixel is transparent; nullptr when the
    // frame has no transparent pixel. Built with the bitmap.
    const TBitmap* Mask();
    // The frame palette: the local table's, else the picture's.
    HPALETTE Palette();

    // Draws the frame bitmap into R (the frame's own rectangle, already
    // scaled by the caller); transparent pixels are left out when asked.
    void StretchDraw(TCanvas& ACanvas, const TRect& R, bool DoTransparent);
    // Draws the frame into Screen, the rectangle that stands for the whole
    // logical screen.
    void Draw(TCanvas& ACanvas, const TRect& Screen, bool DoTransparent);

private:
    friend class TGIFImage;
    // Decodes the pixels into SCRATCH when given (they are not kept), else
    // into the frame's own data.
    void Decode(TGIFReader& Reader, uint8_t* Scratch);
    void BuildBitmap();
    void FreeCaches();

    TGIFExtensionList FExtensions;
    TGIFLocalColorMap FColorMap;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    uint8_t FPackedFields = 0;
    std::unique_ptr<uint8_t[]> FData;
    int64_t FDataSize = 0;
    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TBitmap> FMask;
    bool FNeedMask = true;
    bool FTransparent = false;
    TGIFGraphicControlExtension* FGCE = nullptr;
    HPALETTE FPalette;
};

using TGIFImageList = TGIFList<TGIFSubImage>;

// ---------------------------------------------------------------------------
// The picture

// Drawing options: a set of bits.
using TGIFDrawOptions = uint32_t;
inline constexpr TGIFDrawOptions doTransparent = 1u << 1;  // leave transparent pixels out
inline constexpr TGIFDrawOptions doAnimate = 1u << 2;      // several frames start a painter
inline constexpr TGIFDrawOptions doDither = 1u << 9;       // reduce colours on palette displays
inline constexpr TGIFDrawOptions doAutoDither = 1u << 10;
inline constexpr TGIFDrawOptions DefaultDrawOptions =
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7) | (1u << 9) | (1u << 10);

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    const char* ClassName() const override { return "TGIFImage"; }

    // --- TGraphic
    int GetWidth() const override { return FHeader.Width; }
    int GetHeight() const override { return FHeader.Height; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool GetEmpty() const override { return FImages.Count() == 0; }
    HPALETTE GetPalette() const override;
    void Draw(TCanvas& ACanvas, const TRect& R) override;
    void LoadFromStream(TStream& Stream) override;
    // Writing is not part of this program: raises EInvalidGraphicOperation.
    void SaveToStream(TStream& Stream) override;

    // --- the parts
    const TGIFHeader& Header() const { return FHeader; }
    const TGIFGlobalColorMap& GlobalColorMap() const { return FHeader.ColorMap; }
    const TGIFImageList& Images() const { return FImages; }
    // Frames decoded and their bitmaps built on demand.
    TGIFSubImage* Frame(int i) const { return FImages[i]; }

    // The picture bitmap: frame 0 on the logical screen (built once);
    // nullptr for an empty picture.
    const TBitmap* Bitmap();

    // Accounts for PIXELS more pixels held by the frames; raises when all
    // frames together would pass the bitmap pixel limit.
    void ReservePixels(int64_t Pixels);
    // Removes everything: frames, colour table, screen size, caches.
    void Clear();

    // A still picture needs frame 0 alone. When set before loading, every
    // later frame is still read and decoded (its errors raised as ever), but
    // into one working buffer that the next frame reuses, and its pixels are
    // not kept: memory follows the largest frame, not the number of frames.
    bool FirstFrameOnly = false;

    TGIFDrawOptions DrawOptions = DefaultDrawOptions;
    int AnimationSpeed = 100;  // percent; kept for the painter, which is not built
    TGIFWarning OnWarning;

    // Called by every item with its warnings; calls OnWarning if assigned.
    virtual void Warning(TObject* Sender, TGIFSeverity Severity, const std::string& Message);

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    friend class TGIFSubImage;
    void DoProgress(TProgressStage Stage, uint8_t Percent, const std::string& Msg) {
        Progress(this, Stage, Percent, false, TRect{}, Msg);
    }
    void FreeCaches();
    void ReadFrames(TGIFReader& Reader, int64_t Start, int64_t StreamSize);
    // The working buffer for frames whose pixels are not kept, at least
    // PIXELS bytes; its growth counts against the pixel limit.
    uint8_t* Scratch(int64_t Pixels);

    TGIFHeader FHeader;
    int64_t FPixelsHeld = 0;
    std::unique_ptr<uint8_t[]> FScratch;
    int64_t FScratchSize = 0;
    TGIFImageList FImages;
    std::unique_ptr<TBitmap> FBitmap;
    mutable HPALETTE FPalette;
    mutable bool FInPalette = false;  // re-entry guard of GetPalette
    bool FInDraw = false;             // re-entry guard of Draw
};

}  // namespace lv
