#include "ModernImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "ByteOrder.h"

namespace lv {

// ---------------------------------------------------------------------------
// TModernImage

TModernImage::TModernImage() : FBitmap(std::make_unique<TBitmap>()) { FBitmap->SetPixelFormat(pf24bit); }
TModernImage::~TModernImage() = default;

void TModernImage::Draw(TCanvas& ACanvas, const TRect& R) { FBitmap->Draw(ACanvas, R); }

void TModernImage::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (auto* m = dynamic_cast<TModernImage*>(Source)) {
        FBitmap->Assign(m->FBitmap.get());
        FData = m->FData;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TModernImage::AssignTo(TPersistent* Dest) {
    if (auto* g = dynamic_cast<TGraphic*>(Dest)) {
        g->Assign(FBitmap.get());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TModernImage::LoadFromStream(TStream& Stream) {
    const int64_t left = Stream.Size() - Stream.Position();
    if (left <= 0) Fail("no data");
    if (left > kModernImageMaxFileBytes) Fail("file too large");
    std::vector<uint8_t> data(static_cast<size_t>(left));
    Stream.ReadBuffer(data.data(), left);
    auto decoded = std::make_unique<TBitmap>();
    try {
        Decode(data.data(), data.size(), *decoded);
    } catch (...) {
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->SetPixelFormat(pf24bit);
        FData.clear();
        Changed(this);
        throw;
    }
    FBitmap = std::move(decoded);
    FData = std::move(data);
    Changed(this);
}

void TModernImage::SaveToStream(TStream& Stream) {
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// ---------------------------------------------------------------------------
// WebP

namespace {

struct TAnimDecoderFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

}  // namespace

void TWebPImage::Fail(const std::string& Message) const { throw EWebPImage("WebP: " + Message); }

void TWebPImage::Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const {
    WebPBitstreamFeatures f{};
    if (WebPGetFeatures(Data, Size, &f) != VP8_STATUS_OK) Fail("not a WebP file, or a broken one");
    if (f.has_animation) {
        WebPData wd{Data, Size};
        WebPAnimDecoderOptions opt;
        if (!WebPAnimDecoderOptionsInit(&opt)) Fail("library version");
        opt.color_mode = MODE_bgrA;
        opt.use_threads = 0;
        // The canvas size comes from the file: checked before the decoder
        // allocates a canvas of it.
        WebPDemuxer* demux = WebPDemux(&wd);
        if (!demux) Fail("broken animation");
        const uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        WebPDemuxDelete(demux);
        TBitmap::CheckSize(cw, ch, 32);
        std::unique_ptr<WebPAnimDecoder, TAnimDecoderFree> dec(WebPAnimDecoderNew(&wd, &opt));
        if (!dec) Fail("broken animation");
        WebPAnimInfo info{};
        if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != cw || info.canvas_height != ch)
            Fail("broken animation");
        uint8_t* buf = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &buf, &timestamp) || !buf) Fail("broken first frame");
        Bitmap.NewImage(static_cast<int>(cw), static_cast<int>(ch), pf24bit, TPixelInit::Undefined);
        for (uint32_t y = 0; y < ch; ++y)
            PremultipliedBgraOverWhiteRow(buf + size_t(y) * cw * 4, Bitmap.ScanLine(static_cast<int>(y)), cw);
        return;
    }
    TBitmap::CheckSize(f.width, f.height, 32);
    Bitmap.NewImage(f.width, f.height, pf24bit, TPixelInit::Undefined);
    if (Bitmap.Empty()) Fail("picture without size");
    uint8_t* top = Bitmap.ScanLine(0);
    const int stride = static_cast<int>(Bitmap.RowBytes());
    const size_t bytes = static_cast<size_t>(Bitmap.RowBytes()) * static_cast<size_t>(f.height);
    if (!f.has_alpha) {
        // Straight into the bitmap's rows.
        if (!WebPDecodeBGRInto(Data, Size, top, bytes, stride)) Fail("broken picture data");
        return;
    }
    std::vector<uint8_t> bgra(size_t(f.width) * 4 * size_t(f.height));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Fail("library version");
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bgra.data();
    config.output.u.RGBA.stride = f.width * 4;
    config.output.u.RGBA.size = bgra.size();
    const VP8StatusCode rc = WebPDecode(Data, Size, &config);
    WebPFreeDecBuffer(&config.output);
    if (rc != VP8_STATUS_OK) Fail("broken picture data");
    for (int y = 0; y < f.height; ++y)
        PremultipliedBgraOverWhiteRow(&bgra[size_t(y) * f.width * 4], Bitmap.ScanLine(y), static_cast<size_t>(f.width));
}

// ---------------------------------------------------------------------------
// HEIF and AVIF

namespace {

struct THeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct THeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct THeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

constexpr uint32_t FourCC(const char (&T)[5]) {
    return uint32_t(uint8_t(T[0])) << 24 | uint32_t(uint8_t(T[1])) << 16 | uint32_t(uint8_t(T[2])) << 8 | uint8_t(T[3]);
}

// Walks the boxes in [P, END); calls Visit(type, body, bodyEnd) for each
// and stops at the first box that does not fit.
template <class F>
void ForEachBox(const uint8_t* p, const uint8_t* end, F Visit) {
    while (end - p >= 8) {
        uint64_t size = GetBE32(p);
        const uint8_t* body = p + 8;
        if (size == 1) {
            if (end - p < 16) return;
            size = GetBE64(p + 8);
            body = p + 16;
        } else if (size == 0) {
            size = static_cast<uint64_t>(end - p);
        }
        if (size < static_cast<uint64_t>(body - p) || size > static_cast<uint64_t>(end - p)) return;
        Visit(GetBE32(p + 4), body, p + size);
        p += size;
    }
}

// Reads big-endian fields of 0, 2, 4 or 8 bytes from [P, END).
class TFieldReader {
public:
    TFieldReader(const uint8_t* P, const uint8_t* End) : FP(P), FEnd(End) {}
    bool Ok() const { return FOk; }
    uint64_t Read(int Bytes) {
        if (!FOk || FEnd - FP < Bytes) {
            FOk = false;
            return 0;
        }
        uint64_t v = 0;
        switch (Bytes) {
            case 0: break;
            case 1: v = FP[0]; break;
            case 2: v = GetBE16(FP); break;
            case 4: v = GetBE32(FP); break;
            case 8: v = GetBE64(FP); break;
            default: FOk = false; return 0;
        }
        FP += Bytes;
        return v;
    }

private:
    const uint8_t* FP;
    const uint8_t* FEnd;
    bool FOk = true;
};

// What of a HEIF file's 'meta' box the checks below need: the primary item,
// the type of each item, where each item's data lies ('iloc'), and the
// 'idat' box that data may live in.
struct THeifMeta {
    struct TExtent {
        uint64_t Offset, Length;
    };
    struct TItem {
        uint32_t Id = 0, Type = 0;
        int Method = -1;  // construction method; -1 when 'iloc' does not list it
        std::vector<TExtent> Extents;
    };
    bool HavePrimary = false;
    uint32_t Primary = 0;
    std::vector<TItem> Items;
    const uint8_t* Idat = nullptr;
    size_t IdatSize = 0;
    bool TooManyItems = false;

    // A file lists a handful of items (a photo's tiles, its thumbnail, its
    // metadata). A file of more is refused, so a box of millions of tiny
    // entries costs no more than this many, and no item escapes the checks.
    static constexpr size_t kMaxItems = 4096;
    // Only the first bytes of an item's data are read here.
    static constexpr size_t kMaxExtents = 16;

    // The item of ID, added when new; nullptr when the list is full.
    TItem* Item(uint32_t Id) {
        for (TItem& i : Items)
            if (i.Id == Id) return &i;
        if (Items.size() >= kMaxItems) {
            TooManyItems = true;
            return nullptr;
        }
        Items.push_back({});
        Items.back().Id = Id;
        return &Items.back();
    }

    void ReadIloc(const uint8_t* b, const uint8_t* e) {
        TFieldReader r(b, e);
        const uint64_t version = r.Read(1);
        r.Read(1);  // flags: three bytes
        r.Read(2);
        const uint64_t sizes = r.Read(1), more = r.Read(1);
        const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15), baseSize = int(more >> 4);
        const int indexSize = version >= 1 ? int(more & 15) : 0;
        const uint64_t count = r.Read(version < 2 ? 2 : 4);
        if (count > kMaxItems) TooManyItems = true;
        for (uint64_t n = 0; n < count && n < kMaxItems && r.Ok(); ++n) {
            const uint32_t id = static_cast<uint32_t>(r.Read(version < 2 ? 2 : 4));
            const int method = version >= 1 ? int(r.Read(2) & 15) : 0;
            r.Read(2);  // data reference index
            const uint64_t base = r.Read(baseSize);
            const uint64_t extents = r.Read(2);
            TItem item;
            item.Method = method;
            for (uint64_t x = 0; x < extents && r.Ok(); ++x) {
                r.Read(indexSize);
                const uint64_t off = r.Read(offsetSize), len = r.Read(lengthSize);
                if (x < kMaxExtents) item.Extents.push_back({base + off, len});
            }
            if (!r.Ok()) return;
            TItem* it = Item(id);
            if (!it) return;
            it->Method = item.Method;
            it->Extents = std::move(item.Extents);
        }
    }

    static THeifMeta Read(const uint8_t* Data, size_t Size) {
        THeifMeta m;
        ForEachBox(Data, Data + Size, [&](uint32_t t, const uint8_t* b, const uint8_t* e) {
            if (t != FourCC("meta") || e - b < 4) return;
            ForEachBox(b + 4, e, [&](uint32_t mt, const uint8_t* mb, const uint8_t* me) {
                if (mt == FourCC("pitm") && me - mb >= 6) {
                    m.HavePrimary = true;
                    m.Primary = mb[0] == 0 ? GetBE16(mb + 4) : (me - mb >= 8 ? GetBE32(mb + 4) : 0);
                } else if (mt == FourCC("iinf") && me - mb >= 6) {
                    const uint8_t* first = mb + (mb[0] == 0 ? 6 : 8);
                    if (first > me) return;
                    ForEachBox(first, me, [&](uint32_t it, const uint8_t* ib, const uint8_t* ie) {
                        if (it != FourCC("infe") || ie - ib < 4) return;
                        const uint8_t version = ib[0];
                        TItem* item = nullptr;
                        if (version == 2 && ie - ib >= 12 && (item = m.Item(GetBE16(ib + 4)))) item->Type = GetBE32(ib + 8);
                        if (version >= 3 && ie - ib >= 14 && (item = m.Item(GetBE32(ib + 4)))) item->Type = GetBE32(ib + 10);
                    });
                } else if (mt == FourCC("iloc")) {
                    m.ReadIloc(mb, me);
                } else if (mt == FourCC("idat") && !m.Idat) {
                    m.Idat = mb;
                    m.IdatSize = static_cast<size_t>(me - mb);
                }
            });
        });
        return m;
    }

    uint32_t PrimaryType() {
        if (!HavePrimary) return 0;
        for (const TItem& i : Items)
            if (i.Id == Primary) return i.Type;
        return 0;
    }

    // The first N bytes of an item's data (they may span extents); false
    // when they are not in the file.
    bool ItemHead(const TItem& Item, const uint8_t* Data, size_t Size, uint8_t* Out, size_t N) const {
        const uint8_t* src;
        uint64_t srcSize;
        if (Item.Method == 0) {
            src = Data;
            srcSize = Size;
        } else if (Item.Method == 1 && Idat) {
            src = Idat;
            srcSize = IdatSize;
        } else {
            return false;  // no data, or a way of storing it the library does not read either
        }
        size_t got = 0;
        for (const TExtent& x : Item.Extents) {
            if (got == N) break;
            if (x.Offset > srcSize) return false;
            const uint64_t avail = srcSize - x.Offset;
            const uint64_t len = x.Length == 0 ? avail : x.Length;  // 0: up to the end
            if (len > avail) return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(len, N - got));
            std::memcpy(Out + got, src + x.Offset, take);
            got += take;
        }
        return got == N;
    }
};

}  // namespace

// The canvases that derived pictures declare for themselves: a grid's or an
// overlay's size is in its own data, not in its 'ispe', and the library
// allocates it whole before it decodes a tile. Each is checked by area
// against the bitmap limit before the library sees the file.
void THeifImage::CheckDerivedCanvases(const uint8_t* Data, size_t Size) const {
    THeifMeta meta = THeifMeta::Read(Data, Size);
    // An overlay's canvas is unchecked by the library and cameras and phones
    // do not make overlays: such a primary picture is refused outright.
    if (meta.PrimaryType() == FourCC("iovl")) Fail("overlay pictures are not shown");
    if (meta.TooManyItems) Fail("too many items");
    for (const THeifMeta::TItem& item : meta.Items) {
        const bool grid = item.Type == FourCC("grid"), overlay = item.Type == FourCC("iovl");
        if (!grid && !overlay) continue;
        // grid: version, flags, rows - 1, columns - 1, then the size;
        // overlay: version, flags, four 16-bit fill values, then the size.
        // Bit 0 of the flags makes the size two 32-bit fields.
        const size_t at = grid ? 4 : 10;
        uint8_t head[18];
        if (!meta.ItemHead(item, Data, Size, head, at)) Fail("derived picture without its data");
        const bool wide = head[1] & 1;
        if (!meta.ItemHead(item, Data, Size, head, at + (wide ? 8 : 4))) Fail("derived picture without its data");
        const uint64_t w = wide ? GetBE32(head + at) : GetBE16(head + at);
        const uint64_t h = wide ? GetBE32(head + at + 4) : GetBE16(head + at + 2);
        TBitmap::CheckSize(static_cast<int64_t>(w), static_cast<int64_t>(h), 32);
    }
}

namespace {
}  // namespace

void THeifImage::Fail(const std::string& Message) const { throw EHeifImage("HEIF: " + Message); }
void TAvifImage::Fail(const std::string& Message) const { throw EAvifImage("AVIF: " + Message); }

void THeifImage::Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const {
    CheckDerivedCanvases(Data, Size);
    std::unique_ptr<heif_context, THeifContextFree> ctx(heif_context_alloc());
    if (!ctx) Fail("out of memory");
    // A side beyond this is refused by the library before it allocates; the
    // area is checked against the bitmap limit (by us above and below, and by
    // the library where it can be told an area).
    heif_context_set_maximum_image_size_limit(ctx.get(), 1 << 16);
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
    if (heif_security_limits* limits = heif_context_get_security_limits(ctx.get()))
        limits->max_image_size_pixels = TBitmap::PixelLimit();
#endif
    heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), Data, Size, nullptr);
    if (err.code != heif_error_Ok) Fail(err.message ? err.message : "broken file");
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle(rawHandle);
    if (err.code != heif_error_Ok || !handle) Fail(err.message ? err.message : "no primary image");
    const int hw = heif_image_handle_get_width(handle.get()), hh = heif_image_handle_get_height(handle.get());
    if (hw <= 0 || hh <= 0) Fail("picture without size");
    TBitmap::CheckSize(hw, hh, 32);
    if (FTargetWidth > 0 && FTargetHeight > 0) {
        // A camera's thumbnail serves a small box: the smallest that still
        // covers it, of the picture's own shape (a letterboxed one would
        // show its bars).
        const int n = heif_image_handle_get_number_of_thumbnails(handle.get());
        std::vector<heif_item_id> ids(static_cast<size_t>(std::clamp(n, 0, 64)));
        const int got = ids.empty() ? 0
                                    : heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(),
                                                                                  static_cast<int>(ids.size()));
        std::unique_ptr<heif_image_handle, THeifHandleFree> best;
        int64_t bestArea = 0;
        for (int i = 0; i < got; ++i) {
            heif_image_handle* raw = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), ids[static_cast<size_t>(i)], &raw).code != heif_error_Ok)
                continue;
            std::unique_ptr<heif_image_handle, THeifHandleFree> thumb(raw);
            const int64_t tw = heif_image_handle_get_width(thumb.get()), th = heif_image_handle_get_height(thumb.get());
            if (tw < FTargetWidth || th < FTargetHeight || tw > hw || th > hh) continue;
            // The same shape: the sides' ratios agree to within a pixel of the thumbnail.
            if (std::llabs(tw * hh - th * int64_t(hw)) > std::max<int64_t>(hw, hh)) continue;
            if (!best || tw * th < bestArea) {
                bestArea = tw * th;
                best = std::move(thumb);
            }
        }
        if (best) handle = std::move(best);
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, THeifOptionsFree> opt(heif_decoding_options_alloc());
    if (!opt) Fail("out of memory");
    opt->ignore_transformations = 0;  // rotation and mirroring of the container apply
    opt->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opt.get());
    std::unique_ptr<heif_image, THeifImageFree> image(rawImage);
    if (err.code != heif_error_Ok || !image) Fail(err.message ? err.message : "broken picture data");
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    const int bpp = alpha ? 4 : 3;
    if (!plane || w <= 0 || h <= 0 || stride < w * bpp) Fail("broken picture data");
    TBitmap::CheckSize(w, h, 32);
    Bitmap.NewImage(w, h, pf24bit, TPixelInit::Undefined);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = plane + static_cast<ptrdiff_t>(y) * stride;
        if (alpha)
            RgbaOverWhiteRow(s, Bitmap.ScanLine(y), static_cast<size_t>(w));
        else
            RgbToBgrRow(s, Bitmap.ScanLine(y), static_cast<size_t>(w));
    }
}

// ---------------------------------------------------------------------------
// JPEG XL

namespace {

struct TJxlDecoderFree {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

}  // namespace

void TJxlImage::Fail(const std::string& Message) const { throw EJxlImage("JPEG XL: " + Message); }

void TJxlImage::Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const {
    const JxlSignature sig = JxlSignatureCheck(Data, Size);
    if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER) Fail("not a JPEG XL file");
    std::unique_ptr<JxlDecoder, TJxlDecoderFree> dec(JxlDecoderCreate(nullptr));
    if (!dec) Fail("out of memory");
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        Fail("library version");
    JxlDecoderSetKeepOrientation(dec.get(), JXL_FALSE);  // the file's orientation applies
    if (JxlDecoderSetInput(dec.get(), Data, Size) != JXL_DEC_SUCCESS) Fail("broken file");
    JxlDecoderCloseInput(dec.get());
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // The library writes whole rows of red-green-blue(-alpha) into one
    // buffer fastest; they are turned into the bitmap's rows after.
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    bool alpha = false, haveInfo = false;
    for (;;) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
        switch (st) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) Fail("broken header");
                // The stored sides; orientations 5 to 8 swap them on output.
                const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
                const uint64_t ow = swap ? info.ysize : info.xsize, oh = swap ? info.xsize : info.ysize;
                if (ow == 0 || oh == 0 || ow > INT32_MAX || oh > INT32_MAX) Fail("picture without size");
                TBitmap::CheckSize(static_cast<int64_t>(ow), static_cast<int64_t>(oh), 32);
                alpha = info.alpha_bits > 0;
                format.num_channels = alpha ? 4 : 3;
                w = static_cast<int>(ow);
                h = static_cast<int>(oh);
                haveInfo = true;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                if (!haveInfo) Fail("broken header");
                size_t bytes = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                    bytes != size_t(w) * size_t(h) * format.num_channels)
                    Fail("unsupported pixel format");
                pixels.resize(bytes);
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), pixels.size()) != JXL_DEC_SUCCESS)
                    Fail("unsupported pixel format");
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                // The first frame is all we show.
                if (pixels.empty()) Fail("no picture in the file");
                Bitmap.NewImage(w, h, pf24bit, TPixelInit::Undefined);
                const size_t row = size_t(w) * format.num_channels;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* src = pixels.data() + size_t(y) * row;
                    if (alpha)
                        RgbaOverWhiteRow(src, Bitmap.ScanLine(y), static_cast<size_t>(w));
                    else
                        RgbToBgrRow(src, Bitmap.ScanLine(y), static_cast<size_t>(w));
                }
                return;
            }
            case JXL_DEC_NEED_MORE_INPUT: return Fail("file ends early");
            case JXL_DEC_SUCCESS: return Fail("no picture in the file");
            default: return Fail("broken file");
        }
    }
}

}  // namespace lv
