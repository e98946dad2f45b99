/*
 * Keeps a JPEG picture as compressed bytes in a TJPEGData that several images may share, with a
 * decoded bitmap made only on request. Bitmap decodes through TJpegBridge on first use, and
 * JPEGNeeded encodes the bitmap when no bytes are held. Each replacement of the bytes goes through
 * NewImage, which gives this image a fresh TJPEGData and leaves the old one to the images still
 * sharing it. Settings that change the decoded result drop the bitmap, so the next request decodes
 * again. New images take their settings from DefaultJpegOptions.
 */
#include "jpeg.h"

#include <chrono>

#include "ByteOrder.h"
#include "JpegBridge.h"

namespace lv {

// The screen's depth is part of the defaults, so each image is given it when
// it is made (see SetJpegScreenDepth).
TJPEGDefaults DefaultJpegOptions;

namespace {

// Steady-clock milliseconds cut to 32 bits, so the count wraps; this is the default TickCount
// source.
uint32_t SteadyTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The halftone palette handed out for drawing true-colour pictures on a
// screen of 256 colours or fewer: a 6 x 6 x 6 colour cube and a ramp of the
// grays between its levels.
HPALETTE HalftonePalette() {
    TLogPalette lp;
    // 216 entries, one for each mix of the channel levels 0, 51, ..., 255.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                lp.palPalEntry.push_back(
                    {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 0});
    // Grays at i*255/41: i = 1 gives 6 and i = 40 gives 248. Values that are cube levels are
    // skipped, and filling stops at 256 entries.
    for (int i = 1; lp.palPalEntry.size() < 256; ++i) {
        int v = i * 255 / 41;
        if (v % 51 == 0) continue;
        auto u = static_cast<uint8_t>(v);
        lp.palPalEntry.push_back({u, u, u, 0});
    }
    return CreatePalette(lp);
}

}  // namespace

// ---------------------------------------------------------------------------
// Screen depth

void SetJpegScreenDepth(int BitsPerPixel) {
    DefaultJpegOptions.ScreenDepth = BitsPerPixel;
    // Screens of 8 bits or fewer get palette output. Only images made after this call see it,
    // since the constructor copies the defaults.
    DefaultJpegOptions.OutputDepth = BitsPerPixel <= 8 ? odPalette8 : odTrueColor;
}

int JpegScreenDepth() { return DefaultJpegOptions.ScreenDepth; }

// ---------------------------------------------------------------------------
// TJPEGData

TJPEGData::TJPEGData() = default;
TJPEGData::~TJPEGData() = default;

// ---------------------------------------------------------------------------
// TJPEGImage

TJPEGImage::TTickSource TJPEGImage::TickCount = SteadyTickCount;

TJPEGImage::TJPEGImage() : FImage(std::make_shared<TJPEGData>()) {
    const TJPEGDefaults& o = DefaultJpegOptions;
    FBlockSmoothing = o.BlockSmoothing;
    FGrayOnly = o.GrayOnly;
    FOutputDepth = o.OutputDepth;
    FEncodeQuality = o.EncodeQuality;
    FProgressivePreview = o.ProgressivePreview;
    FProgressiveWrite = o.ProgressiveWrite;
    FDecodePerformance = o.DecodePerformance;
    FScaleDown = o.ScaleDown;
    FScreenDepth = o.ScreenDepth;
}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::NewImage() {
    FImage = std::make_shared<TJPEGData>();
    FNeedRecalc = true;
}

void TJPEGImage::FreeBitmap() { FBitmap.reset(); }

int TJPEGImage::GetWidth() const {
    if (FBitmap) return FBitmap->Width();
    // A decoded bitmap gives its own size. Without scaling or bytes the header size is used;
    // otherwise the bridge works out the scaled size while FNeedRecalc is set.
    if (FScaleDown == sdFull || !FImage->Data || FImage->Data->Size() == 0) return FImage->Width;
    CalcScaledSize();
    return FScaledWidth;
}

int TJPEGImage::GetHeight() const {
    if (FBitmap) return FBitmap->Height();
    if (FScaleDown == sdFull || !FImage->Data || FImage->Data->Size() == 0) return FImage->Height;
    CalcScaledSize();
    return FScaledHeight;
}

void TJPEGImage::CalcScaledSize() const {
    if (FNeedRecalc) TJpegBridge::CalcScaledSize(*this);
}

// The size comes from the JPEG data and cannot be set.
void TJPEGImage::SetWidth(int) { throw EInvalidGraphicOperation(msg::JPEGSizeFixed); }
void TJPEGImage::SetHeight(int) { throw EInvalidGraphicOperation(msg::JPEGSizeFixed); }

// An image is empty only with no byte store and no bitmap holding pixels.
bool TJPEGImage::GetEmpty() const { return !FImage->Data && (!FBitmap || FBitmap->Empty()); }

HPALETTE TJPEGImage::GetPalette() const {
    if (FBitmap) return FBitmap->GetPalette();
    if (FTempPal) return FTempPal;
    // True-colour output on a screen of 8 bits or fewer gets the halftone palette, made once and
    // cached in FTempPal.
    if (FOutputDepth == odTrueColor && FScreenDepth <= 8) {
        FTempPal = HalftonePalette();
        return FTempPal;
    }
    return nullptr;
}

void TJPEGImage::SetPalette(HPALETTE Value) {
    if (Value == FTempPal) return;
    bool dropped = false;
    // A decoded bitmap with another palette is dropped so it will be decoded again, and only then
    // is a change reported.
    if (FBitmap && FBitmap->GetPalette() != Value) {
        FreeBitmap();
        dropped = true;
    }
    FTempPal = std::move(Value);
    if (dropped) {
        PaletteModified = true;
        Changed(this);
    }
}

void TJPEGImage::Draw(TCanvas& ACanvas, const TRect& R) { ACanvas.StretchDraw(R, Bitmap()); }

void TJPEGImage::ReadStream(TStream& Stream, int64_t Size) {
    // A fresh data object, so images sharing the old bytes keep them.
    NewImage();
    FreeBitmap();
    auto data = std::make_unique<TMemoryStream>();
    if (Size > 0) {
        // A count larger than what the stream holds is a read error, found
        // before anything is allocated for it.
        int64_t left = Stream.Size() - Stream.Position();
        if (Size > left) throw EReadError(msg::ReadError);
        data->SetSize(Size);
        Stream.ReadBuffer(data->Memory(), Size);
    }
    FImage->Data = std::move(data);
    // The header is read only when there are bytes; a size of zero leaves an empty byte store.
    if (Size > 0) TJpegBridge::ReadHeader(*this);
    PaletteModified = true;
    Changed(this);
}

void TJPEGImage::LoadFromStream(TStream& Stream) {
    int64_t size = Stream.Size() - Stream.Position();
    ReadStream(Stream, size > 0 ? size : 0);
}

void TJPEGImage::ReadData(TStream& Stream) {
    uint8_t b[4];
    Stream.ReadBuffer(b, 4);
    // The layout is a 4-byte little-endian signed count followed by that many bytes, the same as
    // WriteData writes.
    const int32_t size = GetLES32(b);
    // A negative count leaves the image cleared before the error is raised.
    if (size < 0) {
        NewImage();
        FreeBitmap();
        throw EReadError(msg::ReadError);
    }
    ReadStream(Stream, size);
}

void TJPEGImage::WriteData(TStream& Stream) {
    const int64_t n = FImage->Data ? FImage->Data->Size() : 0;
    const auto size = static_cast<uint32_t>(n);
    uint8_t b[4];
    PutLE32(b, size);
    Stream.WriteBuffer(b, 4);
    if (n > 0) Stream.WriteBuffer(FImage->Data->Memory(), n);
}

void TJPEGImage::SaveToStream(TStream& Stream) {
    JPEGNeeded();
    // Writes the raw JPEG bytes with no length prefix, unlike WriteData; a bitmap without bytes is
    // encoded first.
    if (FImage->Data && FImage->Data->Size() > 0) Stream.WriteBuffer(FImage->Data->Memory(), FImage->Data->Size());
}

bool TJPEGImage::Equals(TGraphic& Graphic) {
    auto* other = dynamic_cast<TJPEGImage*>(&Graphic);
    if (!other) return false;
    // With bytes on both sides the base comparison decides. Otherwise two images are equal only
    // when they share one data object.
    if (FImage->Data && other->FImage->Data) return TGraphic::Equals(Graphic);
    return FImage == other->FImage;
}

void TJPEGImage::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (auto* j = dynamic_cast<TJPEGImage*>(Source)) {
        // The bytes are shared, not copied, while the bitmap is copied into one this image owns.
        FImage = j->FImage;
        FNeedRecalc = true;
        FreeBitmap();
        if (j->FBitmap) {
            FBitmap = std::make_unique<TBitmap>();
            FBitmap->Assign(j->FBitmap.get());
        }
        PaletteModified = true;
        Changed(this);
        return;
    }
    if (auto* b = dynamic_cast<TBitmap*>(Source)) {
        // No bytes yet: JPEGNeeded makes them later from the copied bitmap.
        NewImage();
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Assign(b);
        PaletteModified = true;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TJPEGImage::AssignTo(TPersistent* Dest) {
    if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
        b->Assign(&Bitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TJPEGImage::SetDecodePerformance(TJPEGPerformance Value) {
    if (Value == FDecodePerformance) return;
    // Dropping the bitmap makes the next Bitmap call decode with the new setting.
    FreeBitmap();
    FDecodePerformance = Value;
    PaletteModified = true;
    Changed(this);
}

void TJPEGImage::SetScaleDown(TJPEGScale Value) {
    if (Value == FScaleDown) return;
    FreeBitmap();
    FScaleDown = Value;
    // The scaled size depends on the scale, so GetWidth and GetHeight must work it out again.
    FNeedRecalc = true;
    Changed(this);
}

bool TJPEGImage::Grayscale() const { return FImage->Grayscale; }

TBitmap& TJPEGImage::Bitmap() {
    DIBNeeded();
    return *FBitmap;
}

void TJPEGImage::DIBNeeded() {
    if (!FBitmap) TJpegBridge::Decode(*this);
}

void TJPEGImage::Compress() {
    const bool usable = FBitmap && FBitmap->Width() > 0 && FBitmap->Height() > 0;
    // Nothing to encode from: the bytes held (if any) stay as they are.
    if (!usable && FImage->Data) return;
    // Images sharing the old bytes keep them.
    if (FImage->Data) NewImage();
    // An empty byte store is set even with nothing to encode, so JPEGNeeded does not call Compress
    // again.
    FImage->Data = std::make_unique<TMemoryStream>();
    if (!usable) return;
    TBitmap source;
    // Encoding works on a 24-bit copy, so the held bitmap keeps its pixel format.
    source.Assign(FBitmap.get());
    source.SetPixelFormat(pf24bit);
    try {
        TJpegBridge::Encode(*this, source);
    } catch (const EAbort&) {
        // An aborted encode leaves this image a fresh data object in place of the partial bytes.
        NewImage();
    }
}

void TJPEGImage::JPEGNeeded() {
    if (!FImage->Data) Compress();
}

}  // namespace lv
