// Mask texts and file names both come from outside (settings, folders), so
// compiling and matching must take any bytes. Input: one byte choosing the
// code page, the mask up to the first line feed, then the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CodePage.h"
#include "FindFirst.h"
#include "Masks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lv::SetActiveCodePage((data[0] & 1) ? lv::TCodePage::ShiftJis : lv::TCodePage::Utf8);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nl = rest.find('\n');
    const std::string_view mask = rest.substr(0, nl);
    const std::string_view name = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

    try {
        const lv::TMask m(mask);
        const bool hit = m.Matches(name);
        // A mask without wildcards is its own text, in any letter case.
        if (mask.find_first_of("*?[") == std::string_view::npos && !m.Matches(mask)) std::abort();
        // "*" in front never loses a match.
        if (hit && mask.size() < 200) {
            std::string star = "*";
            star.append(mask);
            try {
                if (!lv::TMask(star).Matches(name)) std::abort();
            } catch (const lv::EMaskException&) {
                // one skipping state too many
            }
        }
    } catch (const lv::EMaskException&) {
    }
    (void)lv::MatchesFindPattern(mask, name);
    lv::SetActiveCodePage(lv::TCodePage::Utf8);
    return 0;
}
