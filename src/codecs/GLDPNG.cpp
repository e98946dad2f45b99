/*
 * TGLDPNG keeps the decoded picture in a main bitmap, with an 8-bit alpha bitmap beside it.
 * Loading runs a TGLDPNGReadStream that writes the pixels, the mask, the time, the chromaticities
 * and the GIF control straight into the members, then copies the reader's other findings into
 * fields. Saving builds a TGLDPNGWriteStream from those fields and writes the main bitmap. The
 * graphic's transparency flag and the bitmap's are kept equal: SetTransparent pushes the graphic's
 * value into the bitmap, and SyncTransparency pulls it back while FInSync blocks that push.
 */
#include "GLDPNG.h"

#include <ctime>
#include <utility>

#include "ScopeGuard.h"

namespace lv {

namespace {

TGLDPNGTime NowUTC() {
    std::time_t t = std::time(nullptr);
    // The result is in UTC. tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 0 is stored
    // as Month 1.
    std::tm tm{};
    gmtime_r(&t, &tm);
    TGLDPNGTime r;
    r.Year = static_cast<uint16_t>(tm.tm_year + 1900);
    r.Month = static_cast<uint8_t>(tm.tm_mon + 1);
    r.Day = static_cast<uint8_t>(tm.tm_mday);
    r.Hour = static_cast<uint8_t>(tm.tm_hour);
    r.Minute = static_cast<uint8_t>(tm.tm_min);
    r.Second = static_cast<uint8_t>(tm.tm_sec);
    return r;
}

}  // namespace

TGLDPNG::TGLDPNG()
    : FAlphaBitmap(std::make_unique<TBitmap>()), FBitmap(std::make_unique<TBitmap>()), FModificationTime(NowUTC()) {}

TGLDPNG::~TGLDPNG() = default;

void TGLDPNG::SetIDATSize(int Value) {
    // An out-of-range value throws before assignment, so FIDATSize keeps its old, valid value.
    if (Value < TGLDPNGWriteStream::MinIDATSize || Value > TGLDPNGWriteStream::MaxIDATSize)
        throw EGLDPNG(pngmsg::IDATSize);
    FIDATSize = Value;
}

void TGLDPNG::SetWidth(int Value) {
    // Only bitmaps that hold an image are resized, so an empty alpha bitmap (no mask) stays 0 by
    // 0.
    if (!FBitmap->Empty()) FBitmap->SetWidth(Value);
    if (!FAlphaBitmap->Empty()) FAlphaBitmap->SetWidth(Value);
    Changed(this);
}

void TGLDPNG::SetHeight(int Value) {
    if (!FBitmap->Empty()) FBitmap->SetHeight(Value);
    if (!FAlphaBitmap->Empty()) FAlphaBitmap->SetHeight(Value);
    Changed(this);
}

void TGLDPNG::SetPalette(HPALETTE Value) {
    FBitmap->SetPalette(std::move(Value));
    Changed(this);
}

void TGLDPNG::SetTransparent(bool Value) {
    // While SyncTransparency runs (FInSync set), the bitmap is the source of the value, so it is
    // not written back to it.
    if (!FInSync && FBitmap->Transparent() != Value) FBitmap->SetTransparent(Value);
    TGraphic::SetTransparent(Value);
}

void TGLDPNG::SyncTransparency() {
    // Takes the bitmap's flag when the two differ. The scope object on FInSync keeps
    // SetTransparent from touching the bitmap. Otherwise only a change notice is sent.
    if (Transparent() != FBitmap->Transparent()) {
        const TFlagScope inSync(FInSync);
        SetTransparent(FBitmap->Transparent());
    } else {
        Changed(this);
    }
}

void TGLDPNG::Draw(TCanvas& ACanvas, const TRect& R) {
    // The alpha mask does not blend: the main bitmap alone is drawn.
    ACanvas.StretchDraw(R, *FBitmap);
}

void TGLDPNG::AssignTo(TPersistent* Dest) {
    // Any graphic destination gets the main bitmap alone; the alpha mask does not go with it.
    if (auto* g = dynamic_cast<TGraphic*>(Dest)) {
        g->Assign(FBitmap.get());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TGLDPNG::Assign(TPersistent* Source) {
    if (Source == this) return;
    // From another TGLDPNG the pixels, mask, writer settings and read results are copied. From any
    // other graphic only the main bitmap is replaced, and every other field is kept.
    if (auto* p = dynamic_cast<TGLDPNG*>(Source)) {
        FBitmap->Assign(p->FBitmap.get());
        FAlphaBitmap->Assign(p->FAlphaBitmap.get());
        FIDATSize = p->FIDATSize;
        FilterType = p->FilterType;
        CompressionLevel = p->CompressionLevel;
        FInterlaced = p->FInterlaced;
        FGrayscale = p->FGrayscale;
        FComment = p->FComment;
        FBackgroundColor = p->FBackgroundColor;
        FTransparentColor = p->FTransparentColor;
        FGamma = p->FGamma;
        FSignificantBits = p->FSignificantBits;
        FPhysUnit = p->FPhysUnit;
        FPhysX = p->FPhysX;
        FPhysY = p->FPhysY;
        WriteTimeStamp = p->WriteTimeStamp;
        FModificationTime = p->FModificationTime;
        FChromaticities = p->FChromaticities;
    } else if (auto* g = dynamic_cast<TGraphic*>(Source)) {
        FBitmap->Assign(g);
    } else {
        // Non-graphic sources go to the base class and return early, so no transparency sync
        // follows.
        TGraphic::Assign(Source);
        return;
    }
    SyncTransparency();
}

void TGLDPNG::Load(TStream& Stream, TReadMode Mode) {
    TGLDPNGReadStream reader;
    // In Data mode the reader keeps its own defaults: no key, no events, no MacBinary or 16-bit
    // options.
    if (Mode == TReadMode::Full) {
        reader.Key = Key;
        reader.OnKeyRequest = OnKeyRequest;
        reader.OnRowDecode = OnRowDecode;
        reader.SkipMacBinaryHeader = SkipMacBinaryHeader;
        reader.Use16Bit = Use16Bit;
    }
    reader.TimeTarget = &FModificationTime;
    reader.ChromaTarget = &FChromaticities;
    reader.GIFControlTarget = &FGIFControl;
    // The mask is emptied and its flag cleared before reading. If Read throws, no mask from an
    // earlier load stays marked as present.
    FAlphaBitmap->NewImage(0, 0, pf8bit);
    FHasAlphaMask = false;
    reader.AlphaTarget = FAlphaBitmap.get();

    // The graphic's progress event reports the read through the bitmap.
    TProgressEvent savedProgress;
    // The bitmap's own progress handler is swapped out only for a full read that has a handler.
    // The guard puts it back when Load returns or throws.
    const bool withProgress = Mode == TReadMode::Full && OnProgress;
    if (withProgress) savedProgress = std::exchange(FBitmap->OnProgress, OnProgress);
    const TScopeExit restore([&] {
        if (withProgress) FBitmap->OnProgress = std::move(savedProgress);
    });

    reader.Read(FBitmap.get(), Stream, 0);

    // These copies run only when Read returns normally, so a failed read leaves the old values in
    // place.
    FHasAlphaMask = reader.HasAlphaMask();
    FComment = reader.Comment();
    FBackgroundColor = reader.BackgroundColor();
    FTransparentColor = reader.TransparentColor();
    FInterlaced = reader.InterlaceMethod();
    FGamma = reader.Gamma();
    FPhysUnit = reader.PhysUnit();
    FPhysX = reader.PhysX();
    FPhysY = reader.PhysY();
    FSignificantBits = reader.SignificantBits();
    FBitsPerPixel = reader.ReadBitsPerPixel();
    FGrayscale = reader.Grayscale();
}

void TGLDPNG::LoadFromStream(TStream& Stream) {
    Load(Stream, TReadMode::Full);
    SyncTransparency();
}

void TGLDPNG::ReadData(TStream& Stream) {
    Load(Stream, TReadMode::Data);
    Changed(this);
}

void TGLDPNG::LoadFromClipboardFormat(TStream& Data) {
    // Clipboard data is read as a bitmap into the main bitmap. The alpha bitmap and its flag are
    // left as they were.
    FBitmap->LoadFromStream(Data);
    SyncTransparency();
}

void TGLDPNG::SaveToStream(TStream& Stream) {
    TGLDPNGWriteStream w;
    w.SetIDATSize(FIDATSize);
    w.Filter = FilterType;
    w.CompressionLevel = CompressionLevel;
    w.Grayscale = FGrayscale;
    // The mask is written only when the last load found one. A non-transparent bitmap sends -1 for
    // the transparent color.
    w.AlphaMask = FHasAlphaMask ? FAlphaBitmap.get() : nullptr;
    w.TransparentColor = FBitmap->Transparent() ? FTransparentColor : -1;
    w.BackgroundColor = FBackgroundColor;
    w.Gamma = FGamma;
    w.Comment = FComment;
    w.PhysUnit = FPhysUnit;
    w.PhysX = FPhysX;
    w.PhysY = FPhysY;
    w.WriteTimeStamp = WriteTimeStamp;
    w.ModificationTime = FModificationTime;
    w.Key = Key;
    w.OnRowEncode = OnRowEncode;
    w.Write(*FBitmap, Stream);
}

}  // namespace lv
