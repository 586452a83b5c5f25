// Movies in graphs: generated with ffmpeg at test time, loaded through graph loading, drawn as the
// fake clock moves, compared with what ffmpeg itself decodes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../file/trapack_runner.h"
#include "d3d/d3d.h"
#include "graphics_fixture.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"
#include "platform/movie/movie.h"

namespace {

constexpr int kW = 64, kH = 48, kFps = 10;

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A moving test pattern, 2 s at 10 frames a second, MPEG-4 Part 2 in Matroska; with a tone or silent.
bool MakeMovie(const std::string& path, bool sound, int seconds = 2)
{
    std::ostringstream c;
    c << "ffmpeg -nostdin -y -f lavfi -i testsrc=size=" << kW << "x" << kH << ":rate=" << kFps
      << ":duration=" << seconds;
    if (sound) c << " -f lavfi -i sine=frequency=440:duration=" << seconds << " -c:a pcm_s16le";
    c << " -c:v mpeg4 -q:v 2 -g 5 " << path;
    return Shell(c.str());
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every frame as ffmpeg decodes it, in 16-bit 5:6:5.
std::vector<std::vector<uint16_t>> ReferenceFrames(const std::string& path)
{
    std::vector<std::vector<uint16_t>> frames;
    if (!Shell("ffmpeg -nostdin -y -filter_threads 1 -i " + path +
               " -vf scale=flags=neighbor,format=rgb565le -f rawvideo ref.raw"))
        return frames;
    std::vector<uint8_t> raw = ReadAll("ref.raw");
    const size_t size = size_t(kW) * kH * 2;
    for (size_t at = 0; at + size <= raw.size(); at += size) {
        std::vector<uint16_t> f(size_t(kW) * kH);
        std::memcpy(f.data(), raw.data() + at, size);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Pixels further apart than codec and conversion rounding (more than 2 steps in a channel).
int FarPixels(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    int far = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int dr = std::abs((a[i] >> 11) - (b[i] >> 11)), dg = std::abs(((a[i] >> 5) & 63) - ((b[i] >> 5) & 63)),
            db = std::abs((a[i] & 31) - (b[i] & 31));
        far += dr > 2 || dg > 4 || db > 2;
    }
    return far;
}

// The frame nearest to `shown` among the references.
int NearestFrame(const std::vector<std::vector<uint16_t>>& refs, const std::vector<uint16_t>& shown)
{
    int best = -1, bestFar = 1 << 30;
    for (size_t i = 0; i < refs.size(); ++i) {
        int f = FarPixels(refs[i], shown);
        if (f < bestFar) bestFar = f, best = int(i);
    }
    return bestFar <= kW * kH / 50 ? best : -1;
}

class MovieFixture : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        if (!Shell("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
        // The sound the movies play is read back by the tests.
        plat::AudioSetBackend("headless");
    }
    void Started()
    {
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        // Movie time is the clock's: only the test moves it, whatever other threads sleep.
        quiet_.SetMilliseconds(clock_.TimeGetTime());
        plat::SetClock(&quiet_);
    }
    class QuietClock : public plat::FakeClock {
    public:
        void Sleep(uint32_t ms) override { usleep(ms ? 1000 : 100); }
    };
    QuietClock quiet_;
    // The graph drawn at the top-left corner of the back screen, read back.
    std::vector<uint16_t> Shown(int graph)
    {
        EXPECT_EQ(DrawGraphAtPoint(0, 0, graph, 0), 0);
        const MEMIMG& b = gMainSurfaces.BackMemImg;
        std::vector<uint16_t> px(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y) std::memcpy(&px[size_t(y) * kW], b.Pixels + size_t(y) * b.Pitch, kW * 2);
        return px;
    }
    int Frame(int graph, const std::vector<std::vector<uint16_t>>& refs)
    {
        CountPresent();  // a new presented frame, so the update is not held back
        return NearestFrame(refs, Shown(graph));
    }
    int MovieOf(int graph) { return GetGraphRecord(graph)->MovieHandle; }
};

class Movies : public MovieFixture {
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        if (IsSkipped()) return;
        StartGame();
        Started();
    }
};

TEST_F(Movies, FramesFollowTheClockPauseAndEnd)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false));
    auto refs = ReferenceFrames("clip.mkv");
    ASSERT_EQ(refs.size(), size_t(2 * kFps));
    int g = ApiLoadImageToGraph("clip.mkv", 0);
    ASSERT_NE(g, -1);
    int w = 0, h = 0;
    GetGraphWidthHeight(g, &w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    ASSERT_GE(MovieOf(g), 0);
    EXPECT_EQ(GetMovieCount(), 1);

    // Not playing until resumed: nothing is fetched.
    Shown(g);
    EXPECT_EQ(GetMovieStream(MovieOf(g))->FramesDelivered(), 0);
    ASSERT_EQ(ResumeAllGraphMovies(), 0);
    EXPECT_EQ(Frame(g, refs), 0);
    quiet_.AdvanceMilliseconds(1030);
    EXPECT_EQ(Frame(g, refs), 10);
    quiet_.AdvanceMilliseconds(250);
    EXPECT_EQ(Frame(g, refs), 12);

    // Deactivation pauses: time stands still until the movie is resumed.
    ASSERT_EQ(PauseAllGraphMovies(), 0);
    quiet_.AdvanceMilliseconds(500);
    EXPECT_EQ(Frame(g, refs), 12);
    ASSERT_EQ(ResumeAllGraphMovies(), 0);
    quiet_.AdvanceMilliseconds(300);
    EXPECT_EQ(Frame(g, refs), 15);

    // Past the end the last frame stays and the movie stops.
    quiet_.AdvanceMilliseconds(3000);
    EXPECT_EQ(Frame(g, refs), 19);
    Frame(g, refs);
    quiet_.AdvanceMilliseconds(100);
    Frame(g, refs);
    EXPECT_FALSE(GetMovieStream(MovieOf(g)) == nullptr);
    const int64_t delivered = GetMovieStream(MovieOf(g))->FramesDelivered();
    quiet_.AdvanceMilliseconds(1000);
    EXPECT_EQ(Frame(g, refs), 19);
    EXPECT_EQ(GetMovieStream(MovieOf(g))->FramesDelivered(), delivered) << "an ended movie fetches nothing";

    EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
    EXPECT_EQ(GetMovieCount(), 0);
}

TEST_F(Movies, TwoDrawsInOnePresentedFrameFetchOneFrame)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false));
    int g = ApiLoadImageToGraph("clip.mkv", 0);
    ASSERT_NE(g, -1);
    ResumeGraphMovie(g);
    plat::MovieStream* s = GetMovieStream(MovieOf(g));
    CountPresent();
    Shown(g);
    EXPECT_EQ(s->FramesDelivered(), 1);
    quiet_.AdvanceMilliseconds(300);
    Shown(g);
    EXPECT_EQ(s->FramesDelivered(), 2) << "18 ms passed: a fetch even without a new presented frame";
    quiet_.AdvanceMilliseconds(10);
    Shown(g);
    EXPECT_EQ(s->FramesDelivered(), 2) << "same presented frame, under 18 ms since the last fetch";
    quiet_.AdvanceMilliseconds(300);
    CountPresent();
    Shown(g);
    EXPECT_EQ(s->FramesDelivered(), 3) << "a new presented frame";
}

TEST_F(Movies, SoundReachesTheMixerAndDrivesTheClock)
{
    ASSERT_STREQ(plat::AudioBackendName(), "headless");
    ASSERT_TRUE(MakeMovie("tone.mkv", true));
    auto refs = ReferenceFrames("tone.mkv");
    int g = ApiLoadImageToGraph("tone.mkv", 0);
    ASSERT_NE(g, -1);
    plat::MovieStream* s = GetMovieStream(MovieOf(g));
    ASSERT_TRUE(s->HasAudio());
    std::vector<int16_t> out(4410 * 2);
    ASSERT_EQ(plat::HeadlessAudio().Render(out.data(), 4410), 4410u);
    int loud = 0;
    for (int16_t v : out) loud += std::abs(v) > 1000;
    EXPECT_EQ(loud, 0) << "silent until resumed";

    ResumeGraphMovie(g);
    EXPECT_EQ(Frame(g, refs), 0);
    quiet_.AdvanceMilliseconds(2000);
    EXPECT_EQ(Frame(g, refs), 0) << "with sound the sound output sets the pace";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(plat::HeadlessAudio().Render(out.data(), 4410), 4410u);
    loud = 0;
    for (int16_t v : out) loud += std::abs(v) > 1000;
    EXPECT_GT(loud, 4000) << "the tone is mixed";
    quiet_.AdvanceMilliseconds(20);
    EXPECT_EQ(Frame(g, refs), 10);
    PauseGraphMovie(g);
    plat::HeadlessAudio().Render(out.data(), 4410);
    loud = 0;
    for (int16_t v : out) loud += std::abs(v) > 1000;
    EXPECT_EQ(loud, 0) << "paused sound is silent";
}

TEST_F(Movies, ReleaseAndReopenKeepEveryMoviesPosition)
{
    ASSERT_TRUE(MakeMovie("a.mkv", false));
    ASSERT_TRUE(MakeMovie("b.mkv", false));
    auto refs = ReferenceFrames("a.mkv");
    int a = ApiLoadImageToGraph("a.mkv", 0);
    int b = ApiLoadImageToGraph("b.mkv", 0);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    ResumeGraphMovie(a);
    ResumeGraphMovie(b);
    quiet_.AdvanceMilliseconds(530);
    PauseGraphMovie(b);
    EXPECT_EQ(Frame(a, refs), 5);
    EXPECT_EQ(ReleaseAllMovieObjects(), 0);
    EXPECT_EQ(GetMovieStream(MovieOf(a)), nullptr);
    EXPECT_EQ(GetMovieStream(MovieOf(b)), nullptr);
    EXPECT_EQ(UpdateGraphMovieFrame(a, 0), 0);
    EXPECT_EQ(ResumeGraphMovie(a), 0);
    EXPECT_EQ(ReopenAllMovies(), 0);
    ASSERT_NE(GetMovieStream(MovieOf(a)), nullptr);
    ASSERT_NE(GetMovieStream(MovieOf(b)), nullptr);
    EXPECT_TRUE(GetMovieStream(MovieOf(a))->Running()) << "a playing movie runs again";
    EXPECT_FALSE(GetMovieStream(MovieOf(b))->Running());
    EXPECT_NEAR(double(GetMovieStream(MovieOf(b))->GetTime()), 5.3e6, 0.2e6);
    EXPECT_EQ(Frame(a, refs), 5);
    quiet_.AdvanceMilliseconds(400);
    EXPECT_EQ(Frame(a, refs), 9);
    // A desktop change goes through the same release and re-open.
    plat::SimulateDesktopChange(1024, 768, 16, gLibraryState.Window);
    for (int i = 0; i < 3; ++i) ApiProcessMessage();
    ASSERT_NE(GetMovieStream(MovieOf(a)), nullptr);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_GE(Frame(a, refs), 9);
}

TEST_F(Movies, ArchivedMovieIsCopiedAndTheCopyGoesWithTheGraph)
{
    ASSERT_TRUE(Shell("mkdir -p pack/mv"));
    ASSERT_TRUE(MakeMovie("pack/mv/clip.mkv", false));
    ASSERT_EQ(filetest::RunTrapack("pack/mv MV.TRA"), 0);
    const std::vector<uint8_t> original = ReadAll("pack/mv/clip.mkv");
    ASSERT_EQ(std::system("rm -r pack"), 0);
    int g = ApiLoadImageToGraph("mv/clip.mkv", 0);
    ASSERT_NE(g, -1);
    const std::string copy = GetMovieFileName(MovieOf(g));
    EXPECT_NE(copy, "mv/clip.mkv");
    EXPECT_EQ(ReadAll(copy), original) << "the copy holds the archived file byte for byte";
    // A derived graph shares the frames but not the movie: deleting it leaves the parent's open.
    int d = DeriveSubGraph(8, 8, 16, 16, g);
    ASSERT_NE(d, -1);
    EXPECT_EQ(DeleteGraphHandle(d, 0), 0);
    EXPECT_EQ(GetMovieCount(), 1);
    EXPECT_TRUE(Exists(copy));
    EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
    EXPECT_EQ(GetMovieCount(), 0);
    EXPECT_FALSE(Exists(copy));
}

TEST_F(Movies, WhatIsNoMovieIsRefused)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", true));
    std::vector<uint8_t> good = ReadAll("clip.mkv");
    ASSERT_GT(good.size(), 1000u);
    {
        std::ofstream("notes.txt") << "hello, this is text\n";
        std::ofstream t("truncated.mkv", std::ios::binary);
        t.write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size() / 3));
    }
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x32 -frames:v 1 still.tiff"));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -f lavfi -i sine=duration=1 -c:a pcm_s16le tone.mka"));
    for (const char* name : {"notes.txt", "still.tiff", "tone.mka"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ApiLoadImageToGraph(name, 0), -1);
    }
    EXPECT_TRUE(
        LogHasInOrder({"動画ファイルではない可能性があります！", "ムービーファイルオープン処理時にエラーが発生しました",
                       "右記のグラフィックファイルのロードに失敗しました：notes.txt \n"}));
    // A name longer than the record holds is refused, not cut to another name.
    const std::string longName = std::string(300, 'a') + ".mkv";
    EXPECT_EQ(OpenMovieToGraph(longName.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetMovieCount(), 0);
    // A truncated movie plays to where its data ends.
    int g = ApiLoadImageToGraph("truncated.mkv", 0);
    if (g != -1) {
        ResumeGraphMovie(g);
        for (int i = 0; i < 30; ++i) {
            quiet_.AdvanceMilliseconds(100);
            CountPresent();
            Shown(g);
        }
        EXPECT_EQ(GetMovieRecord(MovieOf(g)) != nullptr, true);
    }
}

TEST_F(Movies, TheHundredAndFirstMovieIsRefusedSilently)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false, 1));
    std::vector<int> handles;
    for (int i = 0; i < 100; ++i) {
        int h = OpenMovieToGraph("clip.mkv", nullptr, nullptr, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(h & 0x78000000, 0x18000000);
        EXPECT_EQ(h & 0xffff, i);
        handles.push_back(h);
    }
    const std::string before = ReadLog();
    EXPECT_EQ(OpenMovieToGraph("clip.mkv", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ReadLog(), before);
    EXPECT_EQ(CloseMovie(handles[5]), 0);
    EXPECT_EQ(CloseMovie(handles[5]), -1) << "a stale handle";
    int again = OpenMovieToGraph("clip.mkv", nullptr, nullptr, 2);
    EXPECT_EQ(again & 0xffff, 5) << "the first free slot";
    EXPECT_NE(again, handles[5]) << "a new check value";
    for (int h : handles) CloseMovie(h);
    CloseMovie(again);
    EXPECT_EQ(GetMovieCount(), 0);
}

// The surface mode a movie opens in, the graph it gets and what a draw of it shows, on the default
// road, in a window of the screen's size on a display with or without overlays.
class MovieModes : public MovieFixture {
protected:
    struct Display {
        int Width, Height, Bits;
        bool Overlays;
        uint32_t AlignCaps = 0, BoundarySrc = 0, SizeSrc = 0, BoundaryDest = 0, SizeDest = 0;
    };
    void Start(const Display& d)
    {
        plat::DisplayConfig config;
        config.desktopBits = d.Bits;  // a window takes the desktop's depth
        config.overlays = d.Overlays;
        config.overlayMaxStretch = 1000;  // overlays the library takes
        config.overlayAlignCaps = d.AlignCaps;
        config.alignBoundarySrc = d.BoundarySrc;
        config.alignSizeSrc = d.SizeSrc;
        config.alignBoundaryDest = d.BoundaryDest;
        config.alignSizeDest = d.SizeDest;
        plat::ConfigureDisplay(config);
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        ASSERT_EQ(ApiChangeWindowMode(1), 0);
        ASSERT_EQ(ApiSetScreenMode(d.Width, d.Height, d.Bits, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
        ASSERT_EQ(Direct3DInUse, 1);
        Started();
    }
    void Stop()
    {
        ApiTerminateLibrary();
        started_ = false;
        plat::SetClock(&clock_);  // the next start waits on a clock that moves
    }
    // The back screen's top-left corner of the movie's size after a draw, 16-bit pixels.
    std::vector<uint16_t> BackCorner()
    {
        G_D3D_EndScene();
        plat::DDSURFACEDESC2 desc{};
        std::vector<uint16_t> px(size_t(kW) * kH);
        if (GetBackSurface()->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return px;
        for (int y = 0; y < kH; ++y)
            std::memcpy(&px[size_t(y) * kW], static_cast<uint8_t*>(desc.lpSurface) + size_t(y) * desc.lPitch, kW * 2);
        GetBackSurface()->Unlock(nullptr);
        return px;
    }
};

TEST_F(MovieModes, TheModeFollowsTheDisplay)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false, 1));
    struct Case {
        Display D;
        int Asked, Opened;
    };
    const Case cases[] = {
        {{640, 480, 16, true}, 1, 1},  {{640, 480, 16, false}, 1, 2}, {{480, 480, 16, true}, 1, 2},
        {{640, 480, 32, false}, 1, 0}, {{640, 480, 32, true}, 2, 0},  {{640, 480, 16, false}, 2, 2},
        {{640, 480, 16, true}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.D.Width << "x" << c.D.Height << "x" << c.D.Bits
                                        << (c.D.Overlays ? " overlays" : "") << ", mode " << c.Asked);
        Start(c.D);
        const int g = LoadImageToGraphEx("clip.mkv", 1, 0, c.Asked);
        ASSERT_NE(g, -1);
        EXPECT_EQ(GetMovieSurfaceMode(MovieOf(g)), c.Opened);
        EXPECT_EQ(GetMovieOverlaySurface(MovieOf(g)) != nullptr, c.Opened == 1);
        // Frames in the screen's format go into textures; the others into a 2D graph.
        EXPECT_EQ(GetGraphRecord(g)->Format.TextureFlag, c.Opened == 0 ? 1 : 0);
        EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
        Stop();
    }
}

TEST_F(MovieModes, DrawsShowTheFramesOnTheDefaultRoad)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false));
    auto refs = ReferenceFrames("clip.mkv");
    ASSERT_EQ(refs.size(), size_t(2 * kFps));
    for (int mode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Start({640, 480, 16, false});
        const int g = LoadImageToGraphEx("clip.mkv", 1, 0, mode);
        ASSERT_NE(g, -1);
        ASSERT_EQ(GetMovieSurfaceMode(MovieOf(g)), mode);
        ResumeGraphMovie(g);
        CountPresent();
        EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), 0);
        EXPECT_EQ(NearestFrame(refs, BackCorner()), 0);
        quiet_.AdvanceMilliseconds(730);
        CountPresent();
        EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), 0);
        EXPECT_EQ(NearestFrame(refs, BackCorner()), 7);
        EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
        Stop();
    }
}

// In overlay mode the graph is never drawn: the draw places the overlay, which holds the frames,
// over the window, and reports -1.
TEST_F(MovieModes, AnOverlayIsPlacedInsteadOfDrawn)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -y -i clip.mkv -vf scale=flags=neighbor,format=uyvy422 -f rawvideo ref.uyvy"));
    const std::vector<uint8_t> raw = ReadAll("ref.uyvy");
    const size_t frameBytes = size_t(kW) * kH * 2;
    ASSERT_GE(raw.size(), 8 * frameBytes);
    Start({640, 480, 16, true});
    const int g = LoadImageToGraphEx("clip.mkv", 1, 0, 1);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetMovieSurfaceMode(MovieOf(g)), 1);
    plat::DirectDrawSurface* overlay = GetMovieOverlaySurface(MovieOf(g));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->Format().dwFourCC, plat::D_MAKEFOURCC('U', 'Y', 'V', 'Y'));
    ResumeGraphMovie(g);
    ApiClearDrawTarget();
    const std::vector<uint16_t> before = BackCorner();

    // The frame due is on the overlay: of ffmpeg's frames the nearest, within codec and chroma rounding.
    auto overlayFrame = [&]() {
        plat::DDSURFACEDESC2 desc{};
        EXPECT_EQ(overlay->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_READONLY, nullptr), plat::D_DD_OK);
        int best = -1, bestFar = 1 << 30;
        for (size_t f = 0; (f + 1) * frameBytes <= raw.size(); ++f) {
            int far = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW * 2; ++x)
                    far += std::abs(int(static_cast<uint8_t*>(desc.lpSurface)[size_t(y) * desc.lPitch + x]) -
                                    int(raw[f * frameBytes + size_t(y) * kW * 2 + x])) > 6;
            if (far < bestFar) bestFar = far, best = int(f);
        }
        overlay->Unlock(nullptr);
        return bestFar <= int(frameBytes) / 20 ? best : -1;
    };
    const RectInt client = gLibraryState.ClientRect;
    plat::RECT src{}, dst{};
    CountPresent();
    EXPECT_EQ(DrawGraphAtPoint(100, 50, g, 0), -1) << "nothing drawn into the draw screen";
    EXPECT_EQ(overlayFrame(), 0);
    ASSERT_TRUE(overlay->OverlayShown(&src, &dst));
    EXPECT_EQ(src.left, 0);
    EXPECT_EQ(src.right, kW);
    EXPECT_EQ(src.bottom, kH);
    EXPECT_EQ(dst.left, client.left + 100);
    EXPECT_EQ(dst.top, client.top + 50);
    EXPECT_EQ(dst.right, client.left + 100 + kW);
    EXPECT_EQ(dst.bottom, client.top + 50 + kH);
    EXPECT_EQ(BackCorner(), before);
    quiet_.AdvanceMilliseconds(530);
    CountPresent();
    EXPECT_EQ(DrawGraphAtPoint(100, 50, g, 0), -1);
    EXPECT_EQ(overlayFrame(), 5);

    // Stretched to twice the size, and partly outside the window: the source is cut by the part
    // outside, divided by the factor.
    EXPECT_EQ(DrawGraphStretched(-20, 440, -20 + 2 * kW, 440 + 2 * kH, g, 0), -1);
    ASSERT_TRUE(overlay->OverlayShown(&src, &dst));
    EXPECT_EQ(src.left, 10);
    EXPECT_EQ(src.top, 0);
    EXPECT_EQ(src.right, kW);
    EXPECT_EQ(src.bottom, kH - 28);
    EXPECT_EQ(dst.left, client.left);
    EXPECT_EQ(dst.right, client.left - 20 + 2 * kW);
    EXPECT_EQ(dst.bottom, client.top + 480);
    // Smaller than the movie: no whole factor, nothing placed, still not drawn.
    EXPECT_EQ(DrawGraphStretched(0, 0, kW / 2, kH / 2, g, 0), -1);
    EXPECT_EQ(BackCorner(), before);

    // Deleting the graph closes the movie and hides its overlay.
    EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
    EXPECT_EQ(GetMovieCount(), 0);
    Stop();
}

TEST_F(MovieModes, TheOverlayKeepsTheDisplaysAlignment)
{
    ASSERT_TRUE(MakeMovie("clip.mkv", false, 1));
    Display d{640, 480, 16, true};
    d.AlignCaps = plat::D_DDCAPS_ALIGNBOUNDARYSRC | plat::D_DDCAPS_ALIGNSIZESRC | plat::D_DDCAPS_ALIGNBOUNDARYDEST |
                  plat::D_DDCAPS_ALIGNSIZEDEST;
    d.BoundarySrc = 4;
    d.SizeSrc = 8;
    d.BoundaryDest = 16;
    d.SizeDest = 32;
    Start(d);
    const int g = LoadImageToGraphEx("clip.mkv", 1, 0, 1);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetMovieSurfaceMode(MovieOf(g)), 1);
    plat::DirectDrawSurface* overlay = GetMovieOverlaySurface(MovieOf(g));
    const RectInt client = gLibraryState.ClientRect;
    // 6 pixels cut on the left: the source starts at 6, moved down to 4; its width 58 loses 58 mod 8.
    EXPECT_EQ(DrawGraphAtPoint(-6, 10, g, 0), -1);
    plat::RECT src{}, dst{};
    ASSERT_TRUE(overlay->OverlayShown(&src, &dst));
    EXPECT_EQ(src.left, 4);
    EXPECT_EQ(src.right, kW - 58 % 8);
    const int left = client.left - client.left % 16;
    EXPECT_EQ(dst.left, left);
    EXPECT_EQ(dst.left % 16, 0);
    // The destination width is the movie's (64), less what the boundary moved, then cut to 32s.
    const int width = kW - client.left % 16;
    EXPECT_EQ(dst.right, client.left - 6 + kW - width % 32);
    EXPECT_EQ(DeleteGraphHandle(g, 0), 0);
    Stop();
}

}  // namespace
