#include "MediaServices.h"

namespace lv {

void DrawMetafile(const std::string&, TBitmap&, TColor) {
    throw EPlatformServiceMissing("metafiles cannot be drawn on this platform yet");
}

}  // namespace lv
