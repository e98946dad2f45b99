// Helpers of the PNG tests: a reference decode through libpng, a small PNG
// file builder for hand-made pictures, and bitmap expansion for comparisons.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GLDPNG.h"

namespace pngtest {

// Reads the whole file in binary mode, so no newline translation touches the bytes.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Ends with a slash so that callers can append a subdirectory and file name directly.
inline std::string CorpusDir() { return std::string(LUMVISTA_CORPUS_DIR) + "/png/"; }

// libpng's decode as blue, green, red, alpha: palettes looked up, gray
// replicated, 16-bit samples by their high byte, no gamma or background
// processing. CRC and Adler-32 errors are ignored, and there are no limits.
struct TRefImage {
    // Sizes after libpng's transforms. BGRA holds the pixels row by row, 4 bytes each.
    int Width = 0, Height = 0;
    std::vector<uint8_t> BGRA;
    // Recorded from the header, before interlace handling hides it.
    bool Interlaced = false;
};

namespace detail {
// Pos counts the bytes already handed to libpng, and it never exceeds Size.
struct TReadCursor {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};
// The check is written as Size - Pos < n, which cannot wrap because Pos <= Size. A short read
// calls png_error, and through Fail that long-jumps back into DecodeC.
inline void ReadCallback(png_structp png, png_bytep out, png_size_t n) {
    auto* c = static_cast<TReadCursor*>(png_get_io_ptr(png));
    if (c->Size - c->Pos < n) png_error(png, "read past the end");
    std::memcpy(out, c->Data + c->Pos, n);
    c->Pos += n;
}
// Silent drops warnings; Fail never returns, jumping to the setjmp in DecodeC.
inline void Silent(png_structp, png_const_charp) {}
inline void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// No C++ object with a destructor lives in this frame: longjmp is safe.
inline bool DecodeC(TReadCursor* cur, TRefImage* out, std::vector<png_bytep>* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Silent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A nonzero setjmp return means a later libpng call failed. Both that case and a missing info
    // struct free what was created and report false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, cur, ReadCallback);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_cache_max(png, 0);
    png_set_chunk_malloc_max(png, 0);
    // Benign errors become warnings, which Silent discards.
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    out->Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // These transforms must be set before png_read_update_info so that the row layout reflects
    // them. add_alpha fills 0xFF only where the image has no alpha, so every pixel ends up 4
    // bytes. interlace_handling makes png_read_image run all passes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->Width = static_cast<int>(png_get_image_width(png, info));
    out->Height = static_cast<int>(png_get_image_height(png, info));
    // Each row pointer aims into BGRA, so png_read_image writes in place. For a 3x2 image BGRA is
    // 24 bytes and row 1 starts at offset 12.
    out->BGRA.assign(static_cast<size_t>(out->Width) * out->Height * 4, 0);
    rows->resize(static_cast<size_t>(out->Height));
    for (int y = 0; y < out->Height; ++y) (*rows)[static_cast<size_t>(y)] = &out->BGRA[static_cast<size_t>(y) * out->Width * 4];
    png_read_image(png, rows->data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace detail

// Returns false on any libpng error, and out may then hold partly set fields.
inline bool DecodeWithLibpng(const std::vector<uint8_t>& file, TRefImage& out) {
    detail::TReadCursor cur{file.data(), file.size(), 0};
    std::vector<png_bytep> rows;
    return detail::DecodeC(&cur, &out, &rows);
}

// Every pixel of a bitmap as blue, green, red.
inline std::vector<uint8_t> ExpandBGR(const lv::TBitmap& b) {
    std::vector<uint8_t> r;
    r.reserve(static_cast<size_t>(b.Width()) * b.Height() * 3);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            lv::TColor c = b.GetPixel(x, y);
            r.push_back(lv::GetBValue(c));
            r.push_back(lv::GetGValue(c));
            r.push_back(lv::GetRValue(c));
        }
    return r;
}

// An 8-bit bitmap's bytes, one a pixel.
inline std::vector<uint8_t> Bytes8(const lv::TBitmap& b) {
    std::vector<uint8_t> r;
    // Copies only Width bytes of each scan line, so row padding is left out.
    for (int y = 0; y < b.Height(); ++y) r.insert(r.end(), b.ScanLine(y), b.ScanLine(y) + b.Width());
    return r;
}

// ---------------------------------------------------------------------------
// Hand-made files

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    // Appends x most significant byte first, as PNG lengths and CRCs are stored.
    v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
}

class TPngBuilder {
public:
    TPngBuilder() { Bytes.assign({137, 80, 78, 71, 13, 10, 26, 10}); }
    // Writes length, type, data and CRC. The CRC covers type and data, starting at the type's
    // offset. The type must be 4 characters.
    TPngBuilder& Chunk(const char* type, const std::vector<uint8_t>& data) {
        Put32(Bytes, static_cast<uint32_t>(data.size()));
        size_t start = Bytes.size();
        Bytes.insert(Bytes.end(), type, type + 4);
        Bytes.insert(Bytes.end(), data.begin(), data.end());
        Put32(Bytes, static_cast<uint32_t>(crc32(0, &Bytes[start], static_cast<uInt>(Bytes.size() - start))));
        return *this;
    }
    TPngBuilder& IHDR(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0,
                      uint8_t compression = 0, uint8_t filter = 0) {
        std::vector<uint8_t> d;
        Put32(d, w);
        Put32(d, h);
        d.insert(d.end(), {depth, colorType, compression, filter, interlace});
        return Chunk("IHDR", d);
    }
    // Raw image data (filter bytes included), deflated, in chunks of Split.
    TPngBuilder& IDAT(const std::vector<uint8_t>& raw, size_t split = 0) {
        std::vector<uint8_t> z = Deflate(raw);
        // A zero split means one chunk. Making split at least 1 keeps p += split from standing
        // still, and the p == 0 test still emits one chunk if z is empty. Example: 10 bytes with
        // split 4 give chunks of 4, 4 and 2.
        if (!split) split = z.size() ? z.size() : 1;
        for (size_t p = 0; p < z.size() || p == 0; p += split)
            Chunk("IDAT", std::vector<uint8_t>(z.begin() + static_cast<long>(p),
                                               z.begin() + static_cast<long>(std::min(z.size(), p + split))));
        return *this;
    }
    TPngBuilder& IEND() { return Chunk("IEND", {}); }
    TPngBuilder& Text(const std::string& keyword, const std::string& text) {
        // The keyword and text are separated by one zero byte.
        std::vector<uint8_t> d(keyword.begin(), keyword.end());
        d.push_back(0);
        d.insert(d.end(), text.begin(), text.end());
        return Chunk("tEXt", d);
    }
    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
        // compressBound gives the worst-case size; compress then stores the real length in n,
        // which trims z.
        uLongf n = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> z(n);
        compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
        z.resize(n);
        return z;
    }
    std::vector<uint8_t> Bytes;
};

// Loads a file from memory; returns the error message, empty on success.
inline std::string LoadPng(lv::TGLDPNG& p, const std::vector<uint8_t>& file) {
    // Only lv::Exception is turned into a message; any other exception propagates.
    lv::TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    try {
        p.LoadFromStream(s);
    } catch (const lv::Exception& e) {
        return e.Message();
    }
    return {};
}

}  // namespace pngtest
