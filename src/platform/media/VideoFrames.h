// The video-file library of this platform, on FFmpeg: a video file's first
// video stream, its length in frames and one frame of it as a packed
// device-independent bitmap. No Qt here.
//
// Video files are large hostile inputs for a slideshow that only wants one
// still: only the demuxers and decoders of common video files are opened,
// nothing is ever opened beside the file itself (no network, no referenced
// files), and every open, seek and decode runs against one deadline, so a
// broken or stalling file ends in a failure instead of a frozen show.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"

namespace lv {

// What the loader needs to know of a video stream.
struct TVideoStreamInfo {
    int64_t Length = 0;  // frames; 0 when neither the container nor duration and rate tell
    int Width = 0;
    int Height = 0;
    double FrameRate = 0;  // frames per second; 0 when unknown
};

class TVideoStream {
public:
    // How long one grab (open, seek and decode) may take in all.
    static constexpr std::chrono::milliseconds DefaultBudget{4000};

    // Opens the first video stream of FILENAME (a regular file) for reading
    // frames. Returns nullptr when the file is not a video this platform
    // reads, or when opening takes longer than BUDGET.
    static std::unique_ptr<TVideoStream> Open(const std::string& FileName,
                                              std::chrono::milliseconds Budget = DefaultBudget);
    ~TVideoStream();
    TVideoStream(const TVideoStream&) = delete;
    TVideoStream& operator=(const TVideoStream&) = delete;

    const TVideoStreamInfo& Info() const { return FInfo; }

    // Frame FRAME (0-based; past the end gives the last frame) as a 24-bit
    // picture in BITMAP. False, BITMAP untouched, when no frame could be
    // decoded before the deadline or the frame is larger than a bitmap may be.
    bool GetFrame(int64_t Frame, TBitmap& Bitmap);

private:
    struct TImpl;
    explicit TVideoStream(std::unique_ptr<TImpl> Impl);
    std::unique_ptr<TImpl> FImpl;
    TVideoStreamInfo FInfo;
};

// The loader's frame grabber (declared for it in MediaServices.h): the frame
// at FRAMEPERCENT (0..100) of the stream's length into BITMAP. False when the
// file does not exist, is no video this platform reads, or no frame is
// decoded before the deadline.
bool GrabVideoFrame(const std::string& FileName, int FramePercent, TBitmap& Bitmap);

}  // namespace lv
