// Makes the program's picture classes known to the picture registry
// (TPicture), by extension. Codecs are registered by this one explicit call
// rather than by static objects, which a linker drops from a static library
// that nothing else references.
#pragma once

namespace lv {

// Registers ".bmp", ".jpg"/".jpeg", ".gif", ".png", ".webp", ".heic"/".heif",
// ".avif", ".jxl", ".psd", ".tif"/".tiff" and the camera raw extensions, and
// adds the Photoshop and TIFF readers to the collection of extended formats. Call it once at
// start-up, and in tools and tests that load through the registry; later
// calls do nothing.
void RegisterCodecs();

}  // namespace lv
