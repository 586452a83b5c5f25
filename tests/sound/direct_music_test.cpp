// DirectMusic mode: the performance, its port list and segments on the shared synthesiser.
// Compiled to Shift-JIS like the library, so the log literals compare byte for byte.
#include <string>

#include "core/library_state.h"
#include "platform/kernel/debug_output.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

class DirectMusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::DsResetTestHooks();
        plat::DmResetTestHooks();
        plat::MciSetSoundFontPath(nullptr);
        ASSERT_TRUE(plat::AudioSetBackend("headless"));
        SetFileAccessFunctions(GetPlainFileFunctions());
        saved_ = gLibraryState;
        std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s/", dir_.path().c_str());
        std::snprintf(gLibraryState.LogFileName, sizeof gLibraryState.LogFileName, "Log.txt");
        gLibraryState.NoTimeStamp = 1;
        gLibraryState.LogMidLine = 0;
        gLibraryState.LogIndent = 0;
        gLibraryState.LogOff = 0;
        plat::SetDebugOutputSink([this](const char* text) { log_ += text; });
        g_SoundDevice.Mode = 1;
    }
    void TearDown() override
    {
        TerminateSoundDevice();
        g_SoundDevice.Mode = 0;
        plat::SetDebugOutputSink({});
        plat::DsResetTestHooks();
        plat::DmResetTestHooks();
        EXPECT_EQ(plat::DsLiveBufferCount(), 0);
        EXPECT_EQ(plat::DmLiveSegmentCount(), 0);
        std::memcpy(static_cast<void*>(&gLibraryState), &saved_, sizeof saved_);
    }
    // Line ends are compared as "\n"; the log writes them as CR LF.
    bool Has(const std::string& text) const
    {
        std::string plain;
        for (char c : log_)
            if (c != '\r') plain += c;
        return plain.find(text) != std::string::npos;
    }
    int LoadMidi(uint32_t note_ticks, uint32_t end_ticks)
    {
        std::vector<uint8_t> midi = OneNoteMidi(note_ticks, end_ticks);
        return LoadMusicMemByMemImage(midi.data(), static_cast<int>(midi.size()));
    }
    // Renders in 10 ms steps with the per-call music update after each; the RMS of every step.
    std::vector<double> Play(double seconds)
    {
        std::vector<double> rms;
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
            rms.push_back(Rms(Render(441)));
            UpdateMusicPlayState();
        }
        return rms;
    }
    std::string log_;
    TempDir dir_;
    LibraryState saved_;
};

int CountOnsets(const std::vector<double>& rms, double threshold)
{
    int onsets = 0;
    bool on = false;
    for (double r : rms) {
        if (!on && r > threshold) ++onsets;
        on = r > threshold / 4 ? (on || r > threshold) : false;
    }
    return onsets;
}

}  // namespace

TEST_F(DirectMusicTest, StartsThroughThePerformanceAndEndsCleanly)
{
    ASSERT_EQ(InitializeSoundDevice(), 0);
    EXPECT_EQ(g_SoundDevice.Mode, 1);
    EXPECT_TRUE(Has("DirectSound8 の初期化を行います\n"));
    EXPECT_TRUE(Has("出力ポート  Device0:FluidSynth Software Synthesizer "));
    EXPECT_FALSE(Has("Device1"));
    EXPECT_TRUE(Has("DirectSound の初期化は正常に終了しました\n"));
    EXPECT_FALSE(Has("DirectSound インターフェースの取得を行います"));  // not the DirectSound-mode start
    ASSERT_NE(g_SoundDevice.DirectSound, nullptr);                      // handed out by the performance
    EXPECT_EQ(g_SoundDevice.PrimaryBuffer, nullptr);
    ASSERT_NE(g_SoundDevice.MusicLoader, nullptr);
    ASSERT_NE(g_SoundDevice.MusicPerformance, nullptr);
    EXPECT_EQ(plat::DmAutoDownloadValue(), 0);
    ASSERT_NE(g_SoundDevice.SilentBuffer, nullptr);
    uint32_t status = 0;
    g_SoundDevice.SilentBuffer->GetStatus(&status);
    EXPECT_EQ(status, plat::D_DSBSTATUS_PLAYING | plat::D_DSBSTATUS_LOOPING);
    EXPECT_NE(LoadMidi(96, 480), -1);  // left for the shut-down to delete
    EXPECT_EQ(TerminateSoundDevice(), 0);
    EXPECT_EQ(g_SoundDevice.MusicLoader, nullptr);
    EXPECT_EQ(g_SoundDevice.MusicPerformance, nullptr);
    EXPECT_EQ(g_SoundDevice.DirectSound, nullptr);
    EXPECT_TRUE(Has("DirectSound の終了処理は正常に終了しました\n"));
}

TEST_F(DirectMusicTest, StartFailures)
{
    struct Case {
        plat::DmFailPoint Point;
        const char* Message;
        int Result;
    } cases[] = {
        {plat::DmFailPoint::Performance, "DirectMusicPerformance オブジェクトの作成に失敗しました\n", -1},
        {plat::DmFailPoint::DirectMusic, "DirectMusic オブジェクトの取得に失敗しました\n", -1},
        {plat::DmFailPoint::DirectMusic8, "DirectMusic8 オブジェクトの取得に失敗しました\n", -1},
        {plat::DmFailPoint::InitAudio, "DirectMusicPerformanceオブジェクトの初期化に失敗しました\n", -1},
        // No loader: the start goes on in DirectSound mode.
        {plat::DmFailPoint::Loader,
         "DirectMusicLoader8 オブジェクトの作成に失敗しました\n前バージョンでの初期化処理に移ります\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        log_.clear();
        g_SoundDevice.Mode = 1;
        plat::DmSetFailure(c.Point, true);
        EXPECT_EQ(InitializeSoundDevice(), c.Result);
        plat::DmResetTestHooks();
        EXPECT_TRUE(Has(c.Message));
        EXPECT_EQ(g_SoundDevice.MusicLoader, nullptr);
        EXPECT_EQ(g_SoundDevice.MusicPerformance, nullptr);
        if (c.Result == 0) {
            EXPECT_EQ(g_SoundDevice.Mode, 0);
            EXPECT_NE(g_SoundDevice.PrimaryBuffer, nullptr);
            EXPECT_TRUE(Has("DirectSound の初期化は正常に終了しました\n"));
        } else {
            EXPECT_EQ(g_SoundDevice.DirectSound, nullptr);
        }
        TerminateSoundDevice();
        EXPECT_EQ(plat::DsLiveBufferCount(), 0);
    }
}

TEST_F(DirectMusicTest, LoopingSegmentRestartsUntilStopped)
{
    ASSERT_EQ(InitializeSoundDevice(), 0);
    int h = LoadMidi(96, 480);  // a 0.1 s note in a 0.5 s piece
    ASSERT_NE(h, -1);
    Play(1.0);
    ASSERT_EQ(PlayMusicHandle(h, 3), 0);
    EXPECT_EQ(g_MidiPlayState.TempMade, 0);  // no temporary copy in this mode
    EXPECT_EQ(plat::MciOpenDeviceId(), 0u);
    auto rms = Play(2.45);
    double peak = *std::max_element(rms.begin(), rms.end());
    EXPECT_GT(peak, 200.0);
    EXPECT_EQ(CountOnsets(rms, peak / 4), 5);  // the start and four repeats
    EXPECT_EQ(IsMusicHandlePlaying(h), 1);
    ASSERT_EQ(StopMusicHandle(h), 0);
    EXPECT_EQ(IsMusicHandlePlaying(h), 0);
    auto after = Play(0.3);
    EXPECT_LT(*std::max_element(after.begin(), after.end()), 50.0);
}

TEST_F(DirectMusicTest, OnceThroughEndsAfterItWasSeenPlaying)
{
    ASSERT_EQ(InitializeSoundDevice(), 0);
    int h = LoadMidi(96, 480);
    ASSERT_NE(h, -1);
    Play(1.0);  // the performance clock runs with the output
    ASSERT_EQ(PlayMusicHandle(h, 1), 0);
    EXPECT_EQ(g_MidiPlayState.CurrentHandle, h);
    // Start time in performance milliseconds: one second of output has been rendered.
    EXPECT_EQ(GetMusicRecord(h)->StartTime, 1000);
    auto rms = Play(0.2);
    EXPECT_EQ(IsMusicHandlePlaying(h), 1);
    rms = Play(0.8);
    EXPECT_EQ(CountOnsets(rms, 150.0), 0);  // the one note sounded in the first 0.2 s
    EXPECT_EQ(IsMusicHandlePlaying(h), 0);
    // Playing another handle replaces the first on the performance.
    int h2 = LoadMidi(96, 4800);
    ASSERT_EQ(PlayMusicHandle(h2, 1), 0);
    EXPECT_GT(Rms(Render(4410)), 300.0);
    EXPECT_EQ(DeleteMusicHandle(h2), 0);  // a playing handle is stopped first
    EXPECT_LT(Rms(Render(4410)), 50.0);
    EXPECT_EQ(DeleteMusicHandle(h), 0);
    EXPECT_EQ(plat::DmLiveSegmentCount(), 0);
}

TEST_F(DirectMusicTest, DataThatIsNoSegmentIsRefused)
{
    ASSERT_EQ(InitializeSoundDevice(), 0);
    uint8_t wave[16] = {'R', 'I', 'F', 'F', 8, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_EQ(LoadMusicMemByMemImage(wave, sizeof wave), -1);
    EXPECT_TRUE(Has("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n"));
    // No sound font: the instruments cannot be downloaded.
    log_.clear();
    plat::MciSetSoundFontPath("/nonexistent/font.sf2");
    EXPECT_EQ(LoadMidi(96, 480), -1);
    plat::MciSetSoundFontPath(nullptr);
    EXPECT_TRUE(Has("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n"));
    EXPECT_EQ(plat::DmLiveSegmentCount(), 0);
}
