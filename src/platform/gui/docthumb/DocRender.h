// Web pages and mails rendered into a bitmap, as a browser or a mail reader
// would show their top: the shell's document thumbnails on this platform.
// Qt's rich text is not safe against hostile documents (deep nesting takes
// minutes or overflows the stack), so the loader runs this in a helper
// process under a deadline (DocThumbnails); the functions here do the work
// inside that process.
#pragma once

#include <string>

#include "DocText.h"
#include "Graphics.h"

namespace lv {

// Renders the web page FILENAME into BITMAP at its present size (the page
// laid out at the bitmap's width, its top shown; no network, no scripts,
// only pictures and style sheets in files beside it). Raises EThumbnailError.
void RenderHtmlThumbnail(const std::string& FileName, TBitmap& Bitmap);
// Renders the mail FILENAME into BITMAP at its present size: its From, To,
// Subject and Date over its text or HTML body. Raises EThumbnailError.
void RenderMailThumbnail(const std::string& FileName, TBitmap& Bitmap);
// A mail for ".eml" (any case), else a web page.
void RenderDocThumbnail(const std::string& FileName, TBitmap& Bitmap);

}  // namespace lv
