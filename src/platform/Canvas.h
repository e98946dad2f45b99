// The canvas of a bitmap: fills, copies and stretches without any window
// system, and the hook through which the GUI half draws text.
#pragma once

#include <cstdint>
#include <string_view>

#include "Bitmap.h"
#include "GraphTypes.h"

namespace lv {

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

}  // namespace lv
