// The shell's icons for files and folders, drawn into bitmaps. An icon,
// cursor or animated cursor file is its own icon, a Windows program or
// library shows the icons in its resources, and every other file, folder and
// drive shows the desktop's icon for its type (Qt's MIME database and the
// installed icon theme). The generic file icon and the folder icon we draw
// ourselves stand in when the theme has none. The lookups never raise:
// anything unreadable gives the generic icon.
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

// The size of the shell's large icons, in the window system's units.
inline constexpr int ShellIconSize = 32;
// The large icon size in device pixels: twice the size on a screen of device
// pixel ratio 2, so icons are as sharp as the screen allows. ShellIconSize
// at ratio 1 (and without an application object).
int ShellIconPixels();

// The icon the shell shows for a file or folder (ExtractAssociatedIconA): a
// file's own first icon, else its type's. At the large icon size.
TIconImage ExtractAssociatedIcon(const std::string& FileName);
// The INDEX-th icon held in the file (ExtractIconA; an index below -1 names
// a program's icon by its resource number); the generic icon when the file
// holds none at that index. At the large icon size.
TIconImage ExtractIcon(const std::string& FileName, int Index);
// The number of icons held in the file (ExtractIconA with index -1): a
// program's icon groups; 1 for a readable icon, cursor or animated cursor.
int ExtractIconCount(const std::string& FileName);

// Our own drawings.
TIconImage GenericFileIcon();
// The desktop's icon theme is read on the user-interface thread only.
// Elsewhere a theme icon comes out empty and the thread is told so: true
// once after an icon of the theme was asked for on this thread.
bool TakeMissedThemeIcon();
TIconImage FolderIcon();

}  // namespace lv
