// The device-independent bitmap every decoder writes into: pixel formats of
// 1 to 32 bits, rows 4-byte aligned and stored top-down, a colour table,
// transparency, and the pixel limit that keeps a broken file from asking for
// gigabytes. Its pixels live in pooled blocks (PixelStore.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphic.h"

namespace lv {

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

    // Rows are stored top-down and back to back: ScanLine(0) is the top row,
    // and row Y starts RowBytes() x Y bytes after it. Past the last row a
    // writer may spill up to WriteSlack bytes (see PixelStore.h).
    static constexpr size_t WriteSlack = 64;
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
    // The canvas is made on first use; it is freed where it is defined
    // (Canvas.cpp), so the pixel container need not know it.
    struct TCanvasDeleter {
        void operator()(TCanvas* C) const;
    };
    std::unique_ptr<TCanvas, TCanvasDeleter> FCanvas;
    int FUpdateCount = 0;
    bool FChangePending = false;
};

// Sets the bitmap pixel limit for a scope and puts the old one back on every
// way out (tests and tools that want a small limit for a while).
class TPixelLimitScope {
public:
    explicit TPixelLimitScope(uint64_t Pixels) : FSaved(TBitmap::PixelLimit()) { TBitmap::SetPixelLimit(Pixels); }
    ~TPixelLimitScope() { TBitmap::SetPixelLimit(FSaved); }
    TPixelLimitScope(const TPixelLimitScope&) = delete;
    TPixelLimitScope& operator=(const TPixelLimitScope&) = delete;

private:
    uint64_t FSaved;
};

}  // namespace lv
