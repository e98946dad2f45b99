// Web pages and mails rendered into a bitmap, as a browser or a mail reader
// would show their top: the shell's document thumbnails on this platform.
// Qt's rich text and GMime are not safe against hostile documents (deep
// nesting takes minutes or overflows the stack), so the loader runs this in
// a helper process under a deadline (DocThumbnails); the functions here do
// the work inside that process. Web pages go through Qt's rich-text document (no network, no
// scripts; only images and style sheets beside the page are read). Mails are
// parsed with GMime, which knows the transfer encodings and character sets
// (ISO-2022-JP and Shift-JIS mail included), and are shown as their From, To,
// Subject and Date headers over the text or HTML body.
#pragma once

#include <string>
#include <string_view>

#include "Graphics.h"
#include "SysUtils.h"

namespace lv {

// A document that cannot be rendered (not a regular file, not text, not a
// mail, a broken MIME tree).
LV_EXCEPTION(EThumbnailError, Exception);

// The part of a document that is read: the top of a page is what the
// thumbnail shows, and a larger file only costs time.
inline constexpr int64_t MaxHtmlBytes = 2 * 1024 * 1024;
// Referenced images and style sheets larger than this are left out.
inline constexpr int64_t MaxResourceBytes = 16 * 1024 * 1024;

// Renders the web page FILENAME into BITMAP at its present size (the page
// laid out at the bitmap's width, its top shown). Raises EThumbnailError.
void RenderHtmlThumbnail(const std::string& FileName, TBitmap& Bitmap);
// What a mail reader shows of a mail: the headers (decoded, UTF-8) and the
// body it shows (the text or HTML part, decoded and converted to UTF-8).
struct TMailSummary {
    std::string From, To, Subject, Date;
    std::string Body;
    bool Html = false;
};
// Reads the mail FILENAME with GMime. Raises EThumbnailError for a file that
// is not a mail (none of the four headers), a broken or absurd MIME tree, or
// a mail without a text part.
TMailSummary ReadMailSummary(const std::string& FileName);

// Renders the mail FILENAME (an RFC 822 message) into BITMAP at its present
// size. Raises EThumbnailError.
void RenderMailThumbnail(const std::string& FileName, TBitmap& Bitmap);
// A mail for ".eml" (any case), else a web page.
void RenderDocThumbnail(const std::string& FileName, TBitmap& Bitmap);

// Text in CHARSET as UTF-8; bytes that do not convert become U+FFFD. An
// empty or unknown CHARSET is guessed: UTF-8, the Japanese encodings, then
// Windows-1252. Exposed for tests.
std::string TextToUtf8(std::string_view Bytes, const std::string& Charset);
// The character set a web page declares (byte-order mark, or a charset in
// its head); empty when it declares none.
std::string HtmlDeclaredCharset(std::string_view Bytes);

}  // namespace lv
