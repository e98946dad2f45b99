// Documents as text: any bytes as a mail (GMime and our walk of its MIME
// tree), as a web page's declared character set, and through the character
// set conversions either give text or raise EThumbnailError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DocText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::unique_ptr<lv::TMail> mail = lv::TMail::FromBytes(bytes);
        volatile size_t n = mail->Summary().Body.size() + mail->Summary().Subject.size();
        (void)n;
        (void)mail->PartById("a@b");
    } catch (const lv::EThumbnailError&) {
    }
    const std::string declared = lv::HtmlDeclaredCharset(bytes);
    volatile size_t n = lv::TextToUtf8(bytes, declared).size();
    n = lv::TextToUtf8(bytes, "ISO-2022-JP").size();
    n = lv::TextToUtf8(bytes, "").size();
    (void)n;
    return 0;
}
