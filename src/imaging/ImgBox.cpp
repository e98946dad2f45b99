#include "ImgBox.h"

#include <QImage>
#include <QPainter>

#include "Forms.h"

namespace lv {

TImgBox::TImgBox(QWidget* Parent) : QWidget(Parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(250, 150);
}

TImgBox::~TImgBox() = default;

int TImgBox::LoadImage(const std::string& FileName) {
    FFileName = FileName;
    FLoaded = false;
    TBitmap pic;
    pic.LoadFromFile(FileName);  // raises for what it cannot read
    FPicture.Assign(&pic);
    FLoaded = true;
    Present();
    return 0;
}

void TImgBox::SetSizeType(TSizeType Value) {
    if (Value == FSizeType) return;
    FSizeType = Value;
    Present();
}

void TImgBox::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Present();
}

// Fits the picture into the client area with its aspect kept, centred.
void TImgBox::Present() {
    const int cw = width(), ch = height();
    FBack.NewImage(std::max(cw, 0), std::max(ch, 0), pf24bit);
    FBack.Canvas().Brush.Color = FColor;
    FBack.Canvas().FillRect(Rect(0, 0, cw, ch));
    if (!FLoaded) {
        FFileName.clear();
        return;
    }
    const int pw = FPicture.Width(), ph = FPicture.Height();
    if (pw > 0 && ph > 0 && cw > 0 && ch > 0) {
        TRect r;
        if (FSizeType == TSizeType::ispStretch) {
            const int px = cw * 100 / pw, py = ch * 100 / ph;
            if (px <= py) {
                const int h = ph * px / 100;
                r = Bounds(0, (ch - h) / 2, cw, h);
            } else {
                const int w = pw * py / 100;
                r = Bounds((cw - w) / 2, 0, w, ch);
            }
        } else {
            r = Bounds(std::max(0, (cw - pw) / 2), std::max(0, (ch - ph) / 2), pw, ph);
        }
        StretchBitmap(FBack, r, FPicture, Rect(0, 0, pw, ph));
    }
    update();
}

void TImgBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (FBack.Empty() || FBack.Width() != width() || FBack.Height() != height()) {
        p.fillRect(rect(), QColor(GetRValue(FColor), GetGValue(FColor), GetBValue(FColor)));
        return;
    }
    // One block copy: the back buffer's rows wrapped as an image.
    QImage img(FBack.Bits(), FBack.Width(), FBack.Height(), static_cast<qsizetype>(FBack.RowBytes()),
               QImage::Format_BGR888);
    p.drawImage(0, 0, img);
}

void TImgBox::resizeEvent(QResizeEvent*) { Guarded([this] { Present(); }); }

void TImgBox::mousePressEvent(QMouseEvent* e) {
    Guarded([&] {
        if (OnMouseDown) OnMouseDown(this, MouseButtonOf(*e), ShiftStateOf(*e), e->position().toPoint().x(),
                                     e->position().toPoint().y());
    });
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

void TImgBox::mouseDoubleClickEvent(QMouseEvent*) {
    Guarded([this] {
        if (OnDblClick) OnDblClick(this);
    });
}

}  // namespace lv
