// Movie streams: every bound format equals what ffmpeg converts the same frame into; what is no
// movie, or a damaged one, is refused or played to where its data ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/movie/movie.h"

namespace {

using plat::MovieFormat;

// Runs the command through the shell with its output discarded; true only when it exits with
// status zero.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Skips when ffmpeg is missing, gives each test a fresh temporary folder and sets a fake clock, so
// that movie time moves only when the test advances it.
class MovieStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Shell("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
        char pattern[] = "/tmp/tarvo-movie-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        plat::SetClock(&clock_);
    }
    void TearDown() override
    {
        // The clock is a member that dies with the fixture, so it is taken back before anything
        // else.
        plat::SetClock(nullptr);
        // The folder name is empty when SetUp skipped before making it.
        if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    plat::FakeClock clock_;
    std::string dir_;
};

TEST_F(MovieStreamTest, EveryFormatMatchesFfmpegsOwnConversion)
{
    // VP8 in WebM this time, 40 x 30, 5 frames.
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30:rate=5 -frames:v 5 -c:v libvpx -b:v 1M " +
                      Path("clip.webm")));
    struct Case {
        MovieFormat Format;
        const char* FfmpegName;
    };
    // Each format with the ffmpeg pixel format that it must equal byte for byte, within the
    // tolerance below.
    const Case cases[] = {{MovieFormat::RGB565, "rgb565le"}, {MovieFormat::RGB555, "rgb555le"},
                          {MovieFormat::BGR24, "bgr24"},     {MovieFormat::XRGB8888, "bgr0"},
                          {MovieFormat::YUY2, "yuyv422"},    {MovieFormat::UYVY, "uyvy422"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FfmpegName);
        // One filter thread: ffmpeg's sliced conversion cuts 4:2:0 chroma at odd rows on some
        // core counts, and the reference would then depend on the machine.
        ASSERT_TRUE(Shell("ffmpeg -nostdin -y -filter_threads 1 -i " + Path("clip.webm") +
                          " -vf scale=flags=neighbor,format=" + c.FfmpegName + " -f rawvideo " + Path("ref.raw")));
        const std::vector<uint8_t> ref = ReadAll(Path("ref.raw"));
        const int bpp = plat::MovieBytesPerPixel(c.Format);
        // For RGB565, two bytes a pixel: 40 × 30 × 2 = 2400 bytes a frame, so the reference of
        // five frames is 12000 bytes.
        const size_t frameBytes = size_t(40) * 30 * bpp;
        ASSERT_EQ(ref.size(), frameBytes * 5);
        std::string why;
        auto m = plat::MovieStream::OpenFile(Path("clip.webm").c_str(), &why);
        ASSERT_NE(m, nullptr) << why;
        EXPECT_EQ(m->Width(), 40);
        EXPECT_EQ(m->Height(), 30);
        EXPECT_FALSE(m->HasAudio());
        // A pitch wider than the row: the bytes past it stay as they were.
        const int pitch = 40 * bpp + 12;
        std::vector<uint8_t> px(size_t(pitch) * 30, 0xAB);
        m->Bind(px.data(), pitch, c.Format);
        for (int f = 0; f < 5; ++f) {
            ASSERT_EQ(m->DecodeNextFrame(), plat::kMovieOk);
            int off = 0, pad = 0;
            for (int y = 0; y < 30; ++y) {
                const uint8_t* row = px.data() + size_t(y) * pitch;
                for (int i = 0; i < 40 * bpp; ++i)
                    off += std::abs(int(row[i]) - int(ref[f * frameBytes + y * 40 * bpp + i])) > 8;
                for (int i = 40 * bpp; i < pitch; ++i) pad += row[i] != 0xAB;
            }
            // At most one byte in fifty may be off: 48 of the 2400 bytes a frame for RGB565.
            EXPECT_LE(off, 40 * 30 * bpp / 50) << "frame " << f;
            EXPECT_EQ(pad, 0);
        }
        // After the fifth frame the stream reports its end, and no extra frame has been counted.
        EXPECT_EQ(m->DecodeNextFrame(), plat::kMovieEnd);
        EXPECT_EQ(m->FramesDelivered(), 5);
    }
}

TEST_F(MovieStreamTest, TimeRunsOnlyWhileRunningAndSeeks)
{
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=16x16:rate=10:duration=2 -c:v mpeg4 " + Path("clip.avi")));
    std::string why;
    auto m = plat::MovieStream::OpenFile(Path("clip.avi").c_str(), &why);
    ASSERT_NE(m, nullptr) << why;
    std::vector<uint8_t> px(16 * 16 * 2);
    m->Bind(px.data(), 32, MovieFormat::RGB565);
    // Time that passes before Run is not movie time.
    clock_.AdvanceMilliseconds(500);
    EXPECT_EQ(m->GetTime(), 0);
    m->Run();
    clock_.AdvanceMilliseconds(250);
    // GetTime counts in units of 100 ns: 250 ms of running is 2,500,000.
    EXPECT_EQ(m->GetTime(), 2500000);
    m->Pause();
    clock_.AdvanceMilliseconds(1000);
    EXPECT_EQ(m->GetTime(), 2500000);
    // Paused at 250 ms, frames at 0, 100 and 200 ms are due, yet one Update delivers only one of
    // them.
    EXPECT_EQ(m->Update(), plat::kMovieOk);
    EXPECT_EQ(m->FramesDelivered(), 1) << "the latest due frame only";
    // A seek to 1.5 s of the two-second clip; one second more of running puts the time past its
    // end, so the next Update still gives a frame and the one after that reports the end.
    m->Seek(15000000);
    EXPECT_EQ(m->GetTime(), 15000000);
    m->Run();
    clock_.AdvanceMilliseconds(1000);
    EXPECT_EQ(m->Update(), plat::kMovieOk);
    EXPECT_EQ(m->Update(), plat::kMovieEnd);
}

TEST_F(MovieStreamTest, NoMovieAndDamagedMoviesAreRefusedOrPlayedToTheirEnd)
{
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x24:rate=10:duration=1 -f lavfi "
              "-i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le " +
              Path("clip.mkv")));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x24 -frames:v 1 " + Path("still.png")));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -f lavfi -i sine=duration=1 -c:a pcm_s16le " + Path("tone.mka")));
    std::string why;
    // An image, a file with sound and no video, and a file that does not exist are all refused.
    for (const char* name : {"still.png", "tone.mka", "missing.mkv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plat::MovieStream::OpenFile(Path(name).c_str(), &why), nullptr);
    }
    const std::string text = "just some text, not a movie\n";
    EXPECT_EQ(plat::MovieStream::OpenMemory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &why), nullptr);
    // A name is a file name, never a protocol or a device.
    EXPECT_EQ(plat::MovieStream::OpenFile(("file:" + Path("clip.mkv")).c_str(), &why), nullptr);

    const std::vector<uint8_t> good = ReadAll(Path("clip.mkv"));
    ASSERT_NE(plat::MovieStream::OpenMemory(good.data(), good.size(), &why), nullptr) << why;
    // Cut short and with bytes flipped: whatever opens decodes until its data ends.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Round r keeps (r + 1) / 41 of the file: from 1/41 in round 0 up to 40/41 in round 39,
        // never the whole of it.
        std::vector<uint8_t> bad(good.begin(), good.begin() + long(good.size() * (round + 1) / 41));
        if (round % 2)
            for (int i = 0; i < 20; ++i) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        auto m = plat::MovieStream::OpenMemory(bad.data(), bad.size(), &why);
        if (!m) continue;
        // Whatever opens reports a size within the pixel limit, which keeps the buffer below to a
        // known bound.
        ASSERT_LE(int64_t(m->Width()) * m->Height(), plat::kMovieMaxPixels);
        std::vector<uint8_t> px(size_t(m->Width()) * m->Height() * 4);
        m->Bind(px.data(), m->Width() * 4, MovieFormat::XRGB8888);
        // At most 100 frames are decoded, so a stream that never reports its end cannot hang the
        // test.
        for (int i = 0; i < 100 && m->DecodeNextFrame() != plat::kMovieEnd; ++i) {}
    }
}

}  // namespace
