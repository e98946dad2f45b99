// Platform services behind the loader's less common kinds: the shell's
// thumbnails of web pages and mails, and a frame of a video. None of them is
// provided on this platform yet: each call raises EPlatformServiceMissing
// (the loader shows the file's icon instead). Metafiles live in Metafile.
#pragma once

#include <string>

#include "Graphics.h"
#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EPlatformServiceMissing, Exception);

// Renders the shell's thumbnail of FILENAME into BITMAP (its size and pixel
// format are the request). Returns false when the extractor has no picture.
bool ExtractShellThumbnail(const std::string& FileName, TBitmap& Bitmap);

// The frame at FRAMEPERCENT of the video's length (0..100) into BITMAP.
// Returns false when the video cannot be opened.
bool GrabVideoFrame(const std::string& FileName, int FramePercent, TBitmap& Bitmap);

}  // namespace lv
