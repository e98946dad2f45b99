// Pictures for the orientation tests: an asymmetric upright picture, the
// turn of each orientation written from its definition (where each stored
// pixel ends up), and Exif blocks made by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace lvtest {

// Where stored pixel (x, y) of a W x H picture stands once turned upright
// from orientation O.
inline void UprightPosition(int O, int W, int H, int x, int y, int& ux, int& uy) {
    switch (O) {
        case 2: ux = W - 1 - x, uy = y; break;
        case 3: ux = W - 1 - x, uy = H - 1 - y; break;
        case 4: ux = x, uy = H - 1 - y; break;
        case 5: ux = y, uy = x; break;          // stored row 0 is the left column
        case 6: ux = H - 1 - y, uy = x; break;  // stored row 0 is the right column
        case 7: ux = H - 1 - y, uy = W - 1 - x; break;
        case 8: ux = y, uy = W - 1 - x; break;
        default: ux = x, uy = y; break;
    }
}

// The stored picture that orientation O turns into UPRIGHT.
inline void StoredFor(const lv::TBitmap& Upright, int O, lv::TBitmap& Stored) {
    const int uw = Upright.Width(), uh = Upright.Height();
    const bool swap = O >= 5;
    const int w = swap ? uh : uw, h = swap ? uw : uh;
    Stored.NewImage(w, h, lv::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int ux = 0, uy = 0;
            UprightPosition(O, w, h, x, y, ux, uy);
            Stored.SetPixel(x, y, Upright.GetPixel(ux, uy));
        }
}

// A 32 x 16 picture no turn or mirror maps onto itself: a red block at the
// top left, a green bar down the right side, a blue square low in the
// middle, white elsewhere. Blocks of 8 pixels keep JPEG's losses small.
inline void AsymmetricPicture(lv::TBitmap& B) {
    B.NewImage(32, 16, lv::pf24bit);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            lv::TColor c = lv::clWhite;
            if (x < 16 && y < 8) c = lv::RGB(220, 20, 20);
            else if (x >= 24) c = lv::RGB(20, 200, 20);
            else if (x >= 8 && x < 16 && y >= 8) c = lv::RGB(20, 20, 220);
            B.SetPixel(x, y, c);
        }
}

// "Exif\0\0" and a TIFF structure whose first directory holds the
// orientation tag (type SHORT unless TYPE says otherwise), little- or
// big-endian.
inline std::vector<uint8_t> ExifBlock(int Orientation, bool BigEndian = false, uint16_t Type = 3) {
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](uint32_t v) {
        if (BigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](uint32_t v) {
        if (BigEndian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    if (BigEndian) b.insert(b.end(), {'M', 'M', 0, 42});
    else b.insert(b.end(), {'I', 'I', 42, 0});
    u32(8);       // first directory right after the header
    u16(1);       // one entry
    u16(0x0112);  // Orientation
    u16(Type);
    u32(1);
    if (Type == 4) {
        u32(static_cast<uint32_t>(Orientation));
    } else {
        u16(static_cast<uint32_t>(Orientation));
        u16(0);
    }
    u32(0);  // no next directory
    return b;
}

// A JPEG file with BLOCK as an APP1 segment right after its start marker.
inline std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& Jpeg, const std::vector<uint8_t>& Block) {
    std::vector<uint8_t> r(Jpeg.begin(), Jpeg.begin() + 2);
    const size_t len = Block.size() + 2;
    r.insert(r.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)});
    r.insert(r.end(), Block.begin(), Block.end());
    r.insert(r.end(), Jpeg.begin() + 2, Jpeg.end());
    return r;
}

}  // namespace lvtest
