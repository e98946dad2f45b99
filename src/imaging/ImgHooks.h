// What the loader calls on its companions: the custom loader hook an
// application attaches, the thumbnail cache and the plug-in host. The loader
// holds plain references to them; whoever attaches one owns it.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "SPlugin.h"  // TSPlugin, the plug-in host

namespace lv {

// A hook that takes over chosen files before the loader looks at the
// extension. CanLoad is asked first for every file; LoadToBitmap reads an
// accepted file into the target bitmap and returns false when it could not.
class TImgCustom : public TObject {
public:
    const char* ClassName() const override { return "TImgCustom"; }
    virtual bool LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) = 0;
    virtual bool CanLoad(const std::string& FileName) = 0;
};

// The values of the cache entry being written or just read.
struct TThumbEntry {
    int32_t Reserved = 0;
    int32_t DataSize = 0;
    int32_t ThumbWidth = 0;
    int32_t ThumbHeight = 0;
    double WrittenTime = 0;
    double FileDate = 0;
    int32_t FileSize = 0;
    int32_t SrcWidth = 0;
    int32_t SrcHeight = 0;
    int32_t Reserved2 = 0;
};

// The thumbnail cache as the loader uses it: small JPEG renderings of loaded
// pictures, keyed by path and file date.
class TThumb : public TPersistent {
public:
    const char* ClassName() const override { return "TThumb"; }
    // True when a current thumbnail of FILENAME was copied into STREAM
    // (positioned at 0); Entry then holds its record.
    virtual bool ReadEntry(const std::string& FileName, TStream& Stream) = 0;
    // Appends an entry built from Entry and the whole of STREAM.
    virtual void WriteEntry(const std::string& FileName, TStream& Stream) = 0;
    TThumbEntry Entry;
};

}  // namespace lv
