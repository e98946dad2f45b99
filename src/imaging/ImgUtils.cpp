#include "ImgUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CodePage.h"
#include "ImgOrient.h"
#include "MediaServices.h"
#include "Metafile.h"
#include "ShellIcons.h"
#include "SysUtils.h"
#include "TextDraw.h"

namespace lv {

namespace {

// Conversions from floating point truncate toward zero.
inline int Trunc(double v) { return static_cast<int>(v); }

// A picture file is read once per load: its bytes go to the decoder and to
// the orientation reader alike. A file larger than this is read by its name
// instead (the decoder streams it, the orientation reader walks it).
// (A camera's raw file or a phone photo is far below it; a scan of a
// poster may not be, and then is not held twice.)
constexpr int64_t kWholeFileBytes = int64_t(1) << 28;

// The whole file at position 0, or nullptr when it is too large to hold.
// Only a regular file opens (no fifo or device).
std::unique_ptr<TMemoryStream> ReadWholeFile(const std::string& FileName) {
    TFileStream f(FileName, TFileMode::fmOpenRead);
    if (f.Size() > kWholeFileBytes) return nullptr;
    auto bytes = std::make_unique<TMemoryStream>();
    bytes->LoadFromStream(f);
    return bytes;
}

TExifOrientation OrientationOf(TMemoryStream* Bytes, const std::string& FileName) {
    if (!Bytes) return ExifOrientationOfFile(FileName);
    return ExifOrientationOf(Bytes->Memory(), static_cast<size_t>(Bytes->Size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TImgUtil

TImgUtil::TImgUtil() : Bitmap(std::make_unique<TBitmap>()), FFont(std::make_unique<TFont>()) {
    Bitmap->SetPixelFormat(pf24bit);
    FFont->Height = -16;  // 12 points on a 96 dpi screen
}

TImgUtil::~TImgUtil() = default;

void TImgUtil::SetQuality(TJPEGQualityRange Value) {
    if (Value != FQuality) FQuality = Value;
}

void TImgUtil::SetPerformance(TJPEGPerformance Value) {
    if (Value != FPerformance) FPerformance = Value;
}

void TImgUtil::SetSusiePriority(bool Value) {
    if (Value != FSusiePriority) FSusiePriority = Value;
}

void TImgUtil::SetAutoThumb(bool Value) {
    if (Value != FAutoThumb) FAutoThumb = Value;
}

void TImgUtil::SetFont(const TFont& Value) { FFont->Assign(const_cast<TFont*>(&Value)); }

void TImgUtil::SetBKColor(TColor Value) {
    if (Value == FBKColor) return;
    FBKColor = Value;
    if (OnChange) OnChange(this);
}

void TImgUtil::SetAviFramePos(int Value) {
    if (Value >= 0 && Value <= 100 && Value != FAviFramePos) FAviFramePos = Value;
}

void TImgUtil::SetTextExt(const std::string& Value) {
    if (Value == FTextExt) return;
    FTextExt = LowerCase(Value);
    std::string list = FTextExt;
    if (!list.empty()) {
        if (list.front() != ';') list.insert(list.begin(), ';');
        if (list.back() != ';') list.push_back(';');
        std::erase(list, '*');
    }
    FTextExtList = std::move(list);
}

bool TImgUtil::IsTextFile(const std::string& FileName) const { return IsTextExt(FileKindExt(FileName)); }

bool TImgUtil::IsTextExt(const std::string& Ext) const {
    if (Ext.empty() || Ext == ".") return false;
    return FTextExtList.find(Ext) != std::string::npos;
}

void TImgUtil::Clear() {
    FileKind = ifkUnknown;
    IconIndex = -1;
    IconCount = 0;
    Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
}

TLoadResult TImgUtil::ClassifyFile(const std::string& FileName) {
    FileKind = ifkUnknown;
    const std::string ext = FileKindExt(FileName);
    if (ImgCustom && ImgCustom->CanLoad(FileName)) {
        FileKind = ifkCustom;
        return lrLoaded;
    }
    if (ext.empty()) {
        static const std::string driveRoot = std::string(":") + PathDelim;
        const bool root = FileName.size() >= 2 && FileName.compare(FileName.size() - 2, 2, driveRoot) == 0;
        if (root || DirectoryExists(FileName)) {
            FileKind = ifkFolder;
            return lrLoaded;
        }
        return lrNoKind;
    }
    // The loader's own kinds, from the one table of file kinds.
    if (const TFileKindRow* row = FindFileKind(ext); row && row->Reader == TKindReader::Loader) {
        FileKind = row->Kind;
        return lrLoaded;
    }
    if (IsTextExt(ext)) {
        FileKind = ifkText;
        return lrLoaded;
    }
    if (SPlugin && SPlugin->FindPlugin(FileName) != -1) {
        FileKind = ifkPlugin;
        return lrLoaded;
    }
    return lrNoKind;
}

TLoadResult TImgUtil::LoadFile(const std::string& FileName, int Width, int Height, int AIconIndex) {
    Clear();
    if (!FileExists(FileName) && !DirectoryExists(FileName)) return lrNotFound;
    if (ClassifyFile(FileName) != lrLoaded) return LoadShellIcon(FileName, AIconIndex);
    switch (FileKind) {
        case ifkIcon:
        case ifkCursor:
        case ifkAniCursor:
            // An icon or cursor file is its own picture: one whose picture
            // cannot be read (empty, cut short) is a failed load like any
            // other picture's, not the generic icon shown as its picture.
            if (ExtractIconCount(FileName) == 0) {
                LoadShellIcon(FileName, AIconIndex);
                return lrFailed;
            }
            LoadShellIcon(FileName, AIconIndex);
            return lrLoaded;
        case ifkUnknown:
        case ifkExe:
        case ifkDll:
        case ifkFolder: LoadShellIcon(FileName, AIconIndex); return lrLoaded;
        default: break;
    }
    if (UseThumbnails() && ReadThumbnail(FileName, Width, Height)) return lrLoaded;
    const TLoadResult result = LoadByKind(FileName, Width, Height, 0);
    if (result == lrLoaded && UseThumbnails()) WriteThumbnail(FileName);
    return result;
}

// Fits the loaded picture by GetType.
void TImgUtil::ScaleBitmap(TBitmap& ABitmap, int Width, int Height) const {
    const int sw = ABitmap.Width(), sh = ABitmap.Height();
    // A picture without area has nothing to fit (and no aspect to keep).
    if (sw <= 0 || sh <= 0) return;
    TRect r;
    switch (FGetType) {
        case igtNormal: return;
        case igtPreview: r = lv::FitRect(sw, sh, Width, Height); break;
        case igtStretch:
            // Smaller pictures are enlarged to the box, larger ones fitted.
            if (sw < Width && sh < Height) {
                r = AspectFitRect(sw, sh, Width, Height);
            } else {
                r = lv::FitRect(sw, sh, Width, Height);
            }
            break;
        case igtFit: r = Rect(0, 0, Width, Height); break;
    }
    lv::ResizeBitmap(ABitmap, r.Width(), r.Height());
}

// Decodes JPEG for the target size: pictures much larger than the target are
// decoded at 1/2, 1/4 or 1/8 scale before the resampler runs. The picture is
// turned upright from its recorded orientation first, so the scale is chosen
// for its upright sides.
void TImgUtil::LoadJpeg(TJPEGImage& Jpeg, int Width, int Height, TExifOrientation Orientation) {
    if (FGetType == igtNormal) {
        if (FCoverWidth > 0 && FCoverHeight > 0) {
            // libjpeg scales by 1/N rounding up: the largest N whose result
            // still covers the target in both directions once upright.
            const bool swap = SwapsSides(Orientation);
            const int64_t iw = swap ? Jpeg.Height() : Jpeg.Width(), ih = swap ? Jpeg.Width() : Jpeg.Height();
            const auto covers = [&](int64_t n) {
                return (iw + n - 1) / n >= FCoverWidth && (ih + n - 1) / n >= FCoverHeight;
            };
            if (covers(8))
                Jpeg.SetScaleDown(sdEighth);
            else if (covers(4))
                Jpeg.SetScaleDown(sdQuarter);
            else if (covers(2))
                Jpeg.SetScaleDown(sdHalf);
        }
        Bitmap->Assign(&Jpeg);
        OrientBitmap(*Bitmap, Orientation);
        return;
    }
    const bool swap = SwapsSides(Orientation);
    const int iw = swap ? Jpeg.Height() : Jpeg.Width(), ih = swap ? Jpeg.Width() : Jpeg.Height();
    if (iw == Width && ih == Height) {
        Bitmap->Assign(&Jpeg);
        OrientBitmap(*Bitmap, Orientation);
        return;
    }
    if (ih / 8 >= Height && iw / 8 >= Width)
        Jpeg.SetScaleDown(sdEighth);
    else if (ih / 4 >= Height && iw / 4 >= Width)
        Jpeg.SetScaleDown(sdQuarter);
    else if (ih / 2 >= Height && iw / 2 >= Width)
        Jpeg.SetScaleDown(sdHalf);
    Bitmap->Assign(&Jpeg);
    OrientBitmap(*Bitmap, Orientation);
    ScaleBitmap(*Bitmap, Width, Height);
}

bool TImgUtil::LoadJpegThumbnail(TMemoryStream& Bytes, const TJPEGImage& Jpeg, TExifOrientation Orientation) {
    if (FCoverWidth <= 0 || FCoverHeight <= 0) return false;
    const std::vector<uint8_t> thumb =
        ExifThumbnailOf(static_cast<const uint8_t*>(Bytes.Memory()), static_cast<size_t>(Bytes.Size()));
    if (thumb.empty()) return false;
    try {
        TReadOnlyMemoryStream s(thumb.data(), static_cast<int64_t>(thumb.size()));
        TJPEGImage t;
        if (t.DecodePerformance() != FPerformance) t.SetDecodePerformance(FPerformance);
        t.LoadFromStream(s);
        // The thumbnail is stored as the picture is, and turned the same way.
        const int64_t tw = t.Width(), th = t.Height(), pw = Jpeg.Width(), ph = Jpeg.Height();
        if (tw <= 0 || th <= 0 || pw <= 0 || ph <= 0 || tw > pw || th > ph) return false;
        const bool swap = SwapsSides(Orientation);
        if ((swap ? th : tw) < FCoverWidth || (swap ? tw : th) < FCoverHeight) return false;
        // The same shape to within a pixel of the thumbnail.
        if (std::llabs(tw * ph - th * pw) > std::max(pw, ph)) return false;
        auto picture = std::make_unique<TBitmap>();
        picture->Assign(&t);
        if (picture->Empty()) return false;
        OrientBitmap(*picture, Orientation);
        Bitmap = std::move(picture);
        return true;
    } catch (const Exception&) {
        return false;  // a broken thumbnail: the picture itself is decoded
    }
}

TLoadResult TImgUtil::LoadByKind(const std::string& FileName, int Width, int Height, int AIconIndex) {
    TLoadResult result = lrLoaded;
    bool failed = false;
    try {
        switch (FileKind) {
            case ifkBitmap:
                Bitmap->LoadFromFile(FileName);
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                if (FGetType != igtNormal) ScaleBitmap(*Bitmap, Width, Height);
                break;
            case ifkJpeg: {
                TJPEGImage jpeg;
                if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
                const std::unique_ptr<TMemoryStream> bytes = ReadWholeFile(FileName);
                if (bytes)
                    jpeg.LoadFromStream(*bytes);
                else
                    jpeg.LoadFromFile(FileName);
                // The size of the picture as it stands upright.
                const TExifOrientation orientation = OrientationOf(bytes.get(), FileName);
                OrgWidth = SwapsSides(orientation) ? jpeg.Height() : jpeg.Width();
                OrgHeight = SwapsSides(orientation) ? jpeg.Width() : jpeg.Height();
                if (!(FGetType == igtNormal && bytes && LoadJpegThumbnail(*bytes, jpeg, orientation)))
                    LoadJpeg(jpeg, Width, Height, orientation);
                break;
            }
            case ifkEmf:
            case ifkWmf:
                DrawMetafile(FileName, *Bitmap, FBKColor);
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            case ifkHtml:
            case ifkMail: {
                // Width 0 would divide by zero: such a request gets no picture.
                const int h = Width > 0 ? Trunc(640.0 / Width * Height) : 0;
                Bitmap->NewImage(640, h, pf24bit);
                ExtractShellThumbnail(FileName, *Bitmap);  // no picture still counts as loaded
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                if (FGetType != igtNormal) lv::ResizeBitmap(*Bitmap, Width, Height);
                break;
            }
            case ifkText: result = LoadText(FileName, Width, Height); break;
            case ifkCustom: {
                if (!ImgCustom) {
                    result = lrFailed;
                    break;
                }
                const std::unique_ptr<TMemoryStream> bytes = ReadWholeFile(FileName);
                const bool read = bytes ? ImgCustom->LoadBytesToBitmap(FileName, *bytes, *Bitmap)
                                        : ImgCustom->LoadToBitmap(FileName, *Bitmap);
                if (!read) {
                    result = lrFailed;
                    break;
                }
                OrientBitmap(*Bitmap, OrientationOf(bytes.get(), FileName));
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            }
            case ifkAvi:
                if (!GrabVideoFrame(FileName, FAviFramePos, *Bitmap)) {
                    result = lrFailed;
                    break;
                }
                OrgWidth = Bitmap->Width();
                OrgHeight = Bitmap->Height();
                ScaleBitmap(*Bitmap, Width, Height);
                break;
            default:
                if (SPlugin && (FileKind == ifkPlugin || (FSusiePriority && SPlugin->FindPlugin(FileName) != -1))) {
                    // A read that no plug-in could do is a failed load (the
                    // file's icon), not an empty picture shown as loaded.
                    if (SPlugin->LoadPicture(FileName, *Bitmap) != 0) {
                        result = lrFailed;
                        break;
                    }
                    OrgWidth = Bitmap->Width();
                    OrgHeight = Bitmap->Height();
                    ScaleBitmap(*Bitmap, Width, Height);
                } else {
                    result = lrFailed;
                }
                break;
        }
    } catch (...) {
        failed = true;
    }
    // A picture of no area (a PNG that is only a header, a plug-in that
    // gave nothing) has nothing to show: it is a failed load, as a broken
    // file is, not an empty picture shown as loaded.
    if (!failed && result == lrLoaded && Bitmap->Empty()) {
        switch (FileKind) {
            case ifkText:
            case ifkHtml:
            case ifkMail: break;
            default: result = lrFailed; break;
        }
    }
    if (failed || result != lrLoaded) {
        LoadShellIcon(FileName, AIconIndex);
        return failed ? lrFailed : result;
    }
    return lrLoaded;
}

// Renders the head of a text file onto a canvas twice the target size.
TLoadResult TImgUtil::LoadText(const std::string& FileName, int Width, int Height) {
    if (!FileExists(FileName)) return lrNotFound;
    Bitmap->NewImage(2 * Width, 2 * Height, pf24bit);
    OrgWidth = Bitmap->Width();
    OrgHeight = Bitmap->Height();
    TCanvas& canvas = Bitmap->Canvas();
    InstallTextDriver();
    canvas.Font.Assign(FFont.get());
    canvas.Brush.Color = FBKColor;
    canvas.FillRect(Rect(0, 0, Bitmap->Width(), Bitmap->Height()));
    const int lineHeight = canvas.TextHeight("H");
    if (lineHeight < 1) return lrNotFound;

    // Only what fits is read: a line more than the canvas holds, and a byte
    // more than half its width per line (bytes, so a double-byte character
    // may be cut at the limit).
    const int maxLines = Bitmap->Height() / lineHeight + 1;
    const int colLimit = Bitmap->Width() / 2;
    std::string text;
    {
        TFileStream f(FileName, TFileMode::fmOpenRead);
        int lines = 0;
        int64_t col = 0;
        bool done = false;
        // Takes the bytes of one chunk by the line rules; returns how many
        // were looked at (up to a zero byte, or the line that ends the read).
        auto take = [&](std::string_view chunk) {
            size_t i = 0;
            for (; i < chunk.size(); ++i) {
                const char b = chunk[i];
                if (b == '\0') return i + 1;  // the rest of this chunk is skipped
                if (b == '\n') {
                    if (++lines >= maxLines) {
                        done = true;
                        return i + 1;
                    }
                    text += "\r\n";
                    col = 0;
                } else if (b != '\r') {
                    if (col <= colLimit) text += b;
                    ++col;
                }
            }
            return i;
        };
        // The encoding: a byte-order mark says it. Without one the bytes are
        // UTF-8 when they are valid UTF-8, else code page 932, the encoding
        // of text files written on Japanese Windows.
        enum class TTextEncoding { Guess, Utf8, Utf16 } encoding = TTextEncoding::Guess;
        std::unique_ptr<TToUtf8> utf16;
        TUtf8Check check;
        char buf[TextChunkSize];
        bool first = true;
        while (!done) {
            const int64_t n = f.Read(buf, sizeof buf);
            if (n <= 0) break;
            std::string_view chunk(buf, static_cast<size_t>(n));
            if (first) {
                first = false;
                if (chunk.starts_with("\xEF\xBB\xBF")) {
                    encoding = TTextEncoding::Utf8;
                    chunk.remove_prefix(3);
                } else if (chunk.starts_with("\xFF\xFE") || chunk.starts_with("\xFE\xFF")) {
                    encoding = TTextEncoding::Utf16;
                    utf16 = std::make_unique<TToUtf8>(chunk[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE");
                    chunk.remove_prefix(2);
                }
            }
            if (encoding == TTextEncoding::Utf16) {
                std::string piece;
                utf16->Feed(chunk, piece);
                take(piece);
            } else {
                const size_t seen = take(chunk);
                if (encoding == TTextEncoding::Guess) check.Feed(chunk.substr(0, seen));
            }
        }
        if (encoding == TTextEncoding::Guess && !check.Valid()) text = ToUtf8("CP932", text);
    }
    TRect r = Rect(0, 0, Bitmap->Width(), Bitmap->Height());
    DrawTextA(canvas, text, r, DT_EXPANDTABS);
    if (FGetType != igtNormal) ScaleBitmap(*Bitmap, Width, Height);
    return lrLoaded;
}

TLoadResult TImgUtil::LoadShellIcon(const std::string& FileName, int AIconIndex) {
    if ((FileKind == ifkExe || FileKind == ifkDll) && IconCount == 0) IconCount = ExtractIconCount(FileName);
    const TIconImage icon = AIconIndex != 0 ? ExtractIcon(FileName, AIconIndex) : ExtractAssociatedIcon(FileName);
    Bitmap = std::make_unique<TBitmap>();
    Bitmap->NewImage(icon.Width, icon.Height, pf24bit);
    OrgWidth = Bitmap->Width();
    OrgHeight = Bitmap->Height();
    Bitmap->Canvas().Brush.Color = FBKColor;
    Bitmap->Canvas().FillRect(Rect(0, 0, icon.Width, icon.Height));
    icon.DrawOn(*Bitmap, 0, 0);
    IconIndex = AIconIndex;
    return lrLoaded;
}

bool TImgUtil::ReadThumbnail(const std::string& FileName, int Width, int Height) {
    TMemoryStream stream;
    if (!Thumbnail->ReadEntry(FileName, stream)) return false;
    OrgWidth = Thumbnail->Entry.SrcWidth;
    OrgHeight = Thumbnail->Entry.SrcHeight;
    TJPEGImage jpeg;
    if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
    try {
        jpeg.LoadFromStream(stream);
        LoadJpeg(jpeg, Width, Height, eoNormal);  // thumbnails are stored upright
    } catch (const Exception&) {
        // A damaged thumbnail is no thumbnail: it goes, so that the one made
        // from the picture, read now, takes its place.
        Thumbnail->DeleteEntry(FileName);
        Bitmap = std::make_unique<TBitmap>();
        Bitmap->SetPixelFormat(pf24bit);
        return false;
    }
    return true;
}

void TImgUtil::WriteThumbnail(const std::string& FileName) {
    TThumbEntry& e = Thumbnail->Entry;
    e.Reserved = 0;
    e.ThumbWidth = Bitmap->Width();
    e.ThumbHeight = Bitmap->Height();
    e.SrcWidth = OrgWidth;
    e.SrcHeight = OrgHeight;
    e.Reserved2 = 0;
    TJPEGImage jpeg;
    if (jpeg.DecodePerformance() != FPerformance) jpeg.SetDecodePerformance(FPerformance);
    jpeg.SetEncodeQuality(FQuality);
    jpeg.Assign(Bitmap.get());
    jpeg.Compress();
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    Thumbnail->WriteEntry(FileName, stream);
}

}  // namespace lv
