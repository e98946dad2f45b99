// Video frames through FFmpeg: the length in frames, the frame at a
// position (seek, then decode forward) as a bitmap, and files that are not
// videos or must not be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Classes.h"
#include "VideoFrames.h"

using namespace lv;

namespace {

const std::string Fixtures = std::string(LUMVISTA_FIXTURE_DIR) + "/media/";

struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        char tmpl[] = "/tmp/lv_video_XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ReadBytes(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The ramp fixtures: frame N is one flat colour, red 10 x N, blue 255 - 10 x N.
// Lossy codecs leave a few levels of error; neighbouring frames are 10 apart.
void ExpectRampFrame(int Red, int Blue, int Frame) {
    EXPECT_NEAR(Red, 10 * Frame, 4) << "frame " << Frame;
    EXPECT_NEAR(Blue, 255 - 10 * Frame, 4) << "frame " << Frame;
}

}  // namespace

TEST(VideoFrames, LengthAndFramesOfEachContainer) {
    // WebM stores no frame count: its length comes from duration and rate.
    for (const char* name : {"ramp.avi", "ramp_h264.mp4", "ramp_vp8.webm"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TVideoStream> v = TVideoStream::Open(Fixtures + name);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Info().Length, 25);
        EXPECT_EQ(v->Info().Width, 64);
        EXPECT_EQ(v->Info().Height, 48);
        EXPECT_NEAR(v->Info().FrameRate, 10.0, 0.01);
        // Forward, back to the start, past the end (the last frame), and a
        // frame between key frames; on one open stream.
        for (int64_t frame : {13, 0, 5, 40, 24, 9}) {
            TBitmap b;
            ASSERT_TRUE(v->GetFrame(frame, b)) << "frame " << frame;
            EXPECT_EQ(b.Width(), 64);
            EXPECT_EQ(b.Height(), 48);
            EXPECT_EQ(b.PixelFormat(), pf24bit);
            // The last pixel of the last row: a frame whose rows need no
            // padding (64 x 3 bytes) still comes out whole.
            const TColor c = b.GetPixel(63, 47);
            ExpectRampFrame(GetRValue(c), GetBValue(c), static_cast<int>(std::min<int64_t>(frame, 24)));
        }
    }
}

TEST(VideoFrames, GrabTakesThePercentOfTheLength) {
    struct Case {
        int Percent;
        int Frame;
    } cases[] = {{0, 0}, {20, 5}, {50, 12}, {99, 24}, {100, 24}};
    for (const char* name : {"ramp.avi", "ramp_h264.mp4"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.Percent));
            TBitmap b;
            ASSERT_TRUE(GrabVideoFrame(Fixtures + name, c.Percent, b));
            EXPECT_EQ(b.Width(), 64);
            EXPECT_EQ(b.Height(), 48);
            EXPECT_EQ(b.PixelFormat(), pf24bit);
            const TColor top = b.GetPixel(0, 0), bottom = b.GetPixel(63, 47);
            ExpectRampFrame(GetRValue(top), GetBValue(top), c.Frame);
            ExpectRampFrame(GetRValue(bottom), GetBValue(bottom), c.Frame);
        }
    }
}

TEST(VideoFrames, FilesThatAreNotVideosFailQuickly) {
    TTempDir dir;
    const std::string avi = ReadBytes(Fixtures + "ramp.avi");
    ASSERT_GT(avi.size(), 4000u);
    WriteBytes(dir / "text.avi", "this is not a video file at all\n");
    WriteBytes(dir / "empty.avi", "");
    WriteBytes(dir / "header_only.avi", avi.substr(0, 200));
    std::string riff = avi.substr(0, 12) + std::string(5000, '\xFF');
    WriteBytes(dir / "riff_garbage.avi", riff);
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteBytes(dir / "noise.avi", noise);
    // Formats FFmpeg reads but a video grab has no business opening.
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02L\x01\x00;";
    WriteBytes(dir / "gif.avi", std::string(gif, sizeof gif - 1));
    WriteBytes(dir / "playlist.avi", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
    WriteBytes(dir / "concat.avi", "ffconcat version 1.0\nfile /etc/passwd\n");
    WriteBytes(dir / "sdp.avi", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 9 RTP/AVP 96\n");
    ASSERT_EQ(mkfifo((dir / "fifo.avi").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.avi");

    for (const char* name : {"missing.avi", "text.avi", "empty.avi", "header_only.avi", "riff_garbage.avi",
                             "noise.avi", "gif.avi", "playlist.avi", "concat.avi", "sdp.avi", "fifo.avi",
                             "folder.avi"}) {
        SCOPED_TRACE(name);
        const auto t0 = std::chrono::steady_clock::now();
        TBitmap b;
        bool ok = true;
        EXPECT_NO_THROW(ok = GrabVideoFrame(dir / name, 20, b));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(b.Empty());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
}

TEST(VideoFrames, TheDeadlineStopsTheOpen) {
    EXPECT_FALSE(TVideoStream::Open(Fixtures + "ramp_h264.mp4", std::chrono::milliseconds(0)));
    EXPECT_TRUE(TVideoStream::Open(Fixtures + "ramp_h264.mp4"));
}
