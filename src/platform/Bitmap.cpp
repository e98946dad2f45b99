/*
 * Implements TBitmap's storage and pixel logic. Allocate sizes each fresh picture: it checks the
 * process-wide pixel limit, works out 4-byte-aligned rows, makes a new pixel block and then fits
 * the colour table to the format. Assign shares a pixel block between bitmaps, and the non-const
 * ScanLine copies it before the first write (Unshare). GetPixel and SetPixel decode and encode
 * each format by hand, and SetPixelFormat converts through them. Changes end in Changed, which
 * BeginUpdate and EndUpdate can gather into one pending notification.
 */
#include "Bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ByteOrder.h"
#include "PixelStore.h"
#include "SysUtils.h"

namespace lv {

namespace {

// Only this single value passes between threads, so relaxed loads and stores are enough to keep
// each read or write whole without ordering any other memory.
std::atomic<uint64_t> gPixelLimit{TBitmap::DefaultPixelLimit};

}  // namespace

// ---------------------------------------------------------------------------
// TBitmap

uint64_t TBitmap::PixelLimit() { return gPixelLimit.load(std::memory_order_relaxed); }
// Only later size checks see the new limit; bitmaps already allocated keep their pixels.
void TBitmap::SetPixelLimit(uint64_t Pixels) { gPixelLimit.store(Pixels, std::memory_order_relaxed); }

// At the default limit of 2^28, a 16384 x 16384 picture passes (exactly 2^28 pixels), but 16385 x
// 16384 fails.
bool TBitmap::SizeAllowed(int64_t Width, int64_t Height, int Bits) {
    if (Width < 0 || Height < 0 || Bits <= 0 || Bits > 64) return false;
    // Capping Width at INT32_MAX / 64 keeps Width x Bits inside int32 for every accepted depth,
    // and both caps keep the product below from overflowing uint64.
    if (Width > INT32_MAX / 64 || Height > INT32_MAX) return false;
    if (static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) > PixelLimit()) return false;
    // The byte size must fit comfortably in the address space as well.
    uint64_t bytes = static_cast<uint64_t>(RowBytesFor(Width, Bits)) * static_cast<uint64_t>(Height);
    // The cap is 2^40 bytes. At the default limit, a 32-bit picture needs at most 2^28 x 4 bytes,
    // which is 1 GiB, so this cap only bites when the limit has been raised.
    return bytes <= (uint64_t(1) << 40);
}

void TBitmap::CheckSize(int64_t Width, int64_t Height, int Bits) {
    if (!SizeAllowed(Width, Height, Bits)) throw EOutOfResources(msg::BitmapTooLarge);
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

// Writers may run WriteSlack bytes past the last row, so the pool must reserve at least that much
// after every block.
static_assert(TBitmap::WriteSlack <= PixelTailSlack, "every pixel block holds the slack a bitmap promises");

// Every check comes before any field is touched, so a throw leaves the bitmap as it was. Example:
// W=10 at 24 bits gives (240+31)/32 = 8 words, so 32 bytes per row.
void TBitmap::Allocate(int W, int H, TPixelFormat PF, TPixelInit Init) {
    int bits = lv::BitsPerPixel(PF);
    if (bits == 0) throw EInvalidGraphic(msg::InvalidBitmap);
    if (W < 0 || H < 0) throw EInvalidGraphic(msg::InvalidBitmap);
    CheckSize(W, H, bits);
    int64_t rb = RowBytesFor(W, bits);
    size_t n = static_cast<size_t>(rb) * static_cast<size_t>(H);
    // A zero width or height keeps no block at all; ScanLine then throws and GetPixel returns -1.
    FStore = (W && H) ? std::make_shared<TPixelStore>(n, Init) : nullptr;
    FWidth = W;
    FHeight = H;
    FRowBytes = rb;
    FPixelFormat = PF;
    FitColorTable();
}

// Formats of 8 bits or fewer carry a colour table of at most 2^bits entries:
// a longer one is cut, a shorter one stays (indexes past it show black), and
// a bitmap without one gets the framework's default table.
void TBitmap::FitColorTable() {
    int bits = lv::BitsPerPixel(FPixelFormat);
    // Formats above 8 bits keep whatever table they carry, untouched.
    if (bits > 8) return;  // a palette may be attached to any format; it stays
    size_t n = size_t(1) << bits;
    if (FColors.empty()) {
        // The framework's defaults: black and white, the 16 VGA colours, and
        // for 8 bits a gray ramp.
        if (bits == 1) {
            FColors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        } else if (bits == 4) {
            static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                               {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                               {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
            // The table rows are listed as red, green, blue; TRGBQuad holds blue first, so each
            // row is pushed in reverse.
            for (auto& c : vga) FColors.push_back({c[2], c[1], c[0], 0});
        } else {
            // Any other width of 8 bits or fewer gets the 256-step gray ramp, which the cut below
            // trims to 2^bits entries.
            for (int i = 0; i < 256; ++i) {
                auto v = static_cast<uint8_t>(i);
                FColors.push_back({v, v, v, 0});
            }
        }
        // The cached palette handle describes the old table, so it must be dropped.
        FPalette.reset();
    }
    // Example: a 4-bit bitmap given 256 colours keeps only the first 16.
    if (FColors.size() > n) {
        FColors.resize(n);
        FPalette.reset();
    }
}

void TBitmap::NewImage(int AWidth, int AHeight, TPixelFormat PF, TPixelInit Init) {
    // Moving from an indexed format to a direct one drops the table. Staying indexed keeps it, so
    // a decoder can set colours before allocating.
    if (lv::BitsPerPixel(PF) > 8 && lv::BitsPerPixel(FPixelFormat) <= 8) {
        FColors.clear();
        FPalette.reset();
    }
    // A negative size is clamped to 0, which gives an empty bitmap instead of a throw.
    Allocate(std::max(AWidth, 0), std::max(AHeight, 0), PF, Init);
    Changed(this);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // Asking for the same size does nothing and sends no change notification.
    if (AWidth == FWidth && AHeight == FHeight) return;
    // This reference keeps the old pixels alive after Allocate replaces FStore.
    std::shared_ptr<TPixelStore> old = FStore;
    int64_t oldRb = FRowBytes;
    int oldH = FHeight, oldW = FWidth;
    Allocate(AWidth, AHeight, FPixelFormat, TPixelInit::Zeroed);
    if (old && FStore) {
        int rows = std::min(oldH, FHeight);
        // Each row copies the row bytes of the narrower width, capped at the old row length.
        // Example: shrinking a 24-bit picture from 10 to 5 pixels wide copies 16 bytes per row.
        // The new area is zeroed.
        int64_t bytes = std::min(oldRb, RowBytesFor(std::min(oldW, FWidth), lv::BitsPerPixel(FPixelFormat)));
        for (int y = 0; y < rows; ++y)
            std::memcpy(FStore->Data() + y * FRowBytes, old->Data() + y * oldRb, static_cast<size_t>(bytes));
    }
    Changed(this);
}

void TBitmap::SetWidth(int Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int Value) { SetSize(FWidth, Value); }

void TBitmap::Unshare() {
    // The copy is made only when another bitmap still holds the same block.
    if (FStore && FStore.use_count() > 1) {
        auto n = std::make_shared<TPixelStore>(FStore->Size(), TPixelInit::Undefined);
        std::memcpy(n->Data(), FStore->Data(), FStore->Size());
        FStore = std::move(n);
    }
}

// This write access unshares first, so the returned pointer never changes a bitmap that shares the
// pixels. The pointer is only good until the next reallocation.
uint8_t* TBitmap::ScanLine(int Row) {
    if (Row < 0 || Row >= FHeight || !FStore) throw EInvalidGraphicOperation("スキャンラインのインデックスが範囲を超えています");
    Unshare();
    return FStore->Data() + static_cast<int64_t>(Row) * FRowBytes;
}

// The const overload reads without copying, so reading a shared block costs nothing.
const uint8_t* TBitmap::ScanLine(int Row) const {
    if (Row < 0 || Row >= FHeight || !FStore) throw EInvalidGraphicOperation("スキャンラインのインデックスが範囲を超えています");
    return FStore->Data() + static_cast<int64_t>(Row) * FRowBytes;
}

// Bits gives a read-only view and does not unshare; it is nullptr for an empty bitmap.
const uint8_t* TBitmap::Bits() const { return FStore ? FStore->Data() : nullptr; }

void TBitmap::SetColors(std::vector<TRGBQuad> Colors) {
    FColors = std::move(Colors);
    FPalette.reset();
    // For an indexed format an empty vector is refilled with the default table, and a longer one
    // is trimmed.
    FitColorTable();
    PaletteModified = true;
    Changed(this);
}

HPALETTE TBitmap::GetPalette() const {
    // The handle is built lazily from the table and cached in the mutable field.
    if (!FPalette && !FColors.empty()) FPalette = CreatePalette(FColors);
    return FPalette;
}

void TBitmap::SetPalette(HPALETTE Value) {
    if (Value == FPalette) return;
    // Both branches take the handle's colours, but only indexed formats trim them. The stored
    // handle is the given one, even when the table was cut.
    if (lv::BitsPerPixel(FPixelFormat) <= 8) {
        FColors = PaletteToColors(Value);
        FitColorTable();
    } else {
        FColors = PaletteToColors(Value);
    }
    FPalette = std::move(Value);
    PaletteModified = true;
    Changed(this);
}

TColor TBitmap::TransparentColor() const {
    // Automatic mode takes the bottom-left pixel, which is the last row because rows are stored
    // top-down. The mask clears the top byte so the result is a plain RGB value.
    if (FTransparentColor == clDefault || FTransparentMode == tmAuto) {
        // Automatic: the colour of the bottom-left pixel.
        if (GetEmpty()) return clDefault;
        return GetPixel(0, FHeight - 1) & 0xFFFFFF;
    }
    return FTransparentColor;
}

void TBitmap::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    // Setting clDefault switches to automatic mode; any other colour fixes it.
    FTransparentMode = Value == clDefault ? tmAuto : tmFixed;
    Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode Value) {
    if (Value == FTransparentMode) return;
    // Switching to fixed mode freezes the colour the automatic rule gives at that moment.
    if (Value == tmAuto)
        SetTransparentColor(clDefault);
    else
        SetTransparentColor(TransparentColor());
}

TColor TBitmap::GetPixel(int X, int Y) const {
    // An out-of-range pixel, or a bitmap without pixels, reads as -1.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FStore) return -1;
    const uint8_t* p = FStore->Data() + static_cast<int64_t>(Y) * FRowBytes;
    auto fromIndex = [&](unsigned i) -> TColor {
        return i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
    };
    switch (FPixelFormat) {
        // Pixels are packed most significant bit first. Example: X=10 is bit 5 of byte 1. In 4-bit
        // data an even X takes the high nibble.
        case pf1bit: return fromIndex((p[X >> 3] >> (7 - (X & 7))) & 1);
        case pf4bit: return fromIndex((X & 1) ? (p[X >> 1] & 0x0F) : (p[X >> 1] >> 4));
        case pf8bit: return fromIndex(p[X]);
        case pf15bit: {
            unsigned v = GetLE16(p + X * 2);
            unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            // Low bits are copied down so that full scale maps to 255. Example: r=31 gives 248|7 =
            // 255, and r=16 gives 128|4 = 132.
            return RGB(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 3) | (g >> 2)),
                       static_cast<uint8_t>((b << 3) | (b >> 2)));
        }
        case pf16bit: {
            unsigned v = GetLE16(p + X * 2);
            unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            return RGB(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
                       static_cast<uint8_t>((b << 3) | (b >> 2)));
        }
        case pf24bit: return RGB(p[X * 3 + 2], p[X * 3 + 1], p[X * 3]);
        // The fourth byte is not read.
        case pf32bit: return RGB(p[X * 4 + 2], p[X * 4 + 1], p[X * 4]);
        default: return -1;
    }
}

void TBitmap::SetPixel(int X, int Y, TColor C) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FStore) return;
    // ScanLine unshares, so the first SetPixel on a shared bitmap copies its whole block.
    uint8_t* p = ScanLine(Y);
    auto index = [&]() -> unsigned {
        // A palette-index colour is used as the index directly; any other colour takes the nearest
        // table entry.
        if (IsPaletteIndex(C)) return C & 0xFFFF;
        return static_cast<unsigned>(NearestColorIndex(FColors, C));
    };
    uint8_t r = GetRValue(C), g = GetGValue(C), b = GetBValue(C);
    // A palette index written into a direct format is first looked up in the table; an index past
    // the table gives black.
    if (IsPaletteIndex(C) && lv::BitsPerPixel(FPixelFormat) > 8) {
        unsigned i = C & 0xFFFF;
        TColor c = i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
        r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    }
    switch (FPixelFormat) {
        case pf1bit: {
            unsigned i = index() & 1;
            uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
            p[X >> 3] = static_cast<uint8_t>(i ? (p[X >> 3] | m) : (p[X >> 3] & ~m));
            break;
        }
        case pf4bit: {
            unsigned i = index() & 15;
            uint8_t& v = p[X >> 1];
            v = static_cast<uint8_t>((X & 1) ? ((v & 0xF0) | i) : ((v & 0x0F) | (i << 4)));
            break;
        }
        case pf8bit: p[X] = static_cast<uint8_t>(index()); break;
        case pf15bit: {
            // Each channel keeps its top 5 bits. Example: 255 becomes 31 and 8 becomes 1.
            unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            p[X * 2] = static_cast<uint8_t>(v);
            p[X * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case pf16bit: {
            unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            p[X * 2] = static_cast<uint8_t>(v);
            p[X * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case pf24bit:
            p[X * 3] = b;
            p[X * 3 + 1] = g;
            p[X * 3 + 2] = r;
            break;
        case pf32bit:
            p[X * 4] = b;
            p[X * 4 + 1] = g;
            p[X * 4 + 2] = r;
            // The fourth byte is always cleared.
            p[X * 4 + 3] = 0;
            break;
        default: break;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat PF) {
    if (PF == FPixelFormat) return;
    if (lv::BitsPerPixel(PF) == 0) throw EInvalidGraphic(msg::InvalidBitmap);
    // An empty bitmap has no pixels to convert, so it is only reallocated in the new format.
    if (GetEmpty()) {
        NewImage(FWidth, FHeight, PF);
        return;
    }
    // Convert through colours: this is not a hot path (decoders write their
    // target format directly).
    TBitmap tmp;
    // An indexed target keeps the current table; a direct one starts empty, and Allocate's
    // FitColorTable then supplies defaults where needed.
    tmp.FColors = (lv::BitsPerPixel(PF) <= 8) ? FColors : std::vector<TRGBQuad>{};
    tmp.Allocate(FWidth, FHeight, PF, TPixelInit::Zeroed);
    // From 32 to 24 bits, the first three bytes of each pixel (blue, green, red) are copied
    // unchanged.
    if (FPixelFormat == pf32bit && PF == pf24bit) {
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = static_cast<const TBitmap&>(*this).ScanLine(y);
            uint8_t* d = tmp.ScanLine(y);
            for (int x = 0; x < FWidth; ++x) std::memcpy(d + x * 3, s + x * 4, 3);
        }
    } else {
        // Other conversions go through colours. A target of 8 bits or fewer takes the nearest
        // table entry for each pixel.
        for (int y = 0; y < FHeight; ++y)
            for (int x = 0; x < FWidth; ++x) tmp.SetPixel(x, y, GetPixel(x, y));
    }
    // Width and height do not change, so only the block, the row length and the format are taken
    // over.
    FStore = std::move(tmp.FStore);
    FRowBytes = tmp.FRowBytes;
    FPixelFormat = PF;
    if (lv::BitsPerPixel(PF) <= 8) {
        // When the target is a direct format, the old table stays attached.
        FColors = tmp.FColors;
    }
    FPalette.reset();
    Changed(this);
}

void TBitmap::Assign(TPersistent* Source) {
    // Assigning a bitmap to itself returns at once, with no notification.
    if (Source == this) return;
    if (auto* src = dynamic_cast<TBitmap*>(Source)) {
        // Shares the pixels; the first write on either side copies them.
        FStore = src->FStore;
        FWidth = src->FWidth;
        FHeight = src->FHeight;
        FRowBytes = src->FRowBytes;
        FPixelFormat = src->FPixelFormat;
        FColors = src->FColors;
        FPalette = src->FPalette;
        FTransparentColor = src->FTransparentColor;
        FTransparentMode = src->FTransparentMode;
        TGraphic::SetTransparent(src->GetTransparent());
        Changed(this);
        return;
    }
    // A null source empties the pixels but keeps the format, colour table and transparency
    // settings.
    if (Source == nullptr) {
        FStore.reset();
        FWidth = FHeight = 0;
        FRowBytes = 0;
        Changed(this);
        return;
    }
    // Any other graphic type is handled by the base class.
    TGraphic::Assign(Source);
}

bool TBitmap::Equals(TGraphic& Graphic) {
    auto* b = dynamic_cast<TBitmap*>(&Graphic);
    if (!b) return false;
    // The same block with the same size counts as equal without comparing any bytes.
    if (b == this || (b->FStore == FStore && b->FWidth == FWidth && b->FHeight == FHeight)) return true;
    if (b->FWidth != FWidth || b->FHeight != FHeight || b->FPixelFormat != FPixelFormat) return false;
    // Colour tables are compared only for indexed formats, where they decide what the pixels mean.
    if (lv::BitsPerPixel(FPixelFormat) <= 8 && b->FColors != FColors) return false;
    if (!FStore || !b->FStore) return FStore == b->FStore;
    // Equal size and format give blocks of the same length, so the whole block is compared.
    return std::memcmp(FStore->Data(), b->FStore->Data(), FStore->Size()) == 0;
}

void TBitmap::EndUpdate(bool NotifyChange) {
    // An EndUpdate without a matching BeginUpdate is ignored. Only the outermost one sends a
    // notification, and only if a change was held back; passing false discards it.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangePending) {
        FChangePending = false;
        if (NotifyChange) TGraphic::Changed(this);
    }
}

void TBitmap::Changed(TObject* Sender) {
    // While updates are held, a change only sets the pending flag, so a run of writes produces one
    // notification.
    if (FUpdateCount > 0) {
        FChangePending = true;
        return;
    }
    TGraphic::Changed(Sender);
}

}  // namespace lv
