// Helpers of the JPEG tests: pictures made on the spot, libjpeg called
// directly as the reference decoder and as the encoder of test files.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace jpegtest {

inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string CorpusFile(const char* Name) { return std::string(LUMVISTA_CORPUS_DIR) + "/jpeg/" + Name; }

// A photograph-like picture, blue-green-red rows of W * 3 bytes: smooth
// shading, a few soft shapes, hard edges and fine texture, so that every
// kind of DCT block occurs.
inline std::vector<uint8_t> MakePhoto(int W, int H, uint32_t Seed = 1) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * static_cast<size_t>(H) * 3);
    uint32_t rng = Seed * 2654435761u + 12345u;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            rng = rng * 1664525u + 1013904223u;
            const int noise = static_cast<int>((rng >> 24) & 15) - 8;
            const double fx = static_cast<double>(x) / W, fy = static_cast<double>(y) / H;
            double r = 90 + 80 * fx + 40 * std::sin(fy * 9 + fx * 3);
            double g = 120 + 60 * fy + 35 * std::sin(fx * 13 - fy * 5);
            double b = 150 - 70 * fx * fy + 30 * std::cos((fx + fy) * 17);
            const double dx = fx - 0.6, dy = fy - 0.4;
            if (dx * dx + dy * dy < 0.03) r += 70, g -= 40;               // a soft-edged disc
            if (((x / 37) + (y / 23)) % 7 == 0) b += 50;                  // hard-edged tiles
            if (y % 5 == 0 && fx < 0.3) g -= 60;                          // fine stripes
            auto clamp = [&](double v) {
                v += noise;
                return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            };
            uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 3];
            p[0] = clamp(b);
            p[1] = clamp(g);
            p[2] = clamp(r);
        }
    }
    return px;
}

struct TEncodeParams {
    int Quality = 90;
    bool Progressive = false;
    bool Arithmetic = false;
    int HSamp = 2, VSamp = 2;   // luma sampling factors (4:2:0 by default)
    int RestartRows = 0;
    J_COLOR_SPACE In = JCS_EXT_BGR;  // JCS_GRAYSCALE (1 byte), JCS_CMYK (4 bytes) also work
    J_COLOR_SPACE Jpeg = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's default for In
    const jpeg_scan_info* Scans = nullptr;  // a scan script of one's own
    int NumScans = 0;
};

namespace detail {
struct TJumpErr {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    int Code;
};
inline void JumpExit(j_common_ptr c) {
    auto* e = reinterpret_cast<TJumpErr*>(c->err);
    e->Code = c->err->msg_code;
    std::longjmp(e->Jump, 1);
}
inline void Quiet(j_common_ptr, int) {}

// Only trivially destructible locals here: libjpeg longjmps through it.
inline bool EncodeRaw(const uint8_t* Px, int W, int H, int Comps, const TEncodeParams* P, unsigned char** Out,
                      unsigned long* OutSize) {
    jpeg_compress_struct ci;
    TJumpErr err;
    ci.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = JumpExit;
    err.Pub.emit_message = Quiet;
    jpeg_create_compress(&ci);
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&ci);
        return false;
    }
    jpeg_mem_dest(&ci, Out, OutSize);
    ci.image_width = static_cast<JDIMENSION>(W);
    ci.image_height = static_cast<JDIMENSION>(H);
    ci.input_components = Comps;
    ci.in_color_space = P->In;
    jpeg_set_defaults(&ci);
    if (P->Jpeg != JCS_UNKNOWN) jpeg_set_colorspace(&ci, P->Jpeg);
    jpeg_set_quality(&ci, P->Quality, TRUE);
    if (ci.num_components >= 3) {
        ci.comp_info[0].h_samp_factor = P->HSamp;
        ci.comp_info[0].v_samp_factor = P->VSamp;
    }
    ci.arith_code = P->Arithmetic ? TRUE : FALSE;
    ci.restart_in_rows = P->RestartRows;
    if (P->Progressive) jpeg_simple_progression(&ci);
    if (P->Scans) {
        ci.scan_info = P->Scans;
        ci.num_scans = P->NumScans;
    }
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(Px + static_cast<size_t>(ci.next_scanline) * static_cast<size_t>(W * Comps));
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    return true;
}
}  // namespace detail

// Encodes W x H pixels of the given component count; empty on failure.
inline std::vector<uint8_t> Encode(const std::vector<uint8_t>& Px, int W, int H, int Comps,
                                   const TEncodeParams& P = {}) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> r;
    if (detail::EncodeRaw(Px.data(), W, H, Comps, &P, &out, &size)) r.assign(out, out + size);
    std::free(out);
    return r;
}

inline std::vector<uint8_t> EncodePhoto(int W, int H, const TEncodeParams& P = {}) {
    return Encode(MakePhoto(W, H), W, H, 3, P);
}

// The decoder settings of one TJPEGImage decode, as libjpeg parameters.
struct TRefSettings {
    unsigned ScaleDenom = 1;
    bool Fast = false;        // jpBestSpeed
    bool Palette8 = false;    // odPalette8
    bool GrayOnly = false;
    bool BlockSmoothing = true;
};

struct TRefImage {
    bool Ok = false;
    int Code = 0;  // libjpeg message code of a failure
    int W = 0, H = 0, Comps = 0;
    std::vector<uint8_t> Pixels;  // tight rows of W * Comps bytes
    std::vector<uint8_t> Map[3];  // colour map in output component order, if quantized
};

namespace detail {
struct TRefRaw {
    unsigned char* Pixels;
    int W, H, Comps, Colors, MapComps;
    unsigned char* Map[3];
    int Code;
    J_COLOR_SPACE OutSpace;
};
// Only trivially destructible locals here: libjpeg longjmps through it.
inline bool DecodeRaw(const uint8_t* Data, size_t Size, const TRefSettings* S, TRefRaw* R) {
    jpeg_decompress_struct ci;
    TJumpErr err;
    ci.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = JumpExit;
    err.Pub.emit_message = Quiet;
    jpeg_create_decompress(&ci);
    if (setjmp(err.Jump)) {
        R->Code = err.Code;
        jpeg_destroy_decompress(&ci);
        return false;
    }
    jpeg_mem_src(&ci, Data, static_cast<unsigned long>(Size));
    jpeg_read_header(&ci, TRUE);
    ci.scale_num = 1;
    ci.scale_denom = S->ScaleDenom;
    ci.do_block_smoothing = S->BlockSmoothing ? TRUE : FALSE;
    if (S->GrayOnly) ci.out_color_space = JCS_GRAYSCALE;
    if (ci.out_color_space == JCS_RGB) ci.out_color_space = JCS_EXT_BGR;
    if (S->Palette8 || ci.out_color_space == JCS_GRAYSCALE) {
        ci.quantize_colors = TRUE;
        ci.desired_number_of_colors = 236;
    }
    if (S->Fast) {
        ci.dct_method = JDCT_IFAST;
        ci.two_pass_quantize = FALSE;
        ci.dither_mode = JDITHER_ORDERED;
    }
    jpeg_start_decompress(&ci);
    R->W = static_cast<int>(ci.output_width);
    R->H = static_cast<int>(ci.output_height);
    R->Comps = ci.output_components;
    R->OutSpace = ci.out_color_space;
    const size_t stride = static_cast<size_t>(R->W) * static_cast<size_t>(R->Comps);
    R->Pixels = static_cast<unsigned char*>(std::malloc(stride * static_cast<size_t>(R->H) + 1));
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = R->Pixels + stride * ci.output_scanline;
        jpeg_read_scanlines(&ci, &row, 1);
    }
    if (ci.quantize_colors) {
        R->Colors = ci.actual_number_of_colors;
        R->MapComps = ci.out_color_components;
        for (int c = 0; c < R->MapComps && c < 3; ++c) {
            R->Map[c] = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(R->Colors) + 1));
            std::memcpy(R->Map[c], ci.colormap[c], static_cast<size_t>(R->Colors));
        }
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return true;
}
}  // namespace detail

// libjpeg's own decode of DATA with the settings TJPEGImage uses.
inline TRefImage DecodeRef(const std::vector<uint8_t>& Data, const TRefSettings& S) {
    detail::TRefRaw raw{};
    TRefImage r;
    r.Ok = detail::DecodeRaw(Data.data(), Data.size(), &S, &raw);
    r.Code = raw.Code;
    if (r.Ok) {
        r.W = raw.W;
        r.H = raw.H;
        r.Comps = raw.Comps;
        r.Pixels.assign(raw.Pixels, raw.Pixels + static_cast<size_t>(raw.W) * raw.H * raw.Comps);
        for (int c = 0; c < raw.MapComps && c < 3; ++c) {
            // Colour maps of blue-green-red output are stored blue first: keep
            // them in red, green, blue order here.
            int dst = (raw.OutSpace == JCS_EXT_BGR && raw.MapComps == 3) ? 2 - c : c;
            r.Map[dst].assign(raw.Map[c], raw.Map[c] + raw.Colors);
        }
    }
    std::free(raw.Pixels);
    for (auto* m : raw.Map) std::free(m);
    return r;
}

}  // namespace jpegtest
