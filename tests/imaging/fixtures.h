// Pictures and files made on the fly for the loader and box tests.
#pragma once

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Graphics.h"
#include "jpeg.h"

namespace lvtest {

inline void EnsureApp() {
    static int argc = 1;
    static char arg0[] = "imaging_tests";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

// A fresh folder under the temporary folder, removed with the object.
struct TempDir {
    std::filesystem::path Path;
    TempDir() {
        char tmpl[] = "/tmp/lv_imaging_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

inline void FillBitmap(lv::TBitmap& B, int W, int H, lv::TColor C) {
    B.NewImage(W, H, lv::pf24bit);
    B.Canvas().Brush.Color = C;
    B.Canvas().FillRect(lv::Rect(0, 0, W, H));
}

inline void WriteBmpFile(const std::string& Path, int W, int H, lv::TColor C) {
    lv::TBitmap b;
    FillBitmap(b, W, H, C);
    b.SaveToFile(Path);
}

// A JPEG with a diagonal gradient, so scaled decodes differ from full ones.
inline void WriteJpegFile(const std::string& Path, int W, int H) {
    lv::TBitmap b;
    b.NewImage(W, H, lv::pf24bit);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            p[x * 3] = static_cast<uint8_t>(x * 255 / W);
            p[x * 3 + 1] = static_cast<uint8_t>(y * 255 / H);
            p[x * 3 + 2] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    }
    lv::TJPEGImage j;
    j.Assign(&b);
    j.Compress();
    j.SaveToFile(Path);
}

inline void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream f(Path, std::ios::binary);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace lvtest
