// Icon pictures: icon and cursor directories, the pictures with their masks,
// a program's icon resources and the first frame of an animated cursor, with
// files made by real tools and broken ones made here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "IconImages.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Load(const std::string& Name) {
    std::ifstream f(std::string(LUMVISTA_FIXTURE_DIR) + "/icons/" + Name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void Put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// A 2 x 2 icon picture, 24 bits: red, green / blue, white (top row first),
// with the mask making the white pixel transparent.
Bytes TinyDib() {
    Bytes d(40 + 2 * 8 + 2 * 4, 0);
    Put32(d, 0, 40);
    Put32(d, 4, 2);
    Put32(d, 8, 4);  // colour rows and mask rows
    Put16(d, 12, 1);
    Put16(d, 14, 24);
    // Rows bottom-up, each padded to 8 bytes: blue, white; then red, green.
    const uint8_t rows[2][6] = {{255, 0, 0, 255, 255, 255}, {0, 0, 255, 0, 255, 0}};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 6; ++k) d[40 + r * 8 + k] = rows[r][k];
    d[40 + 16] = 0x40;  // bottom mask row: second pixel transparent
    return d;
}

Bytes IcoFile(const std::vector<Bytes>& Pictures, uint16_t Type = 1) {
    Bytes f(6 + 16 * Pictures.size(), 0);
    Put16(f, 2, Type);
    Put16(f, 4, static_cast<uint32_t>(Pictures.size()));
    for (size_t i = 0; i < Pictures.size(); ++i) {
        f[6 + i * 16] = 2;
        f[6 + i * 16 + 1] = 2;
        Put16(f, 6 + i * 16 + 6, 24);
        Put32(f, 6 + i * 16 + 8, static_cast<uint32_t>(Pictures[i].size()));
        Put32(f, 6 + i * 16 + 12, static_cast<uint32_t>(f.size()));
        f.insert(f.end(), Pictures[i].begin(), Pictures[i].end());
    }
    return f;
}

// A PE32 program whose resource section (at RVA 0x1000, file offset 512)
// holds one icon group (id 7) of one icon (id 1), the tiny picture.
struct Pe {
    Bytes File;
    // Offsets in the file of the pieces the broken cases change.
    size_t RootEntry = 0, IconDataEntry = 0, GroupData = 0;
    Pe() {
        File.assign(512, 0);
        File[0] = 'M';
        File[1] = 'Z';
        Put32(File, 0x3C, 64);
        File[64] = 'P', File[65] = 'E';
        Put16(File, 68, 0x14C);
        Put16(File, 70, 1);  // sections
        Put16(File, 84, 224);
        const size_t opt = 88;
        Put16(File, opt, 0x10B);
        Put32(File, opt + 92, 16);
        const size_t sec = opt + 224;
        std::memcpy(&File[sec], ".rsrc", 5);
        Put32(File, sec + 12, 0x1000);
        Put32(File, sec + 20, 512);
        // Resource tables, offsets from their start.
        Bytes r(0x200, 0);
        auto dir = [&](size_t at, size_t n) { Put16(r, at + 14, static_cast<uint32_t>(n)); };
        auto entry = [&](size_t at, uint32_t id, uint32_t target) {
            Put32(r, at, id);
            Put32(r, at + 4, target);
        };
        dir(0x00, 2);
        entry(0x10, 3, 0x80000000u | 0x20);   // RT_ICON
        entry(0x18, 14, 0x80000000u | 0x60);  // RT_GROUP_ICON
        dir(0x20, 1);
        entry(0x30, 1, 0x80000000u | 0x38);  // icon 1
        dir(0x38, 1);
        entry(0x48, 0x409, 0xA0);  // language -> data entry
        dir(0x60, 1);
        entry(0x70, 7, 0x80000000u | 0x78);  // group 7
        dir(0x78, 1);
        entry(0x88, 0x409, 0xB0);
        const Bytes pic = TinyDib();
        const size_t picAt = 0xD0, grpAt = picAt + pic.size();
        Put32(r, 0xA0, static_cast<uint32_t>(0x1000 + picAt));
        Put32(r, 0xA4, static_cast<uint32_t>(pic.size()));
        Put32(r, 0xB0, static_cast<uint32_t>(0x1000 + grpAt));
        Put32(r, 0xB4, 6 + 14);
        std::copy(pic.begin(), pic.end(), r.begin() + static_cast<ptrdiff_t>(picAt));
        Put16(r, grpAt + 2, 1);
        Put16(r, grpAt + 4, 1);
        r[grpAt + 6] = 2, r[grpAt + 7] = 2;
        Put16(r, grpAt + 6 + 6, 24);
        Put32(r, grpAt + 6 + 8, static_cast<uint32_t>(pic.size()));
        Put16(r, grpAt + 6 + 12, 1);
        Put32(File, opt + 96 + 16, 0x1000);
        Put32(File, opt + 96 + 20, static_cast<uint32_t>(r.size()));
        Put32(File, sec + 8, static_cast<uint32_t>(r.size()));
        Put32(File, sec + 16, static_cast<uint32_t>(r.size()));
        RootEntry = 512 + 0x10;
        IconDataEntry = 512 + 0xA0;
        GroupData = 512 + grpAt;
        File.insert(File.end(), r.begin(), r.end());
    }
};

template <typename F>
void Bounded(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace

TEST(IconImages, IconFileOfSeveralSizesFromImageMagick) {
    const Bytes f = Load("multi.ico");
    const auto entries = ReadIconDirectory(f.data(), f.size());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].IsPng());  // the 256-pixel picture is PNG-compressed
    EXPECT_EQ(entries[0].Width, 256);
    const int best = BestIconEntry(entries, 32);
    ASSERT_GE(best, 0);
    EXPECT_EQ(entries[size_t(best)].Width, 32);
    const TIconPixels px = DecodeDibIcon(entries[size_t(best)].Data.data(), entries[size_t(best)].Data.size());
    ASSERT_EQ(px.Width, 32);
    ASSERT_EQ(px.Height, 32);
    EXPECT_EQ(px.Argb[0] >> 24, 0u);  // transparent corner
    const uint32_t mid = px.Argb[16 * 32 + 16];
    EXPECT_EQ(mid >> 24, 255u);
    EXPECT_GT((mid >> 16) & 0xFF, 200u);  // yellow
    EXPECT_LT(mid & 0xFF, 80u);
    // Sizes without an exact match: the nearest larger one, else the largest.
    EXPECT_EQ(entries[size_t(BestIconEntry(entries, 40))].Width, 48);
    EXPECT_EQ(entries[size_t(BestIconEntry(entries, 300))].Width, 256);
}

TEST(IconImages, MaskAndColoursOfAPicture) {
    const Bytes d = TinyDib();
    const TIconPixels px = DecodeDibIcon(d.data(), d.size());
    ASSERT_EQ(px.Width, 2);
    ASSERT_EQ(px.Height, 2);
    EXPECT_EQ(px.Argb[0], 0xFFFF0000u);
    EXPECT_EQ(px.Argb[1], 0xFF00FF00u);
    EXPECT_EQ(px.Argb[2], 0xFF0000FFu);
    EXPECT_EQ(px.Argb[3], 0u);
}

TEST(IconImages, BrokenDirectoriesAndPictures) {
    const Bytes good = IcoFile({TinyDib()});
    struct Case {
        const char* Name;
        Bytes File;
        size_t Entries;
    };
    std::vector<Case> cases = {{"good", good, 1}, {"empty", {}, 0}, {"cursor type", IcoFile({TinyDib()}, 2), 1}};
    Bytes b = good;
    Put16(b, 4, 0xFFFF);  // 65535 entries in a file of one
    cases.push_back({"absurd count", b, 0});
    b = good;
    Put32(b, 6 + 12, 0xFFFFFFF0);  // offset past the end
    cases.push_back({"offset past end", b, 0});
    b = good;
    Put32(b, 6 + 8, 0x7FFFFFFF);  // size past the end
    cases.push_back({"size past end", b, 0});
    b = good;
    Put16(b, 2, 3);
    cases.push_back({"not an icon", b, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadIconDirectory(c.File.data(), c.File.size()).size(), c.Entries);
    }
    // Pictures: cut short, absurd sizes and depths are refused.
    Bytes d = TinyDib();
    std::vector<std::pair<const char*, Bytes>> pics;
    pics.push_back({"cut", Bytes(d.begin(), d.begin() + 50)});
    Bytes w = d;
    Put32(w, 4, 100000);
    pics.push_back({"wide", w});
    Bytes bpp = d;
    Put16(bpp, 14, 7);
    pics.push_back({"depth 7", bpp});
    Bytes hdr = d;
    Put32(hdr, 0, 0xFFFFFFFF);
    pics.push_back({"header size", hdr});
    Bytes pal = d;
    Put16(pal, 14, 8);
    Put32(pal, 32, 0x10000000);  // colours used: far more than there are
    pics.push_back({"colour table", pal});
    for (const auto& [name, bytes] : pics) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DecodeDibIcon(bytes.data(), bytes.size()).Empty());
    }
}

TEST(IconImages, ProgramIconsFromACrossToolchain) {
    const Bytes f = Load("icons.exe");
    const TPeIcons pe(f.data(), f.size());
    EXPECT_EQ(pe.Count(), 2);
    const auto first = pe.Icon(0);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_TRUE(first[0].IsPng());
    EXPECT_EQ(pe.Icon(1).size(), 2u);
    EXPECT_EQ(pe.Icon(-2).size(), 2u);  // by resource number
    EXPECT_TRUE(pe.Icon(2).empty());
    EXPECT_TRUE(pe.Icon(-1).empty());
    // The red triangle: its left edge at mid-height is red.
    const auto red = pe.Icon(1);
    const auto& e = red[size_t(BestIconEntry(red, 32))];
    const TIconPixels px = DecodeDibIcon(e.Data.data(), e.Data.size());
    ASSERT_EQ(px.Width, 32);
    EXPECT_EQ(px.Argb[16 * 32 + 4] & 0xFFFFFF, 0xC02020u);
}

TEST(IconImages, BrokenResourceTablesEndInBoundedTime) {
    {
        const Pe pe;
        const TPeIcons icons(pe.File.data(), pe.File.size());
        EXPECT_EQ(icons.Count(), 1);
        ASSERT_EQ(icons.Icon(0).size(), 1u);
        EXPECT_EQ(icons.Icon(-7).size(), 1u);
    }
    struct Case {
        const char* Name;
        size_t At;
        uint32_t Value;
        int Count;   // icon groups found
        size_t Pics;  // pictures of the first
    };
    const Pe base;
    const Case cases[] = {
        {"icon table pointing back at the types", base.RootEntry + 4, 0x80000000u, 1, 0},
        {"subdirectory past the tables", base.RootEntry + 12, 0x80FFFFF0u, 0, 0},
        {"data past the section", base.IconDataEntry, 0x7FFFFF00u, 1, 0},
        {"data of absurd size", base.IconDataEntry + 4, 0xFFFFFFFFu, 1, 0},
        {"group of absurd count", base.GroupData + 4, 0xFFFF, 1, 1},
        {"no PE signature", 64, 0, 0, 0},
        {"PE header past the end", 0x3C, 0xFFFFFFF0u, 0, 0},
        {"section data past the file", 312 + 20, 0x7FFFFFFFu, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Pe pe;
        if (std::string(c.Name) == "group of absurd count") Put16(pe.File, c.At, c.Value);
        else Put32(pe.File, c.At, c.Value);
        Bounded([&] {
            const TPeIcons icons(pe.File.data(), pe.File.size());
            EXPECT_EQ(icons.Count(), c.Count);
            EXPECT_EQ(icons.Icon(0).size(), c.Pics);
        });
    }
    // A directory claiming 65535 + 65535 entries at every level.
    Pe wide;
    for (size_t dir : {0x00, 0x20, 0x38, 0x60, 0x78}) {
        Put16(wide.File, 512 + dir + 12, 0xFFFF);
        Put16(wide.File, 512 + dir + 14, 0xFFFF);
    }
    Bounded([&] { TPeIcons icons(wide.File.data(), wide.File.size()); });
}

TEST(IconImages, AnimatedCursorGivesTheFrameItsSequenceShowsFirst) {
    const Bytes f = Load("spin.ani");
    auto frame = ReadAniFirstFrame(f.data(), f.size());
    // Frames: red.ico (two sizes), arrow.cur; the sequence starts with 1.
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].Width, 32);
    // Broken ones: each gives nothing or a frame, never more than is there.
    struct Case {
        const char* Name;
        Bytes File;
        size_t Entries;
    };
    std::vector<Case> cases;
    Bytes b = f;
    Put32(b, 4, 0xFFFFFFF0);  // RIFF larger than the file: read to its end
    cases.push_back({"riff past end", b, 1});
    b = Bytes(f.begin(), f.begin() + 60);
    cases.push_back({"cut before the frames", b, 0});
    b = f;
    b[8] = 'X';
    cases.push_back({"not ACON", b, 0});
    // The sequence names a frame that is not there: the first frame.
    b = f;
    for (size_t k = 12; k + 8 < b.size(); ++k)
        if (std::equal(b.begin() + static_cast<ptrdiff_t>(k), b.begin() + static_cast<ptrdiff_t>(k) + 4, "seq ")) {
            Put32(b, k + 8, 99);
            break;
        }
    cases.push_back({"sequence out of range", b, 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bounded([&] { EXPECT_EQ(ReadAniFirstFrame(c.File.data(), c.File.size()).size(), c.Entries); });
    }
}
