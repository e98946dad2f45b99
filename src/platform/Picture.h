// The picture registry (picture classes by file extension) and TPicture,
// the holder that loads a file through it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Bitmap.h"
#include "Graphic.h"

namespace lv {

// ---------------------------------------------------------------------------
// The picture registry and holder

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormat {
    std::string Extension;  // lower case, without the dot
    std::string Description;
    std::string ClassName;
    TGraphicFactory Create;
};

class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    const char* ClassName() const override { return "TPicture"; }

    // Registers an extension (stored in lower case); the newest registration
    // of an extension wins.
    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   const std::string& ClassName, TGraphicFactory Create);
    static void UnregisterGraphicClass(const std::string& ClassName);
    // Looks EXTENSION up (with or without its dot, any case); nullptr if unknown.
    static const TFileFormat* FindFileFormat(std::string_view Extension);
    static std::vector<TFileFormat> FileFormats();

    // Picks the class by the file's extension; raises EInvalidGraphic for an
    // unknown one.
    void LoadFromFile(const std::string& FileName);
    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> G) { FGraphic = std::move(G); }
    // The picture as a bitmap (made from the graphic when it is not one).
    TBitmap& Bitmap();
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    void Assign(TPersistent* Source) override;

private:
    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace lv
