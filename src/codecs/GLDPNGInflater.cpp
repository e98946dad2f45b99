#include "GLDPNGInflater.h"

#include <zlib.h>

#include <atomic>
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

private:
    z_stream FZ{};
    bool FOpen = false;
};

#if LUMVISTA_HAVE_ISAL

// ISA-L inflates raw deflate data here; the two header bytes are checked as
// zlib checks them, so both inflaters refuse the same streams. A stream that
// declares a window under 32 KB goes on in zlib: zlib's verdict on a distance
// beyond such a window depends on where its output calls fall, which no other
// inflater reproduces. Writers only declare small windows for small pictures.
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
        if (FNarrow) {
            FNarrow->SetInput(Data, Length);
            return;
        }
        FState->next_in = const_cast<uint8_t*>(Data);
        FState->avail_in = static_cast<uint32_t>(Length);
    }
    size_t InputLeft() const override { return FNarrow ? FNarrow->InputLeft() : FState->avail_in; }

    TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) override {
        if (FNarrow) return FNarrow->Inflate(Out, Length, Written);
        if (FFailed) return TResult::Error;
        if (FHeaderHave < 2) {
            while (FHeaderHave < 2) {
                if (FState->avail_in == 0) return TResult::More;
                FHeader[FHeaderHave++] = *FState->next_in++;
                --FState->avail_in;
            }
            const unsigned cmf = FHeader[0], flg = FHeader[1];
            // zlib's checks: the check bits, deflate, a window of at most
            // 32 KB, no preset dictionary.
            if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0) {
                FFailed = true;
                return TResult::Error;
            }
            if ((cmf >> 4) < 7) return HandOverToZLib(Out, Length, Written);
        }
        FState->next_out = Out;
        FState->avail_out = static_cast<uint32_t>(Length);
        const int ret = isal_inflate(FState.get());
        Written += Length - FState->avail_out;
        if (ret != ISAL_DECOMP_OK) {
            FFailed = true;
            return TResult::Error;
        }
        return FState->block_state == ISAL_BLOCK_FINISH ? TResult::End : TResult::More;
    }

private:
    TResult HandOverToZLib(uint8_t* Out, size_t Length, size_t& Written) {
        auto z = std::make_unique<TZLibInflater>();
        if (!z->Open()) {
            FFailed = true;
            return TResult::Error;
        }
        // zlib reads the header again, then the rest of the current input.
        z->SetInput(FHeader, 2);
        TResult r = z->Inflate(Out, Length, Written);
        if (r != TResult::More) return r;
        z->SetInput(FState->next_in, FState->avail_in);
        FState->avail_in = 0;
        FNarrow = std::move(z);
        return FNarrow->Inflate(Out, Length, Written);
    }

    std::unique_ptr<inflate_state> FState;  // about 90 KB: never on the stack
    uint8_t FHeader[2] = {};
    int FHeaderHave = 0;
    bool FFailed = false;
    std::unique_ptr<TZLibInflater> FNarrow;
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
