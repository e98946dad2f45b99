// The seam between TJPEGImage and libjpeg: what the picture class asks of
// the library, each a whole operation on the image's private parts. Only
// jpeg.cpp and JpegBridge.cpp include this.
#pragma once

#include "jpeg.h"

struct jpeg_common_struct;

namespace lv {

struct TJpegBridge {
    // Decodes the compressed bytes into a new bitmap by the image's options.
    static void Decode(TJPEGImage& Img);
    // Encodes SOURCE into new compressed bytes of the image.
    static void Encode(TJPEGImage& Img, TBitmap& Source);
    // Reads the header facts of freshly loaded bytes.
    static void ReadHeader(TJPEGImage& Img);
    // The output size at the current scale.
    static void CalcScaledSize(const TJPEGImage& Img);
    // libjpeg's progress callback, reporting through the image.
    static void ProgressMonitor(jpeg_common_struct* cinfo);
};

}  // namespace lv
