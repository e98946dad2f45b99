// Metafile headers, text in a font's character set, and the DIBs inside
// records.
#include <cstring>

#include "Bmp.h"
#include "CodePage.h"
#include "MetaPlayerInternal.h"
#include "SysUtils.h"

namespace lv {

// ---------------------------------------------------------------------------
// Header

TMetaHeader ReadMetaHeader(const uint8_t* Data, size_t Size) {
    // Throws EInvalidGraphic on any malformed header. Otherwise it returns the kind, the picture
    // size in screen pixels and the offset of the first record.
    TMetaHeader h;
    auto bad = []() { throw EInvalidGraphic("Invalid metafile"); };
    // 18 bytes is the smallest metafile header.
    if (!Data || Size < 18) bad();
    auto side = [&](double v) {
        // Every side must be finite and between 1 and MetaMaxSide.
        if (!std::isfinite(v) || v < 1 || v > MetaMaxSide) bad();
        return static_cast<int>(v);
    };
    // An enhanced metafile is recognised by header record type 1 and the signature word at 40.
    if (Size >= 88 && GetLE32(Data) == 1 && GetLE32(Data + 40) == 0x464D4520) {
        h.Kind = TMetaKind::Emf;
        const uint32_t hsize = GetLE32(Data + 4);
        // The header size must be at least 88 bytes, a multiple of 4 and within the data.
        if (hsize < 88 || hsize > Size || hsize % 4) bad();
        h.FrameLeft = GetLES32(Data + 24);
        h.FrameTop = GetLES32(Data + 28);
        h.FrameRight = GetLES32(Data + 32);
        h.FrameBottom = GetLES32(Data + 36);
        h.DevicePxX = GetLES32(Data + 72);
        h.DevicePxY = GetLES32(Data + 76);
        h.DeviceMmX = GetLES32(Data + 80);
        h.DeviceMmY = GetLES32(Data + 84);
        h.Objects = GetLE16(Data + 52);
        if (h.FrameRight <= h.FrameLeft || h.FrameBottom <= h.FrameTop) {
            // Some writers leave the frame empty: the bounds (reference
            // device pixels, inclusive) stand in for it.
            const double mmx = h.DevicePxX > 0 && h.DeviceMmX > 0 ? h.DeviceMmX * 100.0 / h.DevicePxX : 2540 / 96.0;
            const double mmy = h.DevicePxY > 0 && h.DeviceMmY > 0 ? h.DeviceMmY * 100.0 / h.DevicePxY : 2540 / 96.0;
            // The bounds are inclusive, so one is added to the right and bottom edges.
            const double bl = GetLES32(Data + 8), bt = GetLES32(Data + 12), br = GetLES32(Data + 16) + 1.0, bb = GetLES32(Data + 20) + 1.0;
            if (br <= bl || bb <= bt) bad();
            auto clampInt = [&](double v) {
                // Values beyond 2e9 are rejected before they are converted to int.
                if (!std::isfinite(v) || std::fabs(v) > 2.0e9) bad();
                return static_cast<int>(std::lround(v));
            };
            h.FrameLeft = clampInt(bl * mmx);
            h.FrameTop = clampInt(bt * mmy);
            h.FrameRight = clampInt(br * mmx);
            h.FrameBottom = clampInt(bb * mmy);
        }
        const double fw = static_cast<double>(h.FrameRight) - h.FrameLeft;
        const double fh = static_cast<double>(h.FrameBottom) - h.FrameTop;
        // The frame is in hundredths of a millimetre; the screen has 96 pixels
        // to the inch.
        h.Width = side(std::round(fw * 96.0 / 2540.0));
        h.Height = side(std::round(fh * 96.0 / 2540.0));
        h.RecordsStart = hsize;
    } else {
        size_t off = 0;
        if (GetLE32(Data) == 0x9AC6CDD7) {
            // The 22-byte placeable header must be followed by the 18-byte standard header.
            if (Size < 22 + 18) bad();
            h.Kind = TMetaKind::PlaceableWmf;
            h.BoundsLeft = GetLES16(Data + 6);
            h.BoundsTop = GetLES16(Data + 8);
            h.BoundsRight = GetLES16(Data + 10);
            h.BoundsBottom = GetLES16(Data + 12);
            h.Inch = GetLE16(Data + 14);
            if (h.Inch == 0) bad();
            // Inch is the number of bounds units per inch. For example, 1440 units at 1440 per
            // inch give 96 pixels.
            h.Width = side(std::round(std::fabs(double(h.BoundsRight) - h.BoundsLeft) * 96.0 / h.Inch));
            h.Height = side(std::round(std::fabs(double(h.BoundsBottom) - h.BoundsTop) * 96.0 / h.Inch));
            off = 22;
        } else {
            h.Kind = TMetaKind::Wmf;
        }
        const uint16_t type = GetLE16(Data + off);
        const uint16_t hwords = GetLE16(Data + off + 2);
        const uint16_t version = GetLE16(Data + off + 4);
        // Only file type 1 or 2, a header of 9 words and version 0x300 or 0x100 are accepted.
        if ((type != 1 && type != 2) || hwords != 9 || (version != 0x300 && version != 0x100)) bad();
        h.Objects = GetLE16(Data + off + 10);
        h.RecordsStart = off + 18;
        if (h.Kind == TMetaKind::Wmf) {
            // No bounds in the file: the picture is the window its records
            // set up, taken as pixels.
            size_t p = h.RecordsStart;
            int ext = 0, extX = 0, extY = 0;
            // At most 4096 records are scanned for the first SETWINDOWEXT (0x020C). Each record's
            // size is in 16-bit words and its function is at byte 4; a bad size or the end record
            // stops the scan.
            for (int n = 0; n < 4096 && Size - p >= 6; ++n) {
                const uint32_t words = GetLE32(Data + p);
                const uint16_t fn = GetLE16(Data + p + 4);
                if (words < 3 || words > (Size - p) / 2) break;
                if (fn == 0) break;
                if (fn == 0x020C && words >= 5) {
                    // The height comes before the width in this record, and signs are dropped.
                    extY = std::abs(GetLES16(Data + p + 6));
                    extX = std::abs(GetLES16(Data + p + 8));
                    ext = 1;
                    break;
                }
                p += size_t(words) * 2;
            }
            if (!ext) bad();
            h.BoundsRight = extX;
            h.BoundsBottom = extY;
            h.Inch = 96;
            h.Width = side(extX);
            h.Height = side(extY);
        }
    }
    // The product is taken in 64 bits so that two large sides cannot overflow.
    if (static_cast<int64_t>(h.Width) * h.Height > MetaMaxPixels) bad();
    return h;
}

// ---------------------------------------------------------------------------
// Text in a font's character set

namespace metaplay {

namespace {

// The C library's name of the code page of a LOGFONT character set; the
// default set is the writer's code page: UTF-8 for programs of this
// platform (well-formed, with a character beyond ASCII), else Shift-JIS.
const char* CodePageOf(int Charset, std::string_view Bytes) {
    switch (Charset) {
        case 1: {
            TUtf8Check check;
            check.Feed(Bytes);
            const bool beyondAscii =
                std::any_of(Bytes.begin(), Bytes.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
            // Pure ASCII goes to CP932, which gives the same characters.
            return beyondAscii && check.Valid() && check.Complete() ? "UTF-8" : "CP932";
        }
        case 128: return "CP932";
        case 129: return "CP949";
        case 134: return "CP936";
        case 136: return "CP950";
        case 161: return "CP1253";
        case 162: return "CP1254";
        case 163: return "CP1258";
        case 177: return "CP1255";
        case 178: return "CP1256";
        case 186: return "CP1257";
        case 204: return "CP1251";
        case 222: return "CP874";
        case 238: return "CP1250";
        // Unlisted sets, including 0, use CP1252.
        default: return "CP1252";
    }
}

}  // namespace

std::string MetaBytesToUtf8(const char* Bytes, size_t Count, int Charset) {
    const std::string_view bytes(Bytes, Count);
    // The symbol set has no code page: each byte stands for itself, as do
    // bytes a code page does not know.
    if (Charset != 2) {
        // Bytes the code page does not know become their Latin-1 characters. A code page the
        // converter rejects drops the whole string to the Latin-1 path below.
        try {
            return ToUtf8(CodePageOf(Charset, bytes), bytes, TBadBytes::AsLatin1);
        } catch (const EConvertError&) {
        }
    }
    std::string out;
    TToUtf8 latin1("ISO-8859-1");
    latin1.Feed(bytes, out);
    latin1.Finish(out);
    return out;
}

bool IsDoubleByteLead(int Charset, uint8_t B) {
    // Only charsets 128 and 1 have double-byte leads here, and both use the Shift-JIS table.
    return (Charset == 128 || Charset == 1) && IsLeadByte(TCodePage::ShiftJis, B);
}

// ---------------------------------------------------------------------------
// DIBs inside records

std::shared_ptr<TBitmap> DecodeDib(const uint8_t* Bmi, size_t CbBmi, const uint8_t* Bits, size_t CbBits,
                                   bool* BottomUp, bool KeepAlpha) {
    // The header with its colour table must be between 12 bytes and 1 MiB.
    if (!Bmi || CbBmi < 12 || CbBmi > (size_t(1) << 20)) return nullptr;
    const uint32_t hsize = GetLE32(Bmi);
    int64_t w, h;
    uint32_t comp = 0;
    // A 12-byte core header has a 16-bit unsigned width, a signed height and no compression field.
    // Any larger header needs 40 bytes with 32-bit sizes and compression at 16.
    if (hsize == 12) {
        w = GetLE16(Bmi + 4);
        h = GetLES16(Bmi + 6);
    } else {
        if (CbBmi < 40) return nullptr;
        w = GetLES32(Bmi + 4);
        h = GetLES32(Bmi + 8);
        comp = GetLE32(Bmi + 16);
    }
    // A positive height means the rows are stored bottom up.
    if (BottomUp) *BottomUp = h > 0;
    const int64_t ah = h < 0 ? -h : h;
    // The product is taken in 64 bits and capped by MaxDibPixels before any pixels are allocated.
    if (w <= 0 || ah <= 0 || w * ah > MaxDibPixels) return nullptr;
    // JPEG and PNG inside DIBs are for printers; nothing here draws them.
    if (comp == 4 || comp == 5) return nullptr;
    try {
        auto bmp = std::make_shared<TBitmap>();
        ReadDib(Bmi, CbBmi, Bits, CbBits, *bmp);
        // Only a 32-bit bitmap with KeepAlpha stays as it is; every other format becomes 24-bit.
        const bool alpha = KeepAlpha && bmp->PixelFormat() == pf32bit;
        if (!alpha && bmp->PixelFormat() != pf24bit) bmp->SetPixelFormat(pf24bit);
        return bmp;
    } catch (const Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<TBitmap> DecodePackedDib(const uint8_t* P, size_t N, bool* BottomUp) {
    // A negative result marks a bad header. The bits follow the header and colour table directly.
    const int64_t head = DibHeaderBytes(P, N);
    if (head < 0 || static_cast<uint64_t>(head) > N) return nullptr;
    const size_t bmi = static_cast<size_t>(head);
    return DecodeDib(P, bmi, P + bmi, N - bmi, BottomUp);
}

}  // namespace metaplay

// This is the same conversion as MetaBytesToUtf8, returned as UTF-16.
std::u16string MetaBytesToUtf16(const char* Bytes, size_t Count, int Charset) {
    return Utf8ToUtf16(metaplay::MetaBytesToUtf8(Bytes, Count, Charset));
}

}  // namespace lv
