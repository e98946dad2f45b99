#include "ImgBox.h"

#include <cmath>

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Forms.h"
#include "ShellIcons.h"

namespace lv {

namespace {

QColor QColorOf(TColor C) { return QColor(GetRValue(C), GetGValue(C), GetBValue(C)); }

// Copies the 24-bit picture SRC into DST (24-bit) with its top-left at (X, Y).
void Blit(TBitmap& Dst, const TBitmap& Src, int X, int Y) {
    const int x0 = std::max(X, 0), x1 = std::min(X + Src.Width(), Dst.Width());
    const int y0 = std::max(Y, 0), y1 = std::min(Y + Src.Height(), Dst.Height());
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y)
        std::memcpy(Dst.ScanLine(y) + x0 * 3, Src.ScanLine(y - Y) + (x0 - X) * 3, static_cast<size_t>(x1 - x0) * 3);
}

void Fill(TBitmap& B, TColor C) {
    B.Canvas().Brush.Color = C;
    B.Canvas().FillRect(Rect(0, 0, B.Width(), B.Height()));
}

}  // namespace

TRect StretchRect(int PicWidth, int PicHeight, int ClientWidth, int ClientHeight) {
    // Whole percentages would cost a camera photo much of its aspect (a
    // 4000 x 3000 photo came out 116 x 60 in a 116 x 76 client): the
    // picture's side is scaled exactly and rounded to the nearest pixel.
    // The products are 64-bit: a side times a side passes 2^31.
    const int64_t pw = PicWidth, ph = PicHeight, cw = std::max(ClientWidth, 0), ch = std::max(ClientHeight, 0);
    int64_t w, h;
    if (cw * ph <= ch * pw) {
        w = cw;
        h = (2 * ph * cw + pw) / (2 * pw);
    } else {
        h = ch;
        w = (2 * pw * ch + ph) / (2 * ph);
    }
    // A sliver of a picture (a wide panorama) still shows as one pixel.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int64_t dx = (cw - w) / 2, dy = (ch - h) / 2;
    return Rect(static_cast<int>(std::max<int64_t>(dx, 0)), static_cast<int>(std::max<int64_t>(dy, 0)),
                static_cast<int>(std::max<int64_t>(dx, 0) + w), static_cast<int>(std::max<int64_t>(dy, 0) + h));
}

TImgBox::TImgBox(QWidget* Parent)
    : QWidget(Parent), FImgUtil(std::make_unique<TImgUtil>()), FBack(std::make_unique<TBitmap>()) {
    FBack->SetPixelFormat(pf24bit);
    FBack->Canvas().Brush.Color = FColor;
    FImgUtil->SetGetType(igtNormal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FVertBar = new QScrollBar(Qt::Vertical, this);
    FHorzBar = new QScrollBar(Qt::Horizontal, this);
    for (QScrollBar* bar : {FVertBar, FHorzBar}) {
        const bool vertical = bar == FVertBar;
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        QObject::connect(bar, &QScrollBar::actionTriggered, this,
                         [this, vertical](int action) { Guarded([&] { BarAction(vertical, action); }); });
        QObject::connect(bar, &QScrollBar::valueChanged, this,
                         [this, vertical](int value) { Guarded([&] { BarMoved(vertical, value); }); });
    }
    resize(250, 150);
}

TImgBox::~TImgBox() = default;

int TImgBox::ClientWidth() const {
    return std::max(0, width() - 2 * Border() - (FVertShown ? FVertBar->width() : 0));
}

int TImgBox::ClientHeight() const {
    return std::max(0, height() - 2 * Border() - (FHorzShown ? FHorzBar->height() : 0));
}

int TImgBox::ScrollStep() {
    if (FScrollStep < 0) FScrollStep = std::max(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 1);
    return FScrollStep;
}

void TImgBox::ResetBackBuffer() {
    FLastRect = Rect(-1, -1, -1, -1);
    FBack->NewImage(0, 0, pf24bit);
    FBack->Canvas().Brush.Color = FColor;
    FBackScale = 1;
}

TLoadResult TImgBox::LoadImage(const std::string& FileName) { return LoadImage(FileName, width(), height()); }

TLoadResult TImgBox::LoadImage(const std::string& FileName, int TargetWidth, int TargetHeight) {
    FFileName = FileName;
    ResetBackBuffer();
    if (FImgUtil->ImgCustom) {
        // What the stretched picture will fill: a hook may read a preview.
        const double scale = devicePixelRatioF();
        FImgUtil->ImgCustom->SetTargetPixels(static_cast<int>(std::lround(ClientWidth() * scale)),
                                             static_cast<int>(std::lround(ClientHeight() * scale)));
    }
    const TLoadResult result = FImgUtil->LoadFile(FileName, TargetWidth, TargetHeight, 0);
    FLoaded = result == lrLoaded;
    UpdateScrollBars(true);
    Present();
    return result;
}

void TImgBox::SetSizeType(TSizeType Value) {
    if (Value == FSizeType) return;
    FSizeType = Value;
    ResetBackBuffer();
    UpdateScrollBars(true);
    Present();
}

void TImgBox::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    FBack->Canvas().Brush.Color = FColor;
    update();
}

void TImgBox::SetBorderStyle(TBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    LayoutBars();
    UpdateScrollBars(false);
    Present();
    update();
}

// Places the shown bars along the right and bottom inner edges.
void TImgBox::LayoutBars() {
    const int b = Border(), step = ScrollStep();
    const int innerW = std::max(0, width() - 2 * b), innerH = std::max(0, height() - 2 * b);
    FVertBar->setGeometry(b + innerW - step, b, step, std::max(0, innerH - (FHorzShown ? step : 0)));
    FHorzBar->setGeometry(b, b + innerH - step, std::max(0, innerW - (FVertShown ? step : 0)), step);
    FVertBar->setVisible(FVertShown);
    FHorzBar->setVisible(FHorzShown);
}

void TImgBox::UpdateScrollBars(bool Reset) {
    const TBitmap& pic = *FImgUtil->Bitmap;
    const int pw = pic.Width(), ph = pic.Height();
    if (Reset || FSizeType == ispStretch) {
        FOffsetX = 0;
        FOffsetY = 0;
    } else {
        FOffsetY = std::max(0, std::min(FOffsetY, ph - ClientHeight()));
        FOffsetX = std::max(0, std::min(FOffsetX, pw - ClientWidth()));
    }
    if (FSizeType == ispStretch) {
        if (FVertShown || FHorzShown) {
            FVertShown = FHorzShown = false;
            LayoutBars();
        }
        return;
    }
    const int step = ScrollStep();
    // Vertical first, then horizontal, each seeing the other's new state.
    const bool needV = ClientHeight() + (FHorzShown ? step : 0) < ph;
    if (needV != FVertShown) {
        FVertShown = needV;
        LayoutBars();
    }
    if (!FVertShown) FOffsetY = 0;
    const bool needH = ClientWidth() + (FVertShown ? step : 0) < pw;
    if (needH != FHorzShown) {
        FHorzShown = needH;
        LayoutBars();
    }
    if (!FHorzShown) FOffsetX = 0;
    // Range 0 .. size - 1 with a page of the client size: the thumb can go
    // as far as size - client.
    FSettingBars = true;
    if (FVertShown) {
        FVertMax = ph - 1;
        FVertBar->setRange(0, std::max(0, ph - ClientHeight()));
        FVertBar->setPageStep(ClientHeight());
        FVertBar->setSingleStep(step);
        FVertBar->setValue(FOffsetY);
    }
    if (FHorzShown) {
        FHorzMax = pw - 1;
        FHorzBar->setRange(0, std::max(0, pw - ClientWidth()));
        FHorzBar->setPageStep(ClientWidth());
        FHorzBar->setSingleStep(step);
        FHorzBar->setValue(FOffsetX);
    }
    FSettingBars = false;
}

namespace {

// Fits PIC (24 bits, not empty) into a DCW x DCH buffer of COLOUR, centred
// with its aspect kept; the rectangle it covers, in device pixels.
TRect FitStretched(TBitmap& Pic, int Dcw, int Dch, TColor Colour, TBitmap& Back) {
    const TRect fit = StretchRect(Pic.Width(), Pic.Height(), Dcw, Dch);
    ResizeBitmap(Pic, fit.Width(), fit.Height());
    Back.NewImage(Dcw, Dch, pf24bit, TPixelInit::Undefined);
    Fill(Back, Colour);
    Blit(Back, Pic, fit.Left, fit.Top);
    return fit;
}

// A device-pixel rectangle in the box's units, rounded outwards.
TRect ToUnits(const TRect& R, double Scale) {
    return Rect(static_cast<int>(std::floor(R.Left / Scale)), static_cast<int>(std::floor(R.Top / Scale)),
                static_cast<int>(std::ceil(R.Right / Scale)), static_cast<int>(std::ceil(R.Bottom / Scale)));
}

}  // namespace

TBoxPicture PrepareBoxPicture(TImgUtil& Loader, const std::string& FileName, const TBoxGeometry& G) {
    TBoxPicture r;
    r.FileName = FileName;
    r.Scale = G.Scale;
    const int dcw = static_cast<int>(std::lround(G.ClientWidth * G.Scale));
    const int dch = static_cast<int>(std::lround(G.ClientHeight * G.Scale));
    Loader.SetCoverPixels(dcw, dch);
    if (Loader.ImgCustom) Loader.ImgCustom->SetTargetPixels(dcw, dch);
    TakeMissedThemeIcon();
    r.Result = Loader.LoadFile(FileName, G.Width, G.Height, 0);
    r.FileKind = Loader.FileKind;
    r.OrgWidth = Loader.OrgWidth;
    r.OrgHeight = Loader.OrgHeight;
    if (TakeMissedThemeIcon() && r.Result == lrLoaded) {
        // A desktop icon is the picture: the box draws it itself.
        r.NeedsBox = true;
        return r;
    }
    if (r.Result != lrLoaded) return r;
    std::unique_ptr<TBitmap> pic = std::move(Loader.Bitmap);
    Loader.Bitmap = std::make_unique<TBitmap>();
    auto back = std::make_shared<TBitmap>();
    if (!pic || pic->Width() <= 0 || pic->Height() <= 0 || dcw <= 0 || dch <= 0) {
        back->NewImage(std::max(dcw, 0), std::max(dch, 0), pf24bit);
        Fill(*back, G.Color);
    } else {
        if (pic->PixelFormat() != pf24bit) pic->SetPixelFormat(pf24bit);
        r.Rect = ToUnits(FitStretched(*pic, dcw, dch, G.Color, *back), G.Scale);
    }
    r.Back = std::move(back);
    return r;
}

TBoxGeometry TImgBox::Geometry() const {
    return TBoxGeometry{width(), height(), ClientWidth(), ClientHeight(), devicePixelRatioF(), FColor};
}

void TImgBox::ShowPicture(const TBoxPicture& Picture) {
    FFileName = Picture.FileName;
    ResetBackBuffer();
    FLoaded = Picture.Result == lrLoaded && Picture.Back;
    FShownKind = Picture.FileKind;
    FShownWidth = Picture.OrgWidth;
    FShownHeight = Picture.OrgHeight;
    UpdateScrollBars(true);
    if (!FLoaded) {
        Present();
        return;
    }
    FBack->Assign(const_cast<TBitmap*>(Picture.Back.get()));  // read, not changed
    FBackScale = Picture.Scale;
    Invalidate(Picture.Rect);
}

void TImgBox::Present() {
    FShownKind = FImgUtil->FileKind;
    FShownWidth = FImgUtil->OrgWidth;
    FShownHeight = FImgUtil->OrgHeight;
    if (!FLoaded) {
        // Nothing is invalidated: the window keeps its pixels until the next
        // repaint, which paints the emptied back buffer.
        FFileName.clear();
        return;
    }
    const int cw = ClientWidth(), ch = ClientHeight();
    TBitmap pic;
    pic.Assign(FImgUtil->Bitmap.get());
    if (pic.PixelFormat() != pf24bit) pic.SetPixelFormat(pf24bit);
    const int pw = pic.Width(), ph = pic.Height();
    TRect r;
    if (pw <= 0 || ph <= 0) {
        // A loader can report success without a picture (a plug-in or a
        // shell extractor that gave nothing). The stretch below divides by
        // the picture size, so such a picture shows as an empty client
        // area in the box's colour instead.
        FBack->NewImage(cw, ch, pf24bit);
        Fill(*FBack, FColor);
        FBackScale = 1;
        r = Rect(0, 0, 0, 0);
    } else if (FSizeType == ispStretch) {
        // The picture is fitted to the client's device pixels, so a screen
        // of ratio 2 gets a 232 x 152 picture for a 116 x 76 client instead
        // of one enlarged by the window system. At ratio 1 they are the same.
        const double scale = devicePixelRatioF();
        const int dcw = static_cast<int>(std::lround(cw * scale)), dch = static_cast<int>(std::lround(ch * scale));
        r = ToUnits(FitStretched(pic, dcw, dch, FColor, *FBack), scale);
        FBackScale = scale;
    } else {
        const int dx = pw < cw ? (cw - pw) / 2 : 0;
        const int dy = ph < ch ? (ch - ph) / 2 : 0;
        FBack->NewImage(std::max(cw, pw), std::max(ch, ph), pf24bit, TPixelInit::Undefined);
        Fill(*FBack, FColor);
        Blit(*FBack, pic, dx, dy);
        FBackScale = 1;
        r = Rect(dx, dy, dx + pw, dy + ph);
    }
    Invalidate(r);
}

void TImgBox::Invalidate(TRect r) {
    const int cw = ClientWidth(), ch = ClientHeight();
    r.Right = std::min(r.Right, cw);
    r.Bottom = std::min(r.Bottom, ch);
    if (FLastRect.Left == -1) {
        FLastRect = Rect(0, 0, cw, ch);
        InvalidateClient(FLastRect);
    } else {
        if (!(FLastRect == r)) InvalidateClient(FLastRect);
        InvalidateClient(r);
    }
    FLastRect = r;
    if (isVisible()) repaint(Border(), Border(), cw, ch);
}

void TImgBox::InvalidateClient(const TRect& R) {
    if (R.IsEmpty()) return;
    update(QRect(Border() + R.Left, Border() + R.Top, R.Width(), R.Height()));
}

void TImgBox::Scroll(bool Vertical, TScrollCode Code, int TrackPos) {
    const int client = Vertical ? ClientHeight() : ClientWidth();
    int& offset = Vertical ? FOffsetY : FOffsetX;
    const int maximum = Vertical ? FVertMax : FHorzMax;
    int delta;
    switch (Code) {
        case TScrollCode::scLineUp: delta = -ScrollStep(); break;
        case TScrollCode::scLineDown: delta = ScrollStep(); break;
        case TScrollCode::scPageUp: delta = -client; break;
        case TScrollCode::scPageDown: delta = client; break;
        case TScrollCode::scPosition:
        case TScrollCode::scTrack: delta = TrackPos - offset; break;
        case TScrollCode::scTop: delta = -offset; break;
        case TScrollCode::scBottom: delta = maximum - offset; break;
        default: return;
    }
    if (offset + delta < 0) delta = -offset;
    if (offset + delta > maximum - client) delta = maximum - client - offset + 1;
    if (delta == 0) return;
    offset += delta;
    FSettingBars = true;
    (Vertical ? FVertBar : FHorzBar)->setValue(offset);
    FSettingBars = false;
    update(Border(), Border(), ClientWidth(), ClientHeight());
}

// Qt's bars move themselves; the step they take is ours.
void TImgBox::BarAction(bool Vertical, int Action) {
    QScrollBar* bar = Vertical ? FVertBar : FHorzBar;
    TScrollCode code;
    switch (Action) {
        case QAbstractSlider::SliderSingleStepSub: code = TScrollCode::scLineUp; break;
        case QAbstractSlider::SliderSingleStepAdd: code = TScrollCode::scLineDown; break;
        case QAbstractSlider::SliderPageStepSub: code = TScrollCode::scPageUp; break;
        case QAbstractSlider::SliderPageStepAdd: code = TScrollCode::scPageDown; break;
        case QAbstractSlider::SliderToMinimum: code = TScrollCode::scTop; break;
        case QAbstractSlider::SliderToMaximum: code = TScrollCode::scBottom; break;
        case QAbstractSlider::SliderMove: code = TScrollCode::scTrack; break;
        default: return;
    }
    const int track = bar->sliderPosition();
    Scroll(Vertical, code, track);
    bar->setSliderPosition(Vertical ? FOffsetY : FOffsetX);
}

void TImgBox::BarMoved(bool Vertical, int Value) {
    if (FSettingBars) return;
    if (Value != (Vertical ? FOffsetY : FOffsetX)) Scroll(Vertical, TScrollCode::scTrack, Value);
}

void TImgBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int b = Border(), cw = ClientWidth(), ch = ClientHeight();
    if (b == 2) {
        // The sunken client edge: shadow and dark shadow above and left,
        // highlight and face below and right.
        const int w = width(), h = height();
        p.setPen(QColor(0xA0, 0xA0, 0xA0));
        p.drawLine(0, 0, w - 2, 0);
        p.drawLine(0, 0, 0, h - 2);
        p.setPen(QColor(0x69, 0x69, 0x69));
        p.drawLine(1, 1, w - 3, 1);
        p.drawLine(1, 1, 1, h - 3);
        p.setPen(QColor(0xFF, 0xFF, 0xFF));
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
        p.setPen(QColor(0xF0, 0xF0, 0xF0));
        p.drawLine(1, h - 2, w - 2, h - 2);
        p.drawLine(w - 2, 1, w - 2, h - 2);
    }
    if (FVertShown && FHorzShown) p.fillRect(b + cw, b + ch, ScrollStep(), ScrollStep(), QColor(0xF0, 0xF0, 0xF0));
    // The client area: one block copy of the back buffer from the scroll
    // offset; what the buffer does not cover is the box's colour.
    const TBitmap& back = *FBack;
    int bw = std::min(cw, back.Width() - FOffsetX), bh = std::min(ch, back.Height() - FOffsetY);
    if (FBackScale != 1 && !back.Empty()) {
        // A buffer in device pixels (a stretched picture, never scrolled)
        // is drawn pixel for pixel.
        QImage img(back.Bits(), back.Width(), back.Height(), static_cast<qsizetype>(back.RowBytes()),
                   QImage::Format_BGR888);
        img.setDevicePixelRatio(FBackScale);
        bw = std::min(cw, static_cast<int>(back.Width() / FBackScale));
        bh = std::min(ch, static_cast<int>(back.Height() / FBackScale));
        p.drawImage(QPointF(b, b), img);
    } else if (bw > 0 && bh > 0) {
        const QImage img(back.Bits(), back.Width(), back.Height(), static_cast<qsizetype>(back.RowBytes()),
                         QImage::Format_BGR888);
        p.drawImage(QPoint(b, b), img, QRect(FOffsetX, FOffsetY, bw, bh));
    }
    const QColor bg = QColorOf(FColor);
    const int cov_w = std::max(bw, 0), cov_h = std::max(bh, 0);
    if (cov_w < cw) p.fillRect(b + cov_w, b, cw - cov_w, ch, bg);
    if (cov_h < ch) p.fillRect(b, b + cov_h, cov_w, ch - cov_h, bg);
    p.end();
    Guarded([this] {
        if (OnPaint) OnPaint(this);
    });
}

void TImgBox::resizeEvent(QResizeEvent*) {
    Guarded([this] {
        LayoutBars();
        if (!FLoaded) return;  // nothing loaded: the back buffer stays as it is
        if (FSizeType == ispStretch && FBackScale == 1 &&
            (FBack->Width() != ClientWidth() || FBack->Height() != ClientHeight()))
            FBack->SetSize(ClientWidth(), ClientHeight());
        UpdateScrollBars(false);
        Present();
    });
}

void TImgBox::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint() - QPoint(Border(), Border());
    Guarded([&] {
        if (OnMouseDown) OnMouseDown(this, MouseButtonOf(*e), ShiftStateOf(*e), pos.x(), pos.y());
    });
    if ((e->button() == Qt::LeftButton || e->button() == Qt::RightButton) && !hasFocus())
        setFocus(Qt::MouseFocusReason);
}

void TImgBox::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint() - QPoint(Border(), Border());
    Guarded([&] {
        if (OnDblClick) OnDblClick(this);
        if (OnMouseDown) OnMouseDown(this, MouseButtonOf(*e), ShiftStateOf(*e), pos.x(), pos.y());
    });
}

// The box wants the arrow keys for itself: they reach OnKeyDown and are not
// used to move the focus.
void TImgBox::keyPressEvent(QKeyEvent* e) {
    TShiftState s = 0;
    if (e->modifiers() & Qt::ShiftModifier) s |= ssShift;
    if (e->modifiers() & Qt::AltModifier) s |= ssAlt;
    if (e->modifiers() & Qt::ControlModifier) s |= ssCtrl;
    Guarded([&] {
        if (OnKeyDown) OnKeyDown(this, e->key(), s);
    });
    switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: e->accept(); break;
        default: QWidget::keyPressEvent(e);
    }
}

}  // namespace lv
