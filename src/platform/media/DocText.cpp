#include "DocText.h"

#include <gmime/gmime.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "ScopeGuard.h"

namespace lv {

namespace {

// ---------------------------------------------------------------------------
// Character sets (through GLib's iconv)

// Names mail and web pages use for what is really a superset.
std::string IconvName(const std::string& Charset) {
    const std::string c = LowerCase(Charset);
    if (c == "shift_jis" || c == "shift-jis" || c == "sjis" || c == "x-sjis" || c == "ms_kanji" ||
        c == "windows-31j" || c == "cp932")
        return "CP932";
    if (c == "us-ascii" || c == "ascii" || c == "iso-8859-1" || c == "latin1") return "WINDOWS-1252";
    if (c == "gb2312" || c == "gbk") return "GB18030";
    if (c == "ks_c_5601-1987" || c == "euc-kr") return "CP949";
    return Charset;
}

// BYTES from FROM to UTF-8. Strict: nullopt at the first byte that does not
// convert. Lenient: such bytes become U+FFFD. nullopt too when FROM is unknown.
std::optional<std::string> Convert(std::string_view Bytes, const std::string& From, bool Strict) {
    GIConv cd = g_iconv_open("UTF-8", From.c_str());
    if (cd == reinterpret_cast<GIConv>(-1)) return std::nullopt;
    std::string out;
    out.reserve(Bytes.size() + Bytes.size() / 2);
    char buf[4096];
    gchar* in = const_cast<gchar*>(Bytes.data());
    gsize inLeft = Bytes.size();
    bool ok = true;
    while (ok) {
        gchar* outp = buf;
        gsize outLeft = sizeof buf;
        const gsize r = inLeft ? g_iconv(cd, &in, &inLeft, &outp, &outLeft)
                               : g_iconv(cd, nullptr, nullptr, &outp, &outLeft);  // end any shift state
        const int err = errno;
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r != static_cast<gsize>(-1)) {
            if (!inLeft) break;
            continue;
        }
        if (err == E2BIG) continue;
        if (Strict) {
            ok = false;
            break;
        }
        out += "\xEF\xBF\xBD";
        if (err == EILSEQ && inLeft) {
            ++in;
            --inLeft;
        } else {
            inLeft = 0;  // a sequence cut off at the end
        }
    }
    g_iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// Mail

// The ordered list of character sets tried for 8-bit header text that does
// not say its own: Japanese mail first, Windows-1252 last (it takes any byte).
const char* const FallbackCharsets[] = {"UTF-8", "ISO-2022-JP", "EUC-JP", "CP932", "WINDOWS-1252", nullptr};

void InitGMime() {
    static bool done = false;
    if (!done) {
        g_mime_init();
        done = true;
    }
}

// A MIME tree deeper or wider than any real mail is treated as broken.
constexpr int MaxMimeDepth = 32;
constexpr int MaxMimeParts = 2000;
constexpr int64_t MaxTextPartBytes = 8 * 1024 * 1024;

template <typename T>
struct TGUnref {
    void operator()(T* P) const {
        if (P) g_object_unref(P);
    }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TGUnref<T>>;

struct TMailBody {
    GMimeObject* Part = nullptr;  // owned by the message
    bool Html = false;
};

bool IsText(GMimeObject* Obj, const char* Subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(Obj);
    return ct && g_mime_content_type_is_type(ct, "text", Subtype);
}

bool IsAttachment(GMimeObject* Obj) {
    GMimeContentDisposition* cd = g_mime_object_get_content_disposition(Obj);
    return cd && g_mime_content_disposition_is_attachment(cd);
}

// Finds the body a reader shows: the first text part that is not an
// attachment, in a multipart/alternative its HTML form. Returns false when
// the tree is too deep or has too many parts.
bool FindBody(GMimeObject* Obj, int Depth, int& Parts, TMailBody& Body) {
    if (Depth > MaxMimeDepth || ++Parts > MaxMimeParts) return false;
    if (GMIME_IS_MULTIPART(Obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(Obj);
        const int n = g_mime_multipart_get_count(mp);
        GMimeContentType* ct = g_mime_object_get_content_type(Obj);
        const bool alternative = ct && g_mime_content_type_is_type(ct, "multipart", "alternative");
        if (alternative) {
            TMailBody plain, html;
            for (int i = 0; i < n; ++i) {
                TMailBody b;
                if (!FindBody(g_mime_multipart_get_part(mp, i), Depth + 1, Parts, b)) return false;
                if (b.Part && b.Html && !html.Part) html = b;
                if (b.Part && !b.Html && !plain.Part) plain = b;
            }
            if (!Body.Part) Body = html.Part ? html : plain;
            return true;
        }
        for (int i = 0; i < n; ++i)
            if (!FindBody(g_mime_multipart_get_part(mp, i), Depth + 1, Parts, Body)) return false;
        return true;
    }
    if (Body.Part || !GMIME_IS_PART(Obj) || IsAttachment(Obj)) return true;
    if (IsText(Obj, "html")) {
        Body = {Obj, true};
    } else if (IsText(Obj, "*")) {
        // Plain text, and any other text this reader does not know, shows as plain text.
        Body = {Obj, false};
    }
    return true;
}

// The decoded bytes of a leaf part (transfer encoding undone); nullopt when
// it is too large to be worth decoding.
std::optional<std::string> PartBytes(GMimeObject* Obj) {
    if (!GMIME_IS_PART(Obj)) return std::nullopt;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(Obj));
    if (!content) return std::string();
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (raw) {
        const gint64 len = g_mime_stream_length(raw);
        if (len > MaxTextPartBytes) return std::nullopt;
    }
    TGPtr<GMimeStream> mem(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) return std::nullopt;
    GByteArray* ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    if (!ba) return std::string();
    return std::string(reinterpret_cast<const char*>(ba->data), ba->len);
}

GMimeObject* FindByContentId(GMimeObject* Obj, const std::string& Id, int Depth) {
    if (!Obj || Depth > MaxMimeDepth) return nullptr;
    if (GMIME_IS_MULTIPART(Obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(Obj);
        const int n = std::min(g_mime_multipart_get_count(mp), MaxMimeParts);
        for (int i = 0; i < n; ++i)
            if (GMimeObject* o = FindByContentId(g_mime_multipart_get_part(mp, i), Id, Depth + 1)) return o;
        return nullptr;
    }
    const char* cid = g_mime_object_get_content_id(Obj);
    return cid && Id == cid ? Obj : nullptr;
}

std::string AddressText(InternetAddressList* List) {
    if (!List || internet_address_list_length(List) == 0) return {};
    char* s = internet_address_list_to_string(List, nullptr, FALSE);
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

// Text as UTF-8 whatever GMime handed over (undeclared 8-bit header bytes
// are converted with the fallback list, but never trust it blindly).
std::string Utf8Text(const char* S) {
    if (!S) return {};
    const std::string_view v(S);
    if (g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr)) return std::string(v);
    return TextToUtf8(v, {});
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& FileName, int64_t Limit, bool RefuseLarger) {
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const TScopeExit closeFile([fd] { close(fd); });
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (RefuseLarger && st.st_size > Limit)) return std::nullopt;
    std::string data(static_cast<size_t>(std::min<int64_t>(st.st_size, Limit)), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

std::string TextToUtf8(std::string_view Bytes, const std::string& Charset) {
    if (!Charset.empty()) {
        if (std::optional<std::string> r = Convert(Bytes, IconvName(Charset), false)) return *r;
    }
    // Japanese text without a declared set. ISO-2022-JP is 7-bit, so it would
    // pass for UTF-8: its escapes are looked for first. EUC-JP goes before
    // Shift-JIS, since EUC-JP text rarely converts as Shift-JIS without error
    // the other way round.
    if (Bytes.find("\x1B$B") != std::string_view::npos || Bytes.find("\x1B$@") != std::string_view::npos)
        if (std::optional<std::string> r = Convert(Bytes, "ISO-2022-JP", true)) return *r;
    if (g_utf8_validate(Bytes.data(), static_cast<gssize>(Bytes.size()), nullptr)) return std::string(Bytes);
    for (const char* cs : {"EUC-JP", "CP932"})
        if (std::optional<std::string> r = Convert(Bytes, cs, true)) return *r;
    return Convert(Bytes, "WINDOWS-1252", false).value_or(std::string());
}

std::string HtmlDeclaredCharset(std::string_view Bytes) {
    if (Bytes.size() >= 3 && Bytes.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
    if (Bytes.size() >= 2 && (Bytes.substr(0, 2) == "\xFF\xFE" || Bytes.substr(0, 2) == "\xFE\xFF")) return "UTF-16";
    // <meta charset="..."> or <meta http-equiv=... content="text/html; charset=...">
    // stand in the head, well within the first kilobytes.
    const std::string head = LowerCase(std::string(Bytes.substr(0, 8192)));
    size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        const size_t end = head.find('>', pos);
        const std::string tag = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos += 5;
        const size_t cs = tag.find("charset");
        if (cs == std::string::npos) continue;
        size_t i = cs + 7;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
        size_t j = i;
        while (j < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[j])) || tag[j] == '-' || tag[j] == '_' ||
                                  tag[j] == '.' || tag[j] == ':'))
            ++j;
        if (j > i) return tag.substr(i, j - i);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Mail

struct TMail::TImpl {
    TGPtr<GMimeMessage> Message;
    GMimeObject* Root = nullptr;  // owned by Message
};

TMail::TMail() : FImpl(std::make_unique<TImpl>()) {}
TMail::~TMail() = default;

TMail::TMail(const std::string& FileName) : TMail() {
    InitGMime();
    const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw EThumbnailError("the mail cannot be read");
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw EThumbnailError("the mail is not a file");
    }
    TGPtr<GMimeStream> stream(g_mime_stream_fs_new(fd));  // owns fd from here
    Read(stream.get());
}

std::unique_ptr<TMail> TMail::FromBytes(std::string_view Bytes) {
    InitGMime();
    std::unique_ptr<TMail> mail(new TMail());
    TGPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(Bytes.data(), Bytes.size()));
    mail->Read(stream.get());
    return mail;
}

void TMail::Read(void* Stream) {
    TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(static_cast<GMimeStream*>(Stream)));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_fallback_charsets(options, const_cast<const char**>(FallbackCharsets));
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    FImpl->Message.reset(g_mime_parser_construct_message(parser.get(), options));
    g_mime_parser_options_free(options);
    GMimeMessage* message = FImpl->Message.get();
    if (!message) throw EThumbnailError("the file is not a mail");

    TMailSummary& sum = FSummary;
    sum.From = Utf8Text(AddressText(g_mime_message_get_from(message)).c_str());
    sum.To = Utf8Text(AddressText(g_mime_message_get_to(message)).c_str());
    sum.Subject = Utf8Text(g_mime_message_get_subject(message));
    sum.Date = Utf8Text(g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
    if (sum.From.empty() && sum.To.empty() && sum.Subject.empty() && sum.Date.empty())
        throw EThumbnailError("the file is not a mail");

    FImpl->Root = g_mime_message_get_mime_part(message);
    TMailBody body;
    int parts = 0;
    if (!FImpl->Root || !FindBody(FImpl->Root, 0, parts, body))
        throw EThumbnailError("the mail's MIME tree is broken");
    if (!body.Part) throw EThumbnailError("the mail has no text to show");
    std::optional<std::string> raw = PartBytes(body.Part);
    if (!raw) throw EThumbnailError("the mail's text cannot be decoded");
    const char* declared = g_mime_object_get_content_type_parameter(body.Part, "charset");
    std::string charset = declared ? declared : "";
    if (charset.empty() && body.Html) charset = HtmlDeclaredCharset(*raw);
    sum.Body = TextToUtf8(*raw, charset);
    sum.Html = body.Html;
}

std::optional<std::string> TMail::PartById(const std::string& Id) const {
    GMimeObject* part = FindByContentId(FImpl->Root, Id, 0);
    if (!part) return std::nullopt;
    return PartBytes(part);
}

}  // namespace lv
