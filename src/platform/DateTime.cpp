/*
 * Converts between FILETIME tick counts, the day-based TDateTime double, packed FAT date-times,
 * and POSIX or local time. Most paths go through days or seconds since 1970. DaysFromCivil and
 * CivilFromDays map calendar dates, SplitFileTime and MakeFileTime map FILETIMEs to and from
 * seconds plus 100-ns ticks, and SplitDateTime and ComposeDateTime handle TDateTime's sign
 * convention. Local-time conversions ask the C library for the zone rules at the instant
 * concerned. Values that cannot be represented give false or zero, while the Encode functions
 * raise EConvertError.
 */
#include "DateTime.h"

#include <cmath>
#include <ctime>

#include "SysUtils.h"

namespace lv {

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int64_t MsPerDay = SecondsPerDay * 1000;
// Days from 1601-01-01 to 1970-01-01, and from 1899-12-30 to 1970-01-01.
constexpr int64_t Days1601To1970 = 134774;
// TDateTime 25569.0 is therefore 1970-01-01 00:00.
constexpr int64_t Days1899To1970 = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is shifted to start in March so the leap day falls last: January and February count
    // in the previous year.
    y -= m <= 2;
    // Floor division for negative years: y=-1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date returns 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // The same floor division as DaysFromCivil, for day numbers before 0000-03-01.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // (m <= 2) moves January and February into the calendar year after the March-based one.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeapYear(y)) ? 29 : days[m - 1];
}

// Years are limited to 1..9999.
bool ValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }

// Seconds since 1970 of a FILETIME, with the 100-ns remainder.
void SplitFileTime(const FILETIME& ft, int64_t& seconds, int64_t& ticks) {
    const uint64_t v = FileTimeToU64(ft);
    // Division happens before the epoch is subtracted, so a FILETIME before 1970 gives negative
    // seconds while ticks stay within 0..9999999.
    seconds = static_cast<int64_t>(v / FileTimeTicksPerSecond) - Days1601To1970 * SecondsPerDay;
    ticks = static_cast<int64_t>(v % FileTimeTicksPerSecond);
}

bool MakeFileTime(int64_t seconds, int64_t ticks, FILETIME& ft) {
    const int64_t s1601 = seconds + Days1601To1970 * SecondsPerDay;
    // A negative count would lie before 1601, which a FILETIME cannot hold.
    if (s1601 < 0) return false;
    const uint64_t v = static_cast<uint64_t>(s1601) * FileTimeTicksPerSecond + static_cast<uint64_t>(ticks);
    if (v >> 63) return false;  // beyond what the system calls accept
    ft = U64ToFileTime(v);
    return true;
}

// A file time as a calendar date, the seconds into that day and the ticks
// under a second.
void SplitCivil(const FILETIME& ft, int& y, int& m, int& d, int64_t& rem, int64_t& ticks) {
    int64_t s;
    SplitFileTime(ft, s, ticks);
    // Floor division for negative seconds: s=-1 gives day -1 and rem 86399, which is 1969-12-31
    // 23:59:59.
    int64_t days = s / SecondsPerDay;
    rem = s % SecondsPerDay;
    if (rem < 0) {
        rem += SecondsPerDay;
        --days;
    }
    CivilFromDays(days, y, m, d);
}

}  // namespace

int CompareFileTime(const FILETIME& a, const FILETIME& b) {
    const uint64_t x = FileTimeToU64(a), y = FileTimeToU64(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

FILETIME UnixTimeToFileTime(int64_t Seconds, int64_t Nanoseconds) {
    FILETIME ft;
    // An out-of-range nanosecond count returns ft as constructed, which the struct's initializers
    // make zero.
    if (Nanoseconds < 0 || Nanoseconds >= 1000000000) return ft;
    if (!MakeFileTime(Seconds, Nanoseconds / 100, ft)) return FILETIME{};
    return ft;
}

bool FileTimeToLocalFileTime(const FILETIME& Utc, FILETIME& Local) {
    int64_t s, t;
    SplitFileTime(Utc, s, t);
    // tm_gmtoff is the offset in effect at this UTC instant, so a summer date gets the
    // daylight-saving offset.
    const time_t tt = static_cast<time_t>(s);
    struct tm tmv {};
    if (!localtime_r(&tt, &tmv)) return false;
    return MakeFileTime(s + tmv.tm_gmtoff, t, Local);
}

bool LocalFileTimeToFileTime(const FILETIME& Local, FILETIME& Utc) {
    int y, m, d;
    int64_t rem, t;
    SplitCivil(Local, y, m, d, rem, t);
    struct tm tmv {};
    tmv.tm_year = y - 1900;
    tmv.tm_mon = m - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = static_cast<int>(rem / 3600);
    tmv.tm_min = static_cast<int>(rem / 60 % 60);
    tmv.tm_sec = static_cast<int>(rem % 60);
    // -1 lets mktime decide whether daylight saving applies to the local time given.
    tmv.tm_isdst = -1;
    // mktime answers -1 both for failure and for 1969-12-31 23:59:59 UTC;
    // tm_wday tells them apart, being untouched on failure.
    tmv.tm_wday = -1;
    const time_t u = mktime(&tmv);
    if (u == static_cast<time_t>(-1) && tmv.tm_wday == -1) return false;
    // The ticks are put back because mktime works in whole seconds.
    return MakeFileTime(static_cast<int64_t>(u), t, Utc);
}

bool FileTimeToDosDateTime(const FILETIME& ft, uint16_t& FatDate, uint16_t& FatTime) {
    int y, m, d;
    int64_t rem, t;
    SplitCivil(ft, y, m, d, rem, t);
    // Seven bits of years after 1980 reach 2107.
    if (y < 1980 || y > 2107) return false;
    FatDate = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    // Seconds are stored halved, so 13:45:31 packs 15 and reads back as 30.
    FatTime = static_cast<uint16_t>(((rem / 3600) << 11) | ((rem / 60 % 60) << 5) | (rem % 60 / 2));
    return true;
}

bool DosDateTimeToFileTime(uint16_t FatDate, uint16_t FatTime, FILETIME& ft) {
    // Example: FatDate 0x2A21 gives year 1980+21=2001, month 1, day 1.
    const int y = 1980 + (FatDate >> 9), m = (FatDate >> 5) & 15, d = FatDate & 31;
    const int hh = FatTime >> 11, mm = (FatTime >> 5) & 63, ss = (FatTime & 31) * 2;
    // Five bits of halved seconds can read as up to 62; month 0 or day 0 fail ValidDate.
    if (!ValidDate(y, m, d) || hh > 23 || mm > 59 || ss > 59) return false;
    return MakeFileTime(DaysFromCivil(y, m, d) * SecondsPerDay + hh * 3600 + mm * 60 + ss, 0, ft);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (!ValidDate(Year, Month, Day)) return false;
    // A date is a whole number: 2000-01-01 is 10957 days after 1970, plus 25569, which gives
    // 36526.
    Result = static_cast<double>(DaysFromCivil(Year, Month, Day) + Days1899To1970);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime r;
    if (!TryEncodeDate(Year, Month, Day, r)) throw EConvertError("日付が正しくありません");
    return r;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
        MilliSecond > 999)
        throw EConvertError("時刻が正しくありません");
    // Example: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    return static_cast<double>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MilliSecond) / MsPerDay;
}

namespace {
// A TDateTime is whole days since 1899-12-30 plus the time of day as a
// fraction; before that day the days count down while the time of day still
// counts up (-1.25 is 1899-12-29 06:00).
void SplitDateTime(TDateTime d, int64_t& days, int64_t& ms) {
    // trunc, not floor, keeps the day part toward zero and the time as a positive distance from
    // it, as the convention above needs.
    const double whole = std::trunc(d);
    days = static_cast<int64_t>(whole);
    ms = std::llround(std::fabs(d - whole) * MsPerDay);
    // Rounding can reach a full day, e.g. 0.9999999999 gives 86400000 ms, which carries one day
    // away from zero.
    if (ms >= MsPerDay) {
        ms -= MsPerDay;
        days += d < 0 ? -1 : 1;
    }
}

TDateTime ComposeDateTime(int64_t days, int64_t ms) {
    const double f = static_cast<double>(ms) / MsPerDay;
    // Negative days subtract the fraction: days -1 with 6 hours gives -1.25.
    return days >= 0 ? static_cast<double>(days) + f : static_cast<double>(days) - f;
}
}  // namespace

void DecodeDate(TDateTime d, int& Year, int& Month, int& Day) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    CivilFromDays(days - Days1899To1970, Year, Month, Day);
}

void DecodeTime(TDateTime d, int& Hour, int& Minute, int& Second, int& MilliSecond) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    Hour = static_cast<int>(ms / 3600000);
    Minute = static_cast<int>(ms / 60000 % 60);
    Second = static_cast<int>(ms / 1000 % 60);
    MilliSecond = static_cast<int>(ms % 1000);
}

TDateTime Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv {};
    // The milliseconds come from the clock's nanoseconds; the other fields are local wall time.
    localtime_r(&ts.tv_sec, &tmv);
    return EncodeDate(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday) +
           EncodeTime(tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// Truncation drops the time of day, which is midnight for any date from 1899-12-30 on, as those
// values are non-negative.
TDateTime Date() { return std::trunc(Now()); }

int32_t DateTimeToFileDate(TDateTime d) {
    int y, m, dd, hh, mi, ss, ms;
    DecodeDate(d, y, m, dd);
    // 0 marks a year outside the seven-bit field.
    if (y < 1980 || y > 2107) return 0;
    DecodeTime(d, hh, mi, ss, ms);
    return PackDosDateTime(y, m, dd, hh, mi, ss);
}

TDateTime FileDateToDateTime(int32_t FileDate) {
    const uint32_t v = static_cast<uint32_t>(FileDate);
    // The high 16 bits carry the date and the low 16 the time, in the same layout as FatDate and
    // FatTime.
    const int y = 1980 + static_cast<int>(v >> 25), m = (v >> 21) & 15, d = (v >> 16) & 31;
    const int hh = (v >> 11) & 31, mm = (v >> 5) & 63, ss = (v & 31) * 2;
    return EncodeDate(y, m, d) + EncodeTime(hh, mm, ss, 0);
}

TDateTime FileTimeToDateTime(const FILETIME& ft) {
    // Whole milliseconds since 1601, moved to the 1899-12-30 base by 109205 days.
    const int64_t ms = static_cast<int64_t>(FileTimeToU64(ft) / 10000);
    const int64_t ms1899 = ms - (Days1601To1970 - Days1899To1970) * MsPerDay;
    // Floor division gives a time before 1899-12-30 a negative day and a non-negative remainder,
    // which ComposeDateTime then subtracts.
    const int64_t days = ms1899 >= 0 ? ms1899 / MsPerDay : -((-ms1899 + MsPerDay - 1) / MsPerDay);
    return ComposeDateTime(days, ms1899 - days * MsPerDay);
}

bool DateTimeToFileTime(TDateTime d, FILETIME& ft) {
    // NaN and infinities are refused, and |d| is kept to 3.0e6 days, so the day and second counts
    // below stay well inside int64.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e6) return false;
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    const int64_t seconds = (days - Days1899To1970) * SecondsPerDay + ms / 1000;
    // Milliseconds times 10000 are 100-ns ticks.
    return MakeFileTime(seconds, (ms % 1000) * 10000, ft);
}

}  // namespace lv
