#include "GLDPNGInflater.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#if LUMVISTA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace lv {

namespace {

using TResult = TGLDPNGInflater::TResult;

#if LUMVISTA_HAVE_ISAL

// Reads a deflate block header as zlib does, to refuse what zlib refuses.
// ISA-L takes Huffman codes that leave bit patterns unused and fails only
// if one of those turns up; zlib refuses such a header outright (except a
// code of a single 1-bit length, and no distance codes at all), and so
// must we, at the same place: having read the same bits.
enum class THeaderVerdict : uint8_t { Sound, Broken, NeedMore };

class THeaderBits {
public:
    THeaderBits(uint64_t Hold, int Have, const uint8_t* Next, size_t Left)
        : FHold(Have < 64 ? Hold & ((uint64_t{1} << Have) - 1) : Hold), FHave(Have), FNext(Next), FLeft(Left) {}
    // Whether N bits (N <= 32) are there to read.
    bool Need(int N) {
        while (FHave < N) {
            if (FLeft == 0) return false;
            FHold |= static_cast<uint64_t>(*FNext++) << FHave;
            FHave += 8;
            --FLeft;
        }
        return true;
    }
    unsigned Peek(int N) const { return static_cast<unsigned>(FHold & ((uint64_t{1} << N) - 1)); }
    void Drop(int N) {
        FHold >>= N;
        FHave -= N;
    }
    void ToByte() { Drop(FHave % 8); }

private:
    uint64_t FHold;
    int FHave;
    const uint8_t* FNext;
    size_t FLeft;
};

// Kraft sum of a set of code lengths: < 0 over-subscribed, 0 complete,
// > 0 incomplete; Longest is the longest length used (0: none).
int Slack(const uint8_t* Lengths, int Count, int& Longest) {
    int count[16] = {};
    for (int i = 0; i < Count; ++i) ++count[Lengths[i]];
    Longest = 0;
    for (int l = 15; l >= 1; --l)
        if (count[l] != 0) {
            Longest = l;
            break;
        }
    int left = 1;
    for (int l = 1; l <= 15; ++l) {
        left = left * 2 - count[l];
        if (left < 0) return -1;
    }
    return left;
}

// A set of lengths zlib builds a table for.
bool Usable(const uint8_t* Lengths, int Count) {
    int longest = 0;
    const int left = Slack(Lengths, Count, longest);
    return left == 0 || (longest <= 1 && left >= 0);
}

THeaderVerdict CheckBlockHeader(THeaderBits b, bool& Final) {
    if (!b.Need(3)) return THeaderVerdict::NeedMore;
    Final = b.Peek(1) != 0;
    const unsigned type = b.Peek(3) >> 1;
    b.Drop(3);
    if (type == 1) return THeaderVerdict::Sound;
    if (type == 3) return THeaderVerdict::Broken;
    if (type == 0) {
        b.ToByte();
        if (!b.Need(32)) return THeaderVerdict::NeedMore;
        const unsigned n = b.Peek(32);
        return (n & 0xFFFF) == (~n >> 16 & 0xFFFF) ? THeaderVerdict::Sound : THeaderVerdict::Broken;
    }
    if (!b.Need(14)) return THeaderVerdict::NeedMore;
    const int nlen = static_cast<int>(b.Peek(5)) + 257, ndist = static_cast<int>(b.Peek(10) >> 5) + 1,
              ncode = static_cast<int>(b.Peek(14) >> 10) + 4;
    b.Drop(14);
    if (nlen > 286 || ndist > 30) return THeaderVerdict::Broken;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < ncode; ++i) {
        if (!b.Need(3)) return THeaderVerdict::NeedMore;
        codeLengths[order[i]] = static_cast<uint8_t>(b.Peek(3));
        b.Drop(3);
    }
    // The code of the code lengths must be complete. None at all passes
    // with zlib too: each length then reads as 0 from a single bit, and the
    // missing end-of-block code fails the header.
    int longest = 0;
    const int slack = Slack(codeLengths, 19, longest);
    if (longest > 0 && slack != 0) return THeaderVerdict::Broken;
    // Canonical decoding of the code lengths' code, a bit at a time.
    int count[8] = {}, symbols[19] = {}, offset[9] = {};
    for (int i = 0; i < 19; ++i) ++count[codeLengths[i]];
    count[0] = 0;
    for (int l = 1; l <= 7; ++l) offset[l + 1] = offset[l] + count[l];
    for (int i = 0; i < 19; ++i)
        if (codeLengths[i] != 0) symbols[offset[codeLengths[i]]++] = i;
    uint8_t lengths[286 + 30] = {};
    int have = 0;
    while (have < nlen + ndist) {
        int symbol = 0, used = 1;
        if (longest == 0) {
            if (!b.Need(1)) return THeaderVerdict::NeedMore;
        } else {
            int code = 0, first = 0, index = 0;
            for (used = 1;; ++used) {
                if (used > longest) return THeaderVerdict::Broken;  // cannot happen: the code is complete
                if (!b.Need(used)) return THeaderVerdict::NeedMore;
                code |= static_cast<int>(b.Peek(used) >> (used - 1));
                if (code - count[used] < first) {
                    symbol = symbols[index + (code - first)];
                    break;
                }
                index += count[used];
                first = (first + count[used]) << 1;
                code <<= 1;
            }
        }
        if (symbol < 16) {
            b.Drop(used);
            lengths[have++] = static_cast<uint8_t>(symbol);
            continue;
        }
        const int extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (!b.Need(used + extra)) return THeaderVerdict::NeedMore;
        b.Drop(used);
        if (symbol == 16 && have == 0) return THeaderVerdict::Broken;
        const uint8_t value = symbol == 16 ? lengths[have - 1] : 0;
        const int copies = static_cast<int>(b.Peek(extra)) + (symbol == 16 ? 3 : symbol == 17 ? 3 : 11);
        b.Drop(extra);
        if (have + copies > nlen + ndist) return THeaderVerdict::Broken;
        std::memset(lengths + have, value, static_cast<size_t>(copies));
        have += copies;
    }
    if (lengths[256] == 0) return THeaderVerdict::Broken;
    return Usable(lengths, nlen) && Usable(lengths + nlen, ndist) ? THeaderVerdict::Sound : THeaderVerdict::Broken;
}

#endif

class TZLibInflater final : public TGLDPNGInflater {
public:
    bool Open() {
        if (inflateInit(&FZ) != Z_OK) return false;
        FOpen = true;
        // The image data's checksum is never looked at: spare computing it.
        inflateValidate(&FZ, 0);
        return true;
    }
    ~TZLibInflater() override {
        if (FOpen) inflateEnd(&FZ);
    }

    void SetInput(const uint8_t* Data, size_t Length) override {
        FZ.next_in = const_cast<Bytef*>(Data);
        FZ.avail_in = static_cast<uInt>(Length);
    }
    size_t InputLeft() const override { return FZ.avail_in; }

    TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) override {
        FZ.next_out = Out;
        FZ.avail_out = static_cast<uInt>(Length);
        const int z = inflate(&FZ, Z_NO_FLUSH);
        Written += Length - FZ.avail_out;
        return Result(z);
    }

private:
    static TResult Result(int z) {
        switch (z) {
        case Z_STREAM_END: return TResult::End;
        // zlib runs until the input is used up or the output is full; "no
        // progress" with some output room left means it waits for input.
        case Z_OK:
        case Z_BUF_ERROR: return TResult::More;
        // Z_NEED_DICT among them: PNG image data never has a dictionary.
        default: return TResult::Error;
        }
    }

    z_stream FZ{};
    bool FOpen = false;
};

#if LUMVISTA_HAVE_ISAL

// ISA-L inflates the raw deflate data after the two header bytes, which are
// checked here as zlib checks them, so both refuse the same streams.
//
// Over the first 32 KB of output the two judge broken data differently: a
// distance that reaches back before the first byte is refused by both, but
// ISA-L copies the bad match before it says so, and zlib only once there is
// room for the match; ISA-L may have found fault further on first, having
// decoded ahead; and it may want more input where zlib has already seen
// enough to fail. So there the input handed over is kept, with a log of the
// calls made, and zlib is asked whenever ISA-L fails, or is out of input and
// has nothing more to give, or hears that no more input will come (it holds
// back the last few bits of its input, which zlib decodes). zlib then makes
// the calls logged since it was last asked, on the kept input, and makes the
// current call itself, into the caller's output. Where it ends that call
// with a few bytes more than ISA-L (the bits ISA-L held back), ISA-L goes
// on and skips them; where it ends the call otherwise, zlib goes on alone
// from there. From 32 KB on every distance is sound for both and the log
// and the kept input are let go.
// A stream held whole in one piece of input, as small pictures' are, thus
// never wakes zlib while it is sound.
//
// zlib reads on after it has filled the output, through what brings no
// output (the end of a block, the next block's header, the next code), and
// reports a failure there in the call that filled the output; the reader
// then loses that row. So ISA-L, once it has filled the output, is asked
// for a little more into a stage of its own, and its failure there is
// reported at once (over the first 32 KB, zlib is asked instead). Short
// requests are served from the stage altogether.
//
// ISA-L takes Huffman codes that leave bit patterns unused, which zlib
// refuses, anywhere in the stream. So each block header is read here before
// ISA-L reads it, and its final-block bit is set in ISA-L's bit buffer: ISA-L
// stops at the end of every block, and is set going again (as on a preset
// dictionary) on the last 32 KB of output, which is kept for that.
//
// A stream that declares a window under 32 KB is left to zlib alone (as are
// headers zlib refuses, so it refuses them in its own time): zlib's verdict
// on a distance beyond such a window depends on where its output calls
// fall, which no other inflater reproduces. Writers only declare small
// windows for small pictures.
class TISALInflater final : public TGLDPNGInflater {
public:
    bool Open() {
        FState.reset(new (std::nothrow) inflate_state);
        if (!FState) return false;
        isal_inflate_init(FState.get());
        FState->crc_flag = ISAL_DEFLATE;  // the checksum is neither computed nor read
        FState->hist_bits = 0;            // the full 32 KB window
        FHistory.reset(new (std::nothrow) uint8_t[2 * KeepSpan]);
        FStage.reset(new (std::nothrow) uint8_t[StageSize]);
        return FHistory && FStage;
    }

    void SetInput(const uint8_t* Data, size_t Length) override {
        if (FZLib) {
            FZLib->SetInput(Data, Length);
            return;
        }
        if (FYoung) {
            FKept.insert(FKept.end(), Data, Data + Length);
            FLog.push_back({true, Length});
        }
        if (FStashing) {
            // A block header goes on in this piece: it joins the start kept.
            FHeaderStash.insert(FHeaderStash.end(), Data, Data + Length);
            FStashUnread = Length;
            FState->next_in = FHeaderStash.data();
            FState->avail_in = static_cast<uint32_t>(FHeaderStash.size());
            return;
        }
        FState->next_in = const_cast<uint8_t*>(Data);
        FState->avail_in = static_cast<uint32_t>(Length);
    }
    size_t InputLeft() const override { return FZLib ? FZLib->InputLeft() : IsalInputLeft(); }

    TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) override {
        if (FZLib) return FZLib->Inflate(Out, Length, Written);
        if (FYoung) FLog.push_back({false, Length});
        if (FHeaderHave < 2) {
            while (FHeaderHave < 2) {
                if (FState->avail_in == 0) return TResult::More;
                FHeader[FHeaderHave++] = *FState->next_in++;
                --FState->avail_in;
            }
            const unsigned cmf = FHeader[0], flg = FHeader[1];
            // Headers zlib refuses (check bits, not deflate, a window over
            // 32 KB, a preset dictionary, which it refuses only after its
            // 4-byte id) and narrow windows are zlib's alone.
            const bool plain = (cmf * 256 + flg) % 31 == 0 && (cmf & 15) == 8 && (cmf >> 4) == 7 && (flg & 0x20) == 0;
            if (!plain) return TakeOver(Out, Length, Written, false);
        }
        // Sound streams bring 32 KB of output in little more input: a stream
        // that has not, after many times that, is no longer worth keeping.
        if (FYoung && FKept.size() > KeepLimit) return TakeOver(Out, Length, Written, false);

        // ISA-L first catches up with the bytes zlib handed out for it.
        while (FOwed > 0) {
            size_t w = 0;
            const TResult r = Step(FStage.get(), std::min(FOwed, StageSize), w);
            FOwed -= w;
            if (r == TResult::Error && FYoung) return TakeOver(Out, Length, Written, false);
            if (r != TResult::More) return r;
            if (w == 0) return FYoung ? AskZLib(Out, Length, 0, Written) : TResult::More;
        }
        // ISA-L inflates into the output, or for short requests into the
        // stage, from which the output is served. What ISA-L wrote in a
        // call that zlib makes after all is not handed out: zlib writes the
        // same place again.
        size_t n = 0;
        for (;;) {
            const size_t take = std::min(Length - n, FStageEnd - FStagePos);
            if (take > 0) {
                std::memcpy(Out + n, FStage.get() + FStagePos, take);
                n += take;
                FStagePos += take;
            }
            if (FStagePos < FStageEnd) break;  // the output is full
            // All staged is out. A failure (past the first 32 KB) or the end
            // is reported in the call whose output reaches it, full or not.
            if (FStageResult != TResult::More) return Deliver(n, Written, FStageResult);
            if (n < Length && Length - n >= DirectMin) {
                size_t w = 0;
                const TResult r = Step(Out + n, Length - n, w);
                if (r == TResult::Error && FYoung) return TakeOver(Out, Length, Written, false);
                n += w;
                if (r != TResult::More) return Deliver(n, Written, r);
                if (w > 0) continue;
            } else {
                // Stage more, also once the output is full: a failure right
                // after its last byte comes with it, as with zlib.
                size_t w = 0;
                FStageResult = Step(FStage.get(), n == Length ? ProbeSize : StageSize, w);
                FStagePos = 0;
                FStageEnd = w;
                if (FStageResult == TResult::Error && FYoung) return TakeOver(Out, Length, Written, false);
                if (w > 0 || FStageResult != TResult::More) continue;
            }
            // Nothing more without more input: zlib might have seen more in
            // the last bits of it.
            if (FYoung && IsalInputLeft() == 0) return AskZLib(Out, Length, n, Written);
            break;
        }
        return Deliver(n, Written, TResult::More);
    }

    TResult Finish(uint8_t* Out, size_t Length, size_t& Written) override {
        if (FZLib) return FZLib->Finish(Out, Length, Written);
        if (!FYoung) return Inflate(Out, Length, Written);
        FLog.push_back({false, Length});
        return TakeOver(Out, Length, Written, true);
    }

    static constexpr uint64_t KeepSpan = 32768;
    static constexpr size_t KeepLimit = 1 << 20;
    // The stage, the shortest request ISA-L writes straight into, and how
    // far it is asked to look past a full output.
    static constexpr size_t StageSize = 32768;
    static constexpr size_t DirectMin = 256;
    static constexpr size_t ProbeSize = 64;

private:
    // The calls made over the first 32 KB: a piece of input of Length
    // bytes, or a request for Length bytes of output.
    struct TEvent {
        bool Input;
        size_t Length;
    };

    TResult Deliver(size_t n, size_t& Written, TResult r) {
        Written += n;
        if (FYoung) {
            FDelivered += n;
            if (FDelivered >= KeepSpan) {
                FYoung = false;
                std::vector<uint8_t>().swap(FKept);
                std::vector<TEvent>().swap(FLog);
                std::vector<uint8_t>().swap(FScratch);
                FShadow.reset();
            }
        }
        return r;
    }

    size_t IsalInputLeft() const { return FStashing ? FStashUnread : FState->avail_in; }

    // ISA-L is made to stop at the end of every block (each header it reads
    // is marked the last), so that the next header is checked before it
    // goes on, and is then set going again on the output kept.
    TResult Step(uint8_t* Out, size_t Length, size_t& Written) {
        if (FFailed) return Drain(Out, Length, Written);
        if (FTrailerLeft >= 0) return SkipTrailer();
        if (Length == 0) return TResult::More;
        size_t done = 0;
        for (;;) {
            if (FState->block_state == ISAL_BLOCK_NEW_HDR) {
                const THeaderVerdict v = CheckHeader();
                if (v == THeaderVerdict::NeedMore) {
                    Stash();
                    break;
                }
                if (v == THeaderVerdict::Broken) {
                    Written += done;
                    if (!FYoung) FFailed = true;
                    return TResult::Error;
                }
            }
            FState->next_out = Out + done;
            FState->avail_out = static_cast<uint32_t>(Length - done);
            const int ret = isal_inflate(FState.get());
            // Over the first 32 KB a failure is zlib's to judge.
            if (ret != ISAL_DECOMP_OK && FYoung) return TResult::Error;
            const size_t got = Length - done - FState->avail_out;
            Remember(Out + done, got);
            done += got;
            if (ret != ISAL_DECOMP_OK) {
                // ISA-L decodes ahead of the output it is given, so it meets
                // broken data early; what it decoded before that waits in its
                // look-ahead buffer. zlib writes all of it before it fails, and
                // so do we: rows that arrived whole show the same either way.
                Written += done;
                FFailed = true;
                const int32_t valid = FState->tmp_out_valid, processed = FState->tmp_out_processed;
                if (processed >= 0 && valid > processed && static_cast<size_t>(valid) <= sizeof FState->tmp_out_buffer) {
                    FPending = FState->tmp_out_buffer + processed;
                    FPendingLength = static_cast<size_t>(valid - processed);
                }
                return Drain(Out + done, Length - done, Written);
            }
            if (FState->block_state != ISAL_BLOCK_FINISH) break;
            if (!FLastBlock) {
                // A block of many has ended: on to the next header, with the
                // window ISA-L let go of at what it took for the end.
                FState->block_state = ISAL_BLOCK_NEW_HDR;
                FState->bfinal = 0;
                const size_t window = std::min<size_t>(FHistoryLength, KeepSpan);
                if (isal_inflate_set_dict(FState.get(), FHistory.get() + FHistoryLength - window,
                                          static_cast<uint32_t>(window)) != COMP_OK)
                    return TResult::Error;
                if (done < Length) continue;
                break;
            }
            // zlib reports the end only once it holds the 4-byte checksum after
            // the deflate data (it does not compare it): count it off the same
            // way, so that both ask for the same chunks. ISA-L may have loaded
            // a few whole bytes past the end already.
            Written += done;
            FTrailerLeft = std::max(0, 4 - FState->read_in_length / 8);
            return SkipTrailer();
        }
        Written += done;
        return TResult::More;
    }

    // Checks the header ahead, and marks it the last block's.
    THeaderVerdict CheckHeader() {
        const THeaderVerdict v = CheckBlockHeader(
            THeaderBits(FState->read_in, FState->read_in_length, FState->next_in, FState->avail_in), FLastBlock);
        if (v != THeaderVerdict::Sound) return v;
        FStashing = false;
        if (FState->read_in_length == 0) {
            FState->read_in = *FState->next_in++;
            --FState->avail_in;
            FState->read_in_length = 8;
        }
        FState->read_in |= 1;
        return v;
    }

    // The input ends inside a header: it is kept, and the next piece is
    // joined to it, until the header is whole.
    void Stash() {
        if (!FStashing) {
            const uint8_t* from = FState->next_in;
            const uint8_t* begin = FHeaderStash.data();
            if (!FHeaderStash.empty() && std::greater_equal<>()(from, begin) &&
                std::less_equal<>()(from, begin + FHeaderStash.size()))
                FHeaderStash.erase(FHeaderStash.begin(), FHeaderStash.begin() + (from - FHeaderStash.data()));
            else
                FHeaderStash.assign(from, from + FState->avail_in);
            FStashing = true;
        }
        FStashUnread = 0;
        FState->next_in = FHeaderStash.data();
        FState->avail_in = static_cast<uint32_t>(FHeaderStash.size());
    }

    // Keeps the last 32 KB of output, for the window across blocks.
    void Remember(const uint8_t* Data, size_t Length) {
        constexpr size_t span = KeepSpan;
        if (Length >= span) {
            std::memcpy(FHistory.get(), Data + Length - span, span);
            FHistoryLength = span;
            return;
        }
        if (FHistoryLength + Length > 2 * span) {
            const size_t keep = span - Length;
            std::memmove(FHistory.get(), FHistory.get() + FHistoryLength - keep, keep);
            FHistoryLength = keep;
        }
        std::memcpy(FHistory.get() + FHistoryLength, Data, Length);
        FHistoryLength += Length;
    }

    // zlib makes the calls logged before the current one (the last event),
    // on the kept input, throwing their output away. False: no memory.
    bool CatchUp() {
        if (!FShadow) {
            auto z = std::make_unique<TZLibInflater>();
            if (!z->Open()) return false;
            FShadow = std::move(z);
        }
        const size_t last = FLog.size() - 1;
        for (; FLogDone < last; ++FLogDone) {
            const TEvent& e = FLog[FLogDone];
            if (e.Input) {
                FPieceEnd += e.Length;
                FShadow->SetInput(FKept.data() + FPieceEnd - e.Length, e.Length);
                continue;
            }
            if (FScratch.size() < e.Length) {
                try {
                    FScratch.resize(e.Length);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            size_t w = 0;
            uint8_t none = 0;
            FShadow->SetInput(FKept.data() + FPieceEnd - FShadow->InputLeft(), FShadow->InputLeft());
            FShadow->Inflate(e.Length > 0 ? FScratch.data() : &none, e.Length, w);
        }
        // The current call's input, where the kept bytes are now.
        FShadow->SetInput(FKept.data() + FPieceEnd - FShadow->InputLeft(), FShadow->InputLeft());
        return true;
    }

    // zlib makes the current call into the caller's output and goes on
    // alone from there.
    TResult TakeOver(uint8_t* Out, size_t Length, size_t& Written, bool Finishing) {
        if (!CatchUp()) return TResult::Error;
        FZLib = std::move(FShadow);
        FState.reset();
        return Finishing ? FZLib->Finish(Out, Length, Written) : FZLib->Inflate(Out, Length, Written);
    }

    // ISA-L has used up its input and ends the current call with N bytes
    // written: zlib makes the call too and, where it ends it otherwise
    // (more output, a failure, input left), goes on alone from there.
    TResult AskZLib(uint8_t* Out, size_t Length, size_t n, size_t& Written) {
        if (!CatchUp()) return TResult::Error;
        size_t w = 0;
        const TResult r = FShadow->Inflate(Out, Length, w);
        FLogDone = FLog.size();
        if (r == TResult::More && w >= n && FShadow->InputLeft() == 0) {
            // zlib got as far or a few bytes further (ISA-L holds back the
            // last bits of its input): ISA-L goes on, and what it writes
            // next skips what zlib has handed out.
            FOwed += w - n;
            return Deliver(w, Written, TResult::More);
        }
        FZLib = std::move(FShadow);
        FState.reset();
        Written += w;
        return r;
    }

    TResult SkipTrailer() {
        const uint32_t n = std::min(FState->avail_in, static_cast<uint32_t>(FTrailerLeft));
        FState->next_in += n;
        FState->avail_in -= n;
        FTrailerLeft -= static_cast<int>(n);
        return FTrailerLeft == 0 ? TResult::End : TResult::More;
    }

    // After a failure: hands out what was decoded before it, then the error.
    TResult Drain(uint8_t* Out, size_t Length, size_t& Written) {
        const size_t n = std::min(Length, FPendingLength);
        if (n > 0) std::memcpy(Out, FPending, n);
        FPending += n;
        FPendingLength -= n;
        Written += n;
        return n == Length ? TResult::More : TResult::Error;
    }

    std::unique_ptr<inflate_state> FState;  // about 90 KB: never on the stack
    size_t FOwed = 0;  // output zlib handed out ahead of ISA-L
    bool FLastBlock = false;  // the block under way is the stream's last
    // The input from a block header on, while the header is not whole.
    bool FStashing = false;
    std::vector<uint8_t> FHeaderStash;
    size_t FStashUnread = 0;  // of it, the piece given since it was last looked at
    // The last output, up to 64 KB of it; the window is its last 32 KB.
    std::unique_ptr<uint8_t[]> FHistory;
    size_t FHistoryLength = 0;
    uint8_t FHeader[2] = {};
    int FHeaderHave = 0;
    bool FFailed = false;
    int FTrailerLeft = -1;  // bytes of the checksum still to pass, once the deflate data is done
    const uint8_t* FPending = nullptr;  // output decoded before a failure
    size_t FPendingLength = 0;
    // ISA-L's output staged and not yet handed out, and how its last call
    // into the stage ended.
    std::unique_ptr<uint8_t[]> FStage;
    size_t FStagePos = 0, FStageEnd = 0;
    TResult FStageResult = TResult::More;
    // Over the first 32 KB of output: the input handed over, the calls made,
    // the output handed out; zlib and how far it has come in the log (and
    // in the kept input), and where it throws its output.
    bool FYoung = true;
    std::vector<uint8_t> FKept;
    std::vector<TEvent> FLog;
    uint64_t FDelivered = 0;
    std::unique_ptr<TZLibInflater> FShadow;
    size_t FLogDone = 0;
    size_t FPieceEnd = 0;
    std::vector<uint8_t> FScratch;
    // zlib alone, once it has taken over.
    std::unique_ptr<TZLibInflater> FZLib;
};

constexpr TGLDPNGInflaterKind BuildDefault = TGLDPNGInflaterKind::ISAL;

#else

constexpr TGLDPNGInflaterKind BuildDefault = TGLDPNGInflaterKind::ZLib;

#endif

std::atomic<TGLDPNGInflaterKind> DefaultInflater{BuildDefault};

}  // namespace

std::unique_ptr<TGLDPNGInflater> TGLDPNGInflater::Create(TGLDPNGInflaterKind Kind, uint64_t Expected) {
#if LUMVISTA_HAVE_ISAL
    // Up to 32 KB of output the ISA-L inflater is zlib's result anyway, and
    // would inflate it twice.
    if (Kind == TGLDPNGInflaterKind::ISAL && Expected > TISALInflater::KeepSpan) {
        auto i = std::make_unique<TISALInflater>();
        if (!i->Open()) return nullptr;
        return i;
    }
#else
    (void)Kind;
    (void)Expected;
#endif
    auto z = std::make_unique<TZLibInflater>();
    if (!z->Open()) return nullptr;
    return z;
}

bool TGLDPNGInflater::Available(TGLDPNGInflaterKind Kind) {
    return Kind == TGLDPNGInflaterKind::ZLib || BuildDefault == TGLDPNGInflaterKind::ISAL;
}

TGLDPNGInflaterKind TGLDPNGInflater::DefaultKind() { return DefaultInflater.load(std::memory_order_relaxed); }

void TGLDPNGInflater::SetDefaultKind(TGLDPNGInflaterKind Kind) {
    if (Available(Kind)) DefaultInflater.store(Kind, std::memory_order_relaxed);
}

const char* TGLDPNGInflater::Name(TGLDPNGInflaterKind Kind) {
    return Kind == TGLDPNGInflaterKind::ISAL ? "ISA-L" : "zlib";
}

}  // namespace lv
