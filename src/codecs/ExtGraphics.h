// The collection of extended picture formats: classes for formats the
// slideshow does not pick by extension. The custom loader hook hands them a
// file whose extension it takes but whose content decides the class, so each
// entry says by itself whether it accepts a file's first bytes.
#pragma once

#include <functional>
#include <string>

#include "Classes.h"
#include "Picture.h"

namespace lv {

struct TExtGraphicClass {
    std::string ClassName;
    // True when the content at the stream's position is this class's format.
    // It may read; the caller puts the position back.
    std::function<bool(TStream&)> Accepts;
    TGraphicFactory Create;
};

// Adds a class at the end of the collection; a class of the same name is
// replaced where it stands.
void RegisterExtGraphic(TExtGraphicClass Class);
void UnregisterExtGraphic(const std::string& ClassName);
// The first registered class that accepts the content of STREAM from its
// current position, or nullptr. The position is the same afterwards; a class
// whose check raises counts as not accepting.
const TExtGraphicClass* FindExtGraphic(TStream& Stream);

}  // namespace lv
