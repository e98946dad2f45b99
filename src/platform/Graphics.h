// Device-independent pictures: colours, palettes, the abstract picture
// (TGraphic), the bitmap every decoder writes into (TBitmap), a canvas that
// fills, copies and stretches bitmaps without any window system, and the
// picture registry (TPicture). No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"

namespace lv {

// ---------------------------------------------------------------------------
// Colours and geometry

// Colour reference: red in bits 0-7, green 8-15, blue 16-23. A value with the
// top byte 0x01 names a palette index (the low 16 bits), as PALETTEINDEX does.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clBtnFace = 0xF0F0F0;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
constexpr TColor PaletteIndex(uint16_t i) { return 0x01000000 | i; }
constexpr bool IsPaletteIndex(TColor c) { return (static_cast<uint32_t>(c) >> 24) == 0x01; }

struct TPoint {
    int X = 0, Y = 0;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};
constexpr TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }
constexpr TRect Bounds(int l, int t, int w, int h) { return TRect{l, t, l + w, t + h}; }

// ---------------------------------------------------------------------------
// Palettes

struct TRGBQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend constexpr bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

inline constexpr uint8_t PC_NOCOLLAPSE = 0x04;

struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    friend constexpr bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

struct TLogPalette {
    uint16_t palVersion = 0x300;
    std::vector<TPaletteEntry> palPalEntry;
};

// A palette handle. Handles are shared and immutable: a bitmap that takes a
// palette keeps the handle; changing colours makes a new handle.
using HPALETTE = std::shared_ptr<const TLogPalette>;
HPALETTE CreatePalette(const TLogPalette& lp);
HPALETTE CreatePalette(const std::vector<TRGBQuad>& colors, uint8_t flags = 0);
std::vector<TRGBQuad> PaletteToColors(const HPALETTE& pal);

// ---------------------------------------------------------------------------
// Pixel formats

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
using enum TPixelFormat;

int BitsPerPixel(TPixelFormat pf);       // 0 for pfDevice/pfCustom
TPixelFormat PixelFormatFromBits(int bits);  // 16 gives pf15bit; pfCustom for others

enum class TProgressStage { psStarting, psRunning, psEnding };
using enum TProgressStage;
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

enum class TTransparentMode { tmAuto, tmFixed };
using enum TTransparentMode;

// Whether new pixel storage is cleared. Decoders that write every pixel may
// skip the clearing; anything else gets zeroed pixels (index 0, black).
enum class TPixelInit { Zeroed, Undefined };

class TCanvas;
class TBitmap;

// ---------------------------------------------------------------------------
// Font description. Drawing text needs the window system and lives in the
// GUI half; the core only carries what a canvas is asked to use.

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TFont : public TPersistent {
public:
    const char* ClassName() const override { return "TFont"; }
    std::string Name = "IPAPGothic";
    int Height = -12;  // negative: character height in pixels; positive: cell height
    TColor Color = clBlack;
    uint8_t Charset = 1;  // DEFAULT_CHARSET; 128 is SHIFTJIS_CHARSET
    uint8_t Style = 0;    // TFontStyle bits
    void Assign(TPersistent* Source) override;
    TNotifyEvent OnChange;
    void Changed() {
        if (OnChange) OnChange(this);
    }
};

// ---------------------------------------------------------------------------
// The abstract picture

class TGraphic : public TPersistent {
public:
    const char* ClassName() const override { return "TGraphic"; }

    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    virtual bool GetEmpty() const = 0;
    int Width() const { return GetWidth(); }
    int Height() const { return GetHeight(); }
    bool Empty() const { return GetEmpty(); }

    virtual HPALETTE GetPalette() const { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    bool PaletteModified = false;

    bool Transparent() const { return GetTransparent(); }
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void SetTransparent(bool Value);

    bool Modified() const { return FModified; }
    void SetModified(bool Value);

    // Draws the picture stretched into Rect of ACanvas's bitmap.
    virtual void Draw(TCanvas& ACanvas, const TRect& R) = 0;

    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);

    virtual bool Equals(TGraphic& Graphic);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    virtual void Changed(TObject* Sender);
    virtual void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                          const TRect& R, const std::string& Msg);

private:
    bool FTransparent = false;
    bool FModified = false;
};

// ---------------------------------------------------------------------------
// Pixel storage shared by bitmaps. A copy of a bitmap shares its pixels until
// one side writes (ScanLine of a non-const bitmap makes its own copy first).

class TPixelStore;

// ---------------------------------------------------------------------------
// The bitmap

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    const char* ClassName() const override { return "TBitmap"; }

    // --- size and format
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    // Resizes; the old picture is kept where the sizes overlap.
    void SetSize(int AWidth, int AHeight);
    // Drops the old picture: a fresh W x H bitmap of PF (content per Init).
    void NewImage(int AWidth, int AHeight, TPixelFormat PF, TPixelInit Init = TPixelInit::Zeroed);
    bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the picture to PF (colours through the colour table, or the
    // nearest table colour when going down to 8 bits or fewer).
    void SetPixelFormat(TPixelFormat PF);
    int BitsPerPixel() const { return lv::BitsPerPixel(FPixelFormat); }
    // Bytes of one row, 4-byte aligned.
    int64_t RowBytes() const { return FRowBytes; }
    static int64_t RowBytesFor(int64_t Width, int Bits) { return ((Width * Bits + 31) / 32) * 4; }

    // Rows are stored top-down: ScanLine(0) is the top row.
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    const uint8_t* Bits() const;

    // --- colour table (formats of 8 bits or fewer) and palette handle
    const std::vector<TRGBQuad>& Colors() const { return FColors; }
    void SetColors(std::vector<TRGBQuad> Colors);
    HPALETTE GetPalette() const override;
    void SetPalette(HPALETTE Value) override;

    // --- transparency
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);
    TTransparentMode TransparentMode() const { return FTransparentMode; }
    void SetTransparentMode(TTransparentMode Value);

    // --- pixel access by colour (slow path; decoders use ScanLine)
    TColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor C);

    TCanvas& Canvas();

    void Assign(TPersistent* Source) override;
    void Draw(TCanvas& ACanvas, const TRect& R) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    bool Equals(TGraphic& Graphic) override;

    // Change notifications can be held back during a long write.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate(bool NotifyChange = true);
    // Raised from outside after a run of ScanLine writes.
    void Modify() { Changed(this); }

    // --- the pixel limit: a bitmap never holds more pixels than this
    static uint64_t PixelLimit();
    static void SetPixelLimit(uint64_t Pixels);
    static constexpr uint64_t DefaultPixelLimit = uint64_t(1) << 28;  // 268 million pixels
    // True when a W x H bitmap of BITS per pixel may be made.
    static bool SizeAllowed(int64_t Width, int64_t Height, int Bits = 32);
    // Raises EOutOfResources when SizeAllowed is false.
    static void CheckSize(int64_t Width, int64_t Height, int Bits = 32);

protected:
    void Changed(TObject* Sender) override;

private:
    friend class TCanvas;
    void Unshare();
    void Allocate(int W, int H, TPixelFormat PF, TPixelInit Init);
    void FitColorTable();

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    int64_t FRowBytes = 0;
    std::shared_ptr<TPixelStore> FStore;
    std::vector<TRGBQuad> FColors;
    mutable HPALETTE FPalette;  // cached handle of FColors, or a handle given by SetPalette
    TColor FTransparentColor = clDefault;
    TTransparentMode FTransparentMode = tmAuto;
    std::unique_ptr<TCanvas> FCanvas;
    int FUpdateCount = 0;
    bool FChangePending = false;
};

// Colour of a colour-table entry as a colour reference.
inline TColor QuadToColor(const TRGBQuad& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }
// Index of the colour-table entry nearest to C (0 for an empty table).
int NearestColorIndex(const std::vector<TRGBQuad>& colors, TColor c);

// Reads a .bmp image (all common header versions, bottom-up and top-down,
// RLE4/RLE8, bit fields) into Bitmap. Raises EInvalidGraphic for a broken
// file and EReadError for one that ends early.
void ReadBmp(TStream& Stream, TBitmap& Bitmap);
// Writes Bitmap as a .bmp image in its own pixel format.
void WriteBmp(TStream& Stream, const TBitmap& Bitmap);

// ---------------------------------------------------------------------------
// Canvas of a bitmap

struct TBrush {
    TColor Color = clWhite;
};

// Hooks the GUI half installs to draw text into a bitmap. Without them text
// calls measure and draw nothing.
struct TCanvasTextDriver {
    virtual ~TCanvasTextDriver() = default;
    virtual TPoint TextExtent(const TFont& Font, std::string_view Text) = 0;
    virtual void TextOut(TBitmap& Target, const TFont& Font, int X, int Y, std::string_view Text) = 0;
    // The framework's DrawText: Format holds DT_* flags; returns the height.
    virtual int DrawText(TBitmap& Target, const TFont& Font, std::string_view Text, TRect& R, uint32_t Format) = 0;
};
void SetCanvasTextDriver(TCanvasTextDriver* Driver);
TCanvasTextDriver* CanvasTextDriver();

class TCanvas : public TPersistent {
public:
    explicit TCanvas(TBitmap* Target) : FBitmap(Target) {}
    const char* ClassName() const override { return "TCanvas"; }
    TBitmap* Bitmap() const { return FBitmap; }

    TBrush Brush;
    TFont Font;

    void FillRect(const TRect& R);
    TColor Pixels(int X, int Y) const { return FBitmap->GetPixel(X, Y); }
    void SetPixels(int X, int Y, TColor C) { FBitmap->SetPixel(X, Y, C); }
    void Draw(int X, int Y, TGraphic& Graphic);
    void StretchDraw(const TRect& R, TGraphic& Graphic);
    // Copies Source's SourceRect into Dest of this canvas, stretched.
    void CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect);

    int TextHeight(std::string_view Text);
    int TextWidth(std::string_view Text);
    void TextOut(int X, int Y, std::string_view Text);

private:
    TBitmap* FBitmap;
};

// Nearest-neighbour stretch of Src's SrcRect into Dst's DstRect (the
// COLORONCOLOR stretch of a blit). Clipped to both bitmaps. With a
// transparent colour, source pixels of that colour are left out.
void StretchBitmap(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect,
                   TColor TransparentColor = clNone);

// ---------------------------------------------------------------------------
// The picture registry and holder

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormat {
    std::string Extension;  // lower case, without the dot
    std::string Description;
    std::string ClassName;
    TGraphicFactory Create;
};

class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    const char* ClassName() const override { return "TPicture"; }

    // Registers an extension (stored in lower case); the newest registration
    // of an extension wins.
    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   const std::string& ClassName, TGraphicFactory Create);
    static void UnregisterGraphicClass(const std::string& ClassName);
    // Looks EXTENSION up (with or without its dot, any case); nullptr if unknown.
    static const TFileFormat* FindFileFormat(std::string_view Extension);
    static std::vector<TFileFormat> FileFormats();

    // Picks the class by the file's extension; raises EInvalidGraphic for an
    // unknown one.
    void LoadFromFile(const std::string& FileName);
    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> G) { FGraphic = std::move(G); }
    // The picture as a bitmap (made from the graphic when it is not one).
    TBitmap& Bitmap();
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    void Assign(TPersistent* Source) override;

private:
    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace lv
