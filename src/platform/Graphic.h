// The abstract picture that every picture class implements: load and save,
// size, palette, transparency, drawing onto a canvas, change and progress
// events.
#pragma once

#include <string>

#include "Classes.h"
#include "GraphTypes.h"

namespace lv {

class TCanvas;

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

}  // namespace lv
