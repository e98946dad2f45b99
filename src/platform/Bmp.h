// Windows .bmp files.
#pragma once

#include "Bitmap.h"
#include "Classes.h"

namespace lv {

// Reads a .bmp image (all common header versions, bottom-up and top-down,
// RLE4/RLE8, bit fields) into Bitmap. Raises EInvalidGraphic for a broken
// file and EReadError for one that ends early.
void ReadBmp(TStream& Stream, TBitmap& Bitmap);
// Writes Bitmap as a .bmp image in its own pixel format.
void WriteBmp(TStream& Stream, const TBitmap& Bitmap);

// Device-independent bitmaps in memory, as the platform hands them over
// (metafile records, plug-ins, icons): an information header (the 12-byte
// core header, or one of 40 bytes or a later version), bit masks, a colour
// table, then the rows.

// Bytes of the header, its bit masks and its colour table, by the one rule
// every reader of DIBs here follows: three masks follow a 40-byte header of
// BI_BITFIELDS, four of BI_ALPHABITFIELDS (later headers hold them); the
// colour table has the used-colour count of entries, or when that is 0,
// 2^bits entries for 8 bits or fewer and none above; an entry is 3 bytes
// after a core header, 4 otherwise. -1 when INFO (SIZE bytes) starts with no
// header of a known size.
int64_t DibHeaderBytes(const uint8_t* Info, size_t Size);

// Reads the DIB whose header, masks and colour table are INFO (INFOSIZE
// bytes) and whose rows are BITS (BITSSIZE bytes) into Bitmap. Errors as for
// ReadBmp.
void ReadDib(const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize, TBitmap& Bitmap);
// The same for a packed DIB: header, masks, colour table and rows in one block.
void ReadPackedDib(const uint8_t* Dib, size_t Size, TBitmap& Bitmap);

}  // namespace lv
