// The libjpeg side of the JPEG picture class: error, source, destination
// and progress managers, the decoder set-up, decoding into the bitmap's rows
// and encoding from them. TJPEGImage (jpeg.cpp) holds the data and options
// and calls in through TJpegBridge.
#include "JpegBridge.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cmath>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace lv {

namespace {

// Buffer of the destination manager.
constexpr size_t kOutputBufferSize = 4096;

// Progress reports come at most this often.
constexpr uint32_t kProgressIntervalMs = 500;

// A progressive file may have any number of scans, each of which walks the
// whole picture; a hostile file could keep the decoder busy for hours. Real
// encoders write a dozen or so.
constexpr int kMaxScans = 256;

// The most memory libjpeg may use for one picture (its coefficient buffers
// above all, which a progressive file allocates for the full-size picture
// even when decoding at 1/8). Follows the bitmap's pixel limit: 4 bytes per
// pixel of the limit covers a full-size 4:4:4 coefficient buffer of a picture
// that reaches 2/3 of the limit, with a floor for small limits.
long MemoryLimit() {
    constexpr uint64_t kFloor = uint64_t(64) << 20;
    constexpr uint64_t kCeiling = uint64_t(2) << 30;
    uint64_t m = TBitmap::PixelLimit() * 4;
    if (m < kFloor) m = kFloor;
    if (m > kCeiling) m = kCeiling;
    return static_cast<long>(m);
}

std::string JpegErrorText(int Code) { return FormatMsg(msg::JPEGError, {IntToStr(Code)}); }
// ---------------------------------------------------------------------------
// The bridge between libjpeg's C callbacks and C++.
//
// libjpeg reports fatal errors by calling error_exit, which must not return.
// C++ exceptions must not unwind through libjpeg's frames either. So every
// call into libjpeg runs inside Protected(), which holds the setjmp; a
// callback that fails records why (a libjpeg message code, or the C++
// exception it caught) in the session and longjmps back there. The frames a
// longjmp skips (libjpeg's, the callback's, the thunk's) hold no object with
// a destructor. Protected() then returns false and the ordinary C++ frame
// above raises the exception, after which the owner destroys the
// (de)compressor.

using TThunk = void (*)(void*);

[[gnu::noinline]] bool Protected(std::jmp_buf& Jump, TThunk Fn, void* Arg) {
    if (setjmp(Jump) != 0) return false;
    Fn(Arg);
    return true;
}

struct TJpegSession {
    std::jmp_buf Jump;
    int FailCode = -1;          // libjpeg's message code of a fatal error
    std::exception_ptr Pending;  // an exception a callback caught

    // Runs F (calls into libjpeg, no objects with destructors alive across
    // them) and raises what a callback reported. F may also throw itself:
    // no libjpeg frame is on the stack between F and here. Runs do not nest:
    // an inner one would leave Jump pointing at a finished frame.
    template <class F>
    void Run(F&& Fn) {
        FailCode = -1;
        Pending = nullptr;
        auto thunk = [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); };
        if (!Protected(Jump, thunk, &Fn)) Raise();
    }

    [[noreturn]] void Raise() {
        if (Pending) {
            std::exception_ptr p = Pending;
            Pending = nullptr;
            std::rethrow_exception(p);
        }
        throw EJPEG(JpegErrorText(FailCode));
    }

    // Called from callbacks only.
    [[noreturn]] void JumpOut() { std::longjmp(Jump, 1); }
};

TJpegSession& SessionOf(j_common_ptr cinfo) { return *static_cast<TJpegSession*>(cinfo->client_data); }
TJpegSession& SessionOf(j_compress_ptr cinfo) { return *static_cast<TJpegSession*>(cinfo->client_data); }

// --- error manager

void ErrorExit(j_common_ptr cinfo) {
    TJpegSession& s = SessionOf(cinfo);
    s.FailCode = cinfo->err->msg_code;
    s.JumpOut();
}
// Warnings and messages are not shown: a corrupt but readable file decodes
// as well as libjpeg can manage.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorMgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

jpeg_error_mgr* InitErrorMgr(jpeg_error_mgr& Err) {
    jpeg_std_error(&Err);
    Err.error_exit = ErrorExit;
    Err.emit_message = EmitMessage;
    Err.output_message = OutputMessage;
    Err.format_message = FormatMessage;
    Err.reset_error_mgr = ResetErrorMgr;
    return &Err;
}

// --- source manager: the compressed bytes come from the holder's stream
//
// The holder's bytes are always in memory, and libjpeg reads them in place,
// all that is left at once, rather than in 4096-byte pieces: libjpeg-turbo's
// Huffman decoder takes its fast path only while a few kilobytes of input are
// buffered ahead, and 4096-byte refills cost up to a tenth of the decoding
// time (measured at 1/8 scale). The end of the bytes behaves as a refill that
// got nothing.

struct TJpegSource {
    jpeg_source_mgr Pub;
    TCustomMemoryStream* Stream;
    bool StartOfFile;
    JOCTET FakeEnd[2];
};

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    TCustomMemoryStream& s = *src->Stream;
    const int64_t pos = s.Position();
    const int64_t n = s.Size() - pos;
    if (n > 0) {
        src->Pub.next_input_byte = s.Memory() + pos;
        src->Pub.bytes_in_buffer = static_cast<size_t>(n);
        s.Seek(0, TSeekOrigin::soEnd);
    } else {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A file cut short: pretend it ends here, so that what arrived is shown.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->FakeEnd[0] = 0xFF;
        src->FakeEnd[1] = JPEG_EOI;
        src->Pub.next_input_byte = src->FakeEnd;
        src->Pub.bytes_in_buffer = 2;
    }
    src->StartOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    if (num_bytes <= 0) return;
    while (num_bytes > static_cast<long>(src->Pub.bytes_in_buffer)) {
        num_bytes -= static_cast<long>(src->Pub.bytes_in_buffer);
        FillInputBuffer(cinfo);  // never returns FALSE: the end gives a fake end-of-image
    }
    src->Pub.next_input_byte += num_bytes;
    src->Pub.bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

void TermSource(j_decompress_ptr) {}

void InitSourceMgr(TJpegSource& Src, TCustomMemoryStream& Stream) {
    Src.Pub.init_source = InitSource;
    Src.Pub.fill_input_buffer = FillInputBuffer;
    Src.Pub.skip_input_data = SkipInputData;
    Src.Pub.resync_to_restart = jpeg_resync_to_restart;
    Src.Pub.term_source = TermSource;
    Src.Pub.bytes_in_buffer = 0;
    Src.Pub.next_input_byte = nullptr;
    Src.Stream = &Stream;
    Src.StartOfFile = true;
}

// --- destination manager: the compressed bytes go to the stream

struct TJpegDest {
    jpeg_destination_mgr Pub;
    TStream* Stream;
    JOCTET Buffer[kOutputBufferSize];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TJpegDest*>(cinfo->dest);
    dst->Pub.next_output_byte = dst->Buffer;
    dst->Pub.free_in_buffer = kOutputBufferSize;
}

void WriteOut(j_compress_ptr cinfo, size_t Count) {
    auto* dst = reinterpret_cast<TJpegDest*>(cinfo->dest);
    int64_t n = 0;
    bool failed = false;
    try {
        n = dst->Stream->Write(dst->Buffer, static_cast<int64_t>(Count));
    } catch (...) {
        SessionOf(cinfo).Pending = std::current_exception();
        failed = true;
    }
    if (failed) SessionOf(cinfo).JumpOut();
    if (n != static_cast<int64_t>(Count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TJpegDest*>(cinfo->dest);
    WriteOut(cinfo, kOutputBufferSize);
    dst->Pub.next_output_byte = dst->Buffer;
    dst->Pub.free_in_buffer = kOutputBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TJpegDest*>(cinfo->dest);
    size_t n = kOutputBufferSize - dst->Pub.free_in_buffer;
    if (n > 0) WriteOut(cinfo, n);
}

// --- progress monitor

struct TJpegProgress {
    jpeg_progress_mgr Pub;
    TJPEGImage* Image;  // null: report nothing
    bool Decoding;
    bool HaveTick;
    uint32_t LastTick;
    int LastPercent;
    int LastRow;
};

void InitProgress(TJpegProgress& P, TJPEGImage* Image, bool Decoding, void (*Monitor)(j_common_ptr)) {
    P.Pub.progress_monitor = Monitor;
    P.Pub.pass_counter = 0;
    P.Pub.pass_limit = 0;
    P.Pub.completed_passes = 0;
    P.Pub.total_passes = 0;
    P.Image = Image;
    P.Decoding = Decoding;
    P.HaveTick = false;
    P.LastTick = 0;
    P.LastPercent = -1;
    P.LastRow = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding and encoding

namespace {

// A decompressor with its managers; destroyed in every case.
struct TJpegDecompressor {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Err;
    TJpegSource Src;
    TJpegProgress Prog;
    TJpegSession S;

    TJpegDecompressor() {
        std::memset(&Info, 0, sizeof Info);
        Info.err = InitErrorMgr(Err);
        Info.client_data = &S;
        try {
            S.Run([this] { jpeg_create_decompress(&Info); });
        } catch (...) {
            jpeg_destroy_decompress(&Info);
            throw;
        }
        Info.mem->max_memory_to_use = MemoryLimit();
    }
    ~TJpegDecompressor() { jpeg_destroy_decompress(&Info); }
    TJpegDecompressor(const TJpegDecompressor&) = delete;
    TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

    // Rewinds STREAM, reads from it and reads the header.
    void ReadHeader(TCustomMemoryStream& Stream) {
        Stream.SetPosition(0);
        InitSourceMgr(Src, Stream);
        Info.src = &Src.Pub;
        S.Run([this] { jpeg_read_header(&Info, TRUE); });
    }

    void AttachProgress(TJPEGImage* Image) {
        InitProgress(Prog, Image, true, TJpegBridge::ProgressMonitor);
        Info.progress = &Prog.Pub;
    }
};

// The final-pass settings of the decoder set-up.
struct TDecodeSettings {
    J_DCT_METHOD DctMethod;
    boolean TwoPassQuantize;
    J_DITHER_MODE DitherMode;
};

// Four-component files saved for print.
bool IsInkColorSpace(J_COLOR_SPACE cs) { return cs == JCS_CMYK || cs == JCS_YCCK; }

// One row of CMYK samples to blue-green-red (or, with GRAY, to gray) in one
// pass. Files written by Adobe software (an APP14 marker) store the inks
// inverted, 255 meaning no ink; others store the ink itself.
void CmykRow(const uint8_t* s, uint8_t* d, size_t n, bool inverted, bool gray) {
    const unsigned flip = inverted ? 0 : 255;
    for (size_t i = 0; i < n; ++i, s += 4) {
        const unsigned k = s[3] ^ flip;
        const unsigned r = ((s[0] ^ flip) * k + 127) / 255;
        const unsigned g = ((s[1] ^ flip) * k + 127) / 255;
        const unsigned b = ((s[2] ^ flip) * k + 127) / 255;
        if (gray) {
            *d++ = static_cast<uint8_t>((r * 19595 + g * 38470 + b * 7471 + 32768) >> 16);
        } else {
            d[0] = static_cast<uint8_t>(b);
            d[1] = static_cast<uint8_t>(g);
            d[2] = static_cast<uint8_t>(r);
            d += 3;
        }
    }
}

// An empty stream stands in for a holder without bytes.
TMemoryStream& DataOf(TJPEGData& D, TMemoryStream& Empty) { return D.Data ? *D.Data : Empty; }

// Index of red, green and blue in an output pixel (and colour map) of the
// output colour space.
struct TChannelOrder {
    int R, G, B;
};
TChannelOrder ChannelOrder(J_COLOR_SPACE cs) {
    if (cs == JCS_EXT_BGR) return {2, 1, 0};
    return {0, 1, 2};
}

HPALETTE PaletteFromColorMap(const jpeg_decompress_struct& Info) {
    TLogPalette lp;
    lp.palVersion = 0x300;
    const int n = Info.actual_number_of_colors;
    lp.palPalEntry.resize(static_cast<size_t>(n > 0 ? n : 0));
    const bool gray = Info.out_color_components == 1;
    const TChannelOrder o = ChannelOrder(Info.out_color_space);
    for (int i = 0; i < n; ++i) {
        TPaletteEntry& e = lp.palPalEntry[static_cast<size_t>(i)];
        if (gray) {
            e.peRed = e.peGreen = e.peBlue = Info.colormap[0][i];
        } else {
            e.peRed = Info.colormap[o.R][i];
            e.peGreen = Info.colormap[o.G][i];
            e.peBlue = Info.colormap[o.B][i];
        }
        e.peFlags = 0;
    }
    return CreatePalette(lp);
}


}  // namespace

// The decoder set-up shared by decoding and by the scaled-size query.
static TDecodeSettings SetupDecoder(TJpegDecompressor& D, const TJPEGImage& Img, TCustomMemoryStream& Data) {
    D.ReadHeader(Data);
    jpeg_decompress_struct& ci = D.Info;
    ci.scale_num = 1;
    ci.scale_denom = 1u << static_cast<unsigned>(Img.ScaleDown());
    ci.do_block_smoothing = Img.BlockSmoothing() ? TRUE : FALSE;
    // Files saved for print come out as CMYK rows (libjpeg turns YCCK into
    // CMYK itself), which the decode turns into blue-green-red or gray rows
    // of its own; they are never quantized by libjpeg.
    const bool cmyk = IsInkColorSpace(ci.jpeg_color_space);
    if (cmyk) {
        ci.out_color_space = JCS_CMYK;
    } else {
        if (Img.GrayOnly()) ci.out_color_space = JCS_GRAYSCALE;
        // Colour output in the byte order of a 24-bit bitmap row.
        if (ci.out_color_space != JCS_GRAYSCALE) ci.out_color_space = JCS_EXT_BGR;
    }
    if (!cmyk && (Img.OutputDepth() == odPalette8 || ci.out_color_space == JCS_GRAYSCALE)) {
        ci.quantize_colors = TRUE;
        ci.desired_number_of_colors = 236;
    }
    if (Img.DecodePerformance() == jpBestSpeed) {
        ci.dct_method = JDCT_IFAST;
        ci.two_pass_quantize = FALSE;
        ci.dither_mode = JDITHER_ORDERED;
    }
    TDecodeSettings final{ci.dct_method, ci.two_pass_quantize, ci.dither_mode};
    bool multiScan = false;
    D.S.Run([&] { multiScan = jpeg_has_multiple_scans(&ci); });
    if (Img.ProgressivePreview() && multiScan) {
        ci.enable_2pass_quant = ci.two_pass_quantize;
        ci.dct_method = JDCT_IFAST;
        ci.two_pass_quantize = FALSE;
        ci.dither_mode = JDITHER_ORDERED;
        ci.buffered_image = TRUE;
    }
    return final;
}

void TJpegBridge::ProgressMonitor(j_common_ptr cinfo) {
    auto* p = reinterpret_cast<TJpegProgress*>(cinfo->progress);
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans) ERREXIT(cinfo, JERR_BAD_PROGRESSION);
    }
    TJPEGImage* img = p->Image;
    if (!img) return;
    const uint32_t now = TJPEGImage::TickCount();
    if (p->HaveTick && now - p->LastTick < kProgressIntervalMs) return;
    const bool first = !p->HaveTick;
    p->HaveTick = true;
    p->LastTick = now;
    if (first) return;

    const jpeg_progress_mgr& m = p->Pub;
    double done = m.pass_limit > 0 ? static_cast<double>(m.pass_counter) / static_cast<double>(m.pass_limit) : 0.0;
    double total = m.total_passes > 0 ? m.total_passes : 1;
    int percent = static_cast<int>(std::nearbyint((done + m.completed_passes) * 100.0 / total));
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    if (percent == p->LastPercent) return;

    TRect r{};
    if (p->Decoding) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        const int row = static_cast<int>(d->output_scanline);
        const int bottom = row < p->LastRow ? static_cast<int>(d->output_height) : row;
        r = Rect(0, p->LastRow, static_cast<int>(d->output_width), bottom);
        p->LastRow = row;
    }
    p->LastPercent = percent;

    bool failed = false;
    try {
        img->Progress(img, psRunning, static_cast<uint8_t>(percent), r.Height() >= 4, r, std::string());
    } catch (...) {
        SessionOf(cinfo).Pending = std::current_exception();
        failed = true;
    }
    if (failed) SessionOf(cinfo).JumpOut();
}

void TJpegBridge::ReadHeader(TJPEGImage& Img) {
    TJpegDecompressor d;
    TJPEGData& data = *Img.FImage;
    d.ReadHeader(*data.Data);
    data.Width = static_cast<int32_t>(d.Info.image_width);
    data.Height = static_cast<int32_t>(d.Info.image_height);
    data.Grayscale = d.Info.jpeg_color_space == JCS_GRAYSCALE;
    bool multiScan = false;
    d.S.Run([&] { multiScan = jpeg_has_multiple_scans(&d.Info); });
    Img.FProgressiveWrite = multiScan;
}

void TJpegBridge::CalcScaledSize(const TJPEGImage& Img) {
    TMemoryStream empty;
    TJpegDecompressor d;
    SetupDecoder(d, Img, DataOf(*Img.FImage, empty));
    d.S.Run([&] { jpeg_calc_output_dimensions(&d.Info); });
    Img.FScaledWidth = static_cast<int>(d.Info.output_width);
    Img.FScaledHeight = static_cast<int>(d.Info.output_height);
    bool multiScan = false;
    d.S.Run([&] { multiScan = jpeg_has_multiple_scans(&d.Info); });
    Img.FProgressiveWrite = multiScan;
    Img.FNeedRecalc = false;
}

void TJpegBridge::Decode(TJPEGImage& Img) {
    Img.FBitmap = std::make_unique<TBitmap>();
    TBitmap& bmp = *Img.FBitmap;
    int rowsDone = 0;  // rows holding decoded pixels; the rest are cleared on failure
    std::exception_ptr failure;
    try {
        TMemoryStream empty;
        TJpegDecompressor d;
        d.AttachProgress(&Img);
        const TDecodeSettings final = SetupDecoder(d, Img, DataOf(*Img.FImage, empty));
        jpeg_decompress_struct& ci = d.Info;
        const bool cmyk = ci.out_color_space == JCS_CMYK;
        const bool gray = ci.out_color_space == JCS_GRAYSCALE || (cmyk && Img.GrayOnly());
        // Ink pictures are 24-bit (or gray) whatever the output depth asks:
        // libjpeg cannot quantize them.
        const TPixelFormat pf = cmyk ? (gray ? pf8bit : pf24bit)
                                     : ((Img.OutputDepth() == odPalette8 || gray) ? pf8bit : pf24bit);

        Img.Progress(&Img, psStarting, 0, false, TRect{}, std::string());

        // A palette to decode into.
        bool makePalette = true;
        HPALETTE given;
        if (Img.FTempPal) {
            if (Img.OutputDepth() == odPalette8 && !cmyk) {
                const auto& entries = Img.FTempPal->palPalEntry;
                // libjpeg maps gray output through its own gray levels only.
                if (!gray && !entries.empty()) {
                    const int n = static_cast<int>(std::min<size_t>(entries.size(), 256));
                    const TChannelOrder o = ChannelOrder(ci.out_color_space);
                    d.S.Run([&] {
                        ci.colormap = (*ci.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&ci), JPOOL_IMAGE,
                                                              static_cast<JDIMENSION>(n), 3);
                    });
                    for (int i = 0; i < n; ++i) {
                        ci.colormap[o.R][i] = entries[static_cast<size_t>(i)].peRed;
                        ci.colormap[o.G][i] = entries[static_cast<size_t>(i)].peGreen;
                        ci.colormap[o.B][i] = entries[static_cast<size_t>(i)].peBlue;
                    }
                    ci.actual_number_of_colors = n;
                    given = CreatePalette(*Img.FTempPal);
                    makePalette = false;
                }
            } else {
                Img.FTempPal.reset();
            }
        }

        // Refuse a picture too large for a bitmap before libjpeg allocates
        // its buffers for it.
        d.S.Run([&] { jpeg_calc_output_dimensions(&ci); });
        if (!TBitmap::SizeAllowed(ci.output_width, ci.output_height, BitsPerPixel(pf)))
            throw EJPEG(JpegErrorText(JERR_IMAGE_TOO_BIG));

        d.S.Run([&] { jpeg_start_decompress(&ci); });
        // A row of the wrong width must never be written into the bitmap.
        if (ci.output_components != (cmyk ? 4 : (pf == pf8bit ? 1 : 3)))
            throw EJPEG(JpegErrorText(JERR_CONVERSION_NOTIMPL));
        bmp.NewImage(static_cast<int>(ci.output_width), static_cast<int>(ci.output_height), pf,
                     TPixelInit::Undefined);
        if (given) bmp.SetPalette(given);
        if (cmyk && gray) {
            std::vector<TRGBQuad> ramp(256);
            for (int i = 0; i < 256; ++i) ramp[static_cast<size_t>(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            bmp.SetColors(std::move(ramp));
        }

        uint8_t* const top = bmp.Empty() ? nullptr : bmp.ScanLine(0);
        const int64_t step = bmp.RowBytes();
        // Ink rows are read into a row of their own and converted from there.
        std::vector<uint8_t> inkRow(cmyk ? static_cast<size_t>(ci.output_width) * 4 : 0);
        const bool inverted = ci.saw_Adobe_marker;
        auto readRows = [&] {
            d.S.Run([&] {
                while (ci.output_scanline < ci.output_height) {
                    const int64_t y = ci.output_scanline;
                    JSAMPROW row = cmyk ? inkRow.data() : top + y * step;
                    if (jpeg_read_scanlines(&ci, &row, 1) == 1 && cmyk)
                        CmykRow(inkRow.data(), top + y * step, ci.output_width, inverted, gray);
                    if (static_cast<int>(ci.output_scanline) > rowsDone) rowsDone = static_cast<int>(ci.output_scanline);
                }
            });
        };
        auto paletteFromDecoder = [&] {
            Img.FBitmap->SetPalette(PaletteFromColorMap(ci));
            Img.PaletteModified = true;
        };

        bool finalTwoPass = false;
        if (ci.buffered_image) {
            int passes = 0;
            for (;;) {
                bool complete = false;
                d.S.Run([&] { complete = jpeg_input_complete(&ci); });
                if (complete) break;
                d.S.Run([&] { jpeg_start_output(&ci, ci.input_scan_number); });
                if (passes == 0 && ci.colormap && pf == pf8bit && makePalette) paletteFromDecoder();
                readRows();
                d.S.Run([&] { jpeg_finish_output(&ci); });
                ++passes;
            }
            ci.dct_method = final.DctMethod;
            ci.dither_mode = final.DitherMode;
            if (final.TwoPassQuantize) {
                finalTwoPass = true;
                ci.two_pass_quantize = TRUE;
                ci.colormap = nullptr;
            }
            d.S.Run([&] { jpeg_start_output(&ci, ci.input_scan_number); });
        }
        if ((!ci.buffered_image || finalTwoPass) && ci.colormap && makePalette) paletteFromDecoder();
        readRows();
        if (ci.buffered_image) d.S.Run([&] { jpeg_finish_output(&ci); });
        d.S.Run([&] { jpeg_finish_decompress(&ci); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !bmp.Empty()) {
        // Rows libjpeg never reached must not show stale memory.
        for (int y = rowsDone; y < bmp.Height(); ++y) std::memset(bmp.ScanLine(y), 0, static_cast<size_t>(bmp.RowBytes()));
    }
    try {
        Img.Progress(&Img, psEnding, failure ? 0 : 100, Img.PaletteModified, TRect{}, std::string());
        if (Img.PaletteModified) Img.Changed(&Img);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const EAbort&) {
            // A progress handler stopped the decode: keep what was decoded.
        }
    }
}

namespace {

struct TJpegCompressor {
    jpeg_compress_struct Info;
    jpeg_error_mgr Err;
    TJpegDest Dst;
    TJpegProgress Prog;
    TJpegSession S;

    TJpegCompressor() {
        std::memset(&Info, 0, sizeof Info);
        Info.err = InitErrorMgr(Err);
        Info.client_data = &S;
        try {
            S.Run([this] { jpeg_create_compress(&Info); });
        } catch (...) {
            jpeg_destroy_compress(&Info);
            throw;
        }
        Info.mem->max_memory_to_use = MemoryLimit();
    }
    ~TJpegCompressor() { jpeg_destroy_compress(&Info); }
    TJpegCompressor(const TJpegCompressor&) = delete;
    TJpegCompressor& operator=(const TJpegCompressor&) = delete;
};

}  // namespace

void TJpegBridge::Encode(TJPEGImage& Img, TBitmap& Source) {
    TJpegCompressor c;
    InitProgress(c.Prog, &Img, false, TJpegBridge::ProgressMonitor);
    c.Info.progress = &c.Prog.Pub;
    TMemoryStream& out = *Img.FImage->Data;
    out.SetPosition(0);
    c.Dst.Pub.init_destination = InitDestination;
    c.Dst.Pub.empty_output_buffer = EmptyOutputBuffer;
    c.Dst.Pub.term_destination = TermDestination;
    c.Dst.Stream = &out;
    c.Info.dest = &c.Dst.Pub;

    jpeg_compress_struct& ci = c.Info;
    ci.image_width = static_cast<JDIMENSION>(Source.Width());
    ci.image_height = static_cast<JDIMENSION>(Source.Height());
    Img.FImage->Width = Source.Width();
    Img.FImage->Height = Source.Height();
    ci.input_components = 3;
    ci.in_color_space = JCS_EXT_BGR;  // the byte order of a 24-bit bitmap row
    c.S.Run([&] {
        jpeg_set_defaults(&ci);
        jpeg_set_quality(&ci, Img.EncodeQuality(), TRUE);
    });
    if (Img.GrayOnly()) {
        Img.FImage->Grayscale = true;
        c.S.Run([&] { jpeg_set_colorspace(&ci, JCS_GRAYSCALE); });
    }
    if (Img.ProgressiveWrite()) c.S.Run([&] { jpeg_simple_progression(&ci); });

    std::exception_ptr failure;
    try {
        Img.Progress(&Img, psStarting, 0, false, TRect{}, std::string());
        const TBitmap& src = Source;
        c.S.Run([&] {
            jpeg_start_compress(&ci, TRUE);
            while (ci.next_scanline < ci.image_height) {
                // libjpeg only reads the row.
                JSAMPROW row = const_cast<JSAMPROW>(src.ScanLine(static_cast<int>(ci.next_scanline)));
                jpeg_write_scanlines(&ci, &row, 1);
            }
            jpeg_finish_compress(&ci);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        Img.Progress(&Img, psEnding, failure ? 0 : 100, false, TRect{}, std::string());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lv
