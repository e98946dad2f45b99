// The GIF reader against giflib on the shared corpus: for every file giflib
// reads, frame 0's pixel indexes must equal giflib's, and the picture bitmap
// must be frame 0 in its colours at its place on the logical screen.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "GIFImage.h"
#include "gif_test_util.h"

using namespace lv;

namespace {

struct GifMemory {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int n) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), m->Size - m->Pos);
    std::memcpy(buf, m->Data + m->Pos, k);
    m->Pos += k;
    return static_cast<int>(k);
}

// giflib's decode of a whole file; nullptr when giflib refuses it.
struct GiflibFile {
    GifFileType* Gif = nullptr;
    GifMemory Mem{nullptr, 0};
    explicit GiflibFile(const giftest::Bytes& Data) : Mem{Data.data(), Data.size()} {
        int err = 0;
        Gif = DGifOpen(&Mem, ReadMemory, &err);
        if (Gif && DGifSlurp(Gif) != GIF_OK) {
            DGifCloseFile(Gif, &err);
            Gif = nullptr;
        }
    }
    ~GiflibFile() {
        int err;
        if (Gif) DGifCloseFile(Gif, &err);
    }
};

giftest::Bytes ReadFile(const std::string& Path) {
    TMemoryStream m;
    m.LoadFromFile(Path);
    return giftest::Bytes(m.Memory(), m.Memory() + m.Size());
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> r;
    // The corpus is part of the checkout: a missing folder fails loudly
    // (the iterator throws) instead of leaving no cases to run.
    const std::string dir = std::string(LUMVISTA_CORPUS_DIR) + "/gif";
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".gif") r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// Checks OURS against giflib's decode of the same bytes.
void ExpectSameAsGiflib(const giftest::Bytes& Data, const GifFileType* G) {
    TReadOnlyMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
    TGIFImage img;
    ASSERT_NO_THROW(img.LoadFromStream(s));
    ASSERT_GT(G->ImageCount, 0);
    ASSERT_GT(img.Images().Count(), 0);
    const TGIFSubImage& f = *img.Images()[0];
    const SavedImage& si = G->SavedImages[0];
    ASSERT_EQ(f.Left(), si.ImageDesc.Left);
    ASSERT_EQ(f.Top(), si.ImageDesc.Top);
    ASSERT_EQ(f.Width(), si.ImageDesc.Width);
    ASSERT_EQ(f.Height(), si.ImageDesc.Height);
    const int64_t n = int64_t(f.Width()) * f.Height();
    ASSERT_EQ(f.DataSize(), n);
    int64_t firstDiff = -1;
    for (int64_t i = 0; i < n && firstDiff < 0; ++i)
        if (f.Data()[i] != si.RasterBits[i]) firstDiff = i;
    EXPECT_EQ(firstDiff, -1) << "frame 0 differs at pixel " << firstDiff;

    // Later frames (decoded on first use) match too, frame by frame.
    int gi = 1;
    for (int i = 1; i < img.Images().Count() && gi < G->ImageCount; ++i) {
        const TGIFSubImage& fi = *img.Images()[i];
        if (fi.Empty()) continue;
        const SavedImage& gs = G->SavedImages[gi++];
        ASSERT_EQ(fi.DataSize(), int64_t(gs.ImageDesc.Width) * gs.ImageDesc.Height) << "frame " << i;
        EXPECT_EQ(std::memcmp(fi.Data(), gs.RasterBits, size_t(fi.DataSize())), 0) << "frame " << i;
    }
    EXPECT_EQ(gi, G->ImageCount);

    // The picture bitmap.
    const ColorMapObject* fmap = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : G->SColorMap;
    const ColorMapObject* pmap = G->SColorMap ? G->SColorMap : fmap;
    ASSERT_NE(fmap, nullptr);
    TBitmap b;
    b.Assign(&img);
    ASSERT_EQ(b.Width(), std::max<int>(G->SWidth, f.Left() + f.Width()));
    ASSERT_EQ(b.Height(), std::max<int>(G->SHeight, f.Top() + f.Height()));
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    auto colorOf = [](const ColorMapObject* m, int i) -> TColor {
        if (i >= m->ColorCount) return clBlack;
        return RGB(m->Colors[i].Red, m->Colors[i].Green, m->Colors[i].Blue);
    };
    std::vector<TRGBQuad> pquads;
    for (int i = 0; i < pmap->ColorCount; ++i)
        pquads.push_back({pmap->Colors[i].Blue, pmap->Colors[i].Green, pmap->Colors[i].Red, 0});
    const bool covers = f.Width() == b.Width() && f.Height() == b.Height();
    bool sameTables = fmap->ColorCount == pmap->ColorCount &&
                      std::memcmp(fmap->Colors, pmap->Colors, sizeof(GifColorType) * size_t(fmap->ColorCount)) == 0;
    int bad = 0;
    for (int y = 0; y < b.Height() && bad < 5; ++y) {
        for (int x = 0; x < b.Width() && bad < 5; ++x) {
            TColor want;
            const int fx = x - f.Left(), fy = y - f.Top();
            if (fx >= 0 && fy >= 0 && fx < f.Width() && fy < f.Height()) {
                want = colorOf(fmap, si.RasterBits[int64_t(fy) * f.Width() + fx]);
                // On a bigger screen the frame is drawn into the picture's
                // palette: its colours become the nearest ones there.
                if (!covers && !sameTables) want = QuadToColor(pquads[size_t(NearestColorIndex(pquads, want))]);
            } else {
                want = colorOf(pmap, 0);
            }
            if (b.GetPixel(x, y) != want) {
                ++bad;
                ADD_FAILURE() << "picture pixel (" << x << "," << y << ") " << std::hex << b.GetPixel(x, y)
                              << " want " << want;
            }
        }
    }
}

class GifCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(GifCorpus, MatchesGiflibOrFailsQuickly) {
    const std::string path = std::string(LUMVISTA_CORPUS_DIR) + "/gif/" + GetParam();
    const giftest::Bytes data = ReadFile(path);
    GiflibFile ref(data);
    if (ref.Gif) {
        ExpectSameAsGiflib(data, ref.Gif);
        return;
    }
    // giflib refuses it: ours must load or raise a picture error, quickly.
    const auto t0 = std::chrono::steady_clock::now();
    TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
    TGIFImage img;
    try {
        img.LoadFromStream(s);
        TBitmap b;
        b.Assign(&img);
    } catch (const EInvalidGraphic&) {
    } catch (const EOutOfResources&) {
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
    std::string n = Info.param;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, GifCorpus, ::testing::ValuesIn(CorpusFiles()), TestName);

// Files made here, decoded by both: the code width growing to 12 bits and the
// full table (long literal streams), tiny sub-blocks, interlacing, a frame
// on a bigger screen with a local table.
TEST(GifPeer, MadeFilesMatchGiflib) {
    using namespace giftest;
    std::vector<Bytes> files;
    {
        std::vector<uint8_t> px(300 * 40);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7 + i / 300) & 255);
        files.push_back(SimpleGif(300, 40, px, 7));  // 12000 codes: grows and freezes
    }
    {
        std::vector<uint8_t> px(64 * 64);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 5 == 0 ? 3 : i & 3);
        Bytes b = Header(64, 64, 1);
        Append(b, Descriptor(0, 0, 64, 64));
        b.push_back(2);
        Append(b, SubBlocks(LiteralCodes(px, 2), 1));  // one-byte sub-blocks
        b.push_back(0x3B);
        files.push_back(b);
    }
    {
        // Interlaced 7 x 19, local table, on a 30 x 30 screen at (5, 3).
        std::vector<uint8_t> px(7 * 19);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 16);
        Bytes b = Header(30, 30, 3);
        Append(b, Descriptor(5, 3, 7, 19, 0x40 | 0x80 | 3));
        Append(b, ColorTable(3, 9));
        Append(b, ImageData(px, 4));
        b.push_back(0x3B);
        files.push_back(b);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        GiflibFile ref(files[i]);
        ASSERT_NE(ref.Gif, nullptr);
        ExpectSameAsGiflib(files[i], ref.Gif);
    }
}

}  // namespace
