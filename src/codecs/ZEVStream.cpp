/*
 * Reads and writes big-endian picture data through buffered wrappers around a TStream. Start fixes
 * the byte window and picks in-place or buffered reading. The Read methods, ReadBlock and Skip all
 * advance one consumed count, which Finish turns back into the source's position. The progress
 * calls divide 0 to 99 among stages and leave 100 for the end. Read wraps Start, the format's
 * ReadImage and Finish around a target bitmap, and Write runs Start, WriteImage and Finish in that
 * order through a 64 KB output buffer.
 */
#include "ZEVStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ByteOrder.h"
#include "ScopeGuard.h"

namespace lv {

// ---------------------------------------------------------------------------
// TGLDCustomReadStream

TGLDCustomReadStream::TGLDCustomReadStream() = default;
TGLDCustomReadStream::~TGLDCustomReadStream() = default;

void TGLDCustomReadStream::Start(TStream& Source, int64_t Length) {
    FSource = &Source;
    FStartPosition = Source.Position();
    const int64_t left = std::max<int64_t>(Source.Size() - FStartPosition, 0);
    // Never promise more than the source holds: refills then never come
    // back short, and a memory stream's bytes are never overrun.
    FTotal = Length <= 0 ? left : std::min(Length, left);
    FConsumed = 0;
    FStop = false;
    FEndOfData = false;
    FMacBinaryHeader = false;
    FAvail = 0;
    FPtr = nullptr;
    FDirect = false;
    // Nothing to read: every later read or skip sees end-of-data first, so the null FPtr is never
    // touched.
    if (FTotal <= 0) {
        FEndOfData = true;
        return;
    }
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&Source)) {
        // The bytes are in memory already: read them in place.
        FDirect = true;
        FPtr = mem->Memory() + FStartPosition;
        FAvail = FTotal;
    } else {
        if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(BufferSize);
        // Fills the buffer with up to 64 KB, or the whole window when it is shorter.
        Refill(0);
    }
    // The fill above holds min(64 KB, FTotal) bytes, so with FTotal above 128 both tested offsets
    // lie inside the data. A skipped header counts as consumed, so Finish still leaves the source
    // after it.
    if (SkipMacBinaryHeader && FTotal > MacBinaryHeaderSize && FPtr[0] == 0 && FPtr[74] == 0) {
        FMacBinaryHeader = true;
        FPtr += MacBinaryHeaderSize;
        FAvail -= MacBinaryHeaderSize;
        FConsumed += MacBinaryHeaderSize;
    }
}

void TGLDCustomReadStream::Finish() {
    FBuffer.reset();
    FAvail = 0;
    FPtr = nullptr;
    if (FSource) {
        // In buffered mode the source has run ahead by the unread buffered bytes, and this seek
        // gives them back. In direct mode it is the only move the source ever makes.
        FSource->SetPosition(FStartPosition + FConsumed);
        FSource = nullptr;
    }
}

void TGLDCustomReadStream::Refill(int64_t Keep) {
    // Only the buffered mode comes here: a direct reader always holds all of
    // its bytes.
    if (Keep > 0 && FPtr != FBuffer.get()) std::memmove(FBuffer.get(), FPtr, static_cast<size_t>(Keep));
    // Keep is the unread tail, moved to the front before new bytes follow it. Example: FTotal
    // 100000, FConsumed 65534 and Keep 2 give notBuffered 34464, so n = min(65534, 34464) = 34464
    // and FAvail becomes 34466.
    const int64_t notBuffered = FTotal - FConsumed - Keep;
    const int64_t n = std::min(BufferSize - Keep, notBuffered);
    if (n > 0) FSource->ReadBuffer(FBuffer.get() + Keep, n);
    FPtr = FBuffer.get();
    FAvail = Keep + std::max<int64_t>(n, 0);
}

const uint8_t* TGLDCustomReadStream::Take(int64_t N) {
    if (FStop || FEndOfData) return nullptr;
    // A short read consumes nothing, and the flag then makes every later read fail too.
    if (FConsumed + N > FTotal) {
        FEndOfData = true;
        return nullptr;
    }
    // In direct mode FAvail always equals Remaining, so Ensure never refills there.
    Ensure(N);
    const uint8_t* p = FPtr;
    FPtr += N;
    FAvail -= N;
    FConsumed += N;
    return p;
}

uint8_t TGLDCustomReadStream::ReadByte() {
    const uint8_t* p = Take(1);
    return p ? p[0] : 0;
}

uint16_t TGLDCustomReadStream::ReadWord() {
    const uint8_t* p = Take(2);
    // Both ReadWord and ReadDWord return 0 when their bytes are missing, which a caller can tell
    // from a real zero only through EndOfData or StopFlag.
    return p ? GetBE16(p) : 0;
}

uint32_t TGLDCustomReadStream::ReadDWord() {
    const uint8_t* p = Take(4);
    return p ? GetBE32(p) : 0;
}

void TGLDCustomReadStream::ReadBlock(void* Dest, int64_t Count) {
    if (FStop || FEndOfData) return;
    // A negative count stops the stream just as zero does.
    if (Count <= 0) {
        FStop = true;
        return;
    }
    // An overlong block copies nothing and consumes nothing.
    if (Count > FTotal - FConsumed) {
        FEndOfData = true;
        return;
    }
    auto* d = static_cast<uint8_t*>(Dest);
    // The buffered bytes go first; in direct mode that is the whole block.
    int64_t n = std::min(Count, FAvail);
    std::memcpy(d, FPtr, static_cast<size_t>(n));
    FPtr += n;
    FAvail -= n;
    FConsumed += n;
    d += n;
    int64_t rest = Count - n;
    if (rest == 0) return;
    // Buffered mode only from here on (a direct reader holds everything).
    if (rest > BufferSize - 1) {
        // Large blocks go straight from the source, except the last 64 KB,
        // which refill the buffer as usual.
        const int64_t direct = rest - BufferSize;
        // The buffer has just been emptied, so the source stands exactly after the consumed bytes.
        // Example: FAvail 100 and Count 200000 leave rest 199900; 134364 bytes come straight from
        // the source and the last 65536 through the buffer.
        FSource->ReadBuffer(d, direct);
        FConsumed += direct;
        d += direct;
        rest -= direct;
    }
    // Refill fetches min(64 KB, what is left of the window), which is at least rest because Count
    // was checked against Remaining.
    Refill(0);
    std::memcpy(d, FPtr, static_cast<size_t>(rest));
    FPtr += rest;
    FAvail -= rest;
    FConsumed += rest;
}

void TGLDCustomReadStream::Skip(int64_t Count) {
    if (FStop || FEndOfData) return;
    if (Count <= 0) {
        FStop = true;
        return;
    }
    if (Count > FTotal - FConsumed) {
        FEndOfData = true;
        return;
    }
    // In direct mode FAvail equals Remaining, so this branch always serves it.
    if (Count <= FAvail) {
        FPtr += Count;
        FAvail -= Count;
    } else {
        // The source stands FAvail bytes past the consumed ones, so moving by Count - FAvail lands
        // just after the skipped bytes, and the next Take refills from there.
        FSource->Seek(Count - FAvail, TSeekOrigin::soCurrent);
        FAvail = 0;
    }
    FConsumed += Count;
}

void TGLDCustomReadStream::ProgressBegin() {
    // Stages share 0 to 99; only ProgressEnd reports 100.
    FProgressBase = 0;
    FProgressLast = 0;
    FProgressSpan = 0;
    FProgressLeft = 99;
    FStageMode = 0;
    FStageTotal = 1;
    FStageStart = FConsumed;
    FLastRowReported = -1;
    DoProgress(0);
}

void TGLDCustomReadStream::ProgressStage(int Mode, int64_t Total, int Share) {
    // The finished stage's span joins the base. Example: after ProgressBegin, Share 50 gives span
    // 49; a following stage with Share 0 gets base 49 and the remaining 50.
    FProgressBase += FProgressSpan;
    FProgressLeft -= FProgressSpan;
    FProgressSpan = (Share > 0 && Share < 100) ? FProgressLeft * Share / 100 : FProgressLeft;
    FStageMode = Mode;
    // A zero or negative total becomes 1, so reports never divide by zero.
    FStageTotal = Total <= 0 ? 1 : Total;
    FStageStart = FConsumed;
    FLastRowReported = -1;
}

void TGLDCustomReadStream::ProgressReport(int64_t Position) {
    int64_t done, total;
    if (FStageMode == 0) {
        // Bytes consumed since the stage began are measured against the whole length, not against
        // the stage.
        done = FConsumed - FStageStart;
        total = FTotal <= 0 ? 1 : FTotal;
    } else {
        done = Position;
        total = FStageTotal;
        FLastRowReported = Position;
    }
    done = std::clamp<int64_t>(done, 0, total);
    int pct = FProgressBase + static_cast<int>(FProgressSpan * done / total);
    // Only a rising percentage is delivered, so repeats and steps back are dropped.
    if (pct > FProgressLast) {
        FProgressLast = pct;
        DoProgress(pct);
    }
}

void TGLDCustomReadStream::ProgressEnd() { DoProgress(100); }

void TGLDCustomReadStream::DoProgress(int) {}

// ---------------------------------------------------------------------------
// TGLDCustomGraphicReadStream

TGLDPaletteArray& TGLDCustomGraphicReadStream::Palette() {
    // Freed by Read's guard after each read, so HasPalette tells whether the current read made
    // one.
    if (!FPalette) FPalette = std::make_unique<TGLDPaletteArray>();
    return *FPalette;
}

void TGLDCustomGraphicReadStream::Read(TBitmap* Bitmap, TStream& Source, int64_t Length) {
    FTarget = Bitmap;
    FNoTarget = Bitmap == nullptr;
    TNotifyEvent saved;
    if (FTarget) saved = std::exchange(FTarget->OnChange, nullptr);
    // Runs whether Read returns or ReadImage throws: the source is repositioned, the palette freed
    // and the change event given back.
    const TScopeExit restore([this, &saved] {
        try {
            Finish();
        } catch (...) {
            // A source that cannot seek back keeps its position; the read's
            // own outcome is what the caller gets.
        }
        FPalette.reset();
        if (FTarget) FTarget->OnChange = std::move(saved);
    });
    Start(Source, Length);
    FComment.clear();
    FPaletteCount = 0;
    FPhysUnit = 0;
    FPhysX = FPhysY = 0;
    ReadImage();
}

void TGLDCustomGraphicReadStream::CreateBitmap() {
    if (FNoTarget) return;
    TBitmap& b = *FTarget;
    b.SetTransparent(false);
    TPixelFormat pf;
    // Any other depth, 24 included, gives a 24-bit bitmap.
    switch (FDestBitsPerPixel) {
        case 1: pf = pf1bit; break;
        case 4: pf = pf4bit; break;
        case 8: pf = pf8bit; break;
        case 15: pf = pf15bit; break;
        case 16: pf = pf16bit; break;
        case 32: pf = pf32bit; break;
        default: pf = pf24bit; break;
    }
    // Nothing of the previous picture survives. Its pixels go first, so that
    // the new ones can reuse their block.
    b.Assign(nullptr);
    b.SetColors({});
    b.NewImage(static_cast<int>(FWidth), static_cast<int>(FHeight), pf, FPixelInit);
    if (FPalette) {
        // Only the first FPaletteCount entries are copied, with the count clamped to 0..256: a
        // count of 300 copies 256, and a negative one copies none.
        std::vector<TRGBQuad> cols(FPalette->begin(), FPalette->begin() + std::clamp(FPaletteCount, 0, 256));
        b.SetColors(std::move(cols));
    }
}

void TGLDCustomGraphicReadStream::DoProgress(int Percent) {
    if (!FTarget || !FTarget->OnProgress) return;
    // Example: 0 maps to psStarting, 57 to psRunning, and 100 or more to psEnding, sent as 100.
    TProgressStage stage = Percent <= 0 ? psStarting : Percent < 100 ? psRunning : psEnding;
    if (stage == psEnding) Percent = 100;
    FTarget->OnProgress(FTarget, stage, static_cast<uint8_t>(Percent), false, TRect{}, ProgressMessage);
}

// ---------------------------------------------------------------------------
// TGLDCustomWriteStream

TGLDCustomWriteStream::TGLDCustomWriteStream() = default;
TGLDCustomWriteStream::~TGLDCustomWriteStream() = default;

void TGLDCustomWriteStream::Start(TStream& Dest) {
    FDest = &Dest;
    if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(BufferSize);
    FUsed = 0;
    FWritten = 0;
}

void TGLDCustomWriteStream::Flush() {
    // Writes only when bytes are buffered and a destination is set.
    if (FUsed && FDest) FDest->WriteBuffer(FBuffer.get(), static_cast<int64_t>(FUsed));
    FUsed = 0;
}

void TGLDCustomWriteStream::Finish() {
    Flush();
    FBuffer.reset();
    FDest = nullptr;
}

void TGLDCustomWriteStream::WriteByte(uint8_t V) {
    if (FUsed == BufferSize) Flush();
    FBuffer[FUsed++] = V;
    ++FWritten;
}

void TGLDCustomWriteStream::WriteWord(uint16_t V) {
    const uint8_t b[2] = {static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
    WriteBlock(b, 2);
}

void TGLDCustomWriteStream::WriteDWord(uint32_t V) {
    uint8_t b[4];
    PutBE32(b, V);
    WriteBlock(b, 4);
}

void TGLDCustomWriteStream::WriteBlock(const void* Src, size_t Count) {
    auto* s = static_cast<const uint8_t*>(Src);
    // Bytes count as written when accepted, even while they still sit in the buffer.
    FWritten += static_cast<int64_t>(Count);
    // A block at least the buffer's size first flushes what is buffered, which keeps the byte
    // order, and then goes straight to the destination.
    if (Count >= BufferSize) {
        Flush();
        FDest->WriteBuffer(s, static_cast<int64_t>(Count));
        return;
    }
    while (Count) {
        if (FUsed == BufferSize) Flush();
        size_t n = std::min(Count, BufferSize - FUsed);
        std::memcpy(FBuffer.get() + FUsed, s, n);
        FUsed += n;
        s += n;
        Count -= n;
    }
}

void TGLDCustomWriteStream::ProgressBegin() {
    FProgressLast = 0;
    FStageTotal = 1;
    DoProgress(0);
}

void TGLDCustomWriteStream::ProgressStage(int64_t Total) { FStageTotal = Total <= 0 ? 1 : Total; }

void TGLDCustomWriteStream::ProgressReport(int64_t Rows) {
    // The row count is scaled to 0..99; for example, 50 of 200 rows gives 24.
    int pct = static_cast<int>(99 * std::clamp<int64_t>(Rows, 0, FStageTotal) / FStageTotal);
    if (pct > FProgressLast) {
        FProgressLast = pct;
        DoProgress(pct);
    }
}

void TGLDCustomWriteStream::ProgressEnd() { DoProgress(100); }

void TGLDCustomWriteStream::DoProgress(int) {}

// ---------------------------------------------------------------------------
// TGLDCustomGraphicWriteStream

void TGLDCustomGraphicWriteStream::Write(TBitmap& Bitmap, TStream& Dest) {
    FSource = &Bitmap;
    // FSource is cleared on every exit, but Finish runs only when WriteImage returns.
    const TScopeExit clearSource([this] { FSource = nullptr; });
    Start(Dest);
    WriteImage();
    Finish();
}

void TGLDCustomGraphicWriteStream::DoProgress(int Percent) {
    if (!FSource || !FSource->OnProgress) return;
    TProgressStage stage = Percent <= 0 ? psStarting : Percent < 100 ? psRunning : psEnding;
    FSource->OnProgress(FSource, stage, static_cast<uint8_t>(stage == psEnding ? 100 : Percent), false, TRect{},
                        ProgressMessage);
}

}  // namespace lv
