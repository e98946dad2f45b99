#include "VideoFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "SysUtils.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace lv {

namespace {

using TClock = std::chrono::steady_clock;

// Containers of common video files. The names are FFmpeg's demuxer names
// ("mov" covers MP4, 3GP and QuickTime; "matroska" covers WebM).
constexpr const char* VideoDemuxers = "avi,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpeg,mpegts,mpegvideo,m4v";
// Decoders of the video codecs those files carry: camera and phone video
// (Motion JPEG, DV, H.263), old Windows AVI codecs (uncompressed, RLE,
// Video 1, Cinepak, Indeo, DivX 3, HuffYUV) and today's.
constexpr const char* VideoDecoders =
    "h264,hevc,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4,h263,mpeg1video,mpeg2video,mjpeg,dvvideo,vp8,vp9,"
    "av1,libdav1d,libaom-av1,rawvideo,msrle,msvideo1,cinepak,indeo3,indeo4,indeo5,huffyuv,theora";

constexpr int IoBufferSize = 64 * 1024;
// Decoding forward from a key frame to the wanted frame stops after this many
// frames even before the deadline (a file whose only key frame is its first).
constexpr int MaxFramesForward = 3000;

struct TDeadline {
    TClock::time_point End;
    bool Expired() const { return TClock::now() >= End; }
};

int InterruptAtDeadline(void* Opaque) { return static_cast<const TDeadline*>(Opaque)->Expired() ? 1 : 0; }

// The file itself, read by us: FFmpeg sees bytes, not a path, so none of its
// protocols is ever involved.
struct TFileSource {
    int Fd = -1;
    int64_t Size = 0;
    int64_t Pos = 0;
    TFileSource() = default;
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;
    ~TFileSource() {
        if (Fd >= 0) close(Fd);
    }
};

int ReadSource(void* Opaque, uint8_t* Buf, int Size) {
    auto* s = static_cast<TFileSource*>(Opaque);
    for (;;) {
        const ssize_t n = pread(s->Fd, Buf, static_cast<size_t>(Size), s->Pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        s->Pos += n;
        return static_cast<int>(n);
    }
}

int64_t SeekSource(void* Opaque, int64_t Offset, int Whence) {
    auto* s = static_cast<TFileSource*>(Opaque);
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE) return s->Size;
    int64_t base = 0;
    switch (Whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = s->Pos; break;
        case SEEK_END: base = s->Size; break;
        default: return AVERROR(EINVAL);
    }
    if ((Offset > 0 && base > INT64_MAX - Offset)) return AVERROR(EINVAL);
    const int64_t pos = base + Offset;
    if (pos < 0) return AVERROR(EINVAL);
    s->Pos = pos;
    return pos;
}

// Containers may name other files (QuickTime references, playlists): none is
// opened.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

bool InList(const char* Name, const char* List) { return Name && av_match_list(Name, List, ',') > 0; }

double Rate(const AVStream* St) {
    for (AVRational r : {St->avg_frame_rate, St->r_frame_rate}) {
        if (r.num > 0 && r.den > 0) {
            const double v = av_q2d(r);
            if (std::isfinite(v) && v > 0 && v < 10000) return v;
        }
    }
    return 0;
}

// The stream's length in frames: the container's count, else the duration
// times the frame rate.
int64_t FrameCount(const AVFormatContext* Fmt, const AVStream* St, double FrameRate) {
    constexpr int64_t MaxFrames = int64_t(1) << 40;  // keeps percent arithmetic far from overflow
    if (St->nb_frames > 0) return std::min<int64_t>(St->nb_frames, MaxFrames);
    if (FrameRate <= 0) return 0;
    double seconds = 0;
    if (St->duration != AV_NOPTS_VALUE && St->duration > 0 && St->time_base.den > 0)
        seconds = static_cast<double>(St->duration) * av_q2d(St->time_base);
    else if (Fmt->duration != AV_NOPTS_VALUE && Fmt->duration > 0)
        seconds = static_cast<double>(Fmt->duration) / AV_TIME_BASE;
    const double frames = std::floor(seconds * FrameRate + 0.5);
    if (!std::isfinite(frames) || frames <= 0) return 0;
    return frames >= static_cast<double>(MaxFrames) ? MaxFrames : static_cast<int64_t>(frames);
}

// FFmpeg's objects, each freed by its own call.
struct TFreeFrame {
    void operator()(AVFrame* F) const { av_frame_free(&F); }
};
struct TFreePacket {
    void operator()(AVPacket* P) const { av_packet_free(&P); }
};
struct TFreeScaler {
    void operator()(SwsContext* C) const { sws_freeContext(C); }
};
struct TFreeCodec {
    void operator()(AVCodecContext* C) const { avcodec_free_context(&C); }
};
struct TCloseInput {
    // Also right for a context that was never opened.
    void operator()(AVFormatContext* F) const { avformat_close_input(&F); }
};
struct TFreeIo {
    void operator()(AVIOContext* Io) const {
        av_freep(&Io->buffer);
        avio_context_free(&Io);
    }
};
using TFramePtr = std::unique_ptr<AVFrame, TFreeFrame>;
using TPacketPtr = std::unique_ptr<AVPacket, TFreePacket>;
using TScalerPtr = std::unique_ptr<SwsContext, TFreeScaler>;

// FFmpeg's messages go to the terminal of whoever started the show; a broken
// file is the loader's business. The level is the whole process's, so it is
// set once.
void SilenceFfmpeg() {
    static const bool silenced = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)silenced;
}

}  // namespace

struct TVideoStream::TImpl {
    // Declared in the order they are made; freed in reverse.
    TDeadline Deadline;
    TFileSource Source;
    std::unique_ptr<AVIOContext, TFreeIo> Io;
    std::unique_ptr<AVFormatContext, TCloseInput> Fmt;
    std::unique_ptr<AVCodecContext, TFreeCodec> Codec;
    AVStream* Stream = nullptr;  // owned by Fmt
    double FrameRate = 0;
    bool Used = false;  // packets have been read since opening

    bool Open(const std::string& FileName);
    TFramePtr Decode(int64_t Frame);
    bool ToBitmap(const AVFrame& F, TBitmap& Bitmap) const;
};

bool TVideoStream::TImpl::Open(const std::string& FileName) {
    // Non-blocking, so a FIFO named like a video does not wait for a writer;
    // only regular files are read.
    Source.Fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Source.Fd < 0) return false;
    struct stat st {};
    if (fstat(Source.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Source.Size = st.st_size;

    // Input buffers for FFmpeg carry its padding: zeroed bytes past the end
    // that its readers may look at.
    auto* buffer = static_cast<unsigned char*>(av_mallocz(IoBufferSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer) return false;
    Io.reset(avio_alloc_context(buffer, IoBufferSize, 0, &Source, ReadSource, nullptr, SeekSource));
    if (!Io) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->pb = Io.get();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->interrupt_callback.callback = InterruptAtDeadline;
    fmt->interrupt_callback.opaque = &Deadline;
    fmt->io_open = RefuseNestedOpen;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", VideoDemuxers, 0);
    av_dict_set(&opts, "codec_whitelist", VideoDecoders, 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&fmt, "", nullptr, &opts);  // frees fmt on failure
    av_dict_free(&opts);
    if (rc < 0) return false;
    Fmt.reset(fmt);
    if (!InList(Fmt->iformat->name, VideoDemuxers)) return false;
    if (avformat_find_stream_info(Fmt.get(), nullptr) < 0 || Deadline.Expired()) return false;

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(Fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder || !InList(decoder->name, VideoDecoders)) return false;
    Stream = Fmt->streams[index];
    // A cover picture is not a video.
    if (Stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    for (unsigned i = 0; i < Fmt->nb_streams; ++i)
        if (static_cast<int>(i) != index) Fmt->streams[i]->discard = AVDISCARD_ALL;

    Codec.reset(avcodec_alloc_context3(decoder));
    if (!Codec || avcodec_parameters_to_context(Codec.get(), Stream->codecpar) < 0) return false;
    Codec->max_pixels = static_cast<int64_t>(std::min<uint64_t>(TBitmap::PixelLimit(), INT64_MAX));
    Codec->thread_count = 1;  // one picture wanted; the show's own thread does the work
    AVDictionary* copts = nullptr;
    av_dict_set(&copts, "codec_whitelist", VideoDecoders, 0);
    const int crc = avcodec_open2(Codec.get(), decoder, &copts);
    av_dict_free(&copts);
    if (crc < 0) return false;
    FrameRate = Rate(Stream);
    return !Deadline.Expired();
}

// Decodes up to frame FRAME: seeks to the key frame before it when the
// container can, then decodes forward. Returns the frame reached, the last
// frame of a shorter stream, or the last frame decoded when time ran out;
// nullptr when none was decoded.
TFramePtr TVideoStream::TImpl::Decode(int64_t Frame) {
    TFramePtr last(av_frame_alloc()), cur(av_frame_alloc());
    TPacketPtr pkt(av_packet_alloc());
    if (!last || !cur || !pkt) return nullptr;
    bool haveLast = false;
    auto result = [&]() { return haveLast ? std::move(last) : nullptr; };
    AVFormatContext* fmt = Fmt.get();
    AVCodecContext* codec = Codec.get();

    // By time when the rate is known and a seek works; else by counting
    // frames from the start.
    const int64_t start = Stream->start_time != AV_NOPTS_VALUE ? Stream->start_time : 0;
    bool byTime = false;
    int64_t target = 0, halfFrame = 0;
    auto rewind = [&]() {
        if (av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) return false;
        avcodec_flush_buffers(codec);
        return true;
    };
    if (FrameRate > 0 && Stream->time_base.num > 0 && Stream->time_base.den > 0) {
        const AVRational frameDur = av_inv_q(av_d2q(FrameRate, 1000000));
        target = start + av_rescale_q(Frame, frameDur, Stream->time_base);
        halfFrame = av_rescale_q(1, frameDur, Stream->time_base) / 2;
        if (Frame == 0 && !Used) {
            byTime = true;
        } else if (av_seek_frame(fmt, Stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(codec);
            byTime = true;
        } else if (Used && !rewind()) {
            return nullptr;
        }
    } else if (Used && !rewind()) {
        return nullptr;
    }
    Used = true;

    int64_t counted = 0;
    int forward = 0;
    // True when the frame in CUR is the one wanted.
    auto reached = [&]() {
        ++forward;
        if (byTime) {
            const int64_t ts = cur->best_effort_timestamp;
            return ts == AV_NOPTS_VALUE || ts + halfFrame >= target || forward >= MaxFramesForward;
        }
        return counted++ >= Frame || forward >= MaxFramesForward;
    };
    auto takeFrames = [&]() {
        for (;;) {
            if (avcodec_receive_frame(codec, cur.get()) < 0) return false;
            const bool done = reached();
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), cur.get());
            haveLast = true;
            if (done) return true;
        }
    };

    bool eof = false;
    while (!Deadline.Expired()) {
        if (av_read_frame(fmt, pkt.get()) < 0) {
            eof = true;
            break;
        }
        if (pkt->stream_index == Stream->index) {
            // A damaged packet is skipped; the decoder resynchronises.
            const int s = avcodec_send_packet(codec, pkt.get());
            av_packet_unref(pkt.get());
            if (s < 0 && s != AVERROR(EAGAIN)) continue;
            if (takeFrames()) return result();
        } else {
            av_packet_unref(pkt.get());
        }
    }
    if (eof && !Deadline.Expired()) {
        avcodec_send_packet(codec, nullptr);
        takeFrames();
    }
    return result();
}

// Converts the frame to blue-green-red straight into the bitmap's rows. The
// scaler may store a few bytes past the end of a row: within the picture the
// next row overwrites them, past the last one the bitmap's slack takes them.
bool TVideoStream::TImpl::ToBitmap(const AVFrame& F, TBitmap& Bitmap) const {
    const int w = F.width, h = F.height;
    const auto format = static_cast<AVPixelFormat>(F.format);
    if (w <= 0 || h <= 0 || !TBitmap::SizeAllowed(w, h, 24)) return false;
    if (format < 0 || !sws_isSupportedInput(format)) return false;
    const int64_t rowBytes = TBitmap::RowBytesFor(w, 24);
    if (rowBytes > INT32_MAX) return false;
    TScalerPtr sws(sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return false;
    TBitmap frame;
    frame.NewImage(w, h, pf24bit, TPixelInit::Undefined);
    uint8_t* dst[4] = {frame.ScanLine(0), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    if (sws_scale(sws.get(), F.data, F.linesize, 0, h, dst, dstStride) != h) return false;
    Bitmap.Assign(&frame);
    return true;
}

TVideoStream::TVideoStream(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TVideoStream::~TVideoStream() = default;

std::unique_ptr<TVideoStream> TVideoStream::Open(const std::string& FileName, std::chrono::milliseconds Budget) {
    SilenceFfmpeg();
    auto impl = std::make_unique<TImpl>();
    impl->Deadline.End = TClock::now() + Budget;
    if (!impl->Open(FileName)) return nullptr;
    TVideoStreamInfo info;
    info.FrameRate = impl->FrameRate;
    info.Length = FrameCount(impl->Fmt.get(), impl->Stream, impl->FrameRate);
    info.Width = impl->Codec->width;
    info.Height = impl->Codec->height;
    std::unique_ptr<TVideoStream> v(new TVideoStream(std::move(impl)));
    v->FInfo = info;
    return v;
}

bool TVideoStream::GetFrame(int64_t Frame, TBitmap& Bitmap) {
    if (Frame < 0 || FImpl->Deadline.Expired()) return false;
    const TFramePtr f = FImpl->Decode(Frame);
    return f && FImpl->ToBitmap(*f, Bitmap);
}

bool GrabVideoFrame(const std::string& FileName, int FramePercent, TBitmap& Bitmap) {
    if (!FileExists(FileName)) return false;
    std::unique_ptr<TVideoStream> stream = TVideoStream::Open(FileName);
    if (!stream) return false;
    const int64_t frame = FramePercent > 0 ? FramePercent * stream->Info().Length / 100 : 0;
    return stream->GetFrame(frame, Bitmap);
}

}  // namespace lv
