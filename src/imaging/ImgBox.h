// The picture control of the slideshow window. It owns a loader (TImgUtil),
// asks it for a picture file and presents the result from a back buffer:
// at natural size with scroll bars (ispImage) or stretched into the client
// area with the aspect kept and centred (ispStretch). A paint is one block
// copy of the back buffer.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Controls.h"
#include "Graphics.h"
#include "ImgUtils.h"

class QScrollBar;

namespace lv {

enum class TSizeType { ispImage = 0, ispStretch = 1 };
using enum TSizeType;

enum class TBorderStyle { bsNone = 0, bsSingle = 1 };
using enum TBorderStyle;

// The requests a scroll bar sends.
enum class TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };

using TKeyEvent = std::function<void(TObject* Sender, int Key, TShiftState Shift)>;

// Where a PICWIDTH x PICHEIGHT picture goes in a stretching box's client
// area: the largest size of the picture's aspect that fits (limited by the
// width when cw x ph <= ch x pw, else by the height), the other side
// rounded to whole pixels and at least 1, centred.
TRect StretchRect(int PicWidth, int PicHeight, int ClientWidth, int ClientHeight);

// What a stretching box needs to know to fit a picture anywhere: its client
// size, the device pixels per unit of its screen, and its colour.
struct TBoxGeometry {
    int Width = 0;  // the box's outer size, the loader's target
    int Height = 0;
    int ClientWidth = 0;
    int ClientHeight = 0;
    double Scale = 1;
    TColor Color = clWhite;
};

// A picture loaded and fitted for a stretching box, away from the box:
// what the box shows, ready to be put on view at once.
struct TBoxPicture {
    std::string FileName;
    TLoadResult Result = lrFailed;
    TImgFileKind FileKind = ifkUnknown;
    int OrgWidth = 0;
    int OrgHeight = 0;
    // The client's device pixels in the box's colour with the picture
    // fitted and centred (none for a failed load).
    std::shared_ptr<const TBitmap> Back;
    // The part of the client the picture covers, in the box's units.
    TRect Rect{0, 0, 0, 0};
    double Scale = 1;
    // The picture is a desktop icon that only the user-interface thread
    // can draw: the box loads it itself.
    bool NeedsBox = false;
};

// Loads FILENAME through LOADER (set up for it: its hook, font, colour) and
// fits it as a stretching box of GEOMETRY shows it. Touches no widget: runs
// on any thread. Exceptions of the loader pass through.
TBoxPicture PrepareBoxPicture(TImgUtil& Loader, const std::string& FileName, const TBoxGeometry& Geometry);

class TImgBox : public QWidget, public TObject {
public:
    explicit TImgBox(QWidget* Parent = nullptr);
    ~TImgBox() override;
    const char* ClassName() const override { return "TImgBox"; }

    TImgUtil& ImgUtil() { return *FImgUtil; }

    // Loads FILENAME through the loader with the box's outer size as the
    // target and presents it. Returns the loader's result (lrLoaded: shown).
    // Exceptions of the loader pass through.
    TLoadResult LoadImage(const std::string& FileName);
    // The same with another target size for the loader (tools use it).
    TLoadResult LoadImage(const std::string& FileName, int TargetWidth, int TargetHeight);
    // Puts a picture made by PrepareBoxPicture on view, as LoadImage
    // would have shown it (a stretching box only).
    void ShowPicture(const TBoxPicture& Picture);
    // What PrepareBoxPicture needs of this box.
    TBoxGeometry Geometry() const;
    // The kind and natural size of the picture on view.
    TImgFileKind ShownKind() const { return FShownKind; }
    int ShownWidth() const { return FShownWidth; }
    int ShownHeight() const { return FShownHeight; }

    TSizeType SizeType() const { return FSizeType; }
    void SetSizeType(TSizeType Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // bsSingle draws a two-pixel sunken client edge inside the box's bounds.
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);

    // --- state, for the window and for tests
    const std::string& FileName() const { return FFileName; }
    bool Loaded() const { return FLoaded; }
    const TBitmap& BackBuffer() const { return *FBack; }
    // Client area last invalidated for the picture; (-1, -1, -1, -1) after a reset.
    TRect PictureRect() const { return FLastRect; }
    int ClientWidth() const;
    int ClientHeight() const;
    int ScrollX() const { return FOffsetX; }
    int ScrollY() const { return FOffsetY; }
    bool VertBarShown() const { return FVertShown; }
    bool HorzBarShown() const { return FHorzShown; }
    // Handles a scroll request of the vertical or horizontal bar. TRACKPOS
    // is the thumb position for scPosition and scTrack.
    void Scroll(bool Vertical, TScrollCode Code, int TrackPos = 0);
    // The line step and the thickness of the scroll bars.
    int ScrollStep();

    TNotifyEvent OnPaint;
    TMouseEvent OnMouseDown;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    int Border() const { return FBorderStyle == bsSingle ? 2 : 0; }
    void ResetBackBuffer();
    void UpdateScrollBars(bool Reset);
    void LayoutBars();
    void Present();
    // Invalidates what changed from the last picture's rectangle to R and
    // repaints.
    void Invalidate(TRect R);
    void InvalidateClient(const TRect& R);
    void BarAction(bool Vertical, int Action);
    void BarMoved(bool Vertical, int Value);

    std::unique_ptr<TImgUtil> FImgUtil;
    std::unique_ptr<TBitmap> FBack;
    TImgFileKind FShownKind = ifkUnknown;
    int FShownWidth = 0;
    int FShownHeight = 0;
    std::string FFileName;
    bool FLoaded = false;
    TRect FLastRect{0, 0, 0, 0};
    // Device pixels per unit of the back buffer: a stretched picture is
    // fitted to the client's device pixels (2 on a screen of ratio 2).
    double FBackScale = 1;
    bool FVertShown = false;
    bool FHorzShown = false;
    int FOffsetY = 0;
    int FOffsetX = 0;
    int FVertMax = 0;
    int FHorzMax = 0;
    int FScrollStep = -1;
    bool FSettingBars = false;
    TSizeType FSizeType = ispImage;
    TBorderStyle FBorderStyle = bsSingle;
    TColor FColor = clWhite;
    QScrollBar* FVertBar = nullptr;
    QScrollBar* FHorzBar = nullptr;
};

}  // namespace lv
