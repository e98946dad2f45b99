#include "ImgDate.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "ByteOrder.h"
#include "ExifBlocks.h"

namespace lv {

namespace {

using exif::TByteSource;

constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTypeAscii = 2, kTypeLong = 4, kTypeUndefined = 7, kTypeIfd = 13;
// "YYYY:MM:DD HH:MM:SS" without its closing zero.
constexpr size_t kDateLength = 19;

// A TIFF structure of LEN bytes at BASE of a source; offsets inside it
// count from its start, as the structure's own offsets do.
class TTiff {
public:
    TTiff(const TByteSource& Src, uint64_t Base, uint64_t Len) : FSrc(Src), FBase(Base), FLen(Len) {}

    // The byte order and the first directory's offset.
    bool Open(uint32_t& FirstIfd) {
        uint8_t h[8];
        if (!Read(0, h, 8)) return false;
        if (h[0] == 'I' && h[1] == 'I') {
            FLittle = true;
        } else if (h[0] == 'M' && h[1] == 'M') {
            FLittle = false;
        } else {
            return false;
        }
        if (U16(h + 2) != 42) return false;
        FirstIfd = U32(h + 4);
        return true;
    }

    struct TEntry {
        uint16_t Type = 0;
        uint32_t Count = 0;
        uint8_t Value[4] = {};   // the value itself when it fits, else its offset
        uint64_t ValueAt = 0;    // where the value field sits
    };

    // The entry of TAG in the directory at IFD.
    std::optional<TEntry> Find(uint32_t Ifd, uint16_t Tag) {
        uint8_t n[2];
        if (!Read(Ifd, n, 2)) return std::nullopt;
        const uint32_t count = U16(n);
        // The whole directory must lie inside the structure.
        if (uint64_t(Ifd) + 2 + uint64_t(count) * 12 > FLen) return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t(Ifd) + 2 + uint64_t(i) * 12;
            uint8_t e[12];
            if (!Read(at, e, 12)) return std::nullopt;
            if (U16(e) != Tag) continue;
            TEntry r;
            r.Type = U16(e + 2);
            r.Count = U32(e + 4);
            std::copy(e + 8, e + 12, r.Value);
            r.ValueAt = at + 8;
            return r;
        }
        return std::nullopt;
    }

    uint32_t U16(const uint8_t* p) const { return FLittle ? GetLE16(p) : GetBE16(p); }
    uint32_t U32(const uint8_t* p) const { return FLittle ? GetLE32(p) : GetBE32(p); }

    bool Inside(uint64_t Offset, uint64_t N) const { return Offset <= FLen && N <= FLen - Offset; }

    bool Read(uint64_t Offset, void* Buffer, size_t N) const {
        if (Offset > FLen || N > FLen - Offset) return false;
        return FSrc.ReadAt(FBase + Offset, Buffer, N);
    }

private:
    const TByteSource& FSrc;
    uint64_t FBase, FLen;
    bool FLittle = true;
};

bool Digits(const char* s, size_t n, int& Out) {
    Out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        Out = Out * 10 + (s[i] - '0');
    }
    return true;
}

int DaysIn(int Year, int Month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Month == 2 && leap ? 29 : kDays[Month - 1];
}

// "YYYY:MM:DD HH:MM:SS"; some writers put "-" or "/" between the parts of
// the date, or "T" before the time. Blank and zeroed dates are no dates.
std::optional<TDateTaken> ParseDate(const char* s) {
    auto dateSep = [](char c) { return c == ':' || c == '-' || c == '/'; };
    if (!dateSep(s[4]) || s[7] != s[4] || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    TDateTaken d;
    if (!Digits(s, 4, d.Year) || !Digits(s + 5, 2, d.Month) || !Digits(s + 8, 2, d.Day) ||
        !Digits(s + 11, 2, d.Hour) || !Digits(s + 14, 2, d.Minute) || !Digits(s + 17, 2, d.Second))
        return std::nullopt;
    if (d.Year < 1 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > DaysIn(d.Year, d.Month) || d.Hour > 23 ||
        d.Minute > 59 || d.Second > 59)
        return std::nullopt;
    return d;
}

// The date in the entry of a directory, when it is text of the right length.
std::optional<TDateTaken> DateOf(TTiff& T, const TTiff::TEntry& E) {
    if ((E.Type != kTypeAscii && E.Type != kTypeUndefined) || E.Count < kDateLength) return std::nullopt;
    // At least 19 bytes: never inline, always at the offset in the entry,
    // and all that the entry claims must be there.
    const uint32_t at = T.U32(E.Value);
    char s[kDateLength];
    if (!T.Inside(at, E.Count) || !T.Read(at, s, kDateLength)) return std::nullopt;
    return ParseDate(s);
}

std::optional<TDateTaken> FromTiff(const TByteSource& Src, uint64_t Base, uint64_t Len) {
    TTiff t(Src, Base, Len);
    uint32_t ifd0 = 0;
    if (!t.Open(ifd0)) return std::nullopt;
    // The tag belongs in the Exif directory; some writers of TIFF files put
    // it in the first directory itself.
    if (const auto ptr = t.Find(ifd0, kTagExifIfd); ptr && (ptr->Type == kTypeLong || ptr->Type == kTypeIfd) && ptr->Count == 1) {
        if (const auto e = t.Find(t.U32(ptr->Value), kTagDateTimeOriginal))
            if (const auto d = DateOf(t, *e)) return d;
    }
    if (const auto e = t.Find(ifd0, kTagDateTimeOriginal)) return DateOf(t, *e);
    return std::nullopt;
}

std::optional<TDateTaken> FromSource(const TByteSource& Src) {
    if (const std::optional<exif::TExifBlock> b = exif::FindExifBlock(Src))
        return FromTiff(Src, b->TiffOffset(), b->TiffSize());
    // A TIFF file (or a raw file built on it) is itself the structure.
    uint8_t head[4];
    if (!Src.ReadAt(0, head, 4)) return std::nullopt;
    if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
        return FromTiff(Src, 0, Src.Size());
    return std::nullopt;
}

}  // namespace

std::optional<TDateTaken> ExifDateTakenOf(const uint8_t* Data, size_t Size) {
    return FromSource(exif::TMemorySource(Data, Size));
}

std::optional<TDateTaken> ExifDateTakenOfFile(const std::string& FileName) {
    return FromSource(exif::TFileSource(FileName));
}

std::optional<TPictureDate> PictureDateOfFile(const std::string& FileName) {
    if (const auto d = ExifDateTakenOfFile(FileName)) return TPictureDate{*d, true};
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return std::nullopt;
    std::tm tm {};
    const time_t t = st.st_mtime;
    if (!localtime_r(&t, &tm)) return std::nullopt;
    TDateTaken d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    if (d.Second > 59) d.Second = 59;  // a leap second
    return TPictureDate{d, false};
}

std::string FormatDateTaken(const TDateTaken& D) {
    char s[64];
    std::snprintf(s, sizeof s, "%04d/%02d/%02d %02d:%02d:%02d", D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second);
    return s;
}

}  // namespace lv
