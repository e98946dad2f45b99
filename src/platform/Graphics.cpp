/*
 * Implements the picture machinery: palette helpers, the TGraphic base, TBitmap and its pixel
 * memory, nearest-neighbour stretching, TCanvas drawing, and TPicture with its extension registry.
 * Pixel memory is a TPixelStore, which takes a block from a process-wide pool and returns it on
 * destruction. Bitmaps hold their store through shared_ptr, so Assign shares pixels, and the
 * writable ScanLine copies them first while another holder exists. Setters such as SetSize,
 * SetColors and SetPixelFormat end in Changed, which is held back while FUpdateCount is above
 * zero. Canvas drawing runs through StretchBitmap, and text goes to the driver set by
 * SetCanvasTextDriver.
 */
#include "Graphics.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lv {

// ---------------------------------------------------------------------------
// Palettes

HPALETTE CreatePalette(const TLogPalette& lp) { return std::make_shared<const TLogPalette>(lp); }

HPALETTE CreatePalette(const std::vector<TRGBQuad>& colors, uint8_t flags) {
    TLogPalette lp;
    lp.palPalEntry.reserve(colors.size());
    for (const auto& q : colors) lp.palPalEntry.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, flags});
    return CreatePalette(lp);
}

std::vector<TRGBQuad> PaletteToColors(const HPALETTE& pal) {
    std::vector<TRGBQuad> r;
    if (!pal) return r;
    r.reserve(pal->palPalEntry.size());
    // Reverses the order back to blue-first and drops the flags. A null handle gives an empty
    // table.
    for (const auto& e : pal->palPalEntry) r.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    return r;
}

int BitsPerPixel(TPixelFormat pf) {
    switch (pf) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf32bit: return 32;
        default: return 0;
    }
}

TPixelFormat PixelFormatFromBits(int bits) {
    switch (bits) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 15:
        // A count of 16 also lands on pf15bit, so the 5-6-5 layout is never chosen from a bit
        // count.
        case 16: return pf15bit;
        case 24: return pf24bit;
        case 32: return pf32bit;
        default: return pfCustom;
    }
}

// Compares squared RGB distance over the table, and an empty table returns 0. Example:
// RGB(250,0,0) against {black, RGB(255,0,0)} scores 62500 and 25, so index 1 is chosen.
int NearestColorIndex(const std::vector<TRGBQuad>& colors, TColor c) {
    int best = 0;
    int bestd = INT32_MAX;
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    for (size_t i = 0; i < colors.size(); ++i) {
        int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        // Strict < keeps the earliest of equally near entries. Distance 0 cannot be beaten, so the
        // loop stops.
        if (d < bestd) {
            bestd = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// TFont

void TFont::Assign(TPersistent* Source) {
    if (auto* f = dynamic_cast<TFont*>(Source)) {
        Name = f->Name;
        Height = f->Height;
        Color = f->Color;
        Charset = f->Charset;
        Style = f->Style;
        // Fires one event after all fields are copied. The handler itself is not copied.
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TGraphic

void TGraphic::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Changed(this);
    }
}

void TGraphic::SetModified(bool Value) {
    // True raises OnChange through Changed. False only clears the flag.
    if (Value)
        Changed(this);
    else
        FModified = false;
}

void TGraphic::Changed(TObject*) {
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream s(FileName, TFileMode::fmOpenRead);
    LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TFileStream s(FileName, TFileMode::fmCreate);
    SaveToStream(s);
}

bool TGraphic::Equals(TGraphic& Graphic) {
    if (&Graphic == this) return true;
    if (std::strcmp(Graphic.ClassName(), ClassName()) != 0) return false;
    // Only one side being empty means unequal. Neither picture is serialised in this case.
    if (Empty() || Graphic.Empty()) return Empty() == Graphic.Empty();
    // Compares both pictures byte for byte, as written out in their own stream format.
    TMemoryStream a, b;
    SaveToStream(a);
    Graphic.SaveToStream(b);
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0;
}

// ---------------------------------------------------------------------------
// Pixel storage with reuse of large blocks. A slideshow decodes picture after
// picture of the same size; handing the last freed block back saves faulting
// in fresh pages for every picture.

namespace {

// Caps: pooled blocks are at least 1 MiB, and at most 4 blocks and 768 MiB in total are kept.
constexpr size_t kPoolMinBlock = size_t(1) << 20;   // smaller blocks go straight to malloc
constexpr size_t kPoolMaxBlocks = 4;
constexpr size_t kPoolMaxBytes = size_t(768) << 20;

struct PooledBlock {
    uint8_t* Data;
    size_t Capacity;
};

// Holds freed large blocks, oldest first, for Take to hand out again; FBytes is the sum of their
// capacities. Both methods lock FMutex only while they touch the list.
class BlockPool {
public:
    ~BlockPool() {
        for (auto& b : FBlocks) std::free(b.Data);
    }
    // Returns a block of at least N bytes and its capacity.
    PooledBlock Take(size_t n) {
        if (n >= kPoolMinBlock) {
            std::lock_guard<std::mutex> lock(FMutex);
            // Best fit among blocks no more than twice as large as asked.
            size_t best = FBlocks.size();
            // With integer division, c / 2 <= n allows up to 2n+1 bytes. For n = 3 MiB, a 5 MiB
            // block fits (2.5 <= 3) and a 7 MiB block does not (3.5 > 3). best stays at size()
            // when nothing fits.
            for (size_t i = 0; i < FBlocks.size(); ++i) {
                size_t c = FBlocks[i].Capacity;
                if (c >= n && c / 2 <= n && (best == FBlocks.size() || c < FBlocks[best].Capacity)) best = i;
            }
            if (best != FBlocks.size()) {
                // A reused block reports its own capacity, which can exceed n.
                PooledBlock b = FBlocks[best];
                FBlocks.erase(FBlocks.begin() + static_cast<ptrdiff_t>(best));
                FBytes -= b.Capacity;
                return b;
            }
        }
        // A request of zero bytes still allocates 1, so a successful return never carries a null
        // Data. A failed allocation throws.
        void* p = std::malloc(n ? n : 1);
        if (!p) throw EOutOfResources(msg::BitmapTooLarge);
        // A fresh block's capacity is exactly n, so Give later pools it only if n itself lies
        // within the caps.
        return {static_cast<uint8_t*>(p), n};
    }
    void Give(PooledBlock b) {
        // Blocks outside 1 MiB to 768 MiB are freed at once.
        if (b.Capacity >= kPoolMinBlock && b.Capacity <= kPoolMaxBytes) {
            std::lock_guard<std::mutex> lock(FMutex);
            // Evicts from the front, the oldest block, until one more block fits under both caps.
            // With four blocks already held, the oldest is freed before the new one is appended.
            while (!FBlocks.empty() && (FBlocks.size() >= kPoolMaxBlocks || FBytes + b.Capacity > kPoolMaxBytes)) {
                std::free(FBlocks.front().Data);  // the oldest goes
                FBytes -= FBlocks.front().Capacity;
                FBlocks.erase(FBlocks.begin());
            }
            FBlocks.push_back(b);
            FBytes += b.Capacity;
            return;
        }
        std::free(b.Data);
    }

private:
    std::mutex FMutex;
    std::vector<PooledBlock> FBlocks;
    size_t FBytes = 0;
};

// The pool is constructed on first use, and its destructor frees any still-pooled blocks at exit.
BlockPool& Pool() {
    static BlockPool pool;
    return pool;
}

// Relaxed ordering is enough because only the number itself is shared, and no other data is
// published with it.
std::atomic<uint64_t> gPixelLimit{TBitmap::DefaultPixelLimit};

}  // namespace

// Owns one pool block for its lifetime. FSize is the requested byte count and can be smaller than
// the block's capacity; only those FSize bytes are zeroed or copied. Copying is deleted, so each
// block goes back to the pool exactly once.
class TPixelStore {
public:
    explicit TPixelStore(size_t n, TPixelInit init) : FBlock(Pool().Take(n)), FSize(n) {
        if (init == TPixelInit::Zeroed) std::memset(FBlock.Data, 0, n);
    }
    // The block goes back to the pool rather than to free, so a next picture of similar size can
    // reuse it.
    ~TPixelStore() { Pool().Give(FBlock); }
    TPixelStore(const TPixelStore&) = delete;
    TPixelStore& operator=(const TPixelStore&) = delete;
    uint8_t* Data() const { return FBlock.Data; }
    size_t Size() const { return FSize; }

private:
    PooledBlock FBlock;
    size_t FSize;
};

// ---------------------------------------------------------------------------
// TBitmap

uint64_t TBitmap::PixelLimit() { return gPixelLimit.load(std::memory_order_relaxed); }
void TBitmap::SetPixelLimit(uint64_t Pixels) { gPixelLimit.store(Pixels, std::memory_order_relaxed); }

// Rejects negative sizes, bit depths outside 1..64, widths above INT32_MAX / 64, pixel counts
// above PixelLimit(), and byte sizes above 2^40. Example: 100000 x 100000 is 10^10 pixels and
// fails whenever the limit is lower than that.
bool TBitmap::SizeAllowed(int64_t Width, int64_t Height, int Bits) {
    if (Width < 0 || Height < 0 || Bits <= 0 || Bits > 64) return false;
    if (Width > INT32_MAX / 64 || Height > INT32_MAX) return false;
    // Both factors are below 2^31 here, so their product fits in 64 bits.
    if (static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) > PixelLimit()) return false;
    // The byte size must fit comfortably in the address space as well.
    uint64_t bytes = static_cast<uint64_t>(RowBytesFor(Width, Bits)) * static_cast<uint64_t>(Height);
    return bytes <= (uint64_t(1) << 40);
}

void TBitmap::CheckSize(int64_t Width, int64_t Height, int Bits) {
    if (!SizeAllowed(Width, Height, Bits)) throw EOutOfResources(msg::BitmapTooLarge);
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

// Zero width or height is accepted and leaves no store, which makes the bitmap empty. The size
// check and the allocation happen before any field is set, so a throw leaves the previous image
// intact.
void TBitmap::Allocate(int W, int H, TPixelFormat PF, TPixelInit Init) {
    int bits = lv::BitsPerPixel(PF);
    if (bits == 0) throw EInvalidGraphic(msg::InvalidBitmap);
    if (W < 0 || H < 0) throw EInvalidGraphic(msg::InvalidBitmap);
    CheckSize(W, H, bits);
    int64_t rb = RowBytesFor(W, bits);
    // Stride times height; ScanLine steps through the store by the same stride.
    size_t n = static_cast<size_t>(rb) * static_cast<size_t>(H);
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
    // For the indexed formats, n is 2, 16 or 256 entries.
    int bits = lv::BitsPerPixel(FPixelFormat);
    if (bits > 8) return;  // a palette may be attached to any format; it stays
    size_t n = size_t(1) << bits;
    if (FColors.empty()) {
        // The framework's defaults: black and white, the 16 VGA colours, and
        // for 8 bits a gray ramp.
        if (bits == 1) {
            FColors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        } else if (bits == 4) {
            // Rows are listed as red, green, blue. The push below reverses each into TRGBQuad's
            // blue-first order.
            static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                               {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                               {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
            for (auto& c : vga) FColors.push_back({c[2], c[1], c[0], 0});
        } else {
            for (int i = 0; i < 256; ++i) {
                auto v = static_cast<uint8_t>(i);
                FColors.push_back({v, v, v, 0});
            }
        }
        // Drops the cached handle so that GetPalette rebuilds it from the new table.
        FPalette.reset();
    }
    // Example: a 256-entry table on a 4-bit bitmap keeps its first 16 entries.
    if (FColors.size() > n) {
        FColors.resize(n);
        FPalette.reset();
    }
}

void TBitmap::NewImage(int AWidth, int AHeight, TPixelFormat PF, TPixelInit Init) {
    // Leaving an indexed format drops its table. Entering one keeps any existing table, which
    // Allocate then trims or fills with defaults.
    if (lv::BitsPerPixel(PF) > 8 && lv::BitsPerPixel(FPixelFormat) <= 8) {
        FColors.clear();
        FPalette.reset();
    }
    // Negative sizes clamp to 0, which gives an empty bitmap.
    Allocate(std::max(AWidth, 0), std::max(AHeight, 0), PF, Init);
    Changed(this);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // An unchanged size returns at once and raises no change event.
    if (AWidth == FWidth && AHeight == FHeight) return;
    // This extra reference keeps the old pixels alive after Allocate replaces FStore.
    std::shared_ptr<TPixelStore> old = FStore;
    int64_t oldRb = FRowBytes;
    int oldH = FHeight, oldW = FWidth;
    Allocate(AWidth, AHeight, FPixelFormat, TPixelInit::Zeroed);
    if (old && FStore) {
        // Copies the overlapping top-left area row by row, and the rest stays zeroed. Each row
        // copies the bytes of min(oldW, newW) pixels, capped at the old stride.
        int rows = std::min(oldH, FHeight);
        int64_t bytes = std::min(oldRb, RowBytesFor(std::min(oldW, FWidth), lv::BitsPerPixel(FPixelFormat)));
        for (int y = 0; y < rows; ++y)
            std::memcpy(FStore->Data() + y * FRowBytes, old->Data() + y * oldRb, static_cast<size_t>(bytes));
    }
    Changed(this);
}

void TBitmap::SetWidth(int Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int Value) { SetSize(FWidth, Value); }

void TBitmap::Unshare() {
    // A use count above 1 means another bitmap shares the store through Assign. Undefined init
    // skips zeroing because the memcpy fills every byte.
    if (FStore && FStore.use_count() > 1) {
        auto n = std::make_shared<TPixelStore>(FStore->Size(), TPixelInit::Undefined);
        std::memcpy(n->Data(), FStore->Data(), FStore->Size());
        FStore = std::move(n);
    }
}

uint8_t* TBitmap::ScanLine(int Row) {
    // An out-of-range row or an empty bitmap throws instead of returning null.
    if (Row < 0 || Row >= FHeight || !FStore) throw EInvalidGraphicOperation("スキャンラインのインデックスが範囲を超えています");
    // The store is made private before the writable pointer is returned, so writes do not reach a
    // bitmap that shared it.
    Unshare();
    return FStore->Data() + static_cast<int64_t>(Row) * FRowBytes;
}

const uint8_t* TBitmap::ScanLine(int Row) const {
    // This read-only overload skips Unshare, so reading leaves the pixels shared.
    if (Row < 0 || Row >= FHeight || !FStore) throw EInvalidGraphicOperation("スキャンラインのインデックスが範囲を超えています");
    return FStore->Data() + static_cast<int64_t>(Row) * FRowBytes;
}

// Returns null for an empty bitmap. The pointer is read-only, so no Unshare is needed.
const uint8_t* TBitmap::Bits() const { return FStore ? FStore->Data() : nullptr; }

// Trims the table to the format, drops the cached handle, and sets PaletteModified, all before one
// change event.
void TBitmap::SetColors(std::vector<TRGBQuad> Colors) {
    FColors = std::move(Colors);
    FPalette.reset();
    FitColorTable();
    PaletteModified = true;
    Changed(this);
}

HPALETTE TBitmap::GetPalette() const {
    // Built lazily from the colour table and then cached. An empty table gives a null handle.
    if (!FPalette && !FColors.empty()) FPalette = CreatePalette(FColors);
    return FPalette;
}

void TBitmap::SetPalette(HPALETTE Value) {
    if (Value == FPalette) return;
    // For indexed formats, the palette's colours are trimmed to fit, but FPalette keeps the handle
    // as passed, so it may list more entries than FColors. A null handle empties the table,
    // FitColorTable refills it with defaults, and FPalette stays null until GetPalette rebuilds
    // it.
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
    // Applies when the mode is tmAuto or the colour is clDefault. The pixel's top byte is masked
    // off, and an empty bitmap answers clDefault.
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
    // clDefault switches to automatic mode; any other value switches to fixed.
    FTransparentMode = Value == clDefault ? tmAuto : tmFixed;
    Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode Value) {
    if (Value == FTransparentMode) return;
    // Switching to tmFixed freezes the colour chosen automatically; for example, a red corner
    // pixel stores 0x0000FF. On an empty bitmap that colour is clDefault, so the mode stays
    // tmAuto.
    if (Value == tmAuto)
        SetTransparentColor(clDefault);
    else
        SetTransparentColor(TransparentColor());
}

TColor TBitmap::GetPixel(int X, int Y) const {
    // Returns -1 for out of range, empty, or an unsupported format. Indexed pixels past the table
    // read as black.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FStore) return -1;
    const uint8_t* p = FStore->Data() + static_cast<int64_t>(Y) * FRowBytes;
    auto fromIndex = [&](unsigned i) -> TColor {
        return i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
    };
    switch (FPixelFormat) {
        // 1-bit puts the leftmost pixel in the high bit. 4-bit puts even columns in the high
        // nibble.
        case pf1bit: return fromIndex((p[X >> 3] >> (7 - (X & 7))) & 1);
        case pf4bit: return fromIndex((X & 1) ? (p[X >> 1] & 0x0F) : (p[X >> 1] >> 4));
        case pf8bit: return fromIndex(p[X]);
        case pf15bit: {
            unsigned v = p[X * 2] | (p[X * 2 + 1] << 8);
            // 5-bit channels widen to 8 bits by repeating their top bits: 31 becomes 248 | 7 =
            // 255, and 16 becomes 128 | 4 = 132.
            unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            return RGB(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 3) | (g >> 2)),
                       static_cast<uint8_t>((b << 3) | (b >> 2)));
        }
        case pf16bit: {
            unsigned v = p[X * 2] | (p[X * 2 + 1] << 8);
            // Uses the 5-6-5 layout. The 6-bit green widens the same way, so 63 becomes 252 | 3 =
            // 255.
            unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            return RGB(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
                       static_cast<uint8_t>((b << 3) | (b >> 2)));
        }
        // Direct formats keep blue, green, red in memory order. The fourth byte of a 32-bit pixel
        // is not read.
        case pf24bit: return RGB(p[X * 3 + 2], p[X * 3 + 1], p[X * 3]);
        case pf32bit: return RGB(p[X * 4 + 2], p[X * 4 + 1], p[X * 4]);
        default: return -1;
    }
}

void TBitmap::SetPixel(int X, int Y, TColor C) {
    // Out-of-range writes are ignored silently, whereas ScanLine throws.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FStore) return;
    uint8_t* p = ScanLine(Y);
    // For a palette-index colour, the low 16 bits are the index. Any other colour uses the nearest
    // table entry.
    auto index = [&]() -> unsigned {
        if (IsPaletteIndex(C)) return C & 0xFFFF;
        return static_cast<unsigned>(NearestColorIndex(FColors, C));
    };
    uint8_t r = GetRValue(C), g = GetGValue(C), b = GetBValue(C);
    // Direct formats resolve a palette index to that entry's colour, or to black past the table.
    if (IsPaletteIndex(C) && lv::BitsPerPixel(FPixelFormat) > 8) {
        unsigned i = C & 0xFFFF;
        TColor c = i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
        r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    }
    switch (FPixelFormat) {
        case pf1bit: {
            // The index is masked to the pixel width, so index 3 on 1-bit writes 1. The 8-bit cast
            // keeps the low byte, so 300 writes 44.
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
            // Keeps the top 5 bits of each channel. Red 255 packs to 31 and reads back as 255.
            unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            p[X * 2] = static_cast<uint8_t>(v);
            p[X * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case pf16bit: {
            // Green keeps its top 6 bits in the 5-6-5 layout.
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
            p[X * 4 + 3] = 0;
            break;
        default: break;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat PF) {
    if (PF == FPixelFormat) return;
    if (lv::BitsPerPixel(PF) == 0) throw EInvalidGraphic(msg::InvalidBitmap);
    if (GetEmpty()) {
        NewImage(FWidth, FHeight, PF);
        return;
    }
    // Convert through colours: this is not a hot path (decoders write their
    // target format directly).
    TBitmap tmp;
    // An indexed target starts from the current table, which Allocate trims or fills with
    // defaults. A direct target starts with none.
    tmp.FColors = (lv::BitsPerPixel(PF) <= 8) ? FColors : std::vector<TRGBQuad>{};
    tmp.Allocate(FWidth, FHeight, PF, TPixelInit::Zeroed);
    // Copies the blue, green and red bytes of each pixel and drops the fourth byte.
    if (FPixelFormat == pf32bit && PF == pf24bit) {
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = static_cast<const TBitmap&>(*this).ScanLine(y);
            uint8_t* d = tmp.ScanLine(y);
            for (int x = 0; x < FWidth; ++x) std::memcpy(d + x * 3, s + x * 4, 3);
        }
    } else {
        // Every other pair of formats converts pixel by pixel. Indexed targets search the table
        // for each pixel, costing width x height x table size.
        for (int y = 0; y < FHeight; ++y)
            for (int x = 0; x < FWidth; ++x) tmp.SetPixel(x, y, GetPixel(x, y));
    }
    // Only the pixels and stride are taken over, since width and height do not change.
    FStore = std::move(tmp.FStore);
    FRowBytes = tmp.FRowBytes;
    FPixelFormat = PF;
    if (lv::BitsPerPixel(PF) <= 8) {
        FColors = tmp.FColors;
    }
    FPalette.reset();
    Changed(this);
}

TCanvas& TBitmap::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(this);
    return *FCanvas;
}

void TBitmap::Assign(TPersistent* Source) {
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
        // Goes through the base setter, so a changed flag raises its own event before the final
        // one.
        TGraphic::SetTransparent(src->GetTransparent());
        Changed(this);
        return;
    }
    // Null empties the pixels but keeps the format, colour table and transparency settings.
    if (Source == nullptr) {
        FStore.reset();
        FWidth = FHeight = 0;
        FRowBytes = 0;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas& ACanvas, const TRect& R) {
    if (GetEmpty()) return;
    TColor key = GetTransparent() ? TransparentColor() : clNone;
    // A transparent colour given as a palette index stands for that entry's colour.
    if (IsPaletteIndex(key)) {
        const unsigned i = key & 0xFFFF;
        key = i < FColors.size() ? QuadToColor(FColors[i]) : clBlack;
    }
    // Scales the whole bitmap into R, and clNone turns keying off.
    StretchBitmap(*ACanvas.Bitmap(), R, *this, Rect(0, 0, FWidth, FHeight), key);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    ReadBmp(Stream, *this);
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) { WriteBmp(Stream, *this); }

bool TBitmap::Equals(TGraphic& Graphic) {
    auto* b = dynamic_cast<TBitmap*>(&Graphic);
    if (!b) return false;
    // A store shared through Assign, with the same size, counts as equal without comparing bytes.
    if (b == this || (b->FStore == FStore && b->FWidth == FWidth && b->FHeight == FHeight)) return true;
    if (b->FWidth != FWidth || b->FHeight != FHeight || b->FPixelFormat != FPixelFormat) return false;
    if (lv::BitsPerPixel(FPixelFormat) <= 8 && b->FColors != FColors) return false;
    if (!FStore || !b->FStore) return FStore == b->FStore;
    // Equal size and format give equal store sizes, so the whole store is compared.
    return std::memcmp(FStore->Data(), b->FStore->Data(), FStore->Size()) == 0;
}

void TBitmap::EndUpdate(bool NotifyChange) {
    // Only the outermost call releases a change, and only if one was recorded meanwhile.
    // NotifyChange false discards the pending change, and calls made at count 0 do nothing.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangePending) {
        FChangePending = false;
        if (NotifyChange) TGraphic::Changed(this);
    }
}

void TBitmap::Changed(TObject* Sender) {
    // While an update is open, changes are only recorded, so a batch of writes raises one
    // OnChange.
    if (FUpdateCount > 0) {
        FChangePending = true;
        return;
    }
    TGraphic::Changed(Sender);
}

// ---------------------------------------------------------------------------
// Stretching

namespace {

// Fetches one row of SRC as 32-bit blue-green-red-0 pixels.
void RowToBGRX(const TBitmap& src, int y, uint32_t* out) {
    // out must hold Width() entries, one per source column.
    const uint8_t* p = src.ScanLine(y);
    const int w = src.Width();
    const auto& cols = src.Colors();
    uint32_t lut[256];
    // Indexed rows go through a 256-entry lookup, so every byte value is a valid lookup.
    if (src.BitsPerPixel() <= 8) {
        for (unsigned i = 0; i < 256; ++i) {
            if (i < cols.size())
                lut[i] = cols[i].rgbBlue | (cols[i].rgbGreen << 8) | (cols[i].rgbRed << 16);
            else
                lut[i] = 0;  // an index beyond the table shows as black
        }
    }
    switch (src.PixelFormat()) {
        case pf1bit:
            for (int x = 0; x < w; ++x) out[x] = lut[(p[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case pf4bit:
            for (int x = 0; x < w; ++x) out[x] = lut[(x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4)];
            break;
        case pf8bit:
            for (int x = 0; x < w; ++x) out[x] = lut[p[x]];
            break;
        case pf24bit:
            for (int x = 0; x < w; ++x) out[x] = p[x * 3] | (p[x * 3 + 1] << 8) | (p[x * 3 + 2] << 16);
            break;
        case pf32bit:
            for (int x = 0; x < w; ++x) out[x] = p[x * 4] | (p[x * 4 + 1] << 8) | (p[x * 4 + 2] << 16);
            break;
        default:
            // 15- and 16-bit rows go through GetPixel, which widens their channels.
            for (int x = 0; x < w; ++x) {
                TColor c = src.GetPixel(x, y);
                out[x] = static_cast<uint32_t>(GetBValue(c) | (GetGValue(c) << 8) | (GetRValue(c) << 16));
            }
            break;
    }
}

}  // namespace

// Copies SrcRect, nearest-neighbour scaled, into DstRect clipped to Dst. Pixels equal to
// TransparentColor leave Dst unchanged, and clNone or clDefault disables keying.
void StretchBitmap(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect,
                   TColor TransparentColor) {
    if (Dst.GetEmpty() || Src.GetEmpty()) return;
    const int dw = DstRect.Width(), dh = DstRect.Height();
    const int sw = SrcRect.Width(), sh = SrcRect.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const int x0 = std::max(DstRect.Left, 0), x1 = std::min(DstRect.Right, Dst.Width());
    const int y0 = std::max(DstRect.Top, 0), y1 = std::min(DstRect.Bottom, Dst.Height());
    if (x0 >= x1 || y0 >= y1) return;

    // Source column for each destination column (pixel centres).
    std::vector<int> sx(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        // src = Left + (2 * offset + 1) * sw / (2 * dw). Shrinking 4 columns to 2 picks columns 1
        // and 3; enlarging 2 to 4 picks 0, 0, 1, 1. 64-bit math avoids overflow, and the clamp
        // keeps an overhanging SrcRect inside Src.
        int64_t s = SrcRect.Left + (static_cast<int64_t>(x - DstRect.Left) * 2 + 1) * sw / (2 * dw);
        sx[static_cast<size_t>(x - x0)] = static_cast<int>(std::clamp<int64_t>(s, 0, Src.Width() - 1));
    }
    const bool useKey = TransparentColor != clNone && TransparentColor != clDefault;
    // The key is packed the same way as RowToBGRX output, so one integer compare tests each pixel.
    const uint32_t key = useKey ? static_cast<uint32_t>(GetBValue(TransparentColor) | (GetGValue(TransparentColor) << 8) |
                                                        (GetRValue(TransparentColor) << 16))
                                : 0;
    std::vector<uint32_t> row(static_cast<size_t>(Src.Width()));
    int cachedY = -1;
    const TPixelFormat df = Dst.PixelFormat();
    for (int y = y0; y < y1; ++y) {
        int64_t s = SrcRect.Top + (static_cast<int64_t>(y - DstRect.Top) * 2 + 1) * sh / (2 * dh);
        int syy = static_cast<int>(std::clamp<int64_t>(s, 0, Src.Height() - 1));
        // Enlarging repeats source rows, so a row is converted only when the sampled row changes.
        if (syy != cachedY) {
            RowToBGRX(Src, syy, row.data());
            cachedY = syy;
        }
        // This is the writable overload, so Dst is unshared before any write.
        uint8_t* d = Dst.ScanLine(y);
        for (int x = x0; x < x1; ++x) {
            uint32_t v = row[static_cast<size_t>(sx[static_cast<size_t>(x - x0)])];
            if (useKey && v == key) continue;
            // 24- and 32-bit destinations are written directly. Other formats go through SetPixel
            // and its nearest-entry search.
            if (df == pf24bit) {
                d[x * 3] = static_cast<uint8_t>(v);
                d[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                d[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
            } else if (df == pf32bit) {
                d[x * 4] = static_cast<uint8_t>(v);
                d[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
                d[x * 4 + 2] = static_cast<uint8_t>(v >> 16);
                d[x * 4 + 3] = 0;
            } else {
                Dst.SetPixel(x, y, RGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)));
            }
        }
    }
    Dst.Modify();
}

// ---------------------------------------------------------------------------
// TCanvas

namespace {
TCanvasTextDriver* gTextDriver = nullptr;
}

void SetCanvasTextDriver(TCanvasTextDriver* Driver) { gTextDriver = Driver; }
TCanvasTextDriver* CanvasTextDriver() { return gTextDriver; }

void TCanvas::FillRect(const TRect& R) {
    TBitmap& b = *FBitmap;
    const int x0 = std::max(R.Left, 0), x1 = std::min(R.Right, b.Width());
    const int y0 = std::max(R.Top, 0), y1 = std::min(R.Bottom, b.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const TColor c = Brush.Color;
    // A palette-index colour needs SetPixel to resolve it, so it skips this fast path.
    if (b.PixelFormat() == pf24bit && !IsPaletteIndex(c)) {
        const uint8_t px[3] = {GetBValue(c), GetGValue(c), GetRValue(c)};
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = b.ScanLine(y) + x0 * 3;
            // A gray colour has three equal bytes, so one memset fills the span.
            if (px[0] == px[1] && px[1] == px[2]) {
                std::memset(d, px[0], static_cast<size_t>(x1 - x0) * 3);
            } else {
                for (int x = x0; x < x1; ++x, d += 3) std::memcpy(d, px, 3);
            }
        }
    } else {
        // Other formats and palette-index colours are written pixel by pixel.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) b.SetPixel(x, y, c);
    }
    b.Modify();
}

void TCanvas::Draw(int X, int Y, TGraphic& Graphic) {
    if (Graphic.Empty()) return;
    // Bounds makes a rectangle of the picture's own size at X, Y, so this draws without scaling.
    Graphic.Draw(*this, Bounds(X, Y, Graphic.Width(), Graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& R, TGraphic& Graphic) {
    if (Graphic.Empty()) return;
    Graphic.Draw(*this, R);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect) {
    StretchBitmap(*FBitmap, Dest, *Source.FBitmap, SourceRect);
}

// Without a driver set, text measures 0 and TextOut draws nothing.
int TCanvas::TextHeight(std::string_view Text) { return gTextDriver ? gTextDriver->TextExtent(Font, Text).Y : 0; }
int TCanvas::TextWidth(std::string_view Text) { return gTextDriver ? gTextDriver->TextExtent(Font, Text).X : 0; }
void TCanvas::TextOut(int X, int Y, std::string_view Text) {
    if (gTextDriver) gTextDriver->TextOut(*FBitmap, Font, X, Y, Text);
}

// ---------------------------------------------------------------------------
// TPicture

namespace {
std::mutex gFormatsMutex;
std::vector<TFileFormat>& Formats() {
    static std::vector<TFileFormat> formats;
    return formats;
}
// Strips one leading dot and lowercases, so ".PNG" and "png" match.
std::string NormaliseExt(std::string_view ext) {
    if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
    return LowerCase(ext);
}
}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const std::string& ClassName, TGraphicFactory Create) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    // Appends without checking for duplicates. A later registration of the same extension wins in
    // FindFileFormat.
    Formats().push_back({NormaliseExt(Extension), Description, ClassName, std::move(Create)});
}

void TPicture::UnregisterGraphicClass(const std::string& ClassName) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    auto& f = Formats();
    // Removes every entry with that class name.
    f.erase(std::remove_if(f.begin(), f.end(), [&](const TFileFormat& x) { return x.ClassName == ClassName; }),
            f.end());
}

const TFileFormat* TPicture::FindFileFormat(std::string_view Extension) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    std::string e = NormaliseExt(Extension);
    auto& f = Formats();
    // Searches newest first. The pointer points into the registry vector, so a later registration
    // or removal can invalidate it.
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->Extension == e) return &*it;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    return Formats();
}

void TPicture::LoadFromFile(const std::string& FileName) {
    std::string ext = ExtractFileExt(FileName);
    const TFileFormat* fmt = FindFileFormat(ext);
    if (!fmt) throw EInvalidGraphic(FormatMsg(msg::UnknownExtension, {ext}));
    std::unique_ptr<TGraphic> g = fmt->Create();
    g->LoadFromFile(FileName);
    // FGraphic is replaced only after a successful load, so a throw keeps the old picture.
    FGraphic = std::move(g);
}

TBitmap& TPicture::Bitmap() {
    if (auto* b = dynamic_cast<TBitmap*>(FGraphic.get())) return *b;
    // Another kind of picture becomes a 24-bit bitmap it is drawn into.
    auto b = std::make_unique<TBitmap>();
    // A null or empty picture becomes an empty TBitmap. In every case the old picture is destroyed
    // when FGraphic is replaced.
    if (FGraphic && !FGraphic->Empty()) {
        b->NewImage(FGraphic->Width(), FGraphic->Height(), pf24bit);
        b->Canvas().Draw(0, 0, *FGraphic);
    }
    FGraphic = std::move(b);
    return static_cast<TBitmap&>(*FGraphic);
}

void TPicture::Assign(TPersistent* Source) {
    if (auto* p = dynamic_cast<TPicture*>(Source)) {
        if (p == this) return;
        if (!p->FGraphic) {
            FGraphic.reset();
            return;
        }
        const TFileFormat* fmt = nullptr;
        // The entry whose class name matches is found again through its extension, so the newest
        // registration for that extension is what gets created. With no match, a TBitmap is used.
        for (const auto& f : FileFormats())
            if (f.ClassName == p->FGraphic->ClassName()) fmt = FindFileFormat(f.Extension);
        std::unique_ptr<TGraphic> g = fmt ? fmt->Create() : std::make_unique<TBitmap>();
        // The new graphic's Assign does the copying, and FGraphic changes only after it returns.
        g->Assign(p->FGraphic.get());
        FGraphic = std::move(g);
        return;
    }
    if (auto* g = dynamic_cast<TGraphic*>(Source)) {
        // A bare TGraphic is wrapped in a new TBitmap through TBitmap::Assign.
        auto b = std::make_unique<TBitmap>();
        b->Assign(g);
        FGraphic = std::move(b);
        return;
    }
    TPersistent::Assign(Source);
}

}  // namespace lv
