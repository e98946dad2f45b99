// Metafile header and record player: any bytes either fail the header check
// with the framework's error or play to their end, with every shape handed to
// the device in finite output coordinates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MetaPlayer.h"

namespace {

// Any NaN or infinite coordinate aborts.
void Check(const lv::TMetaPt& p) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) std::abort();
}

// Each op uses a fixed number of points: Cubic takes 3, Close takes 0, and every other op takes 1.
// For example, the ops Move, Line, Cubic, Close need 1 + 1 + 3 + 0 = 5 points. Any mismatch
// aborts.
void CheckPath(const lv::TMetaPath& p) {
    size_t need = 0;
    for (auto op : p.Ops)
        need += op == lv::TMetaPath::TOp::Cubic ? 3 : op == lv::TMetaPath::TOp::Close ? 0 : 1;
    if (need != p.Pts.size()) std::abort();
    for (const auto& q : p.Pts) Check(q);
}

// The player hands every shape to this device. Each call checks its geometry, its pen, brush or
// font, and any clip shapes.
class TCheckingDevice : public lv::TMetaDevice {
public:
    void FillPath(const lv::TMetaPath& Path, const lv::TMetaBrush& Brush, const lv::TMetaDrawState& State) override {
        CheckPath(Path);
        if (Brush.Pattern && Brush.Pattern->Empty()) std::abort();
        CheckState(State);
    }
    void StrokePath(const lv::TMetaPath& Path, const lv::TMetaPen& Pen, const lv::TMetaDrawState& State) override {
        CheckPath(Path);
        // Written as !(Width >= 1), the test also rejects NaN, because every comparison with NaN
        // is false. isfinite then rejects infinity.
        if (!(Pen.Width >= 1) || !std::isfinite(Pen.Width)) std::abort();
        CheckState(State);
    }
    void DrawText(const lv::TMetaText& Text, const lv::TMetaDrawState& State) override {
        Check(Text.Origin);
        // Advances may be absent entirely, but if present there must be at least one per
        // character.
        if (!Text.Advances.empty() && Text.Advances.size() < Text.Chars.size()) std::abort();
        if (!(Text.Font.Height >= 1)) std::abort();
        CheckState(State);
    }
    void DrawImage(const lv::TBitmap& Image, const lv::TRect& Src, lv::TMetaPt P0, lv::TMetaPt P1, lv::TMetaPt P2,
                   uint32_t, const lv::TMetaDrawState& State) override {
        // Reading the byte at Right * 3 - 1 on the last row touches the far edge of the source
        // rectangle, so a row shorter than claimed is caught.
        if (Src.Left < 0 || Src.Top < 0 || Src.Right > Image.Width() || Src.Bottom > Image.Height()) std::abort();
        volatile uint8_t b = Image.ScanLine(Src.Bottom - 1)[Src.Right * 3 - 1];
        (void)b;
        Check(P0), Check(P1), Check(P2);
        CheckState(State);
    }

private:
    // A null Clip means drawing is unclipped.
    static void CheckState(const lv::TMetaDrawState& State) {
        if (State.Clip)
            for (const auto& s : *State.Clip) CheckPath(s.Shape);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit is 1 << 22 = 4,194,304 pixels for any image the records create.
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 22);
    try {
        // A bad header throws here, before any record is played. The output box is then the
        // header's own size, starting at 0,0.
        const lv::TMetaHeader h = lv::ReadMetaHeader(data, size);
        TCheckingDevice device;
        lv::PlayMetafile(data, size, h, device, 0, 0, h.Width, h.Height);
    } catch (const lv::Exception&) {
    }
    return 0;
}
