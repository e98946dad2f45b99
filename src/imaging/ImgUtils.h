// The picture loader behind the image box: turns a file name into one 24-bit
// bitmap. It classifies the file (a hook of the application, folders, a fixed
// table of extensions, text extensions, plug-ins), runs the loader of that
// kind, fits the result to a target size with its own resampler when asked,
// and falls back to the file's shell icon when a loader fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "ImgFileKinds.h"
#include "ImgHooks.h"
#include "ImgOrient.h"
#include "ImgResize.h"
#include "jpeg.h"

namespace lv {

// What a load reports. The loader itself gives lrLoaded, lrNotFound and
// lrFailed; lrNoKind is ClassifyFile's answer for a file no loader takes,
// and lrNoPlugin the plug-in host's when no plug-in supports a file.
// Whether an outcome keeps a picture in the slideshow is decided where the
// slideshow calls the box.
enum TLoadResult : int {
    lrFailed = -1,    // a loader failed; Bitmap holds the file's icon instead
    lrLoaded = 0,     // Bitmap holds the picture (for icon kinds: the icon)
    lrNotFound = 1,   // no file or folder of that name
    lrNoKind = 3,     // no kind applies to the file
    lrNoPlugin = 200, // no plug-in supports the file
};

// How a loaded picture is fitted to the requested size.
enum class TGetType { igtNormal = 0, igtPreview = 1, igtStretch = 2, igtFit = 3 };
using enum TGetType;


class TImgUtil : public TPersistent {
public:
    TImgUtil();
    ~TImgUtil() override;
    TImgUtil(const TImgUtil&) = delete;
    TImgUtil& operator=(const TImgUtil&) = delete;
    const char* ClassName() const override { return "TImgUtil"; }

    // --- published properties
    TJPEGQualityRange Quality() const { return FQuality; }
    void SetQuality(TJPEGQualityRange Value);
    TJPEGPerformance Performance() const { return FPerformance; }
    void SetPerformance(TJPEGPerformance Value);
    // Extra extensions rendered as text, e.g. "*.log;*.ini"; kept lower-cased.
    const std::string& TextExt() const { return FTextExt; }
    void SetTextExt(const std::string& Value);
    bool SusiePriority() const { return FSusiePriority; }
    void SetSusiePriority(bool Value);
    bool AutoThumb() const { return FAutoThumb; }
    void SetAutoThumb(bool Value);
    TFont& Font() { return *FFont; }
    // Copies VALUE.
    void SetFont(const TFont& Value);
    TThumb* Thumbnail = nullptr;  // not owned
    TSPlugin* SPlugin = nullptr;  // not owned
    // The device pixels the picture will be fitted into (0 x 0: none
    // known). A JPEG loaded at its natural size (igtNormal) is then decoded
    // at the smallest DCT scale that still covers them upright.
    void SetCoverPixels(int Width, int Height) {
        FCoverWidth = Width;
        FCoverHeight = Height;
    }
    TGetType GetType() const { return FGetType; }
    void SetGetType(TGetType Value) { FGetType = Value; }
    TColor BKColor() const { return FBKColor; }
    // Stores a different value and raises OnChange.
    void SetBKColor(TColor Value);
    int AviFramePos() const { return FAviFramePos; }
    // Takes 0..100; other values are ignored.
    void SetAviFramePos(int Value);
    TNotifyEvent OnChange;

    // --- public state
    std::unique_ptr<TBitmap> Bitmap;  // the result of the last load, 24 bits
    TImgFileKind FileKind = ifkUnknown;
    int32_t OrgWidth = 0;
    int32_t OrgHeight = 0;
    int32_t IconCount = 0;
    int32_t IconIndex = -1;
    TImgCustom* ImgCustom = nullptr;  // not owned
    // TextExt as a ";"-separated list for matching.
    const std::string& TextExtList() const { return FTextExtList; }

    // --- operations
    // lrLoaded, lrNotFound, or lrFailed with the file's shell icon in Bitmap.
    TLoadResult LoadFile(const std::string& FileName, int Width, int Height, int AIconIndex = 0);
    void Clear();
    // lrLoaded with FileKind set, or lrNoKind when no kind applies (FileKind 0).
    TLoadResult ClassifyFile(const std::string& FileName);
    bool IsTextFile(const std::string& FileName) const;
    // The same for an extension already taken and lower-cased.
    bool IsTextExt(const std::string& Ext) const;
    // Fits BITMAP to WIDTH x HEIGHT by GetType.
    void ScaleBitmap(TBitmap& ABitmap, int Width, int Height) const;
    TRect FitRect(int SrcWidth, int SrcHeight, int BoxWidth, int BoxHeight) const {
        return lv::FitRect(SrcWidth, SrcHeight, BoxWidth, BoxHeight);
    }
    void ResizeBitmap(TBitmap& ABitmap, int Width, int Height) const { lv::ResizeBitmap(ABitmap, Width, Height); }

    // The byte limits of the text renderer, exposed for tests.
    static constexpr int TextChunkSize = 1024;

private:
    TLoadResult LoadByKind(const std::string& FileName, int Width, int Height, int AIconIndex);
    TLoadResult LoadText(const std::string& FileName, int Width, int Height);
    TLoadResult LoadShellIcon(const std::string& FileName, int AIconIndex);
    void LoadJpeg(TJPEGImage& Jpeg, int Width, int Height, TExifOrientation Orientation);
    // The camera's thumbnail of the JPEG in BYTES, turned upright, when it
    // covers the cover pixels and has the picture's shape (a cropped
    // picture's old thumbnail, or one with bars, does not); false otherwise.
    bool LoadJpegThumbnail(TMemoryStream& Bytes, const TJPEGImage& Jpeg, TExifOrientation Orientation);
    bool ReadThumbnail(const std::string& FileName, int Width, int Height);
    void WriteThumbnail(const std::string& FileName);
    bool UseThumbnails() const { return FAutoThumb && FGetType != igtNormal && Thumbnail; }

    TJPEGQualityRange FQuality = 90;
    TJPEGPerformance FPerformance = jpBestSpeed;
    std::string FTextExt;
    std::string FTextExtList;
    bool FSusiePriority = false;
    bool FAutoThumb = false;
    std::unique_ptr<TFont> FFont;
    TGetType FGetType = igtPreview;
    int FCoverWidth = 0;
    int FCoverHeight = 0;
    TColor FBKColor = clWhite;
    int FAviFramePos = 20;
};

}  // namespace lv
