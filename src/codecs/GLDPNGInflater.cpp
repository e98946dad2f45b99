#include "GLDPNGInflater.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if LUMVISTA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace lv {

namespace {

using TResult = TGLDPNGInflater::TResult;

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
// ISA-L copies the bad match before it says so, may have found fault further
// on first, having decoded ahead, and may want more input where zlib has
// already seen enough to fail. So there the input handed over is also kept,
// and zlib inflates it too, but only when it is asked: whenever ISA-L fails,
// asks for more input, or hears that no more will come (it holds back the
// last few bits of its input, which zlib decodes). zlib catches up with all
// the input kept; where it would not ask for input at that point (it has
// failed, or ended, or has enough to fill the output), it goes on alone from
// there, with the output it kept, and its own verdict. From 32 KB on every
// distance is sound for both and the kept input is let go.
//
// A stream held whole in one piece of input, as small pictures' are, thus
// never wakes zlib while it is sound.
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
        return true;
    }

    void SetInput(const uint8_t* Data, size_t Length) override {
        if (FZLib) {
            FZLib->SetInput(Data, Length);
            return;
        }
        FState->next_in = const_cast<uint8_t*>(Data);
        FState->avail_in = static_cast<uint32_t>(Length);
        if (FKeeping) FKept.insert(FKept.end(), Data, Data + Length);
    }
    size_t InputLeft() const override { return FZLib ? FZLib->InputLeft() : FState->avail_in; }

    TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) override {
        if (FZLib) return ZLibInflate(Out, Length, Written);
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
            if (!plain) return TakeOver(Out, Length, Written);
        }
        if (!FKeeping) return Step(Out, Length, Written);
        // Sound streams bring 32 KB of output in little more input: a stream
        // that has not, after many times that, is no longer worth keeping.
        if (FKept.size() > KeepLimit) return TakeOver(Out, Length, Written);

        // What ISA-L writes in a call where zlib takes over is not handed
        // out: zlib writes the same place again.
        size_t n = 0;
        const TResult r = Step(Out, Length, n, true);
        if (r == TResult::Error) return TakeOver(Out, Length, Written);
        if (r == TResult::More && n < Length && FState->avail_in == 0) {
            // ISA-L asks for input: zlib must ask at this very point too.
            if (!CatchUp()) return TResult::Error;
            if (FShadowResult != TResult::More || FShadowOut < FDelivered + n ||
                FShadowOut - FDelivered >= Length || FShadowOut >= KeepSpan)
                return TakeOver(Out, Length, Written);
        }
        FDelivered += n;
        Written += n;
        if (FDelivered >= KeepSpan) {
            FKeeping = false;
            std::vector<uint8_t>().swap(FKept);
            FShadow.reset();
            FScratch.reset();
        }
        return r;
    }

    TResult Finish(uint8_t* Out, size_t Length, size_t& Written) override {
        if (FZLib || (!FKeeping && FHeaderHave == 2)) return Inflate(Out, Length, Written);
        return TakeOver(Out, Length, Written);
    }

    static constexpr uint64_t KeepSpan = 32768;
    static constexpr size_t KeepLimit = 1 << 20;

private:
    // Young: over the first 32 KB, where a failure is zlib's to judge.
    TResult Step(uint8_t* Out, size_t Length, size_t& Written, bool Young = false) {
        if (FFailed) return Drain(Out, Length, Written);
        if (FTrailerLeft >= 0) return SkipTrailer();
        if (Length == 0) return TResult::More;
        FState->next_out = Out;
        FState->avail_out = static_cast<uint32_t>(Length);
        const int ret = isal_inflate(FState.get());
        if (ret != ISAL_DECOMP_OK && Young) return TResult::Error;
        Written += Length - FState->avail_out;
        if (ret != ISAL_DECOMP_OK) {
            // ISA-L decodes ahead of the output it is given, so it meets
            // broken data early; what it decoded before that waits in its
            // look-ahead buffer. zlib writes all of it before it fails, and
            // so do we: rows that arrived whole show the same either way.
            FFailed = true;
            const int32_t valid = FState->tmp_out_valid, done = FState->tmp_out_processed;
            if (done >= 0 && valid > done && static_cast<size_t>(valid) <= sizeof FState->tmp_out_buffer) {
                FPending = FState->tmp_out_buffer + done;
                FPendingLength = static_cast<size_t>(valid - done);
            }
            return Drain(Out + (Length - FState->avail_out), FState->avail_out, Written);
        }
        if (FState->block_state != ISAL_BLOCK_FINISH) return TResult::More;
        // zlib reports the end only once it holds the 4-byte checksum after
        // the deflate data (it does not compare it): count it off the same
        // way, so that both ask for the same chunks. ISA-L may have loaded
        // a few whole bytes past the end already.
        FTrailerLeft = std::max(0, 4 - FState->read_in_length / 8);
        return SkipTrailer();
    }

    // zlib inflates all the input kept so far into the output it keeps, up
    // to 32 KB of it, and stops there or at its verdict. False: no memory.
    bool CatchUp() {
        if (!FShadow) {
            auto z = std::make_unique<TZLibInflater>();
            FScratch.reset(new (std::nothrow) uint8_t[KeepSpan]);
            if (!z->Open() || !FScratch) return false;
            FShadow = std::move(z);
        }
        while (FShadowResult == TResult::More && FShadowOut < KeepSpan) {
            if (FShadow->InputLeft() == 0) {
                if (FShadowFed == FKept.size()) break;
                // The kept input only grows while zlib has used up all it was given.
                FShadow->SetInput(FKept.data() + FShadowFed, FKept.size() - FShadowFed);
                FShadowFed = FKept.size();
            }
            size_t w = 0;
            FShadowResult = FShadow->Inflate(FScratch.get() + FShadowOut, KeepSpan - FShadowOut, w);
            FShadowOut += w;
        }
        return true;
    }

    // From here on zlib alone, caught up with all the input kept (the
    // header and what ISA-L has not used of the current piece among it):
    // first what it kept beyond the output already handed out, then its
    // verdict or more of its output.
    TResult TakeOver(uint8_t* Out, size_t Length, size_t& Written) {
        if (!CatchUp()) return TResult::Error;
        if (FShadowOut >= FDelivered) {
            FPending = FScratch.get() + FDelivered;
            FPendingLength = static_cast<size_t>(FShadowOut - FDelivered);
            FZLibResult = FShadowResult;
        } else {
            // zlib cannot stop short of output ISA-L gave: both read the same
            // sound data up to there. Should it all the same, it has failed.
            FZLibResult = TResult::Error;
        }
        FZLib = std::move(FShadow);
        FZLibKept = std::move(FScratch);
        FState.reset();
        return ZLibInflate(Out, Length, Written);
    }

    TResult ZLibInflate(uint8_t* Out, size_t Length, size_t& Written) {
        if (FPendingLength > 0) {
            const size_t n = std::min(Length, FPendingLength);
            std::memcpy(Out, FPending, n);
            FPending += n;
            FPendingLength -= n;
            Written += n;
            Out += n;
            Length -= n;
            if (Length == 0) return TResult::More;
        }
        if (FZLibResult != TResult::More) return FZLibResult;
        return FZLib->Inflate(Out, Length, Written);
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
    uint8_t FHeader[2] = {};
    int FHeaderHave = 0;
    bool FFailed = false;
    int FTrailerLeft = -1;  // bytes of the checksum still to pass, once the deflate data is done
    const uint8_t* FPending = nullptr;  // output decoded before a failure, or kept by zlib
    size_t FPendingLength = 0;
    // Over the first 32 KB of output: the input handed over, the output
    // handed out, and zlib beside ISA-L with the output it kept.
    bool FKeeping = true;
    std::vector<uint8_t> FKept;
    uint64_t FDelivered = 0;
    std::unique_ptr<TZLibInflater> FShadow;
    std::unique_ptr<uint8_t[]> FScratch;
    uint64_t FShadowOut = 0;
    size_t FShadowFed = 0;  // of the kept input
    TResult FShadowResult = TResult::More;
    // zlib alone, once it has taken over.
    std::unique_ptr<TZLibInflater> FZLib;
    std::unique_ptr<uint8_t[]> FZLibKept;
    TResult FZLibResult = TResult::More;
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
