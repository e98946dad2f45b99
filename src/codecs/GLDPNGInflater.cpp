#include "GLDPNGInflater.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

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

    // One call that also stops at a deflate block boundary (AtBoundary).
    TResult InflateBlock(uint8_t* Out, size_t Length, size_t& Written, bool& AtBoundary) {
        FZ.next_out = Out;
        FZ.avail_out = static_cast<uInt>(Length);
        const Bytef* before = FZ.next_in;
        const int z = inflate(&FZ, Z_BLOCK);
        Written += Length - FZ.avail_out;
        if (FZ.next_in != before) FLastByte = FZ.next_in[-1];
        AtBoundary = (FZ.data_type & 128) != 0 && (FZ.data_type & 64) == 0;
        return Result(z);
    }
    uint64_t TotalOut() const { return FZ.total_out; }
    const uint8_t* NextIn() const { return FZ.next_in; }
    int HeldBits() const { return FZ.data_type & 7; }
    uint8_t LastByte() const { return FLastByte; }
    bool Window(uint8_t* Buffer, unsigned& Length) { return inflateGetDictionary(&FZ, Buffer, &Length) == Z_OK; }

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
    uint8_t FLastByte = 0;
};

#if LUMVISTA_HAVE_ISAL

// zlib starts every stream and ISA-L takes over at the first block boundary
// after 32 KB of output, given zlib's window and the bits zlib holds. Before
// that point the two disagree on broken data: ISA-L lets a distance reach
// back before the first byte, zlib refuses it. After it every distance up to
// 32 KB is sound for both. zlib also reads the header (so both refuse the
// same ones), and a stream that declares a window under 32 KB stays in zlib
// to its end: zlib's verdict on a distance beyond such a window depends on
// where its output calls fall, which no other inflater reproduces. Writers
// only declare small windows for small pictures.
class TISALInflater final : public TGLDPNGInflater {
public:
    bool Open() { return FLead.Open(); }

    void SetInput(const uint8_t* Data, size_t Length) override {
        if (!FState) {
            if (!FHeaderSeen && Length > 0) {
                FHeaderSeen = true;
                FWideWindow = (Data[0] >> 4) == 7;
            }
            FLead.SetInput(Data, Length);
            return;
        }
        FState->next_in = const_cast<uint8_t*>(Data);
        FState->avail_in = static_cast<uint32_t>(Length);
    }
    size_t InputLeft() const override { return FState ? FState->avail_in : FLead.InputLeft(); }

    TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) override {
        if (!FState) {
            for (;;) {
                size_t w = 0;
                bool boundary = false;
                const TResult r = FLead.InflateBlock(Out, Length, w, boundary);
                Out += w;
                Length -= w;
                Written += w;
                if (r != TResult::More) return r;
                if (boundary && FWideWindow && FLead.TotalOut() >= 32768) {
                    if (!HandOver()) return TResult::Error;
                    if (Length == 0) return TResult::More;
                    break;
                }
                // zlib stops at every block boundary: go on unless the
                // output is full or zlib needs input.
                if (Length == 0 || (w == 0 && FLead.InputLeft() == 0) || !boundary) return TResult::More;
            }
        }
        if (FFailed) return Drain(Out, Length, Written);
        if (FTrailerLeft >= 0) return SkipTrailer();
        FState->next_out = Out;
        FState->avail_out = static_cast<uint32_t>(Length);
        const int ret = isal_inflate(FState.get());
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

private:
    bool HandOver() {
        std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[32768]);
        std::unique_ptr<inflate_state> s(new (std::nothrow) inflate_state);
        if (!window || !s) return false;
        unsigned length = 32768;
        if (!FLead.Window(window.get(), length)) return false;
        isal_inflate_init(s.get());
        s->crc_flag = ISAL_DEFLATE;  // the checksum is neither computed nor read
        s->hist_bits = 0;            // the full 32 KB window
        if (isal_inflate_set_dict(s.get(), window.get(), length) != ISAL_DECOMP_OK) return false;
        // The bits zlib took from its last byte and has not used yet.
        const int held = FLead.HeldBits();
        s->read_in = held ? static_cast<uint64_t>(FLead.LastByte() >> (8 - held)) : 0;
        s->read_in_length = held;
        s->next_in = const_cast<uint8_t*>(FLead.NextIn());
        s->avail_in = static_cast<uint32_t>(FLead.InputLeft());
        FLead.SetInput(nullptr, 0);
        FState = std::move(s);
        return true;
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

    TZLibInflater FLead;
    bool FHeaderSeen = false;
    bool FWideWindow = false;
    std::unique_ptr<inflate_state> FState;  // about 90 KB: never on the stack
    bool FFailed = false;
    int FTrailerLeft = -1;  // bytes of the checksum still to pass, once the deflate data is done
    const uint8_t* FPending = nullptr;
    size_t FPendingLength = 0;
};

constexpr TGLDPNGInflaterKind BuildDefault = TGLDPNGInflaterKind::ISAL;

#else

constexpr TGLDPNGInflaterKind BuildDefault = TGLDPNGInflaterKind::ZLib;

#endif

std::atomic<TGLDPNGInflaterKind> DefaultInflater{BuildDefault};

}  // namespace

std::unique_ptr<TGLDPNGInflater> TGLDPNGInflater::Create(TGLDPNGInflaterKind Kind) {
#if LUMVISTA_HAVE_ISAL
    if (Kind == TGLDPNGInflaterKind::ISAL) {
        auto i = std::make_unique<TISALInflater>();
        if (!i->Open()) return nullptr;
        return i;
    }
#else
    (void)Kind;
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
