// The PNG reader's inflaters: zlib and ISA-L must hand out the same bytes,
// ask for input at the same moments and fail at the same byte, on sound and
// on broken streams, as the reader drives them (one row of output at a time,
// input in pieces, more input only when the inflater has nothing left, and
// what it still holds once the input has run out).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "Codecs.h"
#include "GLDPNGInflater.h"
#include "png_test_util.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

struct TRun {
    Bytes Out;
    std::string End;  // "full", "end", "error", "starved"
    int Feeds = 0;
    bool operator==(const TRun&) const = default;
};

// Inflates Z in pieces of Piece bytes into rows of Row bytes, Want bytes in all.
TRun Drive(TGLDPNGInflaterKind Kind, const Bytes& Z, size_t Piece, size_t Row, size_t Want) {
    TRun run;
    auto inf = TGLDPNGInflater::Create(Kind);
    if (!inf) {
        run.End = "no inflater";
        return run;
    }
    size_t pos = 0;
    Bytes row(Row);
    while (run.Out.size() < Want) {
        size_t left = std::min(Row, Want - run.Out.size()), filled = 0;
        for (;;) {
            size_t w = 0;
            const auto r = inf->Inflate(row.data() + filled, left - filled, w);
            filled += w;
            if (r == TGLDPNGInflater::TResult::Error) run.End = "error";
            else if (filled < left && r == TGLDPNGInflater::TResult::End) run.End = "end";
            if (!run.End.empty() || filled == left) break;
            if (inf->InputLeft() == 0) {
                if (pos >= Z.size()) {
                    // No more input: what the inflater still holds.
                    size_t held = 0;
                    const auto f = inf->Finish(row.data() + filled, left - filled, held);
                    filled += held;
                    run.End = f == TGLDPNGInflater::TResult::Error ? "error" : "starved";
                    break;
                }
                const size_t n = std::min(Piece, Z.size() - pos);
                inf->SetInput(Z.data() + pos, n);
                EXPECT_EQ(inf->InputLeft(), n);  // the reader asks whether the piece brought anything
                pos += n;
                ++run.Feeds;
            }
        }
        run.Out.insert(run.Out.end(), row.begin(), row.begin() + static_cast<long>(filled));
        if (!run.End.empty()) break;
    }
    if (run.End.empty()) run.End = "full";
    return run;
}

Bytes Compress(const Bytes& Raw, int Level, int WindowBits = 15, int Strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, WindowBits, 8, Strategy), Z_OK);
    Bytes out(deflateBound(&z, Raw.size()));
    z.next_in = const_cast<Bytef*>(Raw.data());
    z.avail_in = static_cast<uInt>(Raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Picture-like bytes: runs and gradients with noise, easy and hard to pack.
Bytes Sample(size_t N, unsigned Seed) {
    std::mt19937 rng(Seed);
    Bytes b(N);
    for (size_t i = 0; i < N; ++i)
        b[i] = static_cast<uint8_t>((i / 97) * 3 + ((rng() % 7 == 0) ? rng() : 0) + ((i % 4000) < 1500 ? 0 : i));
    return b;
}

std::vector<TGLDPNGInflaterKind> Kinds() {
    std::vector<TGLDPNGInflaterKind> k = {TGLDPNGInflaterKind::ZLib};
    if (TGLDPNGInflater::Available(TGLDPNGInflaterKind::ISAL)) k.push_back(TGLDPNGInflaterKind::ISAL);
    return k;
}

}  // namespace

TEST(PngInflater, BuildDefaultIsTheFastestBuiltIn) {
    EXPECT_EQ(TGLDPNGInflater::DefaultKind(), TGLDPNGInflater::Available(TGLDPNGInflaterKind::ISAL)
                                                  ? TGLDPNGInflaterKind::ISAL
                                                  : TGLDPNGInflaterKind::ZLib);
}

TEST(PngInflater, SoundStreamsComeOutWholeInEveryPieceAndRowSize) {
    const Bytes raw = Sample(200000, 1);
    struct TCase {
        int Level, WindowBits;
        size_t Piece, Row;
    };
    const TCase cases[] = {{6, 15, 32768, 18001}, {9, 15, 8192, 3465}, {1, 15, 1, 1001}, {0, 15, 32768, 24001},
                           {6, 15, 7, 1},         {6, 9, 32768, 1000}, {9, 12, 100, 333}};
    for (const TCase& c : cases) {
        const Bytes z = Compress(raw, c.Level, c.WindowBits);
        const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, z, c.Piece, c.Row, raw.size());
        EXPECT_EQ(ref.End, "full");
        EXPECT_TRUE(ref.Out == raw) << c.Level << " " << c.Piece << " " << c.Row;
        for (auto k : Kinds()) EXPECT_TRUE(Drive(k, z, c.Piece, c.Row, raw.size()) == ref) << TGLDPNGInflater::Name(k);
    }
}

TEST(PngInflater, BrokenStreamsEndAlikeAtTheSameByte) {
    const Bytes raw = Sample(120000, 2);
    const Bytes z = Compress(raw, 6);
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits) {
        Bytes b = z;
        for (auto [at, v] : edits) b[at] = v;
        return b;
    };
    // A stream made against a preset dictionary, its flag taken away: the
    // first distances reach back before the first byte.
    Bytes dictRaw(40000);
    for (size_t i = 0; i < dictRaw.size(); ++i) dictRaw[i] = static_cast<uint8_t>("lumvista"[i % 8] + i / 5000);
    Bytes noDict;
    {
        z_stream d{};
        deflateInit(&d, 9);
        deflateSetDictionary(&d, dictRaw.data(), 1000);
        noDict.resize(deflateBound(&d, dictRaw.size()));
        d.next_in = dictRaw.data();
        d.avail_in = static_cast<uInt>(dictRaw.size());
        d.next_out = noDict.data();
        d.avail_out = static_cast<uInt>(noDict.size());
        deflate(&d, Z_FINISH);
        noDict.resize(d.total_out);
        deflateEnd(&d);
        noDict.erase(noDict.begin() + 2, noDict.begin() + 6);  // the dictionary id
        noDict[1] = 0;
        noDict[1] = static_cast<uint8_t>(31 - (noDict[0] * 256) % 31);  // check bits, no flag
    }
    Bytes withDict = z;
    withDict[1] = static_cast<uint8_t>(withDict[1] | 0x20);
    withDict[1] = static_cast<uint8_t>(withDict[1] - (withDict[0] * 256 + withDict[1]) % 31);
    // Past 32 KB of output, where ISA-L works alone: in fixed codes the
    // bytes 0x63 read as the unused length symbol 286.
    Bytes spoilt = Compress(raw, 6, 15, Z_FIXED);
    std::fill(spoilt.begin() + long(spoilt.size() / 2), spoilt.begin() + long(spoilt.size() / 2 + 64), 0x63);
    Bytes trailing = z;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});

    struct TCase {
        const char* Name;
        Bytes Z;
        size_t Want;
        const char* End;  // zlib's, which ISA-L must repeat
    };
    const std::vector<TCase> cases = {
        {"header check bits", with({{1, static_cast<uint8_t>(z[1] + 1)}}), raw.size(), "error"},
        {"not deflate", with({{0, 0x77}, {1, 0x01}}), raw.size(), "error"},
        {"window over 32 KB", with({{0, 0x88}, {1, 0x1C}}), raw.size(), "error"},
        {"preset dictionary", withDict, raw.size(), "error"},
        {"distance before the start", noDict, dictRaw.size(), "error"},
        {"corrupt early", with({{40, 0xFF}, {41, 0xFF}, {42, 0xFF}}), raw.size(), "error"},
        {"corrupt late", spoilt, raw.size(), "error"},
        {"ends early", z, raw.size() + 5000, "end"},
        {"cut short", Bytes(z.begin(), z.begin() + static_cast<long>(z.size() * 2 / 3)), raw.size(), "starved"},
        {"data after the end", trailing, raw.size(), "full"},
    };
    for (const TCase& c : cases) {
        for (size_t piece : {size_t(32768), size_t(13)}) {
            const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, c.Z, piece, 6001, c.Want);
            EXPECT_EQ(ref.End, c.End) << c.Name;
            if (c.End == std::string("end")) {
                EXPECT_TRUE(ref.Out == raw) << c.Name;
            }
            for (auto k : Kinds()) {
                const TRun run = Drive(k, c.Z, piece, 6001, c.Want);
                EXPECT_EQ(run.End, ref.End) << c.Name << " " << TGLDPNGInflater::Name(k) << " " << piece;
                EXPECT_EQ(run.Out.size(), ref.Out.size()) << c.Name << " " << TGLDPNGInflater::Name(k) << " " << piece;
                EXPECT_TRUE(run.Out == ref.Out) << c.Name << " " << TGLDPNGInflater::Name(k) << " " << piece;
                EXPECT_EQ(run.Feeds, ref.Feeds) << c.Name << " " << TGLDPNGInflater::Name(k) << " " << piece;
            }
        }
    }
}

// Whole files through the reader with each inflater: a picture well over
// 32 KB of rows, sound, cut at many places and with bytes spoilt.
TEST(PngInflater, ReaderGivesTheSameOutcomeWithEitherInflater) {
    if (!TGLDPNGInflater::Available(TGLDPNGInflaterKind::ISAL)) GTEST_SKIP() << "only zlib in this build";
    const uint32_t w = 300, h = 200;
    Bytes rows;
    const Bytes px = Sample(size_t(w) * h * 4, 3);
    for (uint32_t y = 0; y < h; ++y) {
        rows.push_back(static_cast<uint8_t>(y % 5));
        rows.insert(rows.end(), px.begin() + long(y) * w * 4, px.begin() + long(y + 1) * w * 4);
    }
    const Bytes file = pngtest::TPngBuilder().IHDR(w, h, 8, 6).IDAT(rows, 8192).IEND().Bytes;
    auto load = [](const Bytes& f, TGLDPNGInflaterKind k) {
        TGLDPNGInflater::SetDefaultKind(k);
        TGLDPNG png;
        std::string err = pngtest::LoadPng(png, f);
        return std::make_tuple(err, pngtest::ExpandBGR(png.Bitmap()),
                               png.HasAlphaMask() ? pngtest::ExpandBGR(png.AlphaBitmap()) : Bytes{});
    };
    std::vector<Bytes> files = {file};
    for (size_t cut = 60; cut < file.size(); cut += file.size() / 23) files.emplace_back(file.begin(), file.begin() + long(cut));
    for (size_t at = 100; at < file.size(); at += file.size() / 17) {
        Bytes b = file;
        b[at] ^= 0x5A;
        files.push_back(b);
    }
    const TGLDPNGInflaterKind before = TGLDPNGInflater::DefaultKind();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto a = load(files[i], TGLDPNGInflaterKind::ISAL);
        const auto b = load(files[i], TGLDPNGInflaterKind::ZLib);
        EXPECT_EQ(std::get<0>(a), std::get<0>(b)) << i;
        EXPECT_TRUE(std::get<1>(a) == std::get<1>(b)) << i;
        EXPECT_TRUE(std::get<2>(a) == std::get<2>(b)) << i;
        if (i == 0) {
            EXPECT_EQ(std::get<0>(a), "");
        }
    }
    TGLDPNGInflater::SetDefaultKind(before);
}

// A stream cut anywhere in its first rows, where ISA-L hands the input it
// kept over to zlib once the input runs out: the same rows, the same end,
// the same requests for input as zlib alone, for small and large pieces and
// rows.
TEST(PngInflater, CutInTheFirst32KBEndsAsZlibEnds) {
    // 20,000 bytes: every cut is among the first 32 KB. ISA-L alone would
    // hold back the last byte for hundreds of the cuts.
    const Bytes raw = Sample(20000, 4);
    const Bytes z = Compress(raw, 6);
    for (size_t cut = 3; cut < z.size(); cut += 37) {
        const Bytes part(z.begin(), z.begin() + static_cast<long>(cut));
        for (size_t piece : {size_t(13), size_t(4096)})
            for (size_t row : {size_t(101), size_t(6001)}) {
                const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, part, piece, row, raw.size());
                ASSERT_EQ(ref.End, "starved");
                for (auto k : Kinds())
                    ASSERT_TRUE(Drive(k, part, piece, row, raw.size()) == ref)
                        << TGLDPNGInflater::Name(k) << " cut " << cut << " piece " << piece << " row " << row;
            }
    }
}

// Over a megabyte of empty stored blocks before the data: ISA-L stops
// keeping the input for zlib and lets zlib go on alone, with the same output.
TEST(PngInflater, ManyEmptyBlocksBeforeTheData) {
    const Bytes raw = Sample(50000, 5);
    const Bytes deflated = Compress(raw, 6, -15);
    Bytes z = {0x78, 0x01};
    for (int i = 0; i < 250000; ++i) z.insert(z.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    z.insert(z.end(), deflated.begin(), deflated.end());
    const uLong sum = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<uint8_t>(sum >> s));
    const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, z, 32768, 6001, raw.size() + 1);
    EXPECT_EQ(ref.End, "end");
    EXPECT_TRUE(ref.Out == raw);
    for (auto k : Kinds()) EXPECT_TRUE(Drive(k, z, 32768, 6001, raw.size() + 1) == ref) << TGLDPNGInflater::Name(k);
}

// Broken data right after the last byte of a row: zlib reads on in the call
// that fills the row (what follows brings no output) and fails in it, so the
// reader loses that row. ISA-L must fail in the same call, in the first 32 KB
// and past them.
TEST(PngInflater, FailureRightAfterARowComesWithIt) {
    for (size_t size : {size_t(20000), size_t(90000)}) {
        const Bytes raw = Sample(size, 6);
        Bytes z = {0x78, 0x01};
        {
            z_stream d{};
            deflateInit2(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            Bytes out(deflateBound(&d, raw.size()) + 16);
            d.next_in = const_cast<Bytef*>(raw.data());
            d.avail_in = static_cast<uInt>(raw.size());
            d.next_out = out.data();
            d.avail_out = static_cast<uInt>(out.size());
            deflate(&d, Z_SYNC_FLUSH);  // ends on a byte, the last block not final
            out.resize(d.total_out);
            deflateEnd(&d);
            z.insert(z.end(), out.begin(), out.end());
        }
        z.push_back(0x07);  // a final block of the reserved type
        z.insert(z.end(), {0, 0, 0, 0});
        // In one piece, and in pieces so small that the broken byte may come
        // only after the row is full.
        for (size_t piece : {z.size(), size_t(13)}) {
            const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, z, piece, 1000, raw.size());
            if (piece == z.size()) {
                ASSERT_EQ(ref.End, "error");
            }
            ASSERT_TRUE(ref.Out == raw);
            for (auto k : Kinds())
                EXPECT_TRUE(Drive(k, z, piece, 1000, raw.size()) == ref)
                    << TGLDPNGInflater::Name(k) << " " << size << " " << piece;
        }
    }
}

namespace {

// Writes deflate bits, Huffman codes high bit first.
struct TBitWriter {
    Bytes Out;
    int Used = 8;
    void Put(unsigned Value, int Count) {
        for (int i = 0; i < Count; ++i) Bit((Value >> i) & 1);
    }
    void Code(unsigned Code, int Length) {
        for (int i = Length - 1; i >= 0; --i) Bit((Code >> i) & 1);
    }
    void Bit(unsigned b) {
        if (Used == 8) {
            Out.push_back(0);
            Used = 0;
        }
        Out.back() = static_cast<uint8_t>(Out.back() | b << Used++);
    }
};

// Canonical codes of a set of lengths: {code, length} per symbol.
std::vector<std::pair<unsigned, int>> Canonical(const std::vector<int>& Lengths) {
    int count[16] = {};
    for (int l : Lengths) ++count[l];
    count[0] = 0;
    unsigned next[16] = {}, code = 0;
    for (int l = 1; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<std::pair<unsigned, int>> codes(Lengths.size());
    for (size_t s = 0; s < Lengths.size(); ++s)
        if (Lengths[s] != 0) codes[s] = {next[Lengths[s]]++, Lengths[s]};
    return codes;
}

struct THeaderCase {
    const char* Name;
    const char* End;  // zlib's, as Drive reports it
    std::vector<int> Literals, Distances, CodeLengths;  // CodeLengths of 0..15 and 16..18
    bool Stored = false, BadStoredLength = false;
};

// A stream of Lead bytes in a stored block, then a final block as the case
// makes it holding "ab", a three-byte match one back, and its end, then the
// checksum.
Bytes HeaderStream(const THeaderCase& c, const Bytes& Lead) {
    TBitWriter w;
    w.Out = {0x78, 0x01, 0x00};
    const auto n = static_cast<uint16_t>(Lead.size());
    w.Out.insert(w.Out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    w.Out.insert(w.Out.end(), Lead.begin(), Lead.end());
    if (c.Stored) {
        w.Out.push_back(0x01);
        const uint16_t check = c.BadStoredLength ? 0x1234 : static_cast<uint16_t>(~5);
        w.Out.insert(w.Out.end(), {5, 0, uint8_t(check), uint8_t(check >> 8), 'a', 'b', 'b', 'b', 'b', 0, 0, 0, 0});
        return w.Out;
    }
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(static_cast<unsigned>(c.Literals.size() - 257), 5);
    w.Put(static_cast<unsigned>(c.Distances.size() - 1), 5);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put(15, 4);
    for (int i = 0; i < 19; ++i) w.Put(static_cast<unsigned>(c.CodeLengths[static_cast<size_t>(order[i])]), 3);
    const auto cl = Canonical(c.CodeLengths);
    std::vector<int> all = c.Literals;
    all.insert(all.end(), c.Distances.begin(), c.Distances.end());
    for (int l : all) {
        if (cl[static_cast<size_t>(l)].second == 0) w.Put(0, 1);  // no code at all: one bit each
        else w.Code(cl[static_cast<size_t>(l)].first, cl[static_cast<size_t>(l)].second);
    }
    const auto lit = Canonical(c.Literals), dist = Canonical(c.Distances);
    // Symbols the codes lack are left out.
    auto emit = [&](const std::vector<std::pair<unsigned, int>>& codes, size_t symbol) {
        if (symbol < codes.size() && codes[symbol].second != 0) w.Code(codes[symbol].first, codes[symbol].second);
    };
    emit(lit, 'a');
    emit(lit, 'b');
    emit(lit, 257);
    emit(dist, 0);
    emit(lit, 256);
    w.Out.insert(w.Out.end(), 4, 0);  // the checksum, never compared
    return w.Out;
}

}  // namespace

// Block headers that zlib refuses though ISA-L would decode past them (codes
// that leave bit patterns unused), next to ones both take: ISA-L must end as
// zlib does, at the start and past the first 32 KB, whole or cut in pieces.
TEST(PngInflater, BlockHeadersRefusedAsZlibRefusesThem) {
    std::vector<int> literals(286, 0);
    for (int s = 0; s < 254; ++s) literals[static_cast<size_t>(s)] = 8;
    literals[256] = literals[257] = 8;  // 256 codes of 8 bits: complete
    std::vector<int> shortOfOne = literals;
    shortOfOne[253] = 0;
    std::vector<int> onlyTheEnd(257, 0);
    onlyTheEnd[256] = 1;
    std::vector<int> codes(19, 0);
    for (int s = 0; s < 16; ++s) codes[static_cast<size_t>(s)] = 4;
    std::vector<int> codesShort = codes;
    codesShort[15] = 0;
    std::vector<int> codesOver = codes;
    codesOver[16] = 4;  // a 17th code of 4 bits: one more than 4 bits hold
    const std::vector<THeaderCase> cases = {
        {"sound", "full", literals, {1, 1}, codes},
        {"one distance code of one bit", "full", literals, {1}, codes},
        {"only the end code", "end", onlyTheEnd, {0}, codes},
        {"literal code incomplete", "error", shortOfOne, {1, 1}, codes},
        {"distance code incomplete", "error", literals, {2, 2}, codes},
        {"distance code over-subscribed", "error", literals, {1, 1, 1}, codes},
        {"one distance code of two bits", "error", literals, {2}, codes},
        {"code length code incomplete", "error", literals, {1, 1}, codesShort},
        {"code length code over-subscribed", "error", literals, {1, 1}, codesOver},
        {"no code length codes", "error", literals, {1, 1}, std::vector<int>(19, 0)},
        {"stored", "full", {}, {}, {}, true},
        {"stored, lengths disagree", "error", {}, {}, {}, true, true},
    };
    for (size_t lead : {size_t(100), size_t(40000)}) {
        const Bytes raw = Sample(lead, 7);
        for (const THeaderCase& c : cases) {
            const Bytes z = HeaderStream(c, raw);
            for (size_t piece : {z.size(), size_t(13), size_t(1)})
                for (size_t row : {size_t(1000), size_t(lead + 3)}) {
                    const TRun ref = Drive(TGLDPNGInflaterKind::ZLib, z, piece, row, lead + 5);
                    if (piece == z.size()) {
                        EXPECT_EQ(ref.End, c.End) << c.Name << " lead " << lead << " row " << row;
                    }
                    for (auto k : Kinds())
                        EXPECT_TRUE(Drive(k, z, piece, row, lead + 5) == ref)
                            << TGLDPNGInflater::Name(k) << " " << c.Name << " lead " << lead << " piece " << piece
                            << " row " << row;
                }
        }
    }
}
