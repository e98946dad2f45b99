#include "VideoFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Classes.h"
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

void PutLe16(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}
void PutLe32(uint8_t* P, uint32_t V) {
    PutLe16(P, V & 0xFFFF);
    PutLe16(P + 2, V >> 16);
}
uint32_t GetLe32(const uint8_t* P) {
    return P[0] | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}

}  // namespace

struct TVideoStream::TImpl {
    TDeadline Deadline;
    TFileSource Source;
    AVIOContext* Io = nullptr;
    AVFormatContext* Fmt = nullptr;
    AVCodecContext* Codec = nullptr;
    AVStream* Stream = nullptr;
    double FrameRate = 0;
    bool Used = false;  // packets have been read since opening

    ~TImpl() {
        avcodec_free_context(&Codec);
        avformat_close_input(&Fmt);
        if (Io) av_freep(&Io->buffer);
        avio_context_free(&Io);
        if (Source.Fd >= 0) close(Source.Fd);
    }

    bool Open(const std::string& FileName);
    AVFrame* Decode(int64_t Frame);
    std::vector<uint8_t> ToDib(const AVFrame* F);
};

bool TVideoStream::TImpl::Open(const std::string& FileName) {
    // Non-blocking, so a FIFO named like a video does not wait for a writer;
    // only regular files are read.
    Source.Fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Source.Fd < 0) return false;
    struct stat st {};
    if (fstat(Source.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Source.Size = st.st_size;

    auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferSize));
    if (!buffer) return false;
    Io = avio_alloc_context(buffer, IoBufferSize, 0, &Source, ReadSource, nullptr, SeekSource);
    if (!Io) {
        av_free(buffer);
        return false;
    }
    Fmt = avformat_alloc_context();
    if (!Fmt) return false;
    Fmt->pb = Io;
    Fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    Fmt->interrupt_callback.callback = InterruptAtDeadline;
    Fmt->interrupt_callback.opaque = &Deadline;
    Fmt->io_open = RefuseNestedOpen;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", VideoDemuxers, 0);
    av_dict_set(&opts, "codec_whitelist", VideoDecoders, 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&Fmt, "", nullptr, &opts);  // frees Fmt on failure
    av_dict_free(&opts);
    if (rc < 0) return false;
    if (!InList(Fmt->iformat->name, VideoDemuxers)) return false;
    if (avformat_find_stream_info(Fmt, nullptr) < 0 || Deadline.Expired()) return false;

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(Fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder || !InList(decoder->name, VideoDecoders)) return false;
    Stream = Fmt->streams[index];
    // A cover picture is not a video.
    if (Stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    for (unsigned i = 0; i < Fmt->nb_streams; ++i)
        if (static_cast<int>(i) != index) Fmt->streams[i]->discard = AVDISCARD_ALL;

    Codec = avcodec_alloc_context3(decoder);
    if (!Codec || avcodec_parameters_to_context(Codec, Stream->codecpar) < 0) return false;
    Codec->max_pixels = static_cast<int64_t>(std::min<uint64_t>(TBitmap::PixelLimit(), INT64_MAX));
    Codec->thread_count = 1;  // one picture wanted; the show's own thread does the work
    AVDictionary* copts = nullptr;
    av_dict_set(&copts, "codec_whitelist", VideoDecoders, 0);
    const int crc = avcodec_open2(Codec, decoder, &copts);
    av_dict_free(&copts);
    if (crc < 0) return false;
    FrameRate = Rate(Stream);
    return !Deadline.Expired();
}

// Decodes up to frame FRAME: seeks to the key frame before it when the
// container can, then decodes forward. Returns the frame reached, the last
// frame of a shorter stream, or the last frame decoded when time ran out;
// nullptr when none was decoded.
AVFrame* TVideoStream::TImpl::Decode(int64_t Frame) {
    AVFrame* last = av_frame_alloc();
    AVFrame* cur = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool haveLast = false;
    auto cleanup = [&](bool KeepLast) {
        av_frame_free(&cur);
        av_packet_free(&pkt);
        if (!KeepLast || !haveLast) av_frame_free(&last);
        return KeepLast && haveLast ? last : nullptr;
    };
    if (!last || !cur || !pkt) return cleanup(false);

    // By time when the rate is known and a seek works; else by counting
    // frames from the start.
    const int64_t start = Stream->start_time != AV_NOPTS_VALUE ? Stream->start_time : 0;
    bool byTime = false;
    int64_t target = 0, halfFrame = 0;
    if (FrameRate > 0 && Stream->time_base.num > 0 && Stream->time_base.den > 0) {
        const AVRational frameDur = av_inv_q(av_d2q(FrameRate, 1000000));
        target = start + av_rescale_q(Frame, frameDur, Stream->time_base);
        halfFrame = av_rescale_q(1, frameDur, Stream->time_base) / 2;
        if (Frame == 0 && !Used) {
            byTime = true;
        } else if (av_seek_frame(Fmt, Stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(Codec);
            byTime = true;
        } else if (Used) {
            if (av_seek_frame(Fmt, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) return cleanup(false);
            avcodec_flush_buffers(Codec);
        }
    } else if (Used) {
        if (av_seek_frame(Fmt, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) return cleanup(false);
        avcodec_flush_buffers(Codec);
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
            if (avcodec_receive_frame(Codec, cur) < 0) return false;
            const bool done = reached();
            av_frame_unref(last);
            av_frame_move_ref(last, cur);
            haveLast = true;
            if (done) return true;
        }
    };

    bool eof = false;
    while (!Deadline.Expired()) {
        const int r = av_read_frame(Fmt, pkt);
        if (r < 0) {
            eof = true;
            break;
        }
        if (pkt->stream_index == Stream->index) {
            // A damaged packet is skipped; the decoder resynchronises.
            const int s = avcodec_send_packet(Codec, pkt);
            av_packet_unref(pkt);
            if (s < 0 && s != AVERROR(EAGAIN)) continue;
            if (takeFrames()) return cleanup(true);
        } else {
            av_packet_unref(pkt);
        }
    }
    if (eof && !Deadline.Expired()) {
        avcodec_send_packet(Codec, nullptr);
        takeFrames();
    }
    return cleanup(true);
}

std::vector<uint8_t> TVideoStream::TImpl::ToDib(const AVFrame* F) {
    const int w = F->width, h = F->height;
    if (w <= 0 || h <= 0 || !TBitmap::SizeAllowed(w, h, 24)) return {};
    const int64_t rowBytes = TBitmap::RowBytesFor(w, 24);
    const int64_t imageBytes = rowBytes * h;
    if (imageBytes > INT32_MAX - 40) return {};
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(F->format), w, h, AV_PIX_FMT_BGR24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return {};
    std::vector<uint8_t> topDown(static_cast<size_t>(imageBytes));
    uint8_t* dst[4] = {topDown.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    const int rows = sws_scale(sws, F->data, F->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    if (rows != h) return {};

    std::vector<uint8_t> dib(static_cast<size_t>(40 + imageBytes), 0);
    uint8_t* p = dib.data();
    PutLe32(p + 0, 40);
    PutLe32(p + 4, static_cast<uint32_t>(w));
    PutLe32(p + 8, static_cast<uint32_t>(h));  // positive: bottom-up rows
    PutLe16(p + 12, 1);
    PutLe16(p + 14, 24);
    PutLe32(p + 16, 0);  // no compression
    PutLe32(p + 20, static_cast<uint32_t>(imageBytes));
    for (int y = 0; y < h; ++y)
        std::memcpy(p + 40 + static_cast<int64_t>(h - 1 - y) * rowBytes,
                    topDown.data() + static_cast<int64_t>(y) * rowBytes, static_cast<size_t>(rowBytes));
    return dib;
}

TVideoStream::TVideoStream(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TVideoStream::~TVideoStream() = default;

std::unique_ptr<TVideoStream> TVideoStream::Open(const std::string& FileName, std::chrono::milliseconds Budget) {
    av_log_set_level(AV_LOG_QUIET);  // a broken file is the loader's business, not the terminal's
    auto impl = std::make_unique<TImpl>();
    impl->Deadline.End = TClock::now() + Budget;
    if (!impl->Open(FileName)) return nullptr;
    TVideoStreamInfo info;
    info.FrameRate = impl->FrameRate;
    info.Length = FrameCount(impl->Fmt, impl->Stream, impl->FrameRate);
    info.Width = impl->Codec->width;
    info.Height = impl->Codec->height;
    std::unique_ptr<TVideoStream> v(new TVideoStream(std::move(impl)));
    v->FInfo = info;
    return v;
}

std::vector<uint8_t> TVideoStream::GetFrame(int64_t Frame) {
    if (Frame < 0 || FImpl->Deadline.Expired()) return {};
    AVFrame* f = FImpl->Decode(Frame);
    if (!f) return {};
    std::vector<uint8_t> dib = FImpl->ToDib(f);
    av_frame_free(&f);
    return dib;
}

std::vector<uint8_t> PackedDibToBmp(const std::vector<uint8_t>& Dib) {
    if (Dib.size() < 40) throw EInvalidGraphic("Bitmap image is not valid");
    const int64_t width = static_cast<int32_t>(GetLe32(&Dib[4]));
    const int64_t height = std::abs(static_cast<int64_t>(static_cast<int32_t>(GetLe32(&Dib[8]))));
    const int bits = Dib[14] | (Dib[15] << 8);
    const uint32_t used = GetLe32(&Dib[32]);
    int64_t entries = 0;
    if (bits == 4) entries = used ? used : 16;
    if (bits == 8) entries = used ? used : 256;
    if (width <= 0 || width > INT32_MAX || entries > 256) throw EInvalidGraphic("Bitmap image is not valid");
    const int64_t rowBytes = (bits * width + 31) / 32 * 4;
    if (height > 0 && rowBytes > (INT64_MAX / 2) / height) throw EInvalidGraphic("Bitmap image is not valid");
    const int64_t size = rowBytes * height + 4 * entries + 54;
    const int64_t frameBytes = size - 14;
    if (frameBytes > static_cast<int64_t>(Dib.size())) throw EInvalidGraphic("Bitmap image is not valid");

    std::vector<uint8_t> bmp(static_cast<size_t>(size));
    PutLe16(&bmp[0], 0x4D42);  // "BM"
    PutLe32(&bmp[2], static_cast<uint32_t>(size));
    PutLe32(&bmp[6], 0);  // two reserved words
    PutLe32(&bmp[10], static_cast<uint32_t>(54 + 4 * entries));
    std::memcpy(&bmp[14], Dib.data(), static_cast<size_t>(frameBytes));
    return bmp;
}

bool GrabVideoFrame(const std::string& FileName, int FramePercent, TBitmap& Bitmap) {
    if (!FileExists(FileName)) return false;
    std::unique_ptr<TVideoStream> stream = TVideoStream::Open(FileName);
    if (!stream) return false;
    const int64_t frame = FramePercent > 0 ? FramePercent * stream->Info().Length / 100 : 0;
    const std::vector<uint8_t> dib = stream->GetFrame(frame);
    if (dib.empty()) return false;
    const std::vector<uint8_t> bmp = PackedDibToBmp(dib);
    TReadOnlyMemoryStream ms(bmp.data(), static_cast<int64_t>(bmp.size()));
    Bitmap.LoadFromStream(ms);
    return true;
}

}  // namespace lv
