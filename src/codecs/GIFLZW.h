// The LZW decoder of the GIF reader: one frame's image data into its pixel
// indexes, with the table, stack and bit buffer of fixed size inside the
// object (4096 codes of at most 12 bits, sub-blocks of 255 bytes). Used by
// GIFImage.cpp only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "GIFImage.h"

namespace lv {

inline constexpr int MaxCodes = 4096;  // 12-bit codes

// Decoder of one frame's image data. Codes are read least significant bit
// first from the data sub-blocks as one bit stream, so a code may span two
// sub-blocks.
//
// The frame is decoded into one run of pixels. A table string whose chain is
// fully known was written out whole once before, so it is copied from where
// it was written (its position and length are kept per code); any other
// string is spelt out through the output stack, back to front, the classic
// way, which is also where broken tables are caught.
class TGIFLZWDecoder {
public:
    TGIFLZWDecoder(TGIFSubImage& Owner, TGIFReader& Reader, int MinCodeSize) : FOwner(Owner), FReader(Reader) {
        FSetCodeSize = std::min(MinCodeSize, 8);
        FClear = 1 << FSetCodeSize;
        FEnd = FClear + 1;
    }

    // Decodes up to Count pixels into Out; returns how many were decoded.
    // Fewer than Count means decoding stopped at a negative result (-1 out
    // of data, -2 end code).
    int64_t Run(uint8_t* Out, int64_t Count) {
        int64_t done = 0;
        while (done < Count) {
            if (FSp == StackSize) {
                const int64_t r = Step(Out, done, Count - done);
                if (r < 0) return done;
                done += r;
                continue;
            }
            const int64_t k = std::min<int64_t>(StackSize - FSp, Count - done);
            std::memcpy(Out + done, FStack + FSp, static_cast<size_t>(k));
            FSp += static_cast<int>(k);
            done += k;
        }
        return done;
    }

    // One more request after the pixels: normally the end code, which reads
    // the rest of the frame's data.
    void Finish() {
        uint8_t dummy;
        if (FSp < StackSize)
            ++FSp;
        else
            Step(&dummy, 0, 0);
        // Whatever the last request met, the frame's data ends at its
        // zero-size sub-block: a stream that holds more codes than pixels
        // must not leave its tail to be read as blocks of the file.
        SkipRemainingBlocks();
    }

private:
    static constexpr int StackSize = 2 * MaxCodes;
    // A valid string is at most MaxCodes bytes long; a longer chain loops.
    static constexpr int StackFloor = StackSize - MaxCodes - 1;

    // --- bit reader

    // Reads the next sub-block into the bit buffer; false at the end of data.
    bool NextBlock() {
        if (FDone) return false;
        uint8_t size = 0;
        if (!FReader.ReadByte(size) || size == 0) {
            FDone = true;
            return false;
        }
        int64_t n = size;
        if (n > FReader.Remaining()) {
            FOwner.Warning(gsWarning, gifmsg::PrematureEnd);
            n = FReader.Remaining();
        }
        FBlock = FReader.Current();
        FBlockEnd = FBlock + n;
        FReader.Seek(n);
        if (n == 0) {
            FDone = true;
            return false;
        }
        return true;
    }

    int GetCode() {
        if (FBits < FCodeSize) {
            for (;;) {
                if (FBlockEnd - FBlock >= 8) {
                    // Whole bytes up to 56 bits at once, none from past the
                    // sub-block.
                    uint64_t v;
                    std::memcpy(&v, FBlock, 8);
                    const int take = (63 - FBits) >> 3;
                    FAcc |= (v & ((uint64_t(1) << (take * 8)) - 1)) << FBits;
                    FBlock += take;
                    FBits += take * 8;
                }
                while (FBlock < FBlockEnd && FBits <= 56) {
                    FAcc |= static_cast<uint64_t>(*FBlock++) << FBits;
                    FBits += 8;
                }
                if (FBits >= FCodeSize || !NextBlock()) break;
            }
            if (FBits < FCodeSize) {
                if (FBits == 0) FOwner.Warning(gsWarning, gifmsg::BitBufferUnderrun);
                return -1;
            }
        }
        const int code = static_cast<int>(FAcc & ((1u << FCodeSize) - 1));
        FAcc >>= FCodeSize;
        FBits -= FCodeSize;
        return code;
    }

    void SkipRemainingBlocks() {
        FBlock = FBlockEnd;
        while (NextBlock()) FBlock = FBlockEnd;
    }

    // --- table

    void ResetTable() {
        for (int i = 0; i < FClear; ++i) {
            FPrefix[i] = 0;
            FSuffix[i] = static_cast<uint8_t>(i);
            FLength[i] = 1;
        }
        std::memset(FPrefix + FClear, 0, sizeof(FPrefix[0]) * static_cast<size_t>(MaxCodes - FClear));
        std::memset(FSuffix + FClear, 0, static_cast<size_t>(MaxCodes - FClear));
        std::memset(FLength + FClear, 0, sizeof(FLength[0]) * static_cast<size_t>(MaxCodes - FClear));
        FCodeSize = FSetCodeSize + 1;
        FLimit = 2 * FClear;
        FFree = FClear + 2;
    }

    int EndCode() {
        if (!FDone) SkipRemainingBlocks();
        return -2;
    }

    // Starts afresh after a clear code (and before the first code): the
    // first code that is not a clear code is a pixel on its own.
    int ClearAndFirst(int64_t At) {
        ResetTable();
        int code;
        do code = GetCode();
        while (code == FClear);
        if (code < 0) return code;
        // An end code straight after a clear code ends the data; it is not a
        // pixel value.
        if (code == FEnd) return EndCode();
        FFirst = FPrev = code;
        FPrevAt = At;
        FStack[--FSp] = static_cast<uint8_t>(code);
        return 0;
    }

    // Adds (previous code, first character) to the table.
    void AddEntry() {
        if (FFree < MaxCodes) {
            FPrefix[FFree] = static_cast<uint16_t>(FPrev);
            FSuffix[FFree] = static_cast<uint8_t>(FFirst);
            // The previous string, written out at FPrevAt, is followed by
            // this code's first character: that is the new string. Known
            // only when the previous one was a known table string.
            const int lp = FPrev < FFree ? FLength[FPrev] : 0;
            FLength[FFree] = static_cast<uint16_t>(lp != 0 && lp < MaxCodes ? lp + 1 : 0);
            FAt[FFree] = FPrevAt;
            ++FFree;
            // "Reached the limit" is read as "at or past it": with a minimum
            // code size of 0 or 1 the first free code starts beyond the
            // limit, and the width must still grow with the table.
            if (FFree >= FLimit && FLimit < MaxCodes) {
                FLimit *= 2;
                ++FCodeSize;
            }
        }
    }

    // Decodes the next code, its string going to Out + At when it is a
    // known string that fits in Avail bytes (its length is returned), else
    // onto the empty stack (0 is returned). -1/-2 end the data.
    int64_t Step(uint8_t* Out, int64_t At, int64_t Avail) {
        if (FFresh) {
            FFresh = false;
            return ClearAndFirst(At);
        }
        int code = GetCode();
        if (code < 0) return code;
        if (code == FClear) return ClearAndFirst(At);
        if (code == FEnd) return EndCode();

        const int incode = code;
        uint8_t* dest = Out + At;
        if (code < FFree) {
            const int len = FLength[code];
            if (len == 1) {
                // A single character (codes below the clear code).
                *dest = static_cast<uint8_t>(code);
                FFirst = code;
                Advance(incode, At);
                return 1;
            }
            if (len != 0 && len <= Avail) {
                // Written before, entirely before At: copy it from there.
                const uint8_t* src = Out + FAt[code];
                if (len <= 16 && Avail >= 16) {
                    // Short strings: two 8-byte moves; bytes past LEN are
                    // overwritten by the strings that follow.
                    uint64_t a, b;
                    std::memcpy(&a, src, 8);
                    std::memcpy(&b, src + 8, 8);
                    std::memcpy(dest, &a, 8);
                    std::memcpy(dest + 8, &b, 8);
                } else {
                    std::memcpy(dest, src, static_cast<size_t>(len));
                }
                FFirst = src[0];
                Advance(incode, At);
                return len;
            }
        } else if (code == FFree) {
            // The code being defined right now: previous string plus its
            // own first character.
            const int lp = FPrev < FFree ? FLength[FPrev] : 0;
            if (lp != 0 && lp + 1 <= Avail) {
                const uint8_t* src = Out + FPrevAt;
                std::memcpy(dest, src, static_cast<size_t>(lp));
                dest[lp] = src[0];
                FFirst = src[0];
                Advance(incode, At);
                return lp + 1;
            }
        }

        int sp = StackSize;
        if (code >= FFree) {
            FStack[--sp] = static_cast<uint8_t>(FFirst);
            code = FPrev;
        }
        while (code >= FClear) {
            if (sp <= StackFloor) throw GIFException(gifmsg::CircularTableEntry);
            FStack[--sp] = FSuffix[code];
            const int prefix = FPrefix[code];
            if (prefix == code) throw GIFException(gifmsg::CircularTableEntry);
            code = prefix;
        }
        FFirst = FSuffix[code];
        FStack[--sp] = static_cast<uint8_t>(FFirst);
        FSp = sp;
        Advance(incode, At);
        return 0;
    }

    void Advance(int Incode, int64_t At) {
        AddEntry();
        FPrev = Incode;
        FPrevAt = At;
    }

    TGIFSubImage& FOwner;
    TGIFReader& FReader;
    int FSetCodeSize, FClear, FEnd;
    int FCodeSize = 0, FLimit = 0, FFree = 0;
    int FFirst = 0, FPrev = 0;
    int64_t FPrevAt = 0;  // where the previous code's string was written
    bool FFresh = true;

    uint64_t FAcc = 0;
    int FBits = 0;
    const uint8_t* FBlock = nullptr;
    const uint8_t* FBlockEnd = nullptr;
    bool FDone = false;

    int FSp = StackSize;
    uint16_t FPrefix[MaxCodes];
    uint8_t FSuffix[MaxCodes];
    uint16_t FLength[MaxCodes];  // string length of a code, 0 when unknown
    int64_t FAt[MaxCodes];       // where a known string was written
    uint8_t FStack[StackSize];
};

}  // namespace lv
