// Text files are read in any encoding their bytes claim: the UTF-8 check and
// the conversions to UTF-8 take whatever a file holds, in pieces cut
// wherever a read ends. Input: one byte choosing the encoding and where the
// bytes are cut in two, then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CodePage.h"

namespace {

bool Utf8Valid(std::string_view s) {
    lv::TUtf8Check c;
    c.Feed(s);
    return c.Valid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kCodes[] = {"CP932", "UTF-16LE", "UTF-16BE"};
    const char* code = kCodes[(data[0] & 3) % 3];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = bytes.empty() ? 0 : (data[0] >> 2) % (bytes.size() + 1);

    // The check does not depend on where the pieces end.
    lv::TUtf8Check split;
    split.Feed(bytes.substr(0, cut));
    split.Feed(bytes.substr(cut));
    if (split.Valid() != Utf8Valid(bytes)) std::abort();
    // Valid UTF-8 stays valid when a character is cut off its end.
    if (Utf8Valid(bytes) && !Utf8Valid(bytes.substr(0, cut))) std::abort();

    // Neither does the conversion, and what it makes is valid UTF-8.
    const std::string whole = lv::ToUtf8(code, bytes);
    lv::TToUtf8 conv(code);
    std::string pieces;
    conv.Feed(bytes.substr(0, cut), pieces);
    conv.Feed(bytes.substr(cut), pieces);
    conv.Finish(pieces);
    if (pieces != whole) std::abort();
    if (!Utf8Valid(whole)) std::abort();

    // The same with bad bytes standing for themselves.
    const std::string latin = lv::ToUtf8(code, bytes, lv::TBadBytes::AsLatin1);
    lv::TToUtf8 latinConv(code, lv::TBadBytes::AsLatin1);
    std::string latinPieces;
    latinConv.Feed(bytes.substr(0, cut), latinPieces);
    latinConv.Feed(bytes.substr(cut), latinPieces);
    latinConv.Finish(latinPieces);
    if (latinPieces != latin) std::abort();
    if (!Utf8Valid(latin)) std::abort();
    // Valid UTF-8 comes out of UTF-16 and goes back without a replacement.
    const std::u16string u16 = lv::Utf8ToUtf16(latin);
    if (u16.find(u'\uFFFD') != std::u16string::npos && latin.find("\xEF\xBF\xBD") == std::string::npos) std::abort();
    return 0;
}
