// The shell's icons for files and folders, drawn into bitmaps. This platform
// has no icon resources in programs, so a file's icon is the picture of an
// icon or cursor file itself, else the generic file icon or the folder icon
// that we draw ourselves. The lookups never fail: anything unreadable gives
// the generic icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics.h"

namespace lv {

// An icon: straight (not premultiplied) 0xAARRGGBB pixels, rows top-down.
struct TIconImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
    bool Empty() const { return Width <= 0 || Height <= 0; }
    // Blends the icon over TARGET (converted to 24 bits first) at (X, Y).
    void DrawOn(TBitmap& Target, int X, int Y) const;
};

// The size of the shell's large icons.
inline constexpr int ShellIconSize = 32;

// The icon the shell shows for a file or folder (ExtractAssociatedIconA).
TIconImage ExtractAssociatedIcon(const std::string& FileName);
// The INDEX-th icon held in the file (ExtractIconA); the generic icon when
// the file holds none at that index.
TIconImage ExtractIcon(const std::string& FileName, int Index);
// The number of icons held in the file (ExtractIconA with index -1).
int ExtractIconCount(const std::string& FileName);

// Our own drawings.
TIconImage GenericFileIcon();
TIconImage FolderIcon();

}  // namespace lv
