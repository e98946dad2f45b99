/*
 * Keeps one registry of picture classes for the whole process, keyed by lower-case extension, and
 * a TPicture that owns one graphic which is loaded, converted and copied through that registry.
 * Every registry access takes the same mutex. Lookups search from the newest entry back, so a
 * later registration of an extension shadows an earlier one. Bitmap replaces a graphic that is not
 * a bitmap with a bitmap drawn from it, and Assign rebuilds another picture's graphic with the
 * factory of its class.
 */
#include "Picture.h"

#include <algorithm>
#include <mutex>

#include "Canvas.h"
#include "SysUtils.h"

namespace lv {

// ---------------------------------------------------------------------------
// TPicture

namespace {
std::mutex gFormatsMutex;
// A function-local static, so the registry already exists when another file registers a format
// while its own statics are being set up.
std::vector<TFileFormat>& Formats() {
    static std::vector<TFileFormat> formats;
    return formats;
}
// ".PNG", "Png" and "png" all become "png", so registrations and lookups agree.
std::string NormaliseExt(std::string_view ext) {
    if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
    return LowerCase(ext);
}
}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const std::string& ClassName, TGraphicFactory Create) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    Formats().push_back({NormaliseExt(Extension), Description, ClassName, std::move(Create)});
}

void TPicture::UnregisterGraphicClass(const std::string& ClassName) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    auto& f = Formats();
    f.erase(std::remove_if(f.begin(), f.end(), [&](const TFileFormat& x) { return x.ClassName == ClassName; }),
            f.end());
}

const TFileFormat* TPicture::FindFileFormat(std::string_view Extension) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    std::string e = NormaliseExt(Extension);
    auto& f = Formats();
    // Example: register "png" twice and the second factory is found.
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->Extension == e) return &*it;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    return Formats();
}

void TPicture::LoadFromFile(const std::string& FileName) {
    std::string ext = ExtractFileExt(FileName);
    const TFileFormat* fmt = FindFileFormat(ext);
    if (!fmt) throw EInvalidGraphic(FormatMsg(msg::UnknownExtension, {ext}));
    std::unique_ptr<TGraphic> g = fmt->Create();
    g->LoadFromFile(FileName);
    // FGraphic is replaced only after loading has succeeded, so a load that throws keeps the old
    // graphic.
    FGraphic = std::move(g);
}

TBitmap& TPicture::Bitmap() {
    if (auto* b = dynamic_cast<TBitmap*>(FGraphic.get())) return *b;
    // Another kind of picture becomes a 24-bit bitmap it is drawn into.
    auto b = std::make_unique<TBitmap>();
    if (FGraphic && !FGraphic->Empty()) {
        b->NewImage(FGraphic->Width(), FGraphic->Height(), pf24bit);
        b->Canvas().Draw(0, 0, *FGraphic);
    }
    // The old graphic is destroyed here, so a pointer taken from Graphic() before this call no
    // longer holds.
    FGraphic = std::move(b);
    return static_cast<TBitmap&>(*FGraphic);
}

void TPicture::Assign(TPersistent* Source) {
    if (auto* p = dynamic_cast<TPicture*>(Source)) {
        if (p == this) return;
        if (!p->FGraphic) {
            FGraphic.reset();
            return;
        }
        const TFileFormat* fmt = nullptr;
        for (const auto& f : FileFormats())
            if (f.ClassName == p->FGraphic->ClassName()) fmt = FindFileFormat(f.Extension);
        std::unique_ptr<TGraphic> g = fmt ? fmt->Create() : std::make_unique<TBitmap>();
        g->Assign(p->FGraphic.get());
        FGraphic = std::move(g);
        return;
    }
    // Any other graphic is copied into a bitmap, whatever its own class.
    if (auto* g = dynamic_cast<TGraphic*>(Source)) {
        auto b = std::make_unique<TBitmap>();
        b->Assign(g);
        FGraphic = std::move(b);
        return;
    }
    TPersistent::Assign(Source);
}

}  // namespace lv
