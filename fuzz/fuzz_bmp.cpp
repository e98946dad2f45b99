// .bmp reader: any bytes either load or raise one of the framework's errors,
// read as a .bmp file, as a packed DIB, and as a DIB whose header and rows
// lie in two blocks.
#include <cstddef>
#include <cstdint>

#include "Graphics.h"

namespace {

// Touch what was decoded, as a painter would.
void Touch(const lv::TBitmap& Bmp) {
    if (!Bmp.Empty()) {
        volatile lv::TColor c = Bmp.GetPixel(Bmp.Width() - 1, Bmp.Height() - 1);
        (void)c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs must not be able to ask for gigabytes.
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 22);
    try {
        lv::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
        lv::TBitmap bmp;
        bmp.LoadFromStream(s);
        Touch(bmp);
    } catch (const lv::Exception&) {
    }
    // The same bytes past a file header, as the DIBs of records and plug-ins.
    if (size < 14) return 0;
    const uint8_t* dib = data + 14;
    const size_t n = size - 14;
    try {
        lv::TBitmap bmp;
        lv::ReadPackedDib(dib, n, bmp);
        Touch(bmp);
    } catch (const lv::Exception&) {
    }
    try {
        // The header block ends where the rule says the rows begin, or at
        // the split the first byte names.
        const int64_t head = lv::DibHeaderBytes(dib, n);
        const size_t split = head >= 0 && static_cast<uint64_t>(head) <= n ? static_cast<size_t>(head) : data[0] % (n + 1);
        lv::TBitmap bmp;
        lv::ReadDib(dib, split, dib + split, n - split, bmp);
        Touch(bmp);
    } catch (const lv::Exception&) {
    }
    return 0;
}
