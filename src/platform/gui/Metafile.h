// The framework's metafile picture: .wmf (plain and placeable) and .emf,
// sized as the framework reports them and drawn through Qt's painter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics.h"
#include "MetaPlayer.h"

namespace lv {

class TMetafile : public TGraphic {
public:
    const char* ClassName() const override { return "TMetafile"; }

    int GetWidth() const override { return FHeader.Width; }
    int GetHeight() const override { return FHeader.Height; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool GetEmpty() const override { return FData.empty(); }
    bool Enhanced() const { return FHeader.Kind == TMetaKind::Emf; }

    // Plays the records into R of ACanvas's bitmap (made 24-bit first).
    void Draw(TCanvas& ACanvas, const TRect& R) override;

    // Raises EInvalidGraphic for anything that is not a metafile.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

private:
    std::vector<uint8_t> FData;
    TMetaHeader FHeader;
};

// Draws the metafile FILENAME into BITMAP at its own size, over BKCOLOR.
void DrawMetafile(const std::string& FileName, TBitmap& Bitmap, TColor BKColor);

}  // namespace lv
