// Pictures as plain red-green-blue triples, read from a bitmap or from the
// netpbm files the fixture scripts write beside their sources.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics.h"

namespace lvtest {

inline std::string ReadAll(const std::string& P) {
    std::ifstream f(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// W x H pixels as red-green-blue triples.
struct TRgb {
    int W = 0, H = 0;
    std::vector<uint8_t> Px;
    // The colour at (X, Y).
    std::vector<int> At(int X, int Y) const {
        const size_t i = (size_t(Y) * W + X) * 3;
        return {Px[i], Px[i + 1], Px[i + 2]};
    }
};

// A binary PPM (P6), PGM (P5) or PBM (P4).
inline TRgb ReadNetpbm(const std::string& P) {
    std::istringstream in(ReadAll(P));
    std::string magic;
    TRgb r;
    int maxval = 1;
    in >> magic >> r.W >> r.H;
    if (magic != "P4") in >> maxval;
    in.get();
    const std::string px((std::istreambuf_iterator<char>(in)), {});
    for (int y = 0; y < r.H; ++y)
        for (int x = 0; x < r.W; ++x) {
            const size_t i = size_t(y) * r.W + x;
            if (magic == "P6") {
                for (int c = 0; c < 3; ++c) r.Px.push_back(static_cast<uint8_t>(px.at(i * 3 + c)));
            } else if (magic == "P5") {
                r.Px.insert(r.Px.end(), 3, static_cast<uint8_t>(px.at(i)));
            } else {  // 1 = black, rows padded to bytes
                const size_t row = (size_t(r.W) + 7) / 8;
                const bool black = (static_cast<uint8_t>(px.at(size_t(y) * row + x / 8)) >> (7 - x % 8)) & 1;
                r.Px.insert(r.Px.end(), 3, black ? 0 : 255);
            }
        }
    return r;
}

inline TRgb RgbOf(const lv::TBitmap& B) {
    TRgb r{B.Width(), B.Height(), {}};
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const lv::TColor c = B.GetPixel(x, y);
            r.Px.insert(r.Px.end(), {lv::GetRValue(c), lv::GetGValue(c), lv::GetBValue(c)});
        }
    return r;
}

}  // namespace lvtest
