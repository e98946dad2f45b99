// The plain values pictures are made of: colours, points and rectangles,
// palettes, pixel formats, progress events and font descriptions. No Qt.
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

// Colour of a colour-table entry as a colour reference.
inline TColor QuadToColor(const TRGBQuad& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }
// Index of the colour-table entry nearest to C (0 for an empty table).
int NearestColorIndex(const std::vector<TRGBQuad>& colors, TColor c);

}  // namespace lv
