/*
 * Reads GIF pictures from a stream into frames held one byte per pixel, and draws them.
 * TGIFImage::LoadFromStream wraps the bytes in a TGIFReader over memory, reads the header and
 * global colour table, then reads frames until the trailer. Each TGIFSubImage reads its leading
 * extensions and its descriptor, then LZW-decodes its pixels. Extension classes are looked up by
 * label and, for application extensions, by an 11-byte identifier, newest registration first.
 * Bitmaps, masks and palettes are built on first use and cached until FreeCaches; a pixel budget
 * shared by all frames bounds memory. Drawing shows frame 0 only, and saving throws.
 */
#include "GIFImage.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "GIFLZW.h"
#include "ScopeGuard.h"

namespace lv {

// ---------------------------------------------------------------------------
// Reader

void TGIFReader::Seek(int64_t Delta) { FPos = std::clamp<int64_t>(FPos + Delta, 0, FSize); }

// Reads at most what remains and never a negative count; e.g. FSize 10, FPos 8, Count 5 copies 2
// bytes and returns 2.
int64_t TGIFReader::Read(void* Buffer, int64_t Count) {
    int64_t n = std::clamp<int64_t>(FSize - FPos, 0, std::max<int64_t>(Count, 0));
    if (n > 0) std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

void TGIFReader::ReadCheck(void* Buffer, int64_t Count) {
    if (Read(Buffer, Count) != Count) throw GIFException(gifmsg::PrematureEnd);
}

// ---------------------------------------------------------------------------
// Colour tables

void TGIFColorMap::LoadFromStream(TGIFReader& Reader, int Count) {
    // The buffer fits the largest table, and Count is clamped to 0..256 before any read into it.
    uint8_t raw[256 * 3];
    Count = std::clamp(Count, 0, 256);
    Reader.ReadCheck(raw, Count * 3);
    FColors.resize(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) FColors[static_cast<size_t>(i)] = {raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]};
}

std::vector<TRGBQuad> TGIFColorMap::AsQuads() const {
    std::vector<TRGBQuad> q(FColors.size());
    // Stored as blue, green, red and a zero reserved byte.
    for (size_t i = 0; i < FColors.size(); ++i) q[i] = {FColors[i].Blue, FColors[i].Green, FColors[i].Red, 0};
    return q;
}

HPALETTE TGIFColorMap::CreatePalette() const {
    TLogPalette lp;
    lp.palPalEntry.reserve(FColors.size());
    for (const auto& c : FColors) lp.palPalEntry.push_back({c.Red, c.Green, c.Blue, PC_NOCOLLAPSE});
    return lv::CreatePalette(lp);
}

// ---------------------------------------------------------------------------
// Items

void TGIFItem::Warning(TGIFSeverity Severity, const std::string& Message) {
    if (FImage) FImage->Warning(this, Severity, Message);
}

void TGIFHeader::Clear() {
    Signature = {};
    Version = {};
    Width = Height = 0;
    PackedFields = BackgroundColorIndex = AspectRatio = 0;
    ColorMap.Clear();
}

void TGIFHeader::LoadFromStream(TGIFReader& Reader) {
    uint8_t sig[6];
    Reader.ReadCheck(sig, 6);
    auto isGIF = [&] {
        // Masking with 0xDF clears the lowercase bit, so "gif" is accepted as well as "GIF".
        return (sig[0] & 0xDF) == 'G' && (sig[1] & 0xDF) == 'I' && (sig[2] & 0xDF) == 'F';
    };
    if (!isGIF()) {
        // Some writers put four bytes of their own before the signature.
        Reader.Seek(-Reader.Position());
        Reader.Seek(4);
        Reader.ReadCheck(sig, 6);
        if (!isGIF()) throw GIFException(gifmsg::InvalidSignature);
    }
    std::memcpy(Signature.data(), sig, 3);
    std::memcpy(Version.data(), sig + 3, 3);
    uint8_t sd[7];
    Reader.ReadCheck(sd, 7);
    Width = GetLE16(sd);
    Height = GetLE16(sd + 2);
    PackedFields = sd[4];
    BackgroundColorIndex = sd[5];
    AspectRatio = sd[6];
    ColorMap.Clear();
    // The low three bits n give 2 << n entries: 0 gives 2, 7 gives 256.
    if (PackedFields & 0x80) ColorMap.LoadFromStream(Reader, 2 << (PackedFields & 7));
}

void TGIFTrailer::LoadFromStream(TGIFReader& Reader) {
    uint8_t b;
    // A missing trailer byte passes silently; a wrong one only warns.
    if (Reader.ReadByte(b) && b != bsTrailer) Warning(gsWarning, gifmsg::InvalidTrailer);
}

// ---------------------------------------------------------------------------
// Extensions

TGIFExtension::TGIFExtension(TGIFSubImage* ASubImage)
    : TGIFItem(ASubImage ? ASubImage->Image() : nullptr), FSubImage(ASubImage) {}

void TGIFExtension::LoadFromStream(TGIFReader& Reader) {
    uint8_t head[2];
    Reader.ReadCheck(head, 2);
    if (head[0] != bsExtensionIntroducer) throw GIFException(gifmsg::InvalidExtensionIntroducer);
    // The reader stands on the introducer (FindExtension's caller steps back two bytes), so both
    // bytes are checked against this class before its body is read.
    if (head[1] != ExtensionType()) throw GIFException(gifmsg::ExtensionLabelMismatch);
    LoadBody(Reader);
}

// Sub-blocks are a length byte and that many bytes, ended by a zero length; each block becomes one
// string.
void TGIFExtension::ReadTextBlocks(TGIFReader& Reader, std::vector<std::string>& Lines) {
    for (;;) {
        uint8_t size = Reader.ReadCheckByte();
        if (size == 0) break;
        std::string line(size, '\0');
        Reader.ReadCheck(line.data(), size);
        Lines.push_back(std::move(line));
    }
}

void TGIFGraphicControlExtension::LoadBody(TGIFReader& Reader) {
    uint8_t b[6] = {};
    // A short block only warns; the zeroed buffer supplies the missing fields.
    if (Reader.Read(b, 6) < 6) Warning(gsWarning, gifmsg::PrematureEnd);
    BlockSize = b[0];
    PackedFields = b[1];
    DelayTime = GetLE16(b + 2);
    TransparentColorIndex = b[4];
    if (Transparent() && SubImage()) SubImage()->SetTransparent(true);
}

void TGIFTextExtension::LoadBody(TGIFReader& Reader) {
    uint8_t b[13];
    Reader.ReadCheck(b, 13);
    BlockSize = b[0];
    Left = GetLE16(b + 1);
    Top = GetLE16(b + 3);
    GridWidth = GetLE16(b + 5);
    GridHeight = GetLE16(b + 7);
    CharWidth = b[9];
    CharHeight = b[10];
    ForegroundColorIndex = b[11];
    BackgroundColorIndex = b[12];
    ReadTextBlocks(Reader, Text);
}

void TGIFCommentExtension::LoadBody(TGIFReader& Reader) { ReadTextBlocks(Reader, Text); }

void TGIFApplicationExtension::LoadBody(TGIFReader& Reader) {
    uint8_t size = Reader.ReadCheckByte();
    Identifier = {};
    // With size 10 the eleventh identifier byte stays zero from the reset above; a larger size has
    // its extra bytes skipped.
    if (size == 10) {
        // Old writers left out the last byte of the identifier.
        Reader.ReadCheck(Identifier.data(), 10);
    } else if (size < 11) {
        throw GIFException(gifmsg::UnsupportedAppBlockSize);
    } else {
        Reader.ReadCheck(Identifier.data(), 11);
        Reader.Seek(size - 11);
    }
    LoadData(Reader);
}

void TGIFUnknownAppExtension::LoadData(TGIFReader& Reader) {
    for (;;) {
        uint8_t size = Reader.ReadCheckByte();
        if (size == 0) break;
        TGIFBlock blk;
        blk.Size = size;
        blk.Data.resize(size);
        Reader.ReadCheck(blk.Data.data(), size);
        Blocks.push_back(std::move(blk));
    }
}

void TGIFAppExtNSLoop::LoadData(TGIFReader& Reader) {
    uint8_t buf[255];
    for (;;) {
        uint8_t size = Reader.ReadCheckByte();
        if (size == 0) break;
        Reader.ReadCheck(buf, size);
        // The sub-block id is in the low three bits: 1 holds a 16-bit loop count, 2 a 32-bit
        // buffer size, both little-endian from byte 1.
        switch (buf[0] & 7) {
            case 1:
                if (size < 3) throw GIFException(gifmsg::InvalidData);
                Loops = GetLE16(buf + 1);
                break;
            case 2:
                if (size < 5) throw GIFException(gifmsg::InvalidData);
                BufferSize = GetLE32(buf + 1);
                break;
            default: break;  // other sub-blocks are not ours to read
        }
    }
}

// --- registries

namespace {

struct TExtensionEntry {
    uint8_t Label;
    TGIFExtensionFactory Factory;
};
struct TAppEntry {
    std::string Identifier;
    TGIFExtensionFactory Factory;
};

template <class T>
TGIFExtensionFactory FactoryOf() {
    return [](TGIFSubImage* s) -> std::unique_ptr<TGIFExtension> { return std::make_unique<T>(s); };
}

// The application label stands for a family: this marker factory makes the
// lookup refine the class by the identifier.
std::unique_ptr<TGIFExtension> ApplicationMarker(TGIFSubImage*) { return nullptr; }

std::vector<TExtensionEntry>& ExtensionRegistry() {
    static std::vector<TExtensionEntry> r = {
        {bsPlainTextExtension, FactoryOf<TGIFTextExtension>()},
        {bsGraphicControlExtension, FactoryOf<TGIFGraphicControlExtension>()},
        {bsCommentExtension, FactoryOf<TGIFCommentExtension>()},
        {bsApplicationExtension, ApplicationMarker},
    };
    return r;
}

std::vector<TAppEntry>& AppRegistry() {
    static std::vector<TAppEntry> r = {
        {"NETSCAPE2.0", FactoryOf<TGIFAppExtNSLoop>()},
        {"ANIMEXTS1.0", FactoryOf<TGIFAppExtNSLoop>()},
    };
    return r;
}

bool IsApplicationMarker(const TGIFExtensionFactory& f) {
    // Matches only a plain function pointer to ApplicationMarker; a lambda factory for the same
    // label is returned as it is.
    auto* p = f.target<std::unique_ptr<TGIFExtension> (*)(TGIFSubImage*)>();
    return p && *p == ApplicationMarker;
}

// Finds the class for LABEL; the reader stands just after the label. An
// application extension peeks at its block size and identifier and puts the
// reader back. Returns an empty factory for an unregistered label.
TGIFExtensionFactory FindExtension(TGIFReader& Reader, uint8_t Label) {
    const auto& reg = ExtensionRegistry();
    // Searched from the end, so a later RegisterExtension for a label wins over the built-in one.
    for (auto it = reg.rbegin(); it != reg.rend(); ++it) {
        if (it->Label != Label) continue;
        if (!IsApplicationMarker(it->Factory)) return it->Factory;
        const int64_t back = Reader.Position();
        char ident[11] = {};
        uint8_t size = 0;
        // The identifier is peeked into a zero-filled 11-byte buffer and compared at full length,
        // matching the 11-byte padding that RegisterAppExtension applies.
        if (Reader.ReadByte(size)) Reader.Read(ident, size == 10 ? 10 : 11);
        Reader.Seek(back - Reader.Position());
        const std::string id(ident, 11);
        const auto& apps = AppRegistry();
        for (auto a = apps.rbegin(); a != apps.rend(); ++a)
            if (a->Identifier == id) return a->Factory;
        // An unregistered identifier gets the generic class, which keeps the raw sub-blocks.
        return FactoryOf<TGIFUnknownAppExtension>();
    }
    return {};
}

}  // namespace

void RegisterExtension(uint8_t Label, TGIFExtensionFactory Factory) {
    ExtensionRegistry().push_back({Label, std::move(Factory)});
}

void RegisterAppExtension(const std::string& Identifier, TGIFExtensionFactory Factory) {
    std::string id = Identifier;
    // Padded with zeros or cut to 11 bytes, the length FindExtension compares.
    id.resize(11, '\0');
    AppRegistry().push_back({id, std::move(Factory)});
}

// ---------------------------------------------------------------------------
// Frames

TGIFSubImage::TGIFSubImage(TGIFImage* AImage) : TGIFItem(AImage) {}
TGIFSubImage::~TGIFSubImage() = default;

void TGIFSubImage::FreeCaches() {
    FBitmap.reset();
    FMask.reset();
    // A mask will be worked out again with the next bitmap.
    FNeedMask = true;
    FPalette.reset();
}

void TGIFSubImage::Clear() {
    FreeCaches();
    FExtensions.Clear();
    FColorMap.Clear();
    FLeft = FTop = FWidth = FHeight = 0;
    FPackedFields = 0;
    FData.reset();
    FDataSize = 0;
    FTransparent = false;
    FGCE = nullptr;
}

const TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
    // The frame's own table when it has one, else the picture's global table.
    if (FColorMap.Count() > 0 || !Image()) return FColorMap;
    return Image()->GlobalColorMap();
}

namespace {
void SkipSubBlocks(TGIFReader& Reader) {
    for (;;) {
        const uint8_t size = Reader.ReadCheckByte();
        if (size == 0) return;
        // Checked first because Seek clamps at the end without failing.
        if (Reader.Remaining() < size) throw GIFException(gifmsg::PrematureEnd);
        Reader.Seek(size);
    }
}
}  // namespace

void TGIFSubImage::LoadFromStream(TGIFReader& Reader) {
    Clear();
    // Extensions up to the image descriptor (or the trailer).
    uint8_t b = 0;
    bool have = Reader.ReadByte(b);
    while (have && b != bsImageSeparator && b != bsTrailer) {
        if (b != bsExtensionIntroducer) {
            Warning(gsWarning, gifmsg::InvalidExtensionIntroducer);
            break;
        }
        const uint8_t label = Reader.ReadCheckByte();
        TGIFExtensionFactory factory = FindExtension(Reader, label);
        if (!factory) {
            // Every extension is made of data sub-blocks, so one we have no
            // class for can be passed over, as GIF decoders are meant to:
            // failing the whole picture on it would lose a good image.
            Warning(gsWarning, gifmsg::UnknownExtension);
            SkipSubBlocks(Reader);
            have = Reader.ReadByte(b);
            continue;
        }
        // Steps back over the introducer and label so the extension's LoadFromStream reads and
        // checks them itself.
        Reader.Seek(-2);
        TGIFExtension* ext = FExtensions.Add(factory(this));
        ext->LoadFromStream(Reader);
        // Only the first graphic control extension of a frame is kept as FGCE.
        if (!FGCE)
            if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext)) FGCE = gce;
        have = Reader.ReadByte(b);
    }
    // Puts back the separator or trailer for the descriptor read below.
    if (have) Reader.Seek(-1);

    // A frame of extensions only (extensions after the last image).
    if (!Reader.ReadByte(b)) return;
    Reader.Seek(-1);
    if (b == bsTrailer || b == 0) return;

    // The 10 bytes start with the separator itself, so the fields begin at offset 1.
    uint8_t d[10];
    Reader.ReadCheck(d, 10);
    FLeft = GetLE16(d + 1);
    FTop = GetLE16(d + 3);
    FWidth = GetLE16(d + 5);
    FHeight = GetLE16(d + 7);
    FPackedFields = d[9];
    // A zero width or height takes the logical screen's size.
    if (FWidth == 0 || FHeight == 0) {
        FWidth = Image() ? Image()->Header().Width : 0;
        FHeight = Image() ? Image()->Header().Height : 0;
        Warning(gsWarning, gifmsg::ImageExceedsScreen);
    }
    if (FPackedFields & 0x80) FColorMap.LoadFromStream(Reader, 2 << (FPackedFields & 7));
    // The frame is held one byte per pixel and becomes an 8-bit bitmap: a
    // size the bitmap would refuse is refused before anything is allocated.
    TBitmap::CheckSize(FWidth, FHeight, 8);
    FDataSize = int64_t(FWidth) * FHeight;
    TGIFImage* img = Image();
    // A still picture keeps frame 0 only; the frames after it are decoded
    // into the picture's working buffer and let go.
    const bool keep = !img || !img->FirstFrameOnly || img->Images().Count() == 0;
    if (keep) {
        // Every frame kept holds its pixels; all of them together stay
        // within the bitmap limit too, so a small file of many large frames
        // cannot ask for gigabytes.
        if (img) img->ReservePixels(FDataSize);
        Decode(Reader, nullptr);
    } else {
        // Frames let go share one scratch buffer, sized to the largest of them.
        Decode(Reader, img->Scratch(FDataSize));
    }
}

void TGIFSubImage::Decode(TGIFReader& Reader, uint8_t* Scratch) {
    const int64_t w = FWidth, h = FHeight;
    FDataSize = w * h;
    uint8_t* data = nullptr;
    if (Scratch) {
        data = Scratch;
    } else if (FDataSize > 0) {
        FData.reset(new uint8_t[static_cast<size_t>(FDataSize)]);
        data = FData.get();
    }
    // Pixels the data does not cover take the transparent index when one is set, else index 0.
    const uint8_t fill = (FGCE && FGCE->Transparent()) ? FGCE->TransparentColorIndex : 0;

    uint8_t m;
    // A frame with no LZW code-size byte is filled whole.
    if (!Reader.ReadByte(m)) {
        if (data) std::memset(data, fill, static_cast<size_t>(FDataSize));
        return;
    }
    auto decoder = std::make_unique<TGIFLZWDecoder>(*this, Reader, m);
    // With no buffer the decoder is still made and finished, so its data is consumed.
    if (!data) {
        // A frame of no pixels still owns its data.
    } else if (Scratch || !Interlaced()) {
        // (Pixels that are let go need not be put in their rows' order.)
        const int64_t n = decoder->Run(data, FDataSize);
        if (n < FDataSize) std::memset(data + n, fill, static_cast<size_t>(FDataSize - n));
    } else {
        // Decoded as one run, then the rows go to their places: passes
        // start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
        std::unique_ptr<uint8_t[]> run(new uint8_t[static_cast<size_t>(FDataSize)]);
        const int64_t n = decoder->Run(run.get(), FDataSize);
        if (n < FDataSize) std::memset(run.get() + n, fill, static_cast<size_t>(FDataSize - n));
        // Example for 10 rows: pass 0 writes rows 0 and 8, pass 1 row 4, pass 2 rows 2 and 6, pass
        // 3 rows 1, 3, 5, 7 and 9, ten rows in all.
        static constexpr int starts[4] = {0, 4, 2, 1};
        static constexpr int steps[4] = {8, 8, 4, 2};
        const uint8_t* src = run.get();
        for (int pass = 0; pass < 4; ++pass)
            for (int64_t row = starts[pass]; row < h; row += steps[pass], src += w)
                std::memcpy(data + row * w, src, static_cast<size_t>(w));
    }
    decoder->Finish();
}

HPALETTE TGIFSubImage::Palette() {
    if (FPalette) return FPalette;
    if (FColorMap.Count() > 0)
        FPalette = FColorMap.CreatePalette();
    else if (Image())
        FPalette = Image()->GetPalette();
    // Throws when neither the frame nor the picture has a table.
    if (!FPalette) throw GIFException(gifmsg::NoColorTable);
    return FPalette;
}

void TGIFSubImage::BuildBitmap() {
    // Frames decoded into scratch keep no pixels and cannot be drawn.
    if (!PixelsKept()) throw EInvalidGraphicOperation(gifmsg::PixelsNotKept);
    TGIFImage* img = Image();
    if (img) img->DoProgress(psStarting, 0, gifmsg::Rendering);
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetColors(PaletteToColors(Palette()));
    bmp->NewImage(FWidth, FHeight, pf8bit, TPixelInit::Undefined);
    // The mask is worked out at most once while FNeedMask holds, and only for a transparent,
    // non-empty frame with a control extension.
    const bool wantMask = FTransparent && FNeedMask && FGCE && !Empty();
    std::unique_ptr<TBitmap> mask;
    const uint8_t key = FGCE ? FGCE->TransparentColorIndex : 0;
    bool anySet = false;
    if (wantMask) {
        mask = std::make_unique<TBitmap>();
        mask->SetColors({{0, 0, 0, 0}, {255, 255, 255, 0}});
        mask->NewImage(FWidth, FHeight, pf1bit, TPixelInit::Zeroed);
    }
    bmp->BeginUpdate();
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* src = FData.get() + static_cast<int64_t>(y) * FWidth;
        std::memcpy(bmp->ScanLine(y), src, static_cast<size_t>(FWidth));
        if (mask) {
            uint8_t* mrow = mask->ScanLine(y);
            for (int x = 0; x < FWidth; ++x)
                if (src[x] == key) {
                    // One bit per pixel, highest bit first, 1 marking transparent; e.g. x = 10
                    // sets bit 0x20 of byte 1.
                    mrow[x >> 3] = static_cast<uint8_t>(mrow[x >> 3] | (0x80 >> (x & 7)));
                    anySet = true;
                }
        }
        // Reports every 32 rows; e.g. y = 31 of 64 rows reports 32 * 100 / 64 = 50.
        if (img && (y & 31) == 31)
            img->DoProgress(psRunning, static_cast<uint8_t>(int64_t(y + 1) * 100 / FHeight), gifmsg::Rendering);
    }
    bmp->EndUpdate(false);
    if (wantMask) {
        // Settled even when no pixel matched the key; the mask then stays null and StretchDraw
        // draws opaquely.
        FNeedMask = false;
        if (anySet) FMask = std::move(mask);
    }
    FBitmap = std::move(bmp);
    if (img) img->DoProgress(psEnding, 100, gifmsg::Rendering);
}

const TBitmap& TGIFSubImage::Bitmap() {
    if (!FBitmap) BuildBitmap();
    return *FBitmap;
}

const TBitmap* TGIFSubImage::Mask() {
    (void)Bitmap();
    return FMask.get();
}

void TGIFSubImage::StretchDraw(TCanvas& ACanvas, const TRect& R, bool DoTransparent) {
    if (Empty()) return;
    const TBitmap& src = Bitmap();
    const TBitmap* mask = DoTransparent && FTransparent ? Mask() : nullptr;
    TBitmap& dst = *ACanvas.Bitmap();
    if (!mask) {
        StretchBitmap(dst, R, src, Rect(0, 0, FWidth, FHeight));
        return;
    }
    // Clipped to the destination's bounds.
    if (dst.GetEmpty() || R.IsEmpty()) return;
    const int x0 = std::max(R.Left, 0), x1 = std::min(R.Right, dst.Width());
    const int y0 = std::max(R.Top, 0), y1 = std::min(R.Bottom, dst.Height());
    const int64_t dw = R.Width(), dh = R.Height();
    for (int y = y0; y < y1; ++y) {
        const int sy = static_cast<int>(std::clamp<int64_t>(((y - R.Top) * 2 + 1) * int64_t(FHeight) / (2 * dh), 0, FHeight - 1));
        const uint8_t* mrow = mask->ScanLine(sy);
        for (int x = x0; x < x1; ++x) {
            // Nearest pixel at the centre of each target pixel: for FWidth 4 and width 8, x
            // offsets 0, 3 and 7 give sx = 1*4/16 = 0, 7*4/16 = 1 and 15*4/16 = 3.
            const int sx = static_cast<int>(std::clamp<int64_t>(((x - R.Left) * 2 + 1) * int64_t(FWidth) / (2 * dw), 0, FWidth - 1));
            // Transparent pixels leave the destination as it is.
            if (mrow[sx >> 3] & (0x80 >> (sx & 7))) continue;
            dst.SetPixel(x, y, src.GetPixel(sx, sy));
        }
    }
    dst.Modify();
}

void TGIFSubImage::Draw(TCanvas& ACanvas, const TRect& Screen, bool DoTransparent) {
    const int sw = Image() ? Image()->Width() : FWidth;
    const int sh = Image() ? Image()->Height() : FHeight;
    if (sw <= 0 || sh <= 0) return;
    const int64_t W = Screen.Width(), H = Screen.Height();
    // The frame's place on the logical screen is scaled into Screen: a screen 100 wide, a frame at
    // left 50 and a Screen 200 wide put the frame 100 pixels in.
    const TRect r = Rect(Screen.Left + static_cast<int>(FLeft * W / sw), Screen.Top + static_cast<int>(FTop * H / sh),
                         Screen.Left + static_cast<int>((FLeft + int64_t(FWidth)) * W / sw),
                         Screen.Top + static_cast<int>((FTop + int64_t(FHeight)) * H / sh));
    StretchDraw(ACanvas, r, DoTransparent);
}

// ---------------------------------------------------------------------------
// The picture

TGIFImage::TGIFImage() : FHeader(this) {}
TGIFImage::~TGIFImage() = default;

void TGIFImage::Warning(TObject* Sender, TGIFSeverity Severity, const std::string& Message) {
    if (OnWarning) OnWarning(Sender, Severity, Message);
}

void TGIFImage::FreeCaches() {
    FBitmap.reset();
    FPalette.reset();
    for (const auto& f : FImages) f->FreeCaches();
}

void TGIFImage::ReservePixels(int64_t Pixels) {
    // Bounds the sum of all frames held, not each frame, and refuses a negative count.
    if (Pixels < 0 || static_cast<uint64_t>(FPixelsHeld + Pixels) > TBitmap::PixelLimit())
        throw EOutOfResources(msg::BitmapTooLarge);
    FPixelsHeld += Pixels;
}

uint8_t* TGIFImage::Scratch(int64_t Pixels) {
    // Only grows, reserving just the increase: 1000 then 1500 pixels reserves 500 more.
    if (Pixels > FScratchSize) {
        ReservePixels(Pixels - FScratchSize);
        // Freed before allocating so the old and new buffers are not held together.
        FScratch.reset();
        FScratch.reset(new uint8_t[static_cast<size_t>(Pixels)]);
        FScratchSize = Pixels;
    }
    return FScratch.get();
}

void TGIFImage::Clear() {
    FreeCaches();
    FImages.Clear();
    FPixelsHeld = 0;
    FScratch.reset();
    FScratchSize = 0;
    FHeader.Clear();
}

void TGIFImage::ReadFrames(TGIFReader& Reader, int64_t Start, int64_t StreamSize) {
    auto nextByte = [&](uint8_t& b) {
        // Zero bytes between blocks are skipped.
        while (Reader.ReadByte(b))
            if (b != 0) return true;
        return false;
    };
    uint8_t b;
    bool have = nextByte(b);
    while (have && b != bsTrailer) {
        Reader.Seek(-1);
        if (b != bsExtensionIntroducer && b != bsImageSeparator) {
            // An unknown block ends the reading of frames; the frames already read stay.
            Warning(this, gsWarning, gifmsg::UnknownBlockType);
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->LoadFromStream(Reader);
        FImages.Add(std::move(frame));
        const int64_t pos = Start + Reader.Position();
        DoProgress(psRunning, static_cast<uint8_t>(StreamSize > 0 ? pos * 100 / StreamSize : 100), gifmsg::Loading);
        have = nextByte(b);
    }
    if (have) Reader.Seek(-1);  // stand on the trailer
}

void TGIFImage::LoadFromStream(TStream& Stream) {
    DoProgress(psStarting, 0, gifmsg::Loading);
    Clear();
    const int64_t start = Stream.Position();
    try {
        // The reader works on the bytes in memory: a memory stream in
        // place, any other stream copied once.
        const int64_t size = std::max<int64_t>(Stream.Size() - start, 0);
        std::vector<uint8_t> copy;
        const uint8_t* data;
        int64_t length;
        // A memory stream is read in place, so the stream must outlive this load.
        if (auto* ms = dynamic_cast<TCustomMemoryStream*>(&Stream)) {
            data = ms->Memory() + start;
            length = size;
        } else {
            copy.resize(static_cast<size_t>(size));
            // A short read shrinks the length the reader sees.
            length = std::max<int64_t>(Stream.Read(copy.data(), size), 0);
            data = copy.data();
        }
        TGIFReader reader(data, length);

        FHeader.LoadFromStream(reader);
        {
            // The working buffer of frames not kept goes with the load.
            const TScopeExit dropScratch([this] {
                FPixelsHeld -= FScratchSize;
                FScratch.reset();
                FScratchSize = 0;
            });
            ReadFrames(reader, start, start + length);
        }
        // Frames may lie beyond the logical screen: the screen grows to hold them.
        for (const auto& f : FImages) {
            // Grows the screen to hold each frame, e.g. 100 wide with a frame at left 80, width 40
            // becomes 120.
            FHeader.Width = std::max<int>(FHeader.Width, f->Left() + f->Width());
            FHeader.Height = std::max<int>(FHeader.Height, f->Top() + f->Height());
        }
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(reader);
        // The stream is left just past the bytes the reader used.
        Stream.SetPosition(start + reader.Position());
    } catch (...) {
        // On failure the stream goes back to where the load began, and progress ends at 0 before
        // the rethrow.
        Stream.SetPosition(start);
        DoProgress(psEnding, 0, gifmsg::Loading);
        throw;
    }
    DoProgress(psEnding, 100, gifmsg::Loading);
    Changed(this);
}

void TGIFImage::SaveToStream(TStream&) { throw EInvalidGraphicOperation(gifmsg::WriteNotSupported); }

HPALETTE TGIFImage::GetPalette() const {
    if (FPalette) return FPalette;
    if (FHeader.ColorMap.Count() > 0) {
        FPalette = FHeader.ColorMap.CreatePalette();
    } else if (FImages.Count() > 0) {
        // No global table: frame 0's. A frame 0 without a table of its own
        // comes back here, and then there is no table at all.
        if (FInPalette) throw GIFException(gifmsg::NoColorTable);
        const TFlagScope inPalette(FInPalette);
        FPalette = FImages[0]->Palette();
    }
    return FPalette;
}

const TBitmap* TGIFImage::Bitmap() {
    if (FBitmap) return FBitmap.get();
    if (FImages.Count() == 0) return nullptr;
    TGIFSubImage& f0 = *FImages[0];
    auto bmp = std::make_unique<TBitmap>();
    // When frame 0 covers the whole screen its bitmap is copied as it is.
    if (f0.Width() == Width() && f0.Height() == Height()) {
        bmp->Assign(const_cast<TBitmap*>(&f0.Bitmap()));
    } else {
        // Frame 0 drawn opaquely at its place on a screen-sized bitmap with
        // the picture's palette; the rest stays index 0, as a new bitmap's
        // pixels are.
        const std::vector<TRGBQuad> colors = PaletteToColors(GetPalette());
        bmp->SetColors(colors);
        bmp->NewImage(Width(), Height(), pf8bit, TPixelInit::Zeroed);
        if (!f0.Empty()) {
            const std::vector<TRGBQuad> fcolors = PaletteToColors(f0.Palette());
            // The frame's colours in the picture's palette: the same index
            // when the tables agree, else the nearest colour (an index past
            // the frame's table shows black).
            uint8_t map[256];
            const bool same = fcolors == colors;
            for (int i = 0; i < 256; ++i) {
                if (same) {
                    map[i] = static_cast<uint8_t>(i);
                } else {
                    const TColor c = i < static_cast<int>(fcolors.size()) ? QuadToColor(fcolors[static_cast<size_t>(i)]) : clBlack;
                    map[i] = static_cast<uint8_t>(NearestColorIndex(colors, c));
                }
            }
            // Only the part of frame 0 that lies on the screen is copied.
            const int x0 = std::max(f0.Left(), 0), x1 = std::min(f0.Left() + f0.Width(), Width());
            const int y0 = std::max(f0.Top(), 0), y1 = std::min(f0.Top() + f0.Height(), Height());
            bmp->BeginUpdate();
            for (int y = y0; y < y1; ++y) {
                const uint8_t* s = f0.Data() + int64_t(y - f0.Top()) * f0.Width() + (x0 - f0.Left());
                uint8_t* d = bmp->ScanLine(y) + x0;
                for (int x = x0; x < x1; ++x) *d++ = map[*s++];
            }
            bmp->EndUpdate(false);
        }
    }
    FBitmap = std::move(bmp);
    return FBitmap.get();
}

void TGIFImage::AssignTo(TPersistent* Dest) {
    if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
        const TBitmap* pic = Bitmap();
        b->Assign(const_cast<TBitmap*>(pic));
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& R) {
    // The flag stops a draw started from inside this one.
    if (FInDraw || FImages.Count() == 0) return;
    const TFlagScope inDraw(FInDraw);
    // Several frames would start the animation painter, which this program
    // does not have: it draws frame 0 like a single frame.
    FImages[0]->Draw(ACanvas, R, (DrawOptions & doTransparent) != 0);
}

}  // namespace lv
