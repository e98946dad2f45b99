// Differential harness for the PNG reader's two inflaters: the same input
// read once with ISA-L and once with zlib must end with the same error (or
// none), the same pixels and alpha mask, and the source at the same place.
//
// An input whose first byte is odd is a whole file. Otherwise the bytes
// after a small prologue are the image data of a made-up picture, so that
// mutations land in the compressed stream rather than in chunk framing:
//   byte 1: width 1..256, byte 2: height 1..256 (big enough for the
//   inflaters' hand-over after 32 KB), byte 3: the layout (colour
//   type, depth, interlacing), byte 4: the IDAT chunk size 1..256 (0: one
//   chunk), then the zlib stream; the file is cut there, or closed with IEND
//   when byte 0 has bit 1 set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GLDPNG.h"
#include "GLDPNGInflater.h"

namespace {

struct TOutcome {
    std::string Error;
    lv::TGLDPNG Png;
    int64_t Position = 0;
};

void Load(const std::vector<uint8_t>& File, lv::TGLDPNGInflaterKind Kind, TOutcome& o) {
    lv::TGLDPNGInflater::SetDefaultKind(Kind);
    lv::TReadOnlyMemoryStream s(File.data(), static_cast<int64_t>(File.size()));
    try {
        o.Png.LoadFromStream(s);
    } catch (const lv::Exception& e) {
        o.Error = e.Message();
    }
    o.Position = s.Position();
}

bool SamePixels(const lv::TBitmap& a, const lv::TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    if (a.Empty() || b.Empty()) return a.Empty() == b.Empty();
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.RowBytes())) != 0) {
            std::fprintf(stderr, "pixels differ from row %d of %d\n", y, a.Height());
            return false;
        }
    return true;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void Chunk(std::vector<uint8_t>& v, const char* Type, const uint8_t* Data, size_t n) {
    Put32(v, static_cast<uint32_t>(n));
    v.insert(v.end(), Type, Type + 4);
    v.insert(v.end(), Data, Data + n);
    Put32(v, 0);  // the reader never checks CRCs
}

std::vector<uint8_t> MadeUp(const uint8_t* Data, size_t Size) {
    // colour type, depth
    static const uint8_t layouts[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                         {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}, {2, 8}};
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* l = layouts[Data[3] & 15];
    uint8_t ihdr[13] = {};
    ihdr[2] = Data[1] == 255 ? 1 : 0;
    ihdr[3] = static_cast<uint8_t>(Data[1] + 1);
    ihdr[6] = Data[2] == 255 ? 1 : 0;
    ihdr[7] = static_cast<uint8_t>(Data[2] + 1);
    ihdr[8] = l[1];
    ihdr[9] = l[0];
    ihdr[12] = (Data[3] >> 4) & 1;
    Chunk(f, "IHDR", ihdr, sizeof ihdr);
    if (l[0] == 3) {
        uint8_t plte[768];
        for (int i = 0; i < 768; ++i) plte[i] = static_cast<uint8_t>(i * 7);
        Chunk(f, "PLTE", plte, sizeof plte);
    }
    const size_t step = Data[4] ? Data[4] : Size;
    for (size_t p = 5; p < Size; p += step) Chunk(f, "IDAT", Data + p, std::min(step, Size - p));
    if (Data[0] & 2) Chunk(f, "IEND", nullptr, 0);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!lv::TGLDPNGInflater::Available(lv::TGLDPNGInflaterKind::ISAL)) return 0;
    if (Size < 5) return 0;
    lv::TBitmap::SetPixelLimit(1 << 22);
    const std::vector<uint8_t> file = (Data[0] & 1) ? std::vector<uint8_t>(Data + 1, Data + Size) : MadeUp(Data, Size);
    TOutcome a, b;
    Load(file, lv::TGLDPNGInflaterKind::ISAL, a);
    Load(file, lv::TGLDPNGInflaterKind::ZLib, b);
    if (a.Error != b.Error || a.Position != b.Position || a.Png.HasAlphaMask() != b.Png.HasAlphaMask() ||
        !SamePixels(a.Png.Bitmap(), b.Png.Bitmap()) ||
        (a.Png.HasAlphaMask() && !SamePixels(a.Png.AlphaBitmap(), b.Png.AlphaBitmap())))
    {
        std::fprintf(stderr, "ISA-L: \"%s\" at %lld; zlib: \"%s\" at %lld\n", a.Error.c_str(),
                     static_cast<long long>(a.Position), b.Error.c_str(), static_cast<long long>(b.Position));
        std::abort();
    }
    return 0;
}
