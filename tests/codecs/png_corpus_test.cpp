// The PNG reference suites, every file against libpng's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "png_test_util.h"

using namespace lv;
using namespace pngtest;

namespace {

// What the file says about its transparency, read independently of the
// decoder: colour type, bit depth, palette size and the tRNS chunk.
struct TFileFacts {
    // ColorType stays -1 and Depth 0 when no IHDR chunk comes before the loop stops.
    int ColorType = -1, Depth = 0, PaletteCount = 0;
    bool HasTRNS = false;
    std::vector<uint8_t> TRNS;
};

// Walks the chunks after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte
// type, the data and a 4-byte CRC, so one step is 12 + len bytes. The walk stops at the first
// IDAT, at a chunk that runs past the file, or when fewer than 12 bytes remain. No CRC is checked.
TFileFacts ReadFacts(const std::vector<uint8_t>& f) {
    TFileFacts r;
    size_t p = 8;
    while (p + 12 <= f.size()) {
        uint32_t len = (uint32_t(f[p]) << 24) | (f[p + 1] << 16) | (f[p + 2] << 8) | f[p + 3];
        std::string type(f.begin() + static_cast<long>(p + 4), f.begin() + static_cast<long>(p + 8));
        // Written as a subtraction so a huge length cannot overflow p + 12 + len; the loop
        // condition keeps f.size() - p - 12 from wrapping. Example: in a 100-byte file with p = 33
        // and len = 60, 60 > 55, so the walk stops.
        if (len > f.size() - p - 12) break;
        const uint8_t* d = &f[p + 8];
        // IHDR data holds width and height in bytes 0..7, then bit depth at byte 8 and colour type
        // at byte 9.
        if (type == "IHDR") r.Depth = d[8], r.ColorType = d[9];
        // Only the first PLTE counts, as len / 3 entries; a 12-byte PLTE gives 4.
        if (type == "PLTE" && !r.PaletteCount) r.PaletteCount = static_cast<int>(len / 3);
        // A later tRNS replaces an earlier one.
        if (type == "tRNS") r.HasTRNS = true, r.TRNS.assign(d, d + len);
        if (type == "IDAT") break;  // tRNS must come before the image data
        p += 12 + len;
    }
    return r;
}

// Decodes is checked pixel by pixel against libpng, Empty must load without error but hold no
// picture, and Fails must fail with the given Message.
enum class TOutcome { Decodes, Empty, Fails };
struct TExpected {
    TOutcome Outcome;
    const char* Message;
};

// Every file that does not simply decode.
const std::map<std::string, TExpected>& Exceptions() {
    // Keyed by bare file name; files not listed are expected to decode.
    static const std::map<std::string, TExpected> t = {
        // the image data claims a gigabyte and runs past the file
        {"huge_IDAT.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        // a huge ancillary chunk runs past the end before any image data: the
        // file ends before its picture, as a file cut short does
        {"huge_bKGD_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_cHRM_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_eXIf_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_gAMA_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_hIST_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_iCCP_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_iTXt_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_juNK_unsafe_to_copy.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_juNk_safe_to_copy.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_pCAL_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_pHYs_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_sCAL_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_sPLT_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_sRGB_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_sTER_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_tEXt_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_tIME_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        {"huge_zTXt_chunk.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        // a cut-off file: its iCCP chunk is the last thing in it
        {"bad_iCCP.png", {TOutcome::Fails, "Read Image (PNG): Read Error"}},
        // badcrc.png and badadler.png decode: neither checksum is checked
    };
    return t;
}

// Sorted because directory_iterator gives no fixed order, and the order sets the parameter
// sequence.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> r;
    for (const char* dir : {"pngsuite", "testpngs"})
        for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + dir))
            if (e.path().extension() == ".png") r.push_back(e.path().string());
    std::sort(r.begin(), r.end());
    return r;
}

// The transparency our reader should report for a file.
struct TTransparency {
    bool Mask = false;
    // -1 means no single transparent colour.
    TColor Color = -1;
};

// Derives the expected transparency from the chunk facts alone. Colour types 4 and 6 (bit 4 set)
// carry an alpha channel and always give a mask. Otherwise only tRNS matters, and its grey or RGB
// samples are 16-bit big-endian: depth 16 keeps the high byte, other depths the low byte. For
// example, 0x12 0x34 gives 0x12 at depth 16 and 0x34 at depth 8.
TTransparency ExpectedTransparency(const TFileFacts& f) {
    TTransparency t;
    const int ct = f.ColorType & 7;
    if (ct & 4) {
        t.Mask = true;
        return t;
    }
    if (!f.HasTRNS) return t;
    auto sample = [&](size_t i) {
        uint16_t v = static_cast<uint16_t>((f.TRNS[2 * i] << 8) | f.TRNS[2 * i + 1]);
        return static_cast<uint8_t>(f.Depth == 16 ? v >> 8 : v & 0xFF);
    };
    if (ct == 0) {
        uint8_t g = sample(0);  // the stored sample, not scaled to 8 bits
        t.Color = RGB(g, g, g);
    } else if (ct == 2) {
        t.Color = RGB(sample(0), sample(1), sample(2));
    } else if (ct == 3) {
        // Palette entries past the tRNS data, or past the palette size, count as opaque (255).
        uint8_t table[256];
        std::fill(std::begin(table), std::end(table), 255);
        for (size_t i = 0; i < std::min<size_t>(f.TRNS.size(), static_cast<size_t>(f.PaletteCount)); ++i)
            table[i] = f.TRNS[i];
        int zeros = 0, opaque = 0, index = 0;
        for (int i = 0; i < 256; ++i) {
            if (table[i] == 0) ++zeros, index = i;
            if (table[i] == 255) ++opaque;
        }
        // A colour key comes only when exactly one entry is 0 and the other 255 are opaque. A
        // 4-entry palette with tRNS {255, 0} gives PaletteIndex(1), while tRNS {128} gives a mask.
        if (zeros == 1 && opaque == 255) t.Color = PaletteIndex(static_cast<uint16_t>(index));
        else t.Mask = true;
    }
    return t;
}

class PngCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(PngCorpus, DecodesLikeLibpng) {
    const std::string path = GetParam();
    const std::string name = std::filesystem::path(path).filename().string();
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_FALSE(file.empty());
    TGLDPNG png;
    // The returned error text is empty on success, as the assertions below rely on.
    const std::string err = LoadPng(png, file);

    auto it = Exceptions().find(name);
    const TOutcome outcome = it == Exceptions().end() ? TOutcome::Decodes : it->second.Outcome;
    if (outcome == TOutcome::Fails) {
        EXPECT_EQ(err, it->second.Message);
        return;
    }
    ASSERT_EQ(err, "");
    if (outcome == TOutcome::Empty) {
        EXPECT_TRUE(png.Empty());
        return;
    }
    ASSERT_FALSE(png.Empty());

    TRefImage ref;
    ASSERT_TRUE(DecodeWithLibpng(file, ref)) << "libpng cannot read " << name;
    ASSERT_EQ(png.Width(), ref.Width);
    ASSERT_EQ(png.Height(), ref.Height);
    EXPECT_EQ(png.Interlaced(), ref.Interlaced ? 1 : 0);
    const size_t n = static_cast<size_t>(ref.Width) * ref.Height;
    // libpng's reference is 4 bytes per pixel (B, G, R, A), split here into BGR rows and a
    // separate alpha plane.
    std::vector<uint8_t> ours = ExpandBGR(png.Bitmap()), theirs(n * 3), theirAlpha(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&theirs[3 * i], &ref.BGRA[4 * i], 3);
        // The reader's mask is compared as 255 minus alpha, so an opaque pixel is expected as 0.
        theirAlpha[i] = static_cast<uint8_t>(255 - ref.BGRA[4 * i + 3]);
    }
    EXPECT_EQ(ours, theirs) << "pixels differ";

    // ReadFacts and ExpectedTransparency read the file bytes, not the decoder's state, so a
    // decoder mistake cannot hide itself here.
    const TTransparency want = ExpectedTransparency(ReadFacts(file));
    EXPECT_EQ(png.HasAlphaMask(), want.Mask);
    if (want.Mask) {
        EXPECT_EQ(Bytes8(png.AlphaBitmap()), theirAlpha) << "alpha mask differs";
        EXPECT_EQ(png.TransparentColor(), -1);
        EXPECT_FALSE(png.Transparent());
    } else {
        EXPECT_EQ(png.TransparentColor(), want.Color);
        EXPECT_EQ(png.Transparent(), want.Color != -1);
        if (want.Color != -1) {
            // A colour key must reach the bitmap too, not only the graphic.
            EXPECT_EQ(png.Bitmap().TransparentColor(), want.Color);
        }
        EXPECT_TRUE(png.AlphaBitmap().Empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PngCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so other characters become '_'; a stem "a-b" becomes
                             // "a_b".
                             std::string s = std::filesystem::path(i.param).stem().string();
                             std::replace_if(s.begin(), s.end(), [](char c) { return !isalnum(c); }, '_');
                             return s;
                         });

// Files of the suite equal their twins without the leading "i" (interlaced
// ones their non-interlaced twins).
TEST(PngCorpusTwins, InterlacedEqualsProgressive) {
    // Requiring at least 20 pairs stops the test from passing when the lookup finds no twins at
    // all.
    int pairs = 0;
    for (const std::string& path : CorpusFiles()) {
        std::filesystem::path p(path);
        const std::string name = p.filename().string();
        // Every name ends in ".png", so name[0] exists.
        if (name[0] != 'i') continue;
        const std::filesystem::path twin = p.parent_path() / name.substr(1);
        if (!std::filesystem::exists(twin)) continue;
        TGLDPNG a, b;
        ASSERT_EQ(LoadPng(a, ReadFileBytes(path)), "");
        ASSERT_EQ(LoadPng(b, ReadFileBytes(twin.string())), "");
        EXPECT_EQ(ExpandBGR(a.Bitmap()), ExpandBGR(b.Bitmap())) << name;
        EXPECT_EQ(a.HasAlphaMask(), b.HasAlphaMask()) << name;
        if (a.HasAlphaMask()) {
            EXPECT_EQ(Bytes8(a.AlphaBitmap()), Bytes8(b.AlphaBitmap())) << name;
        }
        ++pairs;
    }
    EXPECT_GE(pairs, 20);
}

// The same bytes read in place from memory and through the 64 KB buffer of
// an ordinary stream give the same picture, and leave the source at the same
// place.
class TChunkyStream : public TStream {
public:
    // Holds a reference, so the vector must outlive the stream. Read hands out at most what
    // remains and returns 0 at or past the end.
    explicit TChunkyStream(const std::vector<uint8_t>& d) : FData(d) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos));
        if (n) std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // Seek does not clamp, so the position may pass the end; a later Read then returns 0.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? FPos
                                                          : static_cast<int64_t>(FData.size());
        FPos = base + Offset;
        return FPos;
    }

private:
    const std::vector<uint8_t>& FData;
    int64_t FPos = 0;
};

// Loads each file once through LoadPng and once through a plain TStream. The error texts must
// match, with the exception's Message standing in for LoadPng's text, and the bitmaps must match
// even when the load fails.
TEST(PngCorpusStreams, BufferedAndInPlaceAgree) {
    for (const std::string& path : CorpusFiles()) {
        const std::vector<uint8_t> file = ReadFileBytes(path);
        TGLDPNG a, b;
        const std::string ea = LoadPng(a, file);
        TChunkyStream s(file);
        std::string eb;
        try {
            b.LoadFromStream(s);
        } catch (const Exception& e) {
            eb = e.Message();
        }
        EXPECT_EQ(ea, eb) << path;
        EXPECT_EQ(ExpandBGR(a.Bitmap()), ExpandBGR(b.Bitmap())) << path;
        // After a decode the source stands right after the bytes used; a
        // well-formed file is used to its end.
        if (ea.empty() && !a.Empty()) {
            EXPECT_EQ(s.Position(), static_cast<int64_t>(file.size())) << path;
        }
    }
}

}  // namespace
