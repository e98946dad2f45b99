// What the loader calls on its companions: the custom loader hook an
// application attaches, the thumbnail cache and the plug-in host. The loader
// holds plain references to them; whoever attaches one owns it.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "SPlugin.h"  // TSPlugin, the plug-in host
#include "Thumb.h"

namespace lv {

// A hook that takes over chosen files before the loader looks at the
// extension. CanLoad is asked first for every file; LoadToBitmap reads an
// accepted file into the target bitmap and returns false when it could not.
class TImgCustom : public TObject {
public:
    const char* ClassName() const override { return "TImgCustom"; }
    virtual bool LoadToBitmap(const std::string& FileName, TBitmap& Bitmap) = 0;
    virtual bool CanLoad(const std::string& FileName) = 0;
    // LoadToBitmap with the file's bytes, which the loader has already read
    // (BYTES, at position 0), so the file is opened once per load. A hook
    // that reads from memory overrides it; by default the file is read by
    // its name.
    virtual bool LoadBytesToBitmap(const std::string& FileName, TCustomMemoryStream& Bytes, TBitmap& Bitmap) {
        (void)Bytes;
        return LoadToBitmap(FileName, Bitmap);
    }
    // The device pixels the next picture will be shown in, when the caller
    // knows them; a hook may read less of a big file (a preview) for them.
    virtual void SetTargetPixels(int /*Width*/, int /*Height*/) {}
};

// The thumbnail cache (TThumb) is a class of its own, in Thumb.h.

}  // namespace lv
