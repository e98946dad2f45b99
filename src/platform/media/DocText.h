// Web pages and mails as text, without Qt: reading a document file safely,
// character sets (through GLib's iconv) and mails parsed with GMime, which
// knows the transfer encodings and character sets (ISO-2022-JP and Shift-JIS
// mail included). The document thumbnails draw what this yields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "SysUtils.h"

namespace lv {

// A document that cannot be rendered (not a regular file, not text, not a
// mail, a broken MIME tree).
LV_EXCEPTION(EThumbnailError, Exception);

// The part of a web page that is read: the top of a page is what a
// thumbnail shows, and a larger file only costs time.
inline constexpr int64_t MaxHtmlBytes = 2 * 1024 * 1024;
// Referenced images and style sheets larger than this are left out.
inline constexpr int64_t MaxResourceBytes = 16 * 1024 * 1024;

// Up to LIMIT bytes of FILENAME; nullopt when it is not a regular file, is
// larger than LIMIT and REFUSELARGER is set, or cannot be read. A FIFO or a
// device named like a document is never waited on.
std::optional<std::string> ReadRegularFile(const std::string& FileName, int64_t Limit, bool RefuseLarger);

// Text in CHARSET as UTF-8; bytes that do not convert become U+FFFD. An
// empty or unknown CHARSET is guessed: ISO-2022-JP by its escapes, UTF-8,
// EUC-JP, Shift-JIS, then Windows-1252.
std::string TextToUtf8(std::string_view Bytes, const std::string& Charset);
// The character set a web page declares (byte-order mark, or a charset in a
// meta tag of its head); empty when it declares none.
std::string HtmlDeclaredCharset(std::string_view Bytes);

// What a mail reader shows of a mail: the headers (decoded, UTF-8) and the
// body it shows (the text or HTML part, decoded and converted to UTF-8).
struct TMailSummary {
    std::string From, To, Subject, Date;
    std::string Body;
    bool Html = false;
};

// A mail read with GMime.
class TMail {
public:
    // Reads the mail FILENAME. Raises EThumbnailError for a file that is not
    // a mail (none of From, To, Subject and Date), a MIME tree too deep or
    // too wide for any real mail, or a mail without a text part.
    explicit TMail(const std::string& FileName);
    // The same from bytes in memory.
    static std::unique_ptr<TMail> FromBytes(std::string_view Bytes);
    ~TMail();
    TMail(const TMail&) = delete;
    TMail& operator=(const TMail&) = delete;

    const TMailSummary& Summary() const { return FSummary; }
    // The decoded content of the part with Content-ID ID (the pictures of an
    // HTML mail); nullopt when there is none or it is too large.
    std::optional<std::string> PartById(const std::string& Id) const;

private:
    struct TImpl;
    TMail();
    void Read(void* Stream);
    std::unique_ptr<TImpl> FImpl;
    TMailSummary FSummary;
};

inline TMailSummary ReadMailSummary(const std::string& FileName) { return TMail(FileName).Summary(); }

}  // namespace lv
