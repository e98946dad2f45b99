/*
 * Gives every picture class its shared behaviour. A transparency flag and a modified flag both
 * raise OnChange, progress reports are forwarded to OnProgress, and files are loaded and saved
 * through file streams. Equality is decided by comparing serialised bytes.
 */
#include "Graphic.h"

#include <cstring>

#include "Bitmap.h"
#include "SysUtils.h"

namespace lv {

// ---------------------------------------------------------------------------
// TGraphic

void TGraphic::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Changed(this);
    }
}

void TGraphic::SetModified(bool Value) {
    // Setting true goes through Changed, so OnChange fires. Clearing the flag is silent.
    if (Value)
        Changed(this);
    else
        FModified = false;
}

void TGraphic::Changed(TObject*) {
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream s(FileName, TFileMode::fmOpenRead);
    LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TFileStream s(FileName, TFileMode::fmCreate);
    SaveToStream(s);
}

bool TGraphic::Equals(TGraphic& Graphic) {
    if (&Graphic == this) return true;
    if (std::strcmp(Graphic.ClassName(), ClassName()) != 0) return false;
    // Two empty pictures are equal, and one empty picture makes them unequal. Neither picture is
    // serialised in this case.
    if (Empty() || Graphic.Empty()) return Empty() == Graphic.Empty();
    // Otherwise both pictures are written to memory streams in their own format, and the two byte
    // images must match in size and content.
    TMemoryStream a, b;
    SaveToStream(a);
    Graphic.SaveToStream(b);
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0;
}

}  // namespace lv
