/* The calling contract between Lumvista and its picture-reader plug-ins.
 *
 * A plug-in is a shared library (".so") in the "plugins" folder beside the
 * executable. It exports the C functions below (default visibility, C
 * linkage). The host loads each library once, hands it the local-memory
 * functions through SetLocalMemory, reads its extension list through
 * GetPluginInfo, and then asks IsSupported, GetPicture and GetPreview.
 * A library that lacks SetLocalMemory, GetPluginInfo, IsSupported or
 * GetPicture, or whose GetPluginInfo (0) does not start with "00IN", is not
 * used. GetPreview is optional: without it the host reads the picture.
 *
 * Plain C, so that a plug-in can be written in C or C++ alike. */
#ifndef LUMVISTA_SPLUGIN_API_H
#define LUMVISTA_SPLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_EXPORT __attribute__((visibility("default")))

/* What GetPluginInfo (0) starts with for a picture reader. */
#define SPI_VERSION_IMAGE_READER "00IN"
/* Size of the head of the file that IsSupported receives. */
#define SPI_HEAD_SIZE 2176

/* Result codes of GetPicture and GetPreview. */
enum {
    SPI_OK = 0,
    SPI_NOT_IMPLEMENTED = -1,
    SPI_CANCELLED = 1,
    SPI_UNKNOWN_FORMAT = 2,
    SPI_BROKEN_DATA = 3,
    SPI_NO_MEMORY = 4,
    SPI_BAD_BLOCKS = 5, /* the blocks handed back cannot hold what their header says */
    SPI_READ_ERROR = 6,
    SPI_INTERNAL_ERROR = 8
};

/* Input selector of GetPicture and GetPreview (the low three bits of Flag). */
#define SPI_INPUT_MASK 7u
#define SPI_INPUT_FILE 0u   /* Buf names a file; Len is the offset to start at */
#define SPI_INPUT_MEMORY 1u /* Buf points to Len bytes of the picture file */

/* A local-memory block: an opaque handle, never an address. Lock it to
 * reach its bytes. */
typedef void* SPI_HLOCAL;

#define SPI_LMEM_ZEROINIT 0x0040u

/* The host's local-memory functions. A plug-in allocates the two blocks it
 * returns with LocalAlloc; on success they belong to the host, which unlocks
 * and frees them. */
typedef struct SPI_MEMORY {
    uint32_t Size; /* sizeof (SPI_MEMORY) as the host knows it */
    SPI_HLOCAL (*LocalAlloc)(uint32_t Flags, size_t Bytes); /* NULL when out of memory */
    void* (*LocalLock)(SPI_HLOCAL Mem);                     /* NULL for a bad handle */
    int32_t (*LocalUnlock)(SPI_HLOCAL Mem);                 /* non-zero while still locked */
    SPI_HLOCAL (*LocalFree)(SPI_HLOCAL Mem);                /* NULL when freed */
} SPI_MEMORY;

/* Progress callback (the host passes none): non-zero asks to stop. */
typedef int32_t (*SPI_PROGRESS)(int32_t Num, int32_t Denom, intptr_t Data);

/* The bitmap information header at the start of the information block,
 * little-endian, followed by the bit masks (BI_BITFIELDS) and the colour
 * table (blue, green, red, 0 per entry). The pixel block holds the rows in
 * device-independent layout: bottom row first, each row padded to a
 * multiple of 4 bytes. A positive height is required. */
#pragma pack(push, 1)
typedef struct SPI_BITMAPINFOHEADER {
    uint32_t biSize; /* 40 (or a later header version) */
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes; /* 1 */
    uint16_t biBitCount; /* 1, 4, 8, 16, 24 or 32 */
    uint32_t biCompression; /* 0 plain, 1 RLE8, 2 RLE4, 3 bit fields */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed; /* 0: 2^biBitCount entries for 8 bits or fewer */
    uint32_t biClrImportant;
} SPI_BITMAPINFOHEADER;
#pragma pack(pop)

/* The exports, as function types for the host. */
typedef void (*SPI_SetLocalMemory)(const SPI_MEMORY* Memory);
/* INFONO 0: the version text ("00IN..."); 1: the plug-in's name; 2N+2: the
 * file patterns of format N ("*.ppm;*.pgm"); 2N+3: its description. Writes
 * at most BUFLEN bytes including the terminating zero and returns the
 * number of characters written, 0 past the last entry. */
typedef int32_t (*SPI_GetPluginInfo)(int32_t InfoNo, char* Buf, int32_t BufLen);
/* FILENAME (zero-terminated) and the first SPI_HEAD_SIZE bytes of the file
 * (zero beyond its end): non-zero when the plug-in reads it. */
typedef int32_t (*SPI_IsSupported)(const char* FileName, const void* Head);
/* Reads the picture (GetPicture) or a smaller rendering of it (GetPreview)
 * into two new blocks: *INFO receives the information block, *BITS the
 * pixel block. SPI_OK on success; otherwise no block is handed back. */
typedef int32_t (*SPI_GetPicture)(const char* Buf, intptr_t Len, uint32_t Flag, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
                                  SPI_PROGRESS Progress, intptr_t Data);

#ifdef __cplusplus
}
#endif

#endif
