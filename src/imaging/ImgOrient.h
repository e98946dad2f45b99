// The orientation a camera recorded, and turning a picture the right way up.
// A phone held upright stores its photo sideways with an Exif orientation
// tag; the loader reads the tag and turns the decoded bitmap before it is
// fitted. Works without any window system, like the resampler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Graphics.h"
#include "Orientation.h"

namespace lv {

// The orientation recorded in a JPEG file (its APP1 Exif segment), a PNG
// file (its eXIf chunk, before or after the image data) or a WebP file (its
// EXIF chunk), found by walking the file's blocks wherever the tag sits. A
// missing, broken or out-of-range tag, or a file of another kind, gives
// eoNormal. (HEIF, AVIF and JPEG XL files carry their orientation in the
// container or the codestream, where their decoders apply it.)
TExifOrientation ExifOrientationOf(const uint8_t* Data, size_t Size);
// The same for a file on disk: the block headers are read and everything
// else is passed over, so a large file costs a few small reads.
TExifOrientation ExifOrientationOfFile(const std::string& FileName);

// The JPEG thumbnail a camera stored in the Exif block of a picture's bytes
// (its second directory's JPEG data); empty when there is none, or when it
// is not a JPEG stream. Nothing in it is trusted: the caller decodes and
// checks it like any file.
std::vector<uint8_t> ExifThumbnailOf(const uint8_t* Data, size_t Size);

}  // namespace lv
