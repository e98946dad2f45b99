// When a picture was taken, as its camera recorded it: the Exif tag
// DateTimeOriginal of a JPEG (APP1), PNG (eXIf), WebP (EXIF) or TIFF file
// (camera raw files built on TIFF included). Works without any window
// system; every offset and count read from the file is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lv {

// A wall-clock time as the camera wrote it (no time zone).
struct TDateTaken {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool operator==(const TDateTaken&) const = default;
};

// DateTimeOriginal of the picture in DATA, or nothing when it is missing,
// blank, not a valid date ("YYYY:MM:DD HH:MM:SS") or the file is broken.
std::optional<TDateTaken> ExifDateTakenOf(const uint8_t* Data, size_t Size);
// The same for a file on disk: only the blocks' headers and the tag's few
// bytes are read, however large the file. Only regular files are read.
std::optional<TDateTaken> ExifDateTakenOfFile(const std::string& FileName);

// The date shown for a picture: when it was taken, else when the file was
// last changed (local time).
struct TPictureDate {
    TDateTaken When;
    bool Taken = false;  // from the camera's record, not the file's time
};
std::optional<TPictureDate> PictureDateOfFile(const std::string& FileName);

// "2024/05/01 13:45:10".
std::string FormatDateTaken(const TDateTaken& D);

}  // namespace lv
