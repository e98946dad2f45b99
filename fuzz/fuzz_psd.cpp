// libFuzzer harness of the Photoshop reader: the collection's content check,
// then a load and a copy of the picture. A small pixel limit keeps tiny
// inputs from asking for gigabytes.
#include <cstddef>
#include <cstdint>

#include "ExtGraphics.h"
#include "PSDImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool limited = [] {
        lv::TBitmap::SetPixelLimit(1 << 22);
        return true;
    }();
    (void)limited;
    lv::TReadOnlyMemoryStream s(Data, static_cast<int64_t>(Size));
    const bool accepted = lv::TPSDGraphic::CanRead(s);
    s.SetPosition(0);
    try {
        lv::TPSDGraphic g;
        g.LoadFromStream(s);
        // A file the check refused never loads.
        if (!accepted) __builtin_trap();
        lv::TBitmap b;
        b.Assign(&g);
        b.SetPixelFormat(lv::pf24bit);
        if (b.Width() != g.Width() || b.Height() != g.Height()) __builtin_trap();
    } catch (const lv::Exception&) {
    }
    return 0;
}
