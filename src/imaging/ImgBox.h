// The picture control of the slideshow window. This first box reads .bmp
// files through TBitmap and shows them stretched into its client area with
// the aspect kept and centred; a file it cannot read raises.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "Controls.h"
#include "Graphics.h"

namespace lv {

enum class TSizeType { ispImage, ispStretch };

class TImgBox : public QWidget, public TObject {
public:
    explicit TImgBox(QWidget* Parent);
    ~TImgBox() override;
    const char* ClassName() const override { return "TImgBox"; }

    // Loads FILENAME and shows it. Returns 0 when shown. Raises when the
    // file cannot be read or decoded.
    int LoadImage(const std::string& FileName);

    TSizeType SizeType() const { return FSizeType; }
    void SetSizeType(TSizeType Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    const std::string& FileName() const { return FFileName; }
    // What a paint copies to the screen.
    const TBitmap& BackBuffer() const { return FBack; }

    TMouseEvent OnMouseDown;
    TNotifyEvent OnDblClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void Present();
    TBitmap FPicture;
    TBitmap FBack;
    std::string FFileName;
    bool FLoaded = false;
    TSizeType FSizeType = TSizeType::ispImage;
    TColor FColor = clWhite;
};

}  // namespace lv
