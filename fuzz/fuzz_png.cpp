// Fuzz harness for the PNG reader (and, on what it decodes, the writer).
// Every input is read twice, once in place from memory and once through the
// 64 KB buffer of a plain stream: both must end the same way with the same
// pixels. Small pictures that decode are written back and read again. What
// decodes is composed over white as the slideshow shows it: 24 bits, the
// same size, opaque pixels unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GLDPNG.h"
#include "OverWhite.h"

namespace {

// A stream that is not a memory stream, so the reader buffers it.
class TPlainStream : public lv::TStream {
public:
    TPlainStream(const uint8_t* d, size_t n) : FData(d), FSize(static_cast<int64_t>(n)) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        int64_t n = std::max<int64_t>(0, std::min(Count, FSize - FPos));
        if (n) std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, lv::TSeekOrigin Origin) override {
        int64_t base = Origin == lv::TSeekOrigin::soBeginning ? 0 : Origin == lv::TSeekOrigin::soCurrent ? FPos : FSize;
        FPos = std::max<int64_t>(0, base + Offset);
        return FPos;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

struct TOutcome {
    std::string Error;
    lv::TGLDPNG Png;
};

void Load(lv::TStream& s, TOutcome& o) {
    try {
        o.Png.LoadFromStream(s);
    } catch (const lv::Exception& e) {
        o.Error = e.Message();
    }
}

bool SamePixels(const lv::TBitmap& a, const lv::TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    if (a.Empty() || b.Empty()) return a.Empty() == b.Empty();
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.RowBytes())) != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    lv::TBitmap::SetPixelLimit(1 << 22);
    TOutcome a, b;
    lv::TReadOnlyMemoryStream mem(Data, static_cast<int64_t>(Size));
    Load(mem, a);
    TPlainStream plain(Data, Size);
    Load(plain, b);
    if (a.Error != b.Error || a.Png.HasAlphaMask() != b.Png.HasAlphaMask() ||
        !SamePixels(a.Png.Bitmap(), b.Png.Bitmap()) ||
        (a.Png.HasAlphaMask() && !SamePixels(a.Png.AlphaBitmap(), b.Png.AlphaBitmap())))
        std::abort();
    if (mem.Position() != plain.Position()) std::abort();

    const lv::TBitmap& bmp = a.Png.Bitmap();
    if (a.Error.empty() && !bmp.Empty()) {
        lv::TBitmap shown;
        lv::AssignOverWhite(shown, a.Png);
        if (shown.PixelFormat() != lv::pf24bit || shown.Width() != bmp.Width() || shown.Height() != bmp.Height())
            std::abort();
        if (a.Png.HasAlphaMask() && int64_t(bmp.Width()) * bmp.Height() <= 65536) {
            const lv::TBitmap& mask = a.Png.AlphaBitmap();
            for (int y = 0; y < bmp.Height(); ++y)
                for (int x = 0; x < bmp.Width(); ++x)
                    if (mask.ScanLine(y)[x] == 0 && shown.GetPixel(x, y) != bmp.GetPixel(x, y)) std::abort();
        }
    }
    if (a.Error.empty() && !bmp.Empty() && int64_t(bmp.Width()) * bmp.Height() <= 65536) {
        lv::TMemoryStream out;
        a.Png.SetIDATSize(256);
        a.Png.SaveToStream(out);
        out.SetPosition(0);
        TOutcome c;
        Load(out, c);
        if (!c.Error.empty() || !SamePixels(bmp, c.Png.Bitmap())) std::abort();
    }
    return 0;
}
