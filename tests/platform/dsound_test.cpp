#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"

using namespace plat;

namespace {

// Pcm builds a PCM format whose block align is one frame, channels * bits / 8 bytes, and whose
// byte rate is rate * block; for example Pcm(2, 44100, 16) gives a block of 4 and 176400 bytes a
// second, and the trailing 0 is the extra size.
WaveFormatEx Pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    return WaveFormatEx{D_WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits, 0};
}

// Fixture: each test starts from reset hooks on the headless back end with an initialized
// DirectSound object, and TearDown releases every buffer from Make before the object, resets the
// hooks again and checks that no buffer is still alive.
class DsoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DsResetTestHooks();
        ASSERT_TRUE(AudioSetBackend("headless"));
        ASSERT_EQ(DirectSound::Create(&ds_), D_DS_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), D_DS_OK);
    }
    void TearDown() override
    {
        for (auto* b : buffers_) b->Release();
        if (ds_) ds_->Release();
        DsResetTestHooks();
        EXPECT_EQ(DsLiveBufferCount(), 0);
    }
    // The default flags are the ones FrequencyVolumeAndPanInTheirUnits contrasts with 0xC2, whose
    // buffers refuse SetFrequency; any buffer returned is kept for TearDown, and a failed creation
    // is reported through EXPECT rather than stopping the test.
    DirectSoundBuffer* Make(const WaveFormatEx& fmt, uint32_t bytes, uint32_t flags = 0x80E2)
    {
        DsBufferDesc d{D_DSBUFFERDESC_SIZE, flags, bytes, 0, &fmt};
        DirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), D_DS_OK);
        if (b) buffers_.push_back(b);
        return b;
    }
    // Fill always locks from offset 0, so with bytes no larger than the buffer nothing wraps and
    // only the first region is copied.
    static void Fill(DirectSoundBuffer* b, const void* data, uint32_t bytes)
    {
        void *p1, *p2;
        uint32_t n1, n2;
        ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), D_DS_OK);
        std::memcpy(p1, data, n1);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), D_DS_OK);
    }
    // Render asks the headless back end for frames of interleaved 16-bit stereo, two samples a
    // frame whatever the buffers' formats, and expects every requested frame to be produced.
    static std::vector<int16_t> Render(size_t frames)
    {
        std::vector<int16_t> out(frames * 2);
        EXPECT_EQ(HeadlessAudio().Render(out.data(), frames), frames);
        return out;
    }
    static uint32_t Status(DirectSoundBuffer* b)
    {
        uint32_t s = 0;
        EXPECT_EQ(b->GetStatus(&s), D_DS_OK);
        return s;
    }
    DirectSound* ds_ = nullptr;
    std::vector<DirectSoundBuffer*> buffers_;
};

// A counting ramp: a dropped or doubled frame shows in the output.
std::vector<int16_t> Ramp(size_t frames, int start = 0)
{
    // The right channel mirrors the left as -(start + i) - 1, so the two never match and a swapped
    // or misaligned channel also shows; for example frame 0 with start 0 is (0, -1).
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<int16_t>(start + i);
        v[2 * i + 1] = static_cast<int16_t>(-(start + static_cast<int>(i)) - 1);
    }
    return v;
}

}  // namespace

TEST_F(DsoundTest, CdFormatPassesBitExactAndStopsAfterItsLength)
{
    const size_t n = 1000;
    // 1000 frames counting up from -500, so the buffer holds n * 4 = 4000 bytes of 16-bit stereo.
    auto ramp = Ramp(n, -500);
    auto* b = Make(Pcm(2, 44100, 16), n * 4);
    Fill(b, ramp.data(), n * 4);
    ASSERT_EQ(b->Play(0, 0, 0), D_DS_OK);
    EXPECT_EQ(Status(b), D_DSBSTATUS_PLAYING);
    // After n - 1 frames the buffer is still playing; only the nth frame ends it, so the status
    // clears at exactly its length and not one frame early or late.
    auto first = Render(n - 1);
    EXPECT_EQ(Status(b) & D_DSBSTATUS_PLAYING, D_DSBSTATUS_PLAYING);
    auto last = Render(1);
    EXPECT_EQ(Status(b), 0u);  // clears after exactly n frames
    first.insert(first.end(), last.begin(), last.end());
    EXPECT_EQ(first, ramp);
    // 99 is a sentinel, so the check shows that GetCurrentPosition really wrote the position.
    uint32_t play = 99;
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);  // a finished one-shot rests at the start
    // Once finished the buffer adds nothing: ten frames of silence are twenty zero samples.
    auto after = Render(10);
    EXPECT_EQ(after, std::vector<int16_t>(20, 0));
}

TEST_F(DsoundTest, LoopingWrapsAndStatusShowsLoop)
{
    auto ramp = Ramp(100);
    auto* b = Make(Pcm(2, 44100, 16), 400);
    Fill(b, ramp.data(), 400);
    b->Play(0, 0, D_DSBPLAY_LOOPING);
    EXPECT_EQ(Status(b), D_DSBSTATUS_PLAYING | D_DSBSTATUS_LOOPING);
    auto out = Render(250);
    // 250 frames through a 100-frame loop wrap twice and stop at frame 50, which is byte 50 * 4 =
    // 200.
    for (size_t i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], ramp[2 * (i % 100)]) << i;
    uint32_t play;
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 50u * 4);
    // Play on a playing buffer only changes its loop flag.
    b->Play(0, 0, 0);
    EXPECT_EQ(Status(b), D_DSBSTATUS_PLAYING);
    // Dropping the loop flag leaves the cursor where it was.
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 50u * 4);
}

TEST_F(DsoundTest, StopKeepsPositionAndPlayResumes)
{
    auto ramp = Ramp(100);
    auto* b = Make(Pcm(2, 44100, 16), 400);
    Fill(b, ramp.data(), 400);
    b->Play(0, 0, 0);
    // 30 frames at 4 bytes each leave the cursor at byte 120; Stop keeps it there and the buffer
    // falls silent.
    Render(30);
    b->Stop();
    uint32_t play;
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 120u);
    EXPECT_EQ(Render(5), std::vector<int16_t>(10, 0));
    b->Play(0, 0, 0);
    // Play resumes from frame 30, whose left sample is ramp[60].
    auto out = Render(2);
    EXPECT_EQ(out[0], ramp[60]);
    // Positions are in bytes: 8 is frame 2, whose left sample is ramp[4].
    ASSERT_EQ(b->SetCurrentPosition(8), D_DS_OK);
    EXPECT_EQ(Render(1)[0], ramp[4]);
    // A position equal to the 400-byte size is out of range; only offsets below the size are
    // accepted.
    EXPECT_EQ(b->SetCurrentPosition(400), D_DSERR_INVALIDPARAM);
}

TEST_F(DsoundTest, OverlappingVoicesSaturate)
{
    // 200 samples are 100 stereo frames, 400 bytes, one full buffer.
    std::vector<int16_t> hi(200, 30000), lo(200, -30000);
    auto* a = Make(Pcm(2, 44100, 16), 400);
    auto* b = Make(Pcm(2, 44100, 16), 400);
    auto* c = Make(Pcm(2, 44100, 16), 400);
    Fill(a, hi.data(), 400);
    Fill(b, hi.data(), 400);
    Fill(c, lo.data(), 400);
    a->Play(0, 0, 0);
    b->Play(0, 0, 0);
    // Two voices at 30000 sum to 60000 and clamp to 32767.
    EXPECT_EQ(Render(4), std::vector<int16_t>(8, 32767));
    c->Play(0, 0, 0);
    // Summed before clamping: 30000 + 30000 - 30000.
    EXPECT_EQ(Render(4), std::vector<int16_t>(8, 30000));
    a->Stop();
    b->Stop();
    // c was still playing, so this Play keeps it going; a is refilled with -30000 and resumes from
    // where it stopped, and -30000 + -30000 clamps to -32768.
    c->Play(0, 0, 0);
    Fill(a, lo.data(), 400);
    a->Play(0, 0, 0);
    EXPECT_EQ(Render(4), std::vector<int16_t>(8, -32768));
}

TEST_F(DsoundTest, DuplicatesShareSamplesButNotCursors)
{
    auto ramp = Ramp(100);
    auto* a = Make(Pcm(2, 44100, 16), 400);
    DirectSoundBuffer* d = nullptr;
    ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &d), D_DS_OK);
    buffers_.push_back(d);
    Fill(a, ramp.data(), 400);  // written through the original, heard through the duplicate
    d->Play(0, 0, 0);
    // Playing the duplicate leaves the original stopped.
    EXPECT_EQ(Status(a), 0u);
    auto out = Render(3);
    // out[4] is the left sample of the third frame, which came from the bytes written through a.
    EXPECT_EQ(out[4], ramp[4]);
    uint32_t pa, pd;
    a->GetCurrentPosition(&pa, nullptr);
    d->GetCurrentPosition(&pd, nullptr);
    EXPECT_EQ(pa, 0u);
    // Only the duplicate's cursor moved: three frames are 12 bytes, and a stays at 0.
    EXPECT_EQ(pd, 12u);
}

TEST_F(DsoundTest, LockWrapsIntoTwoRegionsAndCommitsAtUnlock)
{
    auto* b = Make(Pcm(2, 44100, 16), 600);
    void *p1, *p2;
    uint32_t n1, n2;
    // 400 bytes from offset 300 in a 600-byte buffer wrap: 300 bytes run to the end and the other
    // 100 start again at offset 0.
    ASSERT_EQ(b->Lock(300, 400, &p1, &n1, &p2, &n2, 0), D_DS_OK);
    EXPECT_EQ(n1, 300u);
    EXPECT_EQ(n2, 100u);
    std::memset(p1, 0x11, n1);
    std::memset(p2, 0x22, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), D_DS_OK);
    // A lock of the whole buffer needs just one region, so the second pointer is null and its size
    // zero.
    ASSERT_EQ(b->Lock(0, 600, &p1, &n1, &p2, &n2, 0), D_DS_OK);
    EXPECT_EQ(n1, 600u);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(p2, nullptr);
    auto* bytes = static_cast<uint8_t*>(p1);
    // Bytes 100 to 299 were never written and still read zero.
    EXPECT_EQ(bytes[0], 0x22);
    EXPECT_EQ(bytes[99], 0x22);
    EXPECT_EQ(bytes[100], 0x00);
    EXPECT_EQ(bytes[299], 0x00);
    EXPECT_EQ(bytes[300], 0x11);
    EXPECT_EQ(bytes[599], 0x11);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), D_DS_OK);
    // An offset equal to the size, or a length beyond it, is refused.
    EXPECT_EQ(b->Lock(600, 4, &p1, &n1, &p2, &n2, 0), D_DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 604, &p1, &n1, &p2, &n2, 0), D_DSERR_INVALIDPARAM);
}

TEST_F(DsoundTest, HalfRateDoublesEachFrameWithoutReadingPastTheEnd)
{
    // 8-bit mono 22050 Hz: 0 and 255.
    auto* b = Make(Pcm(1, 22050, 8), 4);
    // The 8-bit samples are unsigned, so 128 is silence; they map as (v - 128) * 256, giving 0,
    // 32512, -32768 and 0.
    uint8_t data[4] = {128, 255, 0, 128};
    Fill(b, data, 4);
    b->Play(0, 0, 0);
    auto out = Render(10);
    // Each source frame, then the midpoint to the next; the last frame holds (no next).
    std::vector<int16_t> left;
    for (size_t i = 0; i < 10; ++i) left.push_back(out[2 * i]);
    // Four source frames make eight output frames at half rate: 0, midpoint (0 + 32512) / 2 =
    // 16256, 32512, midpoint (32512 - 32768) / 2 = -128, -32768, midpoint -16384, then the last 0
    // is held; the final two zeros are silence once the buffer has stopped.
    EXPECT_EQ(left, (std::vector<int16_t>{0, 16256, 32512, -128, -32768, -16384, 0, 0, 0, 0}));
    EXPECT_EQ(Status(b), 0u);
}

TEST_F(DsoundTest, FrequencyVolumeAndPanInTheirUnits)
{
    std::vector<int16_t> loud(400, 20000);
    auto* b = Make(Pcm(2, 44100, 16), 800);
    Fill(b, loud.data(), 800);
    ASSERT_EQ(b->SetVolume(-2000), D_DS_OK);  // -20 dB = 0.1 amplitude
    b->Play(0, 0, D_DSBPLAY_LOOPING);
    auto out = Render(2);
    // 20000 * 0.1 = 2000 on both sides, within rounding.
    EXPECT_NEAR(out[0], 2000, 1);
    EXPECT_NEAR(out[1], 2000, 1);
    b->SetVolume(0);
    ASSERT_EQ(b->SetPan(2000), D_DS_OK);  // positive attenuates the left side
    // A pan of 2000 cuts only the left side by 20 dB to 2000, and the right stays at the full
    // 20000.
    out = Render(2);
    EXPECT_NEAR(out[0], 2000, 1);
    EXPECT_EQ(out[1], 20000);
    // A pan of -10000 silences the right side entirely and leaves the left at full level.
    b->SetPan(-10000);
    out = Render(2);
    EXPECT_EQ(out[0], 20000);
    EXPECT_EQ(out[1], 0);
    int32_t v;
    b->GetVolume(&v);
    EXPECT_EQ(v, 0);
    // Volume may not rise above 0, pan must stay within ±10000, and frequency must lie between 100
    // and 100000 Hz.
    EXPECT_EQ(b->SetVolume(1), D_DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetPan(10001), D_DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(99), D_DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(100001), D_DSERR_INVALIDPARAM);
    ASSERT_EQ(b->SetFrequency(88200), D_DS_OK);
    uint32_t hz;
    b->GetFrequency(&hz);
    EXPECT_EQ(hz, 88200u);
    // A frequency of 0 returns to the format's own 44100 Hz.
    b->SetFrequency(0);
    b->GetFrequency(&hz);
    EXPECT_EQ(hz, 44100u);
    // Without the control flags the controls are unavailable.
    auto* plain = Make(Pcm(2, 44100, 16), 800, 0xC2);
    EXPECT_EQ(plain->SetFrequency(22050), D_DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetVolume(-100), D_DS_OK);
}

TEST_F(DsoundTest, DoubleRateAdvancesTwiceAsFast)
{
    auto ramp = Ramp(100);
    auto* b = Make(Pcm(2, 44100, 16), 400);
    Fill(b, ramp.data(), 400);
    b->SetFrequency(88200);
    b->Play(0, 0, 0);
    auto out = Render(50);
    // At 88200 Hz each output frame moves two source frames, so output frame i is source frame 2i,
    // whose left sample is ramp[4 * i]; 50 frames use up all 100, and the buffer stops.
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(out[2 * i], ramp[4 * i]);
    EXPECT_EQ(Status(b), 0u);
}

TEST_F(DsoundTest, BufferDescriptionsAreChecked)
{
    struct Case {
        WaveFormatEx Fmt;
        uint32_t Bytes;
        int32_t Result;
    } cases[] = {
        {Pcm(2, 44100, 16), 4, D_DS_OK},
        {Pcm(2, 44100, 16), 3, D_DSERR_INVALIDPARAM},
        {Pcm(1, 8000, 8), D_DSBSIZE_MAX + 1, D_DSERR_INVALIDPARAM},
        {WaveFormatEx{2, 2, 44100, 176400, 4, 16, 0}, 400, D_DSERR_BADFORMAT},  // not PCM
        {WaveFormatEx{1, 2, 44100, 176400, 2, 16, 0}, 400, D_DSERR_BADFORMAT},  // block align
        {WaveFormatEx{1, 2, 44100, 0, 4, 16, 0}, 400, D_DSERR_BADFORMAT},       // bytes/s
        {WaveFormatEx{1, 0, 44100, 0, 0, 16, 0}, 400, D_DSERR_BADFORMAT},       // channels
        {Pcm(3, 44100, 16), 600, D_DSERR_BADFORMAT},
        {Pcm(2, 44100, 24), 600, D_DSERR_BADFORMAT},
        {Pcm(2, 99, 16), 400, D_DSERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        // These flags match Make's default.
        DsBufferDesc d{D_DSBUFFERDESC_SIZE, 0x80E2, c.Bytes, 0, &c.Fmt};
        DirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.Result) << c.Bytes;
        if (b) b->Release();
    }
    // One primary buffer, with no size and no format; its format is recorded.
    DsBufferDesc p{D_DSBUFFERDESC_SIZE, D_DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    DirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&p, &primary, nullptr), D_DS_OK);
    WaveFormatEx f = Pcm(1, 22050, 8);
    EXPECT_EQ(primary->SetFormat(&f), D_DS_OK);
    WaveFormatEx got{};
    primary->GetFormat(&got);
    EXPECT_EQ(std::memcmp(&got, &f, sizeof f), 0);
    DirectSoundBuffer* second = nullptr;
    // A second primary buffer is refused while the first exists.
    EXPECT_NE(ds_->CreateSoundBuffer(&p, &second, nullptr), D_DS_OK);
    primary->Release();
}

TEST_F(DsoundTest, InjectedFailuresAndCaps)
{
    // Creating a buffer with 0x80E2 is now refused, while the same description with 0xC2 still
    // succeeds.
    DsSetFailingBufferFlags(0x80E2);
    auto fmt = Pcm(2, 44100, 16);
    DsBufferDesc d{D_DSBUFFERDESC_SIZE, 0x80E2, 400, 0, &fmt};
    DirectSoundBuffer* b = nullptr;
    EXPECT_NE(ds_->CreateSoundBuffer(&d, &b, nullptr), D_DS_OK);
    d.dwFlags = 0xC2;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), D_DS_OK);
    buffers_.push_back(b);
    DsSetFailure(DsFailPoint::Duplicate, true);
    DirectSoundBuffer* dup = nullptr;
    EXPECT_NE(ds_->DuplicateSoundBuffer(b, &dup), D_DS_OK);
    DsCaps caps{};
    caps.dwMaxSecondarySampleRate = 22050;
    caps.dwFlags = D_DSCAPS_PRIMARYMONO;
    // GetCaps then reports the caps set here, into a struct whose size field was filled in first.
    DsSetCaps(&caps);
    DsCaps got{};
    got.dwSize = D_DSCAPS_SIZE;
    ASSERT_EQ(ds_->GetCaps(&got), D_DS_OK);
    EXPECT_EQ(got.dwMaxSecondarySampleRate, 22050u);
    EXPECT_EQ(got.dwFlags, D_DSCAPS_PRIMARYMONO);
    // With the LoadLibrary fail point set DsLoadLibrary returns null; once it is cleared, the
    // library yields an enumeration proc whose callback counts devices through its context
    // pointer.
    DsSetFailure(DsFailPoint::LoadLibrary, true);
    EXPECT_EQ(DsLoadLibrary(), nullptr);
    DsSetFailure(DsFailPoint::LoadLibrary, false);
    void* lib = DsLoadLibrary();
    ASSERT_NE(lib, nullptr);
    auto enumerate = DsGetEnumerateProc(lib);
    ASSERT_NE(enumerate, nullptr);
    int count = 0;
    enumerate(
        [](void*, const char*, const char*, void* c) {
            ++*static_cast<int*>(c);
            return 1;
        },
        &count);
    EXPECT_GE(count, 1);
}

// With no fixture, this test resets the hooks itself and selects headless again at the end for the
// tests that follow.
TEST(DsoundDevice, NoDeviceMeansInitializeFails)
{
    DsResetTestHooks();
    ASSERT_TRUE(AudioSetBackend("none"));
    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectSound::Create(&ds), D_DS_OK);
    // On the "none" back end Create succeeds but Initialize reports that there is no driver.
    EXPECT_EQ(ds->Initialize(nullptr), D_DSERR_NODRIVER);
    ds->Release();
    DsSetFailure(DsFailPoint::Create, true);
    // With the Create fail point set, Create fails and leaves the out pointer null.
    EXPECT_NE(DirectSound::Create(&ds), D_DS_OK);
    EXPECT_EQ(ds, nullptr);
    DsResetTestHooks();
    AudioSetBackend("headless");
}

// The SDL back end mixes on SDL's audio thread while buffers are driven from this one.
TEST(DsoundThreads, SdlDummyOutputMixesWhileCallsComeIn)
{
    DsResetTestHooks();
    // SDL's dummy driver mixes on its own thread without any sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(AudioSetBackend("sdl"));
    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectSound::Create(&ds), D_DS_OK);
    ASSERT_EQ(ds->Initialize(nullptr), D_DS_OK);
    EXPECT_GT(AudioOutputBufferFrames(), 0);
    auto fmt = Pcm(2, 22050, 16);
    // 4410 frames of 4 bytes, 0.2 s at 22050 Hz.
    DsBufferDesc d{D_DSBUFFERDESC_SIZE, 0x80E2, 4410 * 4, 0, &fmt};
    DirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), D_DS_OK);
    std::atomic<bool> moved{false};
    b->Play(0, 0, D_DSBPLAY_LOOPING);
    // SDL's thread may be slow to get going on a loaded machine: the calls go on until it has
    // moved the play cursor, within a deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At least 200 rounds run, and more only while the cursor has not moved and the 20 s deadline
    // has not passed.
    for (int i = 0; i < 200 || (!moved && std::chrono::steady_clock::now() < deadline); ++i) {
        void *p1, *p2;
        uint32_t n1, n2;
        // Lock offsets step by 400 bytes and wrap at the buffer size, so an 800-byte lock near the
        // end splits and the second region is written too; a refused lock is skipped.
        if (b->Lock((i * 400) % (4410 * 4), 800, &p1, &n1, &p2, &n2, 0) == D_DS_OK) {
            std::memset(p1, i, n1);
            if (p2) std::memset(p2, i, n2);
            b->Unlock(p1, n1, p2, n2);
        }
        uint32_t play = 0;
        b->GetCurrentPosition(&play, nullptr);
        if (play != 0) moved = true;
        // Each round also changes the volume, from 0 down to -99, so calls keep coming in while
        // SDL's thread mixes.
        b->SetVolume(-(i % 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(moved.load());
    b->Release();
    ds->Release();
    AudioSetBackend("headless");
}

// Through SDL's disk driver the mixed output lands in a file: a ramp must appear whole.
TEST(DsoundDisk, RampIsFoundWholeInTheWrittenFile)
{
    DsResetTestHooks();
    // mkstemp replaces the XXXXXX and creates the file; it is closed at once so that SDL's disk
    // driver can write to the path.
    char path[] = "/tmp/tarvo_disk_audio_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_TRUE(AudioSetBackend("sdl"));
    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectSound::Create(&ds), D_DS_OK);
    ASSERT_EQ(ds->Initialize(nullptr), D_DS_OK);
    const size_t n = 8000;
    // The ramp starts at 1 so that its first frame cannot be mistaken for silence in the file.
    auto ramp = Ramp(n, 1);
    auto fmt = Pcm(2, 44100, 16);
    DsBufferDesc d{D_DSBUFFERDESC_SIZE, 0x80E2, static_cast<uint32_t>(n * 4), 0, &fmt};
    DirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), D_DS_OK);
    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(b->Lock(0, n * 4, &p1, &n1, &p2, &n2, 0), D_DS_OK);
    std::memcpy(p1, ramp.data(), n1);
    b->Unlock(p1, n1, p2, n2);
    b->Play(0, 0, 0);
    // Polling waits up to 2000 * 2 ms = 4 s for the one-shot buffer to stop.
    for (int i = 0; i < 2000; ++i) {
        uint32_t s = 0;
        b->GetStatus(&s);
        if (!s) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    b->Release();
    ds->Release();  // closes the device, flushing the file
    // The SDL driver is set back to dummy before headless is selected, so later SDL tests do not
    // write to the disk file.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioSetBackend("headless");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    // The raw bytes are read as 16-bit samples, and an odd trailing byte is dropped.
    std::vector<int16_t> got(raw.size() / 2);
    std::memcpy(got.data(), raw.data(), got.size() * 2);
    // The whole interleaved ramp must appear as one unbroken run, so a dropped or doubled frame
    // makes the search fail.
    auto it = std::search(got.begin(), got.end(), ramp.begin(), ramp.end());
    EXPECT_NE(it, got.end()) << "file holds " << got.size() / 2 << " frames";
}
