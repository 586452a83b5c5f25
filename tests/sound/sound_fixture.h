// Shared helpers of the sound tests: WAV images built in code, files in a temp folder, and a
// started sound device on the headless output.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file/file_access.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"
#include "platform/mci/mci.h"
#include "sound/music.h"
#include "sound/sound_device.h"
#include "sound/sound_handle.h"

namespace soundtest {

// Appends the value little-endian, low byte first.
inline void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Appends four bytes, least significant first, as RIFF sizes require.
inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Copies exactly four characters and never a terminator, so tag needs at least four.
inline void PutTag(std::vector<uint8_t>& v, const char* tag)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

// Describes a WAV image for MakeWav, where fields left at their defaults give CD-quality stereo
// PCM and the -1 fields are computed to match.
struct WavLayout {
    uint16_t Tag = 1;
    uint16_t Channels = 2;
    uint32_t Rate = 44100;
    uint16_t Bits = 16;
    int FmtSize = 16;         // 16 or 18 (or odd values to test)
    int64_t BlockAlign = -1;  // -1 = consistent
    int64_t AvgBytes = -1;
    int64_t DataSize = -1;  // the declared size; -1 = the real one
    bool ListBeforeFmt = false;
    std::vector<uint8_t> ChunkBeforeData;  // an extra chunk body ("junk", odd sizes padded)
};

// Builds the RIFF image chunk by chunk, then writes the RIFF size over the placeholder once the
// whole length is known.
inline std::vector<uint8_t> MakeWav(const WavLayout& s, const std::vector<uint8_t>& pcm)
{
    std::vector<uint8_t> v;
    PutTag(v, "RIFF");
    // Placeholder for the RIFF size, patched at the end.
    Put32(v, 0);
    PutTag(v, "WAVE");
    // An empty INFO list whose 4-byte size covers only its type tag.
    if (s.ListBeforeFmt) {
        PutTag(v, "LIST");
        Put32(v, 4);
        PutTag(v, "INFO");
    }
    PutTag(v, "fmt ");
    Put32(v, static_cast<uint32_t>(s.FmtSize));
    // With no override, the block align is channels * bits / 8, so stereo 16-bit gives 4.
    uint16_t block = static_cast<uint16_t>(s.BlockAlign >= 0 ? s.BlockAlign : s.Channels * s.Bits / 8);
    Put16(v, s.Tag);
    Put16(v, s.Channels);
    Put32(v, s.Rate);
    // With no override, the byte rate is block * rate, for example 4 * 44100 = 176400.
    Put32(v, static_cast<uint32_t>(s.AvgBytes >= 0 ? s.AvgBytes : block * s.Rate));
    Put16(v, block);
    Put16(v, s.Bits);
    // A fmt size over 16 is filled with zeros, so 18 adds a cbSize of 0.
    for (int i = 16; i < s.FmtSize; ++i) v.push_back(0);
    // An odd fmt size gets one pad byte that its declared size does not count.
    if (s.FmtSize & 1) v.push_back(0);
    if (!s.ChunkBeforeData.empty()) {
        PutTag(v, "junk");
        Put32(v, static_cast<uint32_t>(s.ChunkBeforeData.size()));
        v.insert(v.end(), s.ChunkBeforeData.begin(), s.ChunkBeforeData.end());
        if (s.ChunkBeforeData.size() & 1) v.push_back(0);
    }
    PutTag(v, "data");
    // The declared data size may differ from the bytes that follow it.
    Put32(v, static_cast<uint32_t>(s.DataSize >= 0 ? s.DataSize : pcm.size()));
    v.insert(v.end(), pcm.begin(), pcm.end());
    // The RIFF size counts everything after its own 8-byte header.
    uint32_t riff = static_cast<uint32_t>(v.size() - 8);
    std::memcpy(v.data() + 4, &riff, 4);
    return v;
}

// Stereo 16-bit counting ramp: a dropped or doubled frame shows in the output.
inline std::vector<int16_t> Ramp(size_t frames, int start = 1)
{
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<int16_t>(start + static_cast<int>(i));
        v[2 * i + 1] = static_cast<int16_t>(-start - static_cast<int>(i));
    }
    return v;
}

// Copies the samples in the host's byte order.
inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& s)
{
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Pulls frames of interleaved stereo from the headless output, two samples per frame, and expects
// the full count back.
inline std::vector<int16_t> Render(size_t frames)
{
    std::vector<int16_t> out(frames * 2);
    EXPECT_EQ(plat::HeadlessAudio().Render(out.data(), frames), frames);
    return out;
}

// Format 0, 480 ticks per quarter at 120 bpm (1 s = 960 ticks): one note held for
// note_ticks, the track ending at end_ticks.
inline std::vector<uint8_t> OneNoteMidi(uint32_t note_ticks, uint32_t end_ticks)
{
    // Writes a MIDI variable-length number with 7 bits per byte, most significant byte first, and
    // the high bit set on all but the last byte. For example, 480 = 3 * 128 + 96 gives 0x83 0x60.
    auto vlq = [](std::vector<uint8_t>& v, uint32_t x) {
        uint8_t tmp[5];
        int n = 0;
        tmp[n++] = x & 0x7F;
        while (x >>= 7) tmp[n++] = 0x80 | (x & 0x7F);
        while (n) v.push_back(tmp[--n]);
    };
    std::vector<uint8_t> track;
    vlq(track, 0);
    // At delta 0, a note-on for key 60 at velocity 110 on the first channel.
    track.insert(track.end(), {0x90, 60, 110});
    vlq(track, note_ticks);
    track.insert(track.end(), {0x80, 60, 0});
    // end_ticks must not be below note_ticks, or the unsigned difference wraps.
    vlq(track, end_ticks - note_ticks);
    // The end-of-track meta event.
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    uint32_t n = static_cast<uint32_t>(track.size());
    // The track length is written big-endian, as MIDI chunk sizes are.
    f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    f.insert(f.end(), track.begin(), track.end());
    return f;
}

// Root mean square of the samples, 0 for an empty vector.
inline double Rms(const std::vector<int16_t>& v)
{
    double sum = 0;
    for (int16_t x : v) sum += double(x) * x;
    return v.empty() ? 0 : std::sqrt(sum / v.size());
}

// True when fopen can open the path for reading.
inline bool FileExists(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// A private folder under /tmp made by mkdtemp, removed with everything in it when the object is
// destroyed.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tarvo_sound_XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place.
        path_ = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        // The path is single-quoted for the shell.
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    // Creates or overwrites name in the folder and returns its full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::string p = path_ + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A started sound device on the headless output, ended after each test.
class SoundDeviceTest : public ::testing::Test {
protected:
    // Resets both hook sets before choosing the backend, so a failure injected by an earlier test
    // cannot break this start.
    void SetUp() override
    {
        plat::DsResetTestHooks();
        plat::MciResetTestHooks();
        ASSERT_TRUE(plat::AudioSetBackend("headless"));
        SetFileAccessFunctions(GetPlainFileFunctions());  // the tests' files are plain files
        ASSERT_EQ(InitializeSoundDevice(), 0);
    }
    // Stops music before the device, then checks that no buffer leaked.
    void TearDown() override
    {
        StopMusicFile();
        TerminateSoundDevice();
        plat::DsResetTestHooks();
        EXPECT_EQ(plat::DsLiveBufferCount(), 0);
    }
    // Each call writes a new file s0.wav, s1.wav and so on, so earlier files stay in place while
    // their handles live.
    int LoadWav(const WavLayout& layout, const std::vector<uint8_t>& pcm, int buffers = 1)
    {
        return LoadSoundFile(dir_.Write("s" + std::to_string(n_++) + ".wav", MakeWav(layout, pcm)).c_str(), buffers,
                             -1);
    }
    TempDir dir_;
    int n_ = 0;
};

}  // namespace soundtest
