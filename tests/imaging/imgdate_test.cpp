// The date a picture was taken: found through the blocks of JPEG, PNG, WebP
// and TIFF files, written by libexif (an independent writer) into real
// pictures of the peer suites, and refused whenever an offset, a count or
// the text itself is wrong.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImgDate.h"
#include "OrientFixtures.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// "Exif\0\0" and a TIFF structure as libexif writes it: a first directory
// with the camera's own date and time (DateTime, which is not the one we
// want), and the Exif directory with DateTimeOriginal = DATE.
Bytes LibexifBlock(const char* Date, ExifByteOrder Order) {
    ExifData* ed = exif_data_new();
    exif_data_set_byte_order(ed, Order);
    auto add = [&](ExifIfd Ifd, ExifTag Tag, const char* Text) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(ed->ifd[Ifd], e);
        exif_entry_initialize(e, Tag);  // date tags get a 20-byte ASCII value
        EXPECT_EQ(e->size, 20u);
        std::memcpy(e->data, Text, 20);
        exif_entry_unref(e);
    };
    add(EXIF_IFD_0, EXIF_TAG_DATE_TIME, "1999:12:31 23:59:58");
    if (Date) add(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, Date);
    add(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, "2001:01:01 00:00:01");
    unsigned char* buf = nullptr;
    unsigned int len = 0;
    exif_data_save_data(ed, &buf, &len);
    Bytes b(buf, buf + len);
    std::free(buf);
    exif_data_unref(ed);
    return b;
}

void PutBE32(Bytes& v, uint32_t x) { v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)}); }
void PutLE32(Bytes& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}); }

// A PNG with an eXIf chunk (the TIFF structure alone) before IEND.
Bytes PngWithExif(const Bytes& Png, const Bytes& Block) {
    Bytes chunk;
    PutBE32(chunk, static_cast<uint32_t>(Block.size() - 6));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), Block.begin() + 6, Block.end());
    PutBE32(chunk, 0);  // the CRC is not looked at here
    Bytes r(Png.begin(), Png.end() - 12);
    r.insert(r.end(), chunk.begin(), chunk.end());
    r.insert(r.end(), Png.end() - 12, Png.end());
    return r;
}

// A real WebP file with an EXIF chunk (its "Exif" header kept or not)
// after the image data, the RIFF size mended.
Bytes WebPWithExif(const Bytes& WebP, const Bytes& Block, bool KeepHeader) {
    Bytes r = WebP;
    const Bytes data(Block.begin() + (KeepHeader ? 0 : 6), Block.end());
    r.insert(r.end(), {'E', 'X', 'I', 'F'});
    PutLE32(r, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() & 1) r.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(r.size() - 8);
    r[4] = uint8_t(riff), r[5] = uint8_t(riff >> 8), r[6] = uint8_t(riff >> 16), r[7] = uint8_t(riff >> 24);
    return r;
}

// A small hand-made TIFF structure, each field open to being wrong:
//   0 header, 8 first directory (IFD0COUNT entries, the first the Exif
//   pointer), then the Exif directory at EXIFAT with one entry, the date at DATEAT.
struct TCraft {
    bool Big = false;
    std::string Date = "2021:03:04 05:06:07";
    uint16_t Tag = 0x9003;
    uint16_t Type = 2;
    uint32_t Count = 20;
    uint32_t ExifPtr = 26;
    uint16_t PtrType = 4;
    uint16_t Ifd0Count = 1;
    uint16_t ExifCount = 1;
    uint32_t DateAt = 44;
    bool DateInIfd0 = false;  // the tag in the first directory, no Exif directory

    Bytes Tiff() const {
        Bytes b;
        auto u16 = [&](uint32_t v) {
            if (Big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
            else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        };
        auto u32 = [&](uint32_t v) {
            if (Big) PutBE32(b, v);
            else PutLE32(b, v);
        };
        if (Big) b.insert(b.end(), {'M', 'M', 0, 42});
        else b.insert(b.end(), {'I', 'I', 42, 0});
        u32(8);
        u16(Ifd0Count);
        if (DateInIfd0) {
            u16(Tag), u16(Type), u32(Count), u32(DateAt);
        } else {
            u16(0x8769), u16(PtrType), u32(1), u32(ExifPtr);
        }
        u32(0);
        u16(ExifCount);  // at 26
        u16(Tag), u16(Type), u32(Count), u32(DateAt);
        u32(0);
        std::string d = Date;
        d.resize(20, '\0');
        b.insert(b.end(), d.begin(), d.end());  // at 44
        return b;
    }
    Bytes Block() const {
        Bytes b = {'E', 'x', 'i', 'f', 0, 0};
        const Bytes t = Tiff();
        b.insert(b.end(), t.begin(), t.end());
        return b;
    }
};

Bytes CorpusJpeg() { return ReadFile(LUMVISTA_CORPUS_DIR "/jpeg/testorig.jpg"); }

std::optional<TDateTaken> InJpeg(const Bytes& Block) {
    const Bytes j = lvtest::WithApp1(CorpusJpeg(), Block);
    return ExifDateTakenOf(j.data(), j.size());
}

const TDateTaken kWant{2021, 3, 4, 5, 6, 7};

}  // namespace

TEST(ImgDate, RealPicturesOfEveryKind) {
    const Bytes jpeg = CorpusJpeg();
    const Bytes png = ReadFile(LUMVISTA_CORPUS_DIR "/png/pngsuite/basn2c08.png");
    const Bytes webp = ReadFile(LUMVISTA_FIXTURE_DIR "/modern/lossy.webp");
    ASSERT_GT(jpeg.size(), 1000u);
    ASSERT_GT(png.size(), 100u);
    ASSERT_GT(webp.size(), 100u);
    for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
        SCOPED_TRACE(order == EXIF_BYTE_ORDER_INTEL ? "little-endian" : "big-endian");
        const Bytes block = LibexifBlock("2019:07:21 14:32:05", order);
        const TDateTaken want{2019, 7, 21, 14, 32, 5};
        // Behind a large colour profile too: the walk passes over it.
        const Bytes files[] = {lvtest::WithApp1(jpeg, block), PngWithExif(png, block),
                               WebPWithExif(webp, block, false), WebPWithExif(webp, block, true),
                               Bytes(block.begin() + 6, block.end())};
        for (const Bytes& f : files) EXPECT_EQ(ExifDateTakenOf(f.data(), f.size()), want);
        // DateTime and DateTimeDigitized alone are not the date taken.
        const Bytes without = lvtest::WithApp1(jpeg, LibexifBlock(nullptr, order));
        EXPECT_FALSE(ExifDateTakenOf(without.data(), without.size()));
    }
    // The pictures as they come have no such record.
    EXPECT_FALSE(ExifDateTakenOf(jpeg.data(), jpeg.size()));
    EXPECT_FALSE(ExifDateTakenOf(png.data(), png.size()));
    EXPECT_FALSE(ExifDateTakenOf(webp.data(), webp.size()));
}

TEST(ImgDate, CraftedStructures) {
    struct Case {
        const char* what;
        TCraft c;
        bool found;
    } cases[] = {
        {"as made", {}, true},
        {"big-endian", [] { TCraft c; c.Big = true; return c; }(), true},
        {"Exif pointer of type IFD", [] { TCraft c; c.PtrType = 13; return c; }(), true},
        {"tag in the first directory", [] { TCraft c; c.DateInIfd0 = true; return c; }(), true},
        {"undefined type", [] { TCraft c; c.Type = 7; return c; }(), true},
        {"count without the closing zero", [] { TCraft c; c.Count = 19; return c; }(), true},
        {"dashes in the date, T before the time", [] { TCraft c; c.Date = "2021-03-04T05:06:07"; return c; }(), true},
        {"DateTime is not the date taken", [] { TCraft c; c.Tag = 0x0132; return c; }(), false},
        {"count too small", [] { TCraft c; c.Count = 18; return c; }(), false},
        {"type SHORT", [] { TCraft c; c.Type = 3; return c; }(), false},
        {"Exif pointer of type SHORT", [] { TCraft c; c.PtrType = 3; return c; }(), false},
        {"Exif pointer past the end", [] { TCraft c; c.ExifPtr = 0xFFFFFFF0; return c; }(), false},
        {"Exif pointer at the last byte", [] { TCraft c; c.ExifPtr = 63; return c; }(), false},
        {"Exif pointer back at the first directory", [] { TCraft c; c.ExifPtr = 8; return c; }(), false},
        {"date past the end", [] { TCraft c; c.DateAt = 50; return c; }(), false},
        {"date offset wraps", [] { TCraft c; c.DateAt = 0xFFFFFFFF; return c; }(), false},
        {"first directory claims 65535 entries", [] { TCraft c; c.Ifd0Count = 0xFFFF; return c; }(), false},
        {"Exif directory claims 5000 entries", [] { TCraft c; c.ExifCount = 5000; return c; }(), false},
        {"Exif directory with no entry", [] { TCraft c; c.ExifCount = 0; return c; }(), false},
        {"blank date", [] { TCraft c; c.Date = "    :  :     :  :  "; return c; }(), false},
        {"zeroed date", [] { TCraft c; c.Date = "0000:00:00 00:00:00"; return c; }(), false},
        {"month 13", [] { TCraft c; c.Date = "2021:13:04 05:06:07"; return c; }(), false},
        {"30 February", [] { TCraft c; c.Date = "2024:02:30 05:06:07"; return c; }(), false},
        {"29 February of a common year", [] { TCraft c; c.Date = "2023:02:29 05:06:07"; return c; }(), false},
        {"hour 24", [] { TCraft c; c.Date = "2021:03:04 24:00:00"; return c; }(), false},
        {"mixed separators", [] { TCraft c; c.Date = "2021:03-04 05:06:07"; return c; }(), false},
        {"sign in a number", [] { TCraft c; c.Date = "2021:+3:04 05:06:07"; return c; }(), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes tiff = k.c.Tiff();
        const auto inTiff = ExifDateTakenOf(tiff.data(), tiff.size());
        const auto inJpeg = InJpeg(k.c.Block());
        EXPECT_EQ(inTiff.has_value(), k.found);
        EXPECT_EQ(inJpeg.has_value(), k.found);
        if (k.found) {
            EXPECT_EQ(inTiff, kWant);
            EXPECT_EQ(inJpeg, kWant);
        }
    }
    // 29 February of a leap year is a day like any other.
    TCraft leap;
    leap.Date = "2024:02:29 23:59:59";
    const Bytes t = leap.Tiff();
    EXPECT_EQ(ExifDateTakenOf(t.data(), t.size()), (TDateTaken{2024, 2, 29, 23, 59, 59}));
}

TEST(ImgDate, CutShortAnywhereGivesTheDateOrNothing) {
    // Cut inside the structure, the date is lost; cut in the picture data
    // after it, it is still there. Never more than that.
    const Bytes whole = lvtest::WithApp1(CorpusJpeg(), TCraft().Block());
    const size_t blockEnd = 2 + 4 + 6 + 64;
    for (size_t n = 0; n <= whole.size(); n += (n < 200 ? 1 : 97)) {
        const auto d = ExifDateTakenOf(whole.data(), n);
        if (n >= blockEnd) {
            EXPECT_EQ(d, kWant) << n;
        } else {
            EXPECT_FALSE(d) << n;
        }
    }
    const Bytes tiff = TCraft().Tiff();
    for (size_t n = 0; n < tiff.size(); ++n) EXPECT_FALSE(ExifDateTakenOf(tiff.data(), n)) << n;
}

TEST(ImgDate, FilesOnDisk) {
    char dir[] = "/tmp/lv_imgdate_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string taken = std::string(dir) + "/taken.jpg", plain = std::string(dir) + "/plain.jpg";
    const Bytes withDate = lvtest::WithApp1(CorpusJpeg(), LibexifBlock("2019:07:21 14:32:05", EXIF_BYTE_ORDER_INTEL));
    const Bytes jpeg = CorpusJpeg();
    std::ofstream(taken, std::ios::binary).write(reinterpret_cast<const char*>(withDate.data()), std::streamsize(withDate.size()));
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // The file's own time, set to a known moment in local time.
    std::tm tm{};
    tm.tm_year = 2010 - 1900, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 8, tm.tm_min = 9, tm.tm_sec = 10;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);

    EXPECT_EQ(ExifDateTakenOfFile(taken), (TDateTaken{2019, 7, 21, 14, 32, 5}));
    EXPECT_FALSE(ExifDateTakenOfFile(plain));
    const auto a = PictureDateOfFile(taken);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Taken);
    EXPECT_EQ(FormatDateTaken(a->When), "2019/07/21 14:32:05");
    const auto b = PictureDateOfFile(plain);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->Taken);
    EXPECT_EQ(FormatDateTaken(b->When), "2010/06/15 08:09:10");
    // Nothing to read: a folder, a missing file, a FIFO (which must not
    // block).
    const std::string fifo = std::string(dir) + "/pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ExifDateTakenOfFile(dir));
    EXPECT_FALSE(ExifDateTakenOfFile(std::string(dir) + "/missing.jpg"));
    EXPECT_FALSE(ExifDateTakenOfFile(fifo));
    EXPECT_FALSE(PictureDateOfFile(std::string(dir) + "/missing.jpg"));
    std::remove(taken.c_str()), std::remove(plain.c_str()), std::remove(fifo.c_str());
    rmdir(dir);
}
