/*
 * Stubs for this platform: both services always raise EPlatformServiceMissing and never return a
 * result.
 */
#include "MediaServices.h"

namespace lv {

bool ExtractShellThumbnail(const std::string&, TBitmap&) {
    throw EPlatformServiceMissing("no shell thumbnail extractor on this platform yet");
}

bool GrabVideoFrame(const std::string&, int, TBitmap&) {
    throw EPlatformServiceMissing("no video frame grabber on this platform yet");
}

}  // namespace lv
