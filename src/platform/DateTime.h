// Time stamps: Windows file times, the framework's TDateTime and the packed
// FAT date-time, with the local/UTC conversions between them.
//
// FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00 UTC (or
// local time, for a "local file time"). TDateTime counts days since
// 1899-12-30 00:00, the fraction being the time of day. The packed FAT
// date-time keeps the date in the high 16 bits (bits 9-15 years since 1980,
// 5-8 month, 0-4 day) and the time in the low 16 bits (bits 11-15 hours, 5-10
// minutes, 0-4 seconds / 2); it spans 1980-01-01 00:00:00 to
// 2099-12-31 23:59:58.
#pragma once

#include <cstdint>

namespace lv {

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

using TDateTime = double;

// 100-ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t FileTimeUnixEpoch = 116444736000000000ULL;
inline constexpr uint64_t FileTimeTicksPerSecond = 10000000ULL;

inline uint64_t FileTimeToU64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}
inline bool IsZeroFileTime(const FILETIME& ft) { return ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0; }
// -1, 0 or 1, as the system call.
int CompareFileTime(const FILETIME& a, const FILETIME& b);

// A POSIX time (seconds and nanoseconds since 1970, UTC) as a FILETIME.
// Times before 1601 give zero.
FILETIME UnixTimeToFileTime(int64_t Seconds, int64_t Nanoseconds);

// UTC <-> local, with the offset that the time zone has at that instant
// (daylight saving included). False when the value cannot be represented.
bool FileTimeToLocalFileTime(const FILETIME& Utc, FILETIME& Local);
bool LocalFileTimeToFileTime(const FILETIME& Local, FILETIME& Utc);

// Packed FAT date-time <-> FILETIME (both in the same zone: no conversion).
// False for a value outside the packed range or a field out of range.
bool FileTimeToDosDateTime(const FILETIME& ft, uint16_t& FatDate, uint16_t& FatTime);
bool DosDateTimeToFileTime(uint16_t FatDate, uint16_t FatTime, FILETIME& ft);

inline constexpr int32_t PackDosDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    return static_cast<int32_t>(
        (static_cast<uint32_t>(((Year - 1980) << 9) | (Month << 5) | Day) << 16) |
        static_cast<uint32_t>((Hour << 11) | (Minute << 5) | (Second / 2)));
}
// The earliest and the latest packed date-times.
inline constexpr int32_t MinDosDateTime = PackDosDateTime(1980, 1, 1, 0, 0, 0);
inline constexpr int32_t MaxDosDateTime = PackDosDateTime(2099, 12, 31, 23, 59, 58);

// TDateTime.
TDateTime EncodeDate(int Year, int Month, int Day);  // raises EConvertError when invalid
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
void DecodeDate(TDateTime d, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime d, int& Hour, int& Minute, int& Second, int& MilliSecond);
TDateTime Now();   // local
TDateTime Date();  // local, today 00:00

// Packed FAT date-time (local) <-> TDateTime. DateTimeToFileDate gives 0
// for a date outside the packed range; FileDateToDateTime raises
// EConvertError for a value whose fields are out of range.
int32_t DateTimeToFileDate(TDateTime d);
TDateTime FileDateToDateTime(int32_t FileDate);

// FILETIME <-> TDateTime, same zone, millisecond resolution.
TDateTime FileTimeToDateTime(const FILETIME& ft);
bool DateTimeToFileTime(TDateTime d, FILETIME& ft);

}  // namespace lv
