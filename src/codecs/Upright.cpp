#include "Upright.h"

#include <cstring>

namespace lv {

void TurnUpright24(TBitmap& Bitmap, int Orientation) {
    if (Orientation < 2 || Orientation > 8 || Bitmap.Empty()) return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const bool swap = OrientationSwapsSides(Orientation);
    const int ow = swap ? h : w, oh = swap ? w : h;
    TBitmap out;
    out.NewImage(ow, oh, pf24bit, TPixelInit::Undefined);
    // Destination (x, y) takes the source pixel at column sx, row sy.
    for (int y = 0; y < oh; ++y) {
        uint8_t* d = out.ScanLine(y);
        if (!swap) {
            const int sy = (Orientation == 3 || Orientation == 4) ? h - 1 - y : y;
            const uint8_t* s = Bitmap.ScanLine(sy);
            if (Orientation == 4) {
                std::memcpy(d, s, size_t(w) * 3);
            } else {  // 2 and 3 run the row backwards
                for (int x = 0; x < w; ++x, d += 3) std::memcpy(d, s + size_t(w - 1 - x) * 3, 3);
            }
            continue;
        }
        // 5: transpose; 6: a quarter turn clockwise; 7: transverse; 8: a
        // quarter turn anticlockwise.
        const int sx = (Orientation == 5 || Orientation == 6) ? y : w - 1 - y;
        for (int x = 0; x < ow; ++x, d += 3) {
            const int sy = (Orientation == 5 || Orientation == 8) ? x : h - 1 - x;
            std::memcpy(d, Bitmap.ScanLine(sy) + size_t(sx) * 3, 3);
        }
    }
    Bitmap.Assign(&out);
}

}  // namespace lv
