/*
 * Checks conversions among Unix seconds, FILETIME, packed DOS date-times and day-count DateTime
 * values, plus UTC/local shifts. In a packed value the date is in the high 16 bits and the time in
 * the low 16. Unix and ToUnix let expectations be written as Unix timestamps, and InZone swaps the
 * process time zone for the length of one lambda.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "DateTime.h"
#include "SysUtils.h"

using namespace lv;

namespace {
FILETIME Unix(int64_t s) { return UnixTimeToFileTime(s, 0); }
// Ticks are divided by ticks-per-second before the epoch is subtracted, so any sub-second part is
// truncated; for example, a time 1234567 ticks past a whole second yields that whole second.
int64_t ToUnix(const FILETIME& ft) {
    return static_cast<int64_t>(FileTimeToU64(ft) / FileTimeTicksPerSecond) -
           static_cast<int64_t>(FileTimeUnixEpoch / FileTimeTicksPerSecond);
}

// Runs the body under another time zone (the tests run under Asia/Tokyo).
template <class F>
void InZone(const char* tz, F body) {
    // The value is copied into a std::string before setenv, since setenv may replace the storage
    // the getenv pointer refers to; after that, old is only tested for null.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ. An ASSERT inside body returns only from the lambda, so
    // the restore below still runs.
    tzset();
    body();
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
}  // namespace

TEST(DateTimeConversions, PackedRangeEnds) {
    // With the date layout used below, (year-1980) << 9 | month << 5 | day, the value 0x21 is (1
    // << 5) | 1: year 0, month 1, day 1, time 0.
    EXPECT_EQ(MinDosDateTime, 0x00210000);
    // 2020-04-19 packs its date as (40 << 9) | (4 << 5) | 19 = 20627, and 20627 << 16 =
    // 1351811072; the next day adds exactly 65536.
    EXPECT_EQ(PackDosDateTime(2020, 4, 19, 0, 0, 0), 1351811072);
    EXPECT_EQ(PackDosDateTime(2020, 4, 20, 0, 0, 0), 1351876608);
    FILETIME ft;
    ASSERT_TRUE(DosDateTimeToFileTime(static_cast<uint16_t>(MinDosDateTime >> 16), 0, ft));
    EXPECT_EQ(ToUnix(ft), 315532800);  // 1980-01-01 00:00:00
    const uint32_t max = static_cast<uint32_t>(MaxDosDateTime);
    ASSERT_TRUE(DosDateTimeToFileTime(static_cast<uint16_t>(max >> 16), static_cast<uint16_t>(max), ft));
    EXPECT_EQ(ToUnix(ft), 4102444798);  // 2099-12-31 23:59:58
}

TEST(DateTimeConversions, FileTimeAndPackedRoundTrip) {
    const int64_t times[] = {315532800, 1587254400, 1587254401 /* odd second: rounds down */, 951782400 /* 2000-02-29 */,
                             4102444799};
    for (int64_t s : times) {
        uint16_t d = 0, t = 0;
        ASSERT_TRUE(FileTimeToDosDateTime(Unix(s), d, t)) << s;
        FILETIME back;
        ASSERT_TRUE(DosDateTimeToFileTime(d, t, back));
        // The time half stores seconds in two-second units, so 1587254401 comes back as 1587254400
        // and 4102444799 as 4102444798.
        EXPECT_EQ(ToUnix(back), s - (s % 2)) << s;
    }
    uint16_t d, t;
    EXPECT_FALSE(FileTimeToDosDateTime(Unix(315532799), d, t));  // 1979
}

TEST(DateTimeConversions, PackedFieldsOutOfRangeAreRejected) {
    struct Case {
        int Month, Day, Hour, Minute, Second2;
    } bad[] = {{0, 1, 0, 0, 0}, {13, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 30, 0, 0, 0},
               {4, 31, 0, 0, 0}, {1, 1, 24, 0, 0}, {1, 1, 0, 60, 0}, {1, 1, 0, 0, 30}};
    for (const auto& c : bad) {
        // Year field 41 is 2021, which is not a leap year, so February 30 fails here. A Second2 of
        // 30 would mean 60 seconds.
        const uint16_t date = static_cast<uint16_t>((41 << 9) | (c.Month << 5) | c.Day);  // 2021
        const uint16_t time = static_cast<uint16_t>((c.Hour << 11) | (c.Minute << 5) | c.Second2);
        FILETIME ft;
        EXPECT_FALSE(DosDateTimeToFileTime(date, time, ft)) << c.Month << "/" << c.Day << " " << c.Hour;
    }
    FILETIME ft;
    EXPECT_TRUE(DosDateTimeToFileTime((40 << 9) | (2 << 5) | 29, 0, ft));  // 2020-02-29 exists
    EXPECT_EQ(PackDosDateTime(2020, 2, 29, 0, 0, 0) >> 16, (40 << 9) | (2 << 5) | 29);
}

TEST(DateTimeConversions, LocalAndUtc) {
    // Tokyo: nine hours ahead all year.
    InZone("Asia/Tokyo", [] {
        FILETIME l, u;
        ASSERT_TRUE(FileTimeToLocalFileTime(Unix(1587254400), l));
        EXPECT_EQ(ToUnix(l), 1587254400 + 9 * 3600);
        ASSERT_TRUE(LocalFileTimeToFileTime(l, u));
        EXPECT_EQ(ToUnix(u), 1587254400);
    });
    // A zone with summer time uses the offset of the instant itself.
    InZone("Europe/Berlin", [] {
        FILETIME l, u;
        ASSERT_TRUE(FileTimeToLocalFileTime(Unix(1593604800), l));  // 2020-07-01 12:00 UTC
        EXPECT_EQ(ToUnix(l), 1593604800 + 2 * 3600);
        ASSERT_TRUE(FileTimeToLocalFileTime(Unix(1577880000), l));  // 2020-01-01 12:00 UTC
        EXPECT_EQ(ToUnix(l), 1577880000 + 3600);
        ASSERT_TRUE(LocalFileTimeToFileTime(Unix(1593604800 + 2 * 3600), u));
        EXPECT_EQ(ToUnix(u), 1593604800);
    });
    // Sub-second parts survive both ways.
    FILETIME local, utc;
    // This adds 1234567 ticks, a fraction of a second, and compares raw tick counts, because
    // ToUnix would drop the fraction.
    const FILETIME precise = U64ToFileTime(FileTimeToU64(Unix(1587254400)) + 1234567);
    ASSERT_TRUE(FileTimeToLocalFileTime(precise, local));
    ASSERT_TRUE(LocalFileTimeToFileTime(local, utc));
    EXPECT_EQ(FileTimeToU64(utc), FileTimeToU64(precise));
}

TEST(DateTimeConversions, DateTimeValues) {
    // DateTime values count days from 1899-12-30, so 2020-04-19 is 43940; the fraction is the time
    // of day, 6 h / 24 h = 0.25.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2020, 4, 19), 43940.0);
    EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_THROW(EncodeDate(2021, 2, 29), EConvertError);
    EXPECT_DOUBLE_EQ(FileDateToDateTime(1351811072), 43940.0);
    EXPECT_EQ(DateTimeToFileDate(43940.0), 1351811072);
    // 23:59:59 packs as 23:59:58 because of the two-second unit, which is exactly MaxDosDateTime.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(2099, 12, 31) + EncodeTime(23, 59, 59, 0)), MaxDosDateTime);
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0);
    EXPECT_THROW(FileDateToDateTime(0), EConvertError);  // month 0, day 0

    int y, m, d, hh, mm, ss, ms;
    DecodeDate(EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 59, 999), y, m, d);
    DecodeTime(EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 59, 999), hh, mm, ss, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, hh, mm, ss, ms}), (std::vector<int>{2000, 2, 29, 23, 59, 59, 999}));

    FILETIME ft;
    ASSERT_TRUE(DateTimeToFileTime(43940.25, ft));
    // 43940.25 is 2020-04-19 06:00 and comes out as that instant in UTC even though the suite runs
    // in Tokyo, so no zone offset is applied.
    EXPECT_EQ(ToUnix(ft), 1587254400 + 6 * 3600);
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(ft), 43940.25);
    // -200000 days reaches back into the fourteenth century, before the 1601 origin of FILETIME.
    EXPECT_FALSE(DateTimeToFileTime(-200000.0, ft));  // before 1601

    // Today, in local time, has no time of day.
    EXPECT_EQ(Date(), static_cast<double>(static_cast<int64_t>(Now())));
}
