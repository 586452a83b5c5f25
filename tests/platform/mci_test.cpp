#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"
#include "platform/mci/dmusic.h"
#include "platform/mci/mci.h"
#include "sound/sound_fixture.h"

using soundtest::OneNoteMidi;

using namespace plat;

namespace {

std::string WriteTemp(const std::vector<uint8_t>& bytes)
{
    char path[] = "/tmp/tarvo_mci_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

struct Note {
    uintptr_t Window;
    uint32_t Message;
    uintptr_t Wparam;
    intptr_t Lparam;
};
std::vector<Note> g_notes;

double Rms(size_t frames)
{
    std::vector<int16_t> out(frames * 2);
    HeadlessAudio().Render(out.data(), frames);
    double sum = 0;
    for (int16_t v : out) sum += double(v) * v;
    return std::sqrt(sum / out.size());
}

class MciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DsResetTestHooks();
        MciResetTestHooks();
        MciSetSoundFontPath(nullptr);
        ASSERT_TRUE(AudioSetBackend("headless"));
        ASSERT_EQ(DirectSound::Create(&ds_), D_DS_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), D_DS_OK);
        g_notes.clear();
        MciSetNotifySink([](uintptr_t w, uint32_t m, uintptr_t wp, intptr_t lp) { g_notes.push_back({w, m, wp, lp}); });
    }
    void TearDown() override
    {
        if (uint32_t id = MciOpenDeviceId()) MciClose(id);
        MciSetNotifySink(nullptr);
        for (auto& p : files_) std::remove(p.c_str());
        ds_->Release();
        MciResetTestHooks();
    }
    std::string Temp(const std::vector<uint8_t>& bytes)
    {
        files_.push_back(WriteTemp(bytes));
        return files_.back();
    }
    DirectSound* ds_ = nullptr;
    std::vector<std::string> files_;
};

}  // namespace

TEST_F(MciTest, OneNoteSoundsThenEndsWithOneNotification)
{
    uint32_t id = 0;
    ASSERT_EQ(MciOpenSequencer(Temp(OneNoteMidi(240, 960)).c_str(), &id), 0u);
    uint32_t port = 0;
    ASSERT_EQ(MciStatusPort(id, &port), 0u);
    EXPECT_EQ(port, D_MIDI_MAPPER);
    ASSERT_EQ(MciPlay(id, 0x1234), 0u);
    double during = Rms(11025);  // the first quarter second: the note sounds
    EXPECT_GT(during, 300.0);
    size_t rendered = 11025;
    while (g_notes.empty() && rendered < 44100 * 3) {
        Rms(441);
        rendered += 441;
    }
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].Window, 0x1234u);
    EXPECT_EQ(g_notes[0].Message, D_MM_MCINOTIFY);
    EXPECT_EQ(g_notes[0].Wparam, D_MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(g_notes[0].Lparam, static_cast<intptr_t>(id));
    EXPECT_NEAR(rendered, 44100, 4410);  // 960 ticks at 120 bpm is one second
    double after = Rms(22050);
    EXPECT_LT(after, during / 20);
    // Played again from the start: sound again, and a second notification.
    ASSERT_EQ(MciPlay(id, 0x1234), 0u);
    EXPECT_GT(Rms(11025), 300.0);
    EXPECT_EQ(MciClose(id), 0u);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[1].Wparam, D_MCI_NOTIFY_ABORTED);
    EXPECT_LT(Rms(4410), 50.0);  // all sounds off at close
    EXPECT_EQ(MciPlay(id, 0x1234), D_MCIERR_INVALID_DEVICE_ID);
    // The synthesiser is idle while nothing is open: the closed note must not ring on when the
    // next piece opens (its reverb may still be fading).
    ASSERT_EQ(MciOpenSequencer(Temp(OneNoteMidi(240, 960)).c_str(), &id), 0u);
    EXPECT_LT(Rms(4410), 10.0);
}

TEST_F(MciTest, RefusesWhatIsNotMidiAndRunsWithoutASoundFont)
{
    uint32_t id = 7;
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_EQ(MciOpenSequencer(Temp(wav).c_str(), &id), D_MCIERR_INVALID_FILE);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(MciOpenSequencer("/nonexistent/x.mid", &id), D_MCIERR_FILE_NOT_FOUND);
    // A RIFF RMID wrapper around a MIDI file is accepted.
    auto midi = OneNoteMidi(240, 480);
    std::vector<uint8_t> rmid = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
    uint32_t n = static_cast<uint32_t>(midi.size());
    rmid.insert(rmid.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    rmid.insert(rmid.end(), midi.begin(), midi.end());
    ASSERT_EQ(MciOpenSequencer(Temp(rmid).c_str(), &id), 0u);
    uint32_t second = 0;
    EXPECT_EQ(MciOpenSequencer(Temp(midi).c_str(), &second), D_MCIERR_DEVICE_OPEN);
    EXPECT_EQ(MciClose(id), 0u);
    EXPECT_TRUE(g_notes.empty());  // nothing was pending
    MciSetSoundFontPath("/nonexistent/font.sf2");
    EXPECT_EQ(MciOpenSequencer(Temp(midi).c_str(), &id), D_MCIERR_CANNOT_LOAD_DRIVER);
    MciSetSoundFontPath(nullptr);
    // Device ids are not reused, so a late notification of a closed device can be told apart.
    uint32_t again = 0;
    ASSERT_EQ(MciOpenSequencer(Temp(midi).c_str(), &again), 0u);
    EXPECT_GT(again, id);
    MciSetReportedPort(3);
    uint32_t port = 0;
    EXPECT_EQ(MciStatusPort(again, &port), 0u);
    EXPECT_EQ(port, 3u);
    MciClose(again);
}

// Closing the performance cuts its music at once: the synthesiser is not rendered after it, so
// whatever was left would sound when it runs again for the next piece.
TEST(DmusicClose, NothingOfTheClosedPerformanceSoundsWhenTheSynthesiserRunsAgain)
{
    MciSetSoundFontPath(nullptr);
    ASSERT_TRUE(AudioSetBackend("headless"));
    DirectMusicPerformance8* performance = nullptr;
    DirectMusicLoader8* loader = nullptr;
    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectMusicPerformance8::Create(&performance), D_S_OK);
    ASSERT_EQ(DirectMusicLoader8::Create(&loader), D_S_OK);
    ASSERT_EQ(performance->InitAudio(nullptr, &ds, nullptr, 0, 0, 0, nullptr), D_S_OK);
    std::vector<uint8_t> midi = OneNoteMidi(1920, 1920);
    DirectMusicSegment8* segment = nullptr;
    ASSERT_EQ(loader->LoadSegmentFromMemory(midi.data(), midi.size(), &segment), D_S_OK);
    ASSERT_EQ(segment->Download(performance), D_S_OK);
    ASSERT_EQ(performance->PlaySegmentEx(segment, D_DMUS_SEGF_DEFAULT, 0), D_S_OK);
    EXPECT_GT(Rms(11025), 300.0);
    segment->Release();
    loader->Release();
    performance->CloseDown();
    performance->Release();
    ds->Release();

    ASSERT_EQ(DirectMusicPerformance8::Create(&performance), D_S_OK);
    ASSERT_EQ(performance->InitAudio(nullptr, &ds, nullptr, 0, 0, 0, nullptr), D_S_OK);
    EXPECT_LT(Rms(2205), 10.0);  // the reverb may still be fading out
    performance->CloseDown();
    performance->Release();
    ds->Release();
}
