// Buffered big-endian readers and writers under the picture codecs.
//
// TGLDCustomReadStream reads from any TStream through a 64 KB buffer, or
// straight from a memory stream's bytes without copying them. It never raises
// on reads past the data it was given: those set the end-of-data flag and
// return zeros, so a format walker can simply stop. A read or skip of zero
// bytes sets the stop flag. finish() leaves the source right after the bytes
// used, whatever happened.
//
// TGLDCustomGraphicReadStream adds what every picture reader needs: the target
// bitmap, a palette array, the comment, and progress delivered to the
// bitmap's progress event. The write side mirrors it with a 64 KB output
// buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"
#include "Graphics.h"

namespace lv {

class TGLDCustomReadStream : public TObject {
public:
    static constexpr int64_t BufferSize = 65536;
    static constexpr int64_t MacBinaryHeaderSize = 128;

    TGLDCustomReadStream();
    ~TGLDCustomReadStream() override;
    TGLDCustomReadStream(const TGLDCustomReadStream&) = delete;
    TGLDCustomReadStream& operator=(const TGLDCustomReadStream&) = delete;
    const char* ClassName() const override { return "TGLDCustomReadStream"; }

    bool SkipMacBinaryHeader = true;
    bool MacBinaryHeader() const { return FMacBinaryHeader; }
    bool StopFlag() const { return FStop; }
    bool EndOfData() const { return FEndOfData; }
    // Bytes consumed since the start position (the MacBinary header included).
    int64_t Consumed() const { return FConsumed; }
    int64_t TotalLength() const { return FTotal; }

    // --- reading (public so that helpers and tests can drive a reader)
    void Start(TStream& Source, int64_t Length);
    void Finish();
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDWord();
    void ReadBlock(void* Dest, int64_t Count);
    void Skip(int64_t Count);
    // Bytes still available before the total length.
    int64_t Remaining() const { return FTotal - FConsumed; }

protected:
    // --- progress: begin, then one stage after another, reports, end.
    void ProgressBegin();
    // Mode 0 measures bytes consumed, mode 1 rows against Total.
    void ProgressStage(int Mode, int64_t Total, int Share);
    void ProgressReport(int64_t Position);
    void ProgressEnd();
    // Delivers one percentage (0..100); the base class does nothing.
    virtual void DoProgress(int Percent);

    void SetStop() { FStop = true; }

private:
    // Makes at least N bytes available in the buffer (N <= BufferSize).
    void Ensure(int64_t N) {
        if (FAvail < N) Refill(FAvail);
    }
    void Refill(int64_t Keep);
    // The next N bytes, consumed; nullptr (and end-of-data) when fewer are left
    // or the stream has stopped.
    const uint8_t* Take(int64_t N);

    // progress state
    int FProgressBase = 0;
    int FProgressLast = 0;
    int FProgressSpan = 0;
    int FProgressLeft = 99;
    int64_t FStageTotal = 1;
    int FStageMode = 0;
    int64_t FStageStart = 0;
    int64_t FLastRowReported = -1;

    int64_t FTotal = 0;
    int64_t FConsumed = 0;
    const uint8_t* FPtr = nullptr;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FAvail = 0;
    int64_t FStartPosition = 0;
    bool FStop = false;
    bool FEndOfData = false;
    bool FMacBinaryHeader = false;
    bool FDirect = false;  // reading a memory stream's bytes in place
    TStream* FSource = nullptr;
};

// Palette entry as the readers keep it: blue, green, red, 0.
using TGLDPaletteArray = std::array<TRGBQuad, 256>;

class TGLDCustomGraphicReadStream : public TGLDCustomReadStream {
public:
    const char* ClassName() const override { return "TGLDCustomGraphicReadStream"; }

    // Reads a picture from Source (from its position; Length <= 0: to its
    // end) into Bitmap, which may be null to gather header information only.
    // The bitmap's change event is detached for the duration.
    void Read(TBitmap* Bitmap, TStream& Source, int64_t Length = 0);

    const std::string& Comment() const { return FComment; }
    int64_t Width() const { return FWidth; }
    int64_t Height() const { return FHeight; }
    int DestBitsPerPixel() const { return FDestBitsPerPixel; }
    int ReadBitsPerPixel() const { return FBitsPerPixel; }
    int PaletteCount() const { return FPaletteCount; }
    uint8_t PhysUnit() const { return FPhysUnit; }
    uint32_t PhysX() const { return FPhysX; }
    uint32_t PhysY() const { return FPhysY; }
    std::string ProgressMessage;

protected:
    // The format's own walk over the data.
    virtual void ReadImage() = 0;
    // Sets up the target bitmap once the header is known.
    virtual void CreateBitmap();
    void DoProgress(int Percent) override;
    TGLDPaletteArray& Palette();  // allocated on first use
    bool HasPalette() const { return FPalette != nullptr; }

    std::string FComment;
    int64_t FWidth = 0;
    int64_t FHeight = 0;
    int FDestBitsPerPixel = 24;
    int FBitsPerPixel = 0;
    int FPaletteCount = 0;
    uint8_t FPhysUnit = 0;
    uint32_t FPhysX = 0;
    uint32_t FPhysY = 0;
    TBitmap* FTarget = nullptr;
    bool FNoTarget = true;
    // How CreateBitmap initialises the pixels: a reader that writes every
    // row itself (and clears what it did not reach) may skip the clearing.
    TPixelInit FPixelInit = TPixelInit::Zeroed;

private:
    std::unique_ptr<TGLDPaletteArray> FPalette;
};

// ---------------------------------------------------------------------------
// Writing

class TGLDCustomWriteStream : public TObject {
public:
    static constexpr size_t BufferSize = 65536;
    TGLDCustomWriteStream();
    ~TGLDCustomWriteStream() override;
    TGLDCustomWriteStream(const TGLDCustomWriteStream&) = delete;
    TGLDCustomWriteStream& operator=(const TGLDCustomWriteStream&) = delete;
    const char* ClassName() const override { return "TGLDCustomWriteStream"; }

    void Start(TStream& Dest);
    // Flushes what is buffered; raises the stream's write error on failure.
    void Finish();
    void WriteByte(uint8_t V);
    void WriteWord(uint16_t V);
    void WriteDWord(uint32_t V);
    void WriteBlock(const void* Src, size_t Count);
    int64_t Written() const { return FWritten; }

protected:
    void ProgressBegin();
    void ProgressStage(int64_t Total);
    void ProgressReport(int64_t Rows);
    void ProgressEnd();
    virtual void DoProgress(int Percent);

private:
    void Flush();
    std::unique_ptr<uint8_t[]> FBuffer;
    size_t FUsed = 0;
    int64_t FWritten = 0;
    TStream* FDest = nullptr;
    int FProgressLast = 0;
    int64_t FStageTotal = 1;
};

class TGLDCustomGraphicWriteStream : public TGLDCustomWriteStream {
public:
    const char* ClassName() const override { return "TGLDCustomGraphicWriteStream"; }
    // Writes Bitmap to Dest in the format of the derived class.
    void Write(TBitmap& Bitmap, TStream& Dest);
    std::string ProgressMessage;

protected:
    virtual void WriteImage() = 0;
    void DoProgress(int Percent) override;
    TBitmap* FSource = nullptr;
};

}  // namespace lv
