// The one table of file kinds: a file's extension (lower-cased once) names
// its kind, who reads it and with which picture class. The scan of a folder
// takes the files it marks as pictures, the loader classifies by it, the
// slideshow's hook reads the extensions it routes there, and imgdump finds
// its codecs in it, so a picture format added here (one row) reaches all of
// them. Builds without Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Graphics.h"

namespace lv {

// The kind of a file; it decides the loader.
enum TImgFileKind : uint8_t {
    ifkUnknown = 0,
    ifkPlugin = 1,
    ifkBitmap = 2,
    ifkJpeg = 3,
    ifkIcon = 4,
    ifkCursor = 5,
    ifkAniCursor = 6,
    ifkEmf = 7,
    ifkWmf = 8,
    ifkExe = 9,
    ifkDll = 10,
    ifkHtml = 11,
    ifkText = 12,
    ifkMail = 13,
    ifkFolder = 14,
    ifkCustom = 15,
    ifkAvi = 16,
};

// Who reads a file of a row's extension.
enum class TKindReader : uint8_t {
    Loader,   // the loader's own table; Kind picks its loader
    Hook,     // the slideshow's hook, through the row's picture class
    Content,  // the slideshow's hook, through the extended-format collection
              // (the file's content picks the class)
};

struct TFileKindRow {
    const char* Ext;      // lower case, with the dot
    TImgFileKind Kind;    // ifkCustom for the hook's rows
    TKindReader Reader;
    bool Picture;         // the show takes such files from a folder
    const char* Codec;    // the picture class by imgdump's name, or nullptr
    std::unique_ptr<TGraphic> (*Create)();  // the picture class, or nullptr
};

// Every row, in the loader's order of lookup.
std::span<const TFileKindRow> FileKindRows();
// The extension of FILENAME as the table keys it: from the last dot of the
// name on, ASCII letters lowered; empty when the name has none.
std::string FileKindExt(std::string_view FileName);
// The row of a lower-cased extension (as FileKindExt gives it), or nullptr.
const TFileKindRow* FindFileKind(std::string_view Ext);
// The row of imgdump's codec NAME, or nullptr.
const TFileKindRow* FindFileKindCodec(std::string_view Name);
// True when the show takes FILENAME as a picture (the scan's test).
bool IsShowPicture(std::string_view FileName);

}  // namespace lv
