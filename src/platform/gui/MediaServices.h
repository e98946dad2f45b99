// Platform services behind the loader's less common kinds: the
// shell's thumbnails of web pages and mails (DocThumbnails), and a frame of a
// video (VideoFrames). A service this platform lacks raises
// EPlatformServiceMissing (the loader shows the file's icon instead).
// Metafiles live in Metafile.
#pragma once

#include <string>

#include "Graphics.h"
#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EPlatformServiceMissing, Exception);

// Renders the shell's thumbnail of FILENAME into BITMAP (its size is the
// request): a mail for ".eml", else a web page. Returns false when the
// extractor has no picture (a request of no size); raises when the file
// cannot be rendered.
bool ExtractShellThumbnail(const std::string& FileName, TBitmap& Bitmap);

// The frame at FRAMEPERCENT of the video's length (0..100) into BITMAP, as a
// 24-bit picture. Returns false when the video cannot be opened or no frame
// can be decoded in time.
bool GrabVideoFrame(const std::string& FileName, int FramePercent, TBitmap& Bitmap);

}  // namespace lv
