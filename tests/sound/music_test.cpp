#include <fstream>
#include <iterator>

#include "core/library_state.h"
#include "platform/window/window.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

plat::LRESULT MainWindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wp, plat::LPARAM lp)
{
    if (message == plat::D_MM_MCINOTIFY) {
        HandleMidiNotify();
        return 0;
    }
    return plat::DefWindowProcA(hwnd, message, wp, lp);
}

void Pump()
{
    plat::MSG m;
    while (plat::PeekMessageA(&m, nullptr, 0, 0, plat::D_PM_REMOVE)) plat::DispatchMessageA(&m);
}

// A main window whose procedure hands MM_MCINOTIFY to the music code, as the library's does.
class MusicTest : public SoundDeviceTest {
protected:
    void SetUp() override
    {
        SoundDeviceTest::SetUp();
        plat::MciSetSoundFontPath(nullptr);
        ASSERT_TRUE(plat::SelectWindowBackend("headless"));
        plat::WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MainWindowProc;
        wc.lpszClassName = "SoundTestMain";
        plat::RegisterClassExA(&wc);
        window_ = plat::CreateWindowExA(0, "SoundTestMain", "", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        gLibraryState.Window = window_;
    }
    void TearDown() override
    {
        SoundDeviceTest::TearDown();
        gLibraryState.Window = nullptr;
        plat::DestroyWindow(window_);
        plat::ResetWindowSystemForTests();
    }
    // Renders in 10 ms steps and pumps the main window's messages after each; returns the RMS
    // of every step.
    std::vector<double> Play(double seconds)
    {
        std::vector<double> rms;
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
            rms.push_back(Rms(Render(441)));
            Pump();
        }
        return rms;
    }
    plat::HWND window_ = nullptr;
    std::string Midi(uint32_t note_ticks, uint32_t end_ticks)
    {
        return dir_.Write("m" + std::to_string(n_++) + ".mid", OneNoteMidi(note_ticks, end_ticks));
    }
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

TEST_F(MusicTest, LoopingMidiRestartsAtEachEnd)
{
    std::string path = Midi(96, 480);  // a 0.1 s note in a 0.5 s piece
    ASSERT_EQ(PlayMusicFile(path.c_str(), 3), 0);
    EXPECT_EQ(g_MidiPlayState.TempMade, 1);
    std::string temp = g_MidiPlayState.TempPath;
    ASSERT_TRUE(FileExists(temp));
    std::ifstream in(temp, std::ios::binary);
    std::vector<uint8_t> copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copy, OneNoteMidi(96, 480));
    auto rms = Play(2.45);
    double peak = *std::max_element(rms.begin(), rms.end());
    EXPECT_GT(peak, 200.0);
    // Energy while the note sounds, near silence before the next start.
    EXPECT_GT(rms[3], peak / 4);
    EXPECT_LT(rms[45], peak / 10);
    EXPECT_EQ(CountOnsets(rms, peak / 4), 5);  // the start and four restarts
    EXPECT_EQ(g_MidiPlayState.Playing, 1);
    ASSERT_EQ(StopMusicFile(), 0);
    EXPECT_FALSE(FileExists(temp));  // made by the library: deleted
    EXPECT_EQ(plat::MciOpenDeviceId(), 0u);
    auto after = Play(0.3);
    EXPECT_LT(*std::max_element(after.begin(), after.end()), 50.0);
}

TEST_F(MusicTest, BackgroundMusicEndsAndClosesItsDevice)
{
    ASSERT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 1), 0);
    auto rms = Play(1.0);
    EXPECT_EQ(CountOnsets(rms, 150.0), 1);
    EXPECT_EQ(g_MidiPlayState.Playing, 0);
    EXPECT_EQ(plat::MciOpenDeviceId(), 0u);
    // The copy stays until the next play, stop or the end of the device.
    std::string temp = g_MidiPlayState.TempPath;
    EXPECT_TRUE(FileExists(temp));
    TerminateSoundDevice();
    EXPECT_FALSE(FileExists(temp));
}

TEST_F(MusicTest, AStaleNotificationDoesNotTouchTheNextPiece)
{
    ASSERT_EQ(PlayMusicFile(Midi(48, 240).c_str(), 1), 0);
    for (int i = 0; i < 50; ++i) Render(441);  // the first piece ends; its notice is not handled yet
    ASSERT_EQ(PlayMusicFile(Midi(96, 4800).c_str(), 1), 0);
    uint32_t device = plat::MciOpenDeviceId();
    ASSERT_NE(device, 0u);
    Pump();  // the old piece's notice arrives late
    EXPECT_EQ(plat::MciOpenDeviceId(), device);
    EXPECT_EQ(g_MidiPlayState.Playing, 1);
    EXPECT_GT(Rms(Render(4410)), 300.0);
}

TEST_F(MusicTest, TheKeptPathIsDeletedOnlyWhenThisLibraryMadeTheFile)
{
    std::string foreign = dir_.Write("someone_elses.tmp", {1, 2, 3});
    std::snprintf(g_MidiPlayState.TempPath, sizeof g_MidiPlayState.TempPath, "%s", foreign.c_str());
    g_MidiPlayState.TempMade = 0;
    ASSERT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 3), 0);
    EXPECT_TRUE(FileExists(foreign));
    std::string ours = g_MidiPlayState.TempPath;
    EXPECT_NE(ours, foreign);
    StopMusicFile();
    EXPECT_FALSE(FileExists(ours));
    EXPECT_TRUE(FileExists(foreign));
    TerminateSoundDevice();
    EXPECT_TRUE(FileExists(foreign));
}

TEST_F(MusicTest, FailuresLeaveNoMusicBehind)
{
    ASSERT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 3), 0);
    // A missing file: the music before it is gone too.
    EXPECT_EQ(PlayMusicFile((dir_.path() + "/missing.mid").c_str(), 3), -1);
    EXPECT_EQ(g_MidiPlayState.FileMusic, 0);
    EXPECT_EQ(plat::MciOpenDeviceId(), 0u);
    // No sound font: no music, no crash.
    plat::MciSetSoundFontPath("/nonexistent/font.sf2");
    EXPECT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 3), -1);
    plat::MciSetSoundFontPath(nullptr);
    // A port other than the mapper and a failing play are refused; the copy is not left behind.
    plat::MciSetReportedPort(2);
    EXPECT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 3), -1);
    EXPECT_FALSE(FileExists(g_MidiPlayState.TempPath));
    plat::MciResetTestHooks();
    plat::MciSetFailure(plat::MciFailPoint::Play, true);
    EXPECT_EQ(PlayMusicFile(Midi(96, 480).c_str(), 3), -1);
    EXPECT_FALSE(FileExists(g_MidiPlayState.TempPath));
    plat::MciResetTestHooks();
    EXPECT_EQ(plat::MciOpenDeviceId(), 0u);
}

TEST_F(MusicTest, MusicHandleTable)
{
    uint8_t image[4] = {1, 2, 3, 4};
    std::vector<int> handles;
    for (int i = 0; i < kMaxMusicHandles; ++i) {
        int h = LoadMusicMemByMemImage(image, 4);
        ASSERT_NE(h, -1);
        handles.push_back(h);
    }
    const int c0 = (handles[0] >> 16) & 0x7FF;
    EXPECT_EQ(handles[3], 3 | (((c0 + 3) & 0x7FF) << 16) | (11 << 27));
    EXPECT_EQ(LoadMusicMemByMemImage(image, 4), -1);  // the 257th
    EXPECT_EQ(DeleteMusicHandle(handles[10]), 0);
    EXPECT_EQ(DeleteMusicHandle(handles[10]), -1);
    EXPECT_EQ(IsMusicHandlePlaying(handles[10]), -1);
    EXPECT_EQ(IsMusicHandlePlaying(handles[11]), 0);
    // Not a MIDI file: the sequencer refuses it without a message.
    EXPECT_EQ(PlayMusicHandle(handles[11], 1), -1);
    DeleteAllMusicHandles();
    EXPECT_NE(LoadMusicMemByMemImage(image, 4), -1);
}
