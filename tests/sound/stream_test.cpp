#include "sound_fixture.h"

using namespace soundtest;

namespace {

constexpr int kA = 176400;  // bytes per second at 44.1 kHz stereo 16-bit

// Stereo ramp of n frames counting from start (wrapping at 16 bits), right = left ^ 0x5555.
std::vector<int16_t> LongRamp(size_t frames, uint32_t start = 0)
{
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        uint16_t x = static_cast<uint16_t>(start + i);
        v[2 * i] = static_cast<int16_t>(x);
        v[2 * i + 1] = static_cast<int16_t>(x ^ 0x5555);
    }
    return v;
}

class StreamTest : public SoundDeviceTest {
protected:
    // Plays the file as music (the sequencer refuses it, so it streams).
    SoundRecord* PlayAsMusic(const std::vector<uint8_t>& file, int play_type)
    {
        std::string path = dir_.Write("m" + std::to_string(n_++) + ".wav", file);
        EXPECT_EQ(PlayMusicFile(path.c_str(), play_type), 0);
        EXPECT_EQ(g_MidiPlayState.FileMusicIsSound, 1);
        handle_ = g_MidiPlayState.FileMusic;
        return GetSoundRecord(handle_);
    }
    // One simulated frame: 735 frames of output, then the message loop's refill.
    std::vector<int16_t> Frames(int count)
    {
        std::vector<int16_t> out;
        for (int i = 0; i < count; ++i) {
            auto chunk = Render(735);
            out.insert(out.end(), chunk.begin(), chunk.end());
            RefillAllStreamSounds();
        }
        return out;
    }
    int handle_ = -1;
};

}  // namespace

TEST_F(StreamTest, RingFiguresAtCdQuality)
{
    SoundRecord* r = PlayAsMusic(MakeWav({}, Bytes(LongRamp(44100 * 10))), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Kind, 1);
    EXPECT_EQ(r->RingBytes, 6 * kA);
    EXPECT_EQ(r->WritePosition, 705600);  // the first fill: four seconds
    EXPECT_EQ(r->GuardPosition, 0);
    Render(735);
    ASSERT_EQ(RefillStreamSound(handle_), 0);
    EXPECT_EQ(r->WritePosition, 705600 + 22048);  // an eighth of a second, whole frames
    EXPECT_EQ(r->GuardPosition, 22048);
    // More than four seconds queued: W < C < G fails, the refill is skipped.
    Render(735);
    EXPECT_EQ(RefillStreamSound(handle_), -1);
    EXPECT_EQ(r->WritePosition, 705600 + 22048);
    // With the lead under three seconds the refill tops it up to three.
    Render(44100 * 2);
    uint32_t c = 0;
    GetSoundBufferPosition(&r->Buffers[0], &c, nullptr);
    int w = r->WritePosition;
    uint32_t lead = static_cast<uint32_t>(w) - c;
    uint32_t l128 = lead * 128 / kA;
    ASSERT_LT(l128, 384u);
    int expected = static_cast<int>(((384 - l128) * static_cast<uint64_t>(kA)) >> 7) / 4 * 4;
    ASSERT_EQ(RefillStreamSound(handle_), 0);
    EXPECT_EQ(r->WritePosition, w + expected);
}

TEST_F(StreamTest, PcmMusicStreamsSampleExactAcrossRingWrapsThenStops)
{
    const size_t n = 44100 * 14 + 123;  // over two ring lengths
    auto ramp = LongRamp(n, 7);
    PlayAsMusic(MakeWav({}, Bytes(ramp)), 1);
    const int frames = static_cast<int>(n / 735) + 1;
    auto out = Frames(frames);
    ASSERT_GE(out.size(), ramp.size());
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), out.begin()));
    // Then silence, and the ring stops once the cursor has passed the end.
    EXPECT_TRUE(std::all_of(out.begin() + ramp.size(), out.end(), [](int16_t v) { return v == 0; }));
    auto after = Frames(30);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(IsSoundHandlePlaying(handle_), 0);
    EXPECT_EQ(GetSoundRecord(handle_)->Ended, 1);
}

TEST_F(StreamTest, LoopingStreamRepeatsWithoutAGap)
{
    const size_t n = 44100 + 4410 + 3;  // 1.1 s: several repeats within one ring
    auto ramp = LongRamp(n, 1000);
    SoundRecord* r = PlayAsMusic(MakeWav({}, Bytes(ramp)), 3);
    auto out = Frames(60 * 9);
    for (size_t i = 0; i < out.size() / 2; ++i) {
        ASSERT_EQ(out[2 * i], ramp[2 * (i % n)]) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], ramp[2 * (i % n) + 1]) << "frame " << i;
    }
    EXPECT_EQ(r->Ended, 1);
    EXPECT_EQ(IsSoundHandlePlaying(handle_), 1);
    StopMusicFile();
    EXPECT_EQ(g_MidiPlayState.FileMusic, 0);
}

TEST_F(StreamTest, EightBitStreamsEndInSilenceBytesOf127)
{
    WavLayout s;
    s.Channels = 1;
    s.Bits = 8;
    s.Rate = 44100;
    std::vector<uint8_t> pcm(44100, 200);
    SoundRecord* r = PlayAsMusic(MakeWav(s, pcm), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Finishing, 1);  // the whole sound fitted in the first fill
    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(LockSoundBuffer(&r->Buffers[0], 44100, 44100 / 8, &p1, &n1, &p2, &n2), 0);
    auto* bytes = static_cast<uint8_t*>(p1);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[44100 / 8 - 1], 127);
    UnlockSoundBuffer(&r->Buffers[0], p1, n1, p2, n2);
    auto out = Render(44100 + 10);
    EXPECT_EQ(out[0], (200 - 128) << 8);
    EXPECT_EQ(out[2 * 44100 + 2], (127 - 128) << 8);
}

TEST_F(StreamTest, EntriesRepetitionsAndRefusals)
{
    auto pcm = Bytes(LongRamp(4410));  // 0.1 s
    auto wav = MakeWav({}, pcm);
    int h = AddSoundData(-1);
    ASSERT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 2, h, 2, -1), 0);  // three passes
    ASSERT_EQ(SetupStreamSound(h), 0);
    SoundRecord* r = GetSoundRecord(h);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    auto out = Frames(30);
    auto ramp = LongRamp(4410);
    for (size_t i = 0; i < 3 * 4410; ++i) ASSERT_EQ(out[2 * i], ramp[2 * (i % 4410)]) << i;
    EXPECT_EQ(out[2 * 3 * 4410], 0);
    // A second entry of another format, and any entry while the stream plays, are refused.
    WavLayout mono;
    mono.Channels = 1;
    auto other = MakeWav(mono, pcm);
    EXPECT_EQ(AddStreamSoundMem(other.data(), static_cast<int>(other.size()), 0, h, 2, -1), -1);
    PlaySoundHandle(h, 3, 1);
    EXPECT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, h, 2, -1), -1);
    StopSoundHandle(h);
    EXPECT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, h, 0, -1), 0);
    EXPECT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, h, 2, -1), 0);
    EXPECT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, h, 2, -1), -1);  // a fourth
    EXPECT_EQ(r->EntryCount, 3);
    // Not a stream: entries cannot be added to a normal sound.
    int normal = LoadSoundMemByMemImage(wav.data(), static_cast<int>(wav.size()), 1, -1);
    GetSoundRecord(normal)->EntryCount = 1;  // as if it had one
    EXPECT_EQ(AddStreamSoundMem(wav.data(), static_cast<int>(wav.size()), 0, normal, 2, -1), -1);
    GetSoundRecord(normal)->EntryCount = 0;
}

TEST_F(StreamTest, AnEmptyLoopingEntryCannotSpinInsideARefill)
{
    // A data chunk with no frames: every pass gives nothing.
    WavLayout s;
    auto wav = MakeWav(s, {});
    g_SoundDevice.CreateSoundDataType = 2;
    int h = LoadSoundMemByMemImage(wav.data(), static_cast<int>(wav.size()), 1, -1);
    g_SoundDevice.CreateSoundDataType = 0;
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, 3, 1), 0);  // returns: the refill is bounded
    auto out = Frames(10);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(StreamTest, BorrowedRingIsSharedOneUserAtATime)
{
    auto a_wav = MakeWav({}, Bytes(LongRamp(44100, 0)));
    auto b_wav = MakeWav({}, Bytes(LongRamp(44100, 30000)));
    g_SoundDevice.CreateSoundDataType = 2;
    int a = LoadSoundMemByMemImage(a_wav.data(), static_cast<int>(a_wav.size()), 1, -1);
    int b = LoadSoundMemByMemImage(b_wav.data(), static_cast<int>(b_wav.size()), 1, a);
    g_SoundDevice.CreateSoundDataType = 0;
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(GetSoundRecord(b)->BorrowedRing, a);
    EXPECT_EQ(GetSoundRecord(a)->BorrowCount, 1);
    EXPECT_FALSE(GetSoundRecord(b)->Buffers[0].Created);
    PlaySoundHandle(a, 3, 1);
    EXPECT_EQ(IsSoundHandlePlaying(a), 1);
    PlaySoundHandle(b, 3, 1);  // takes the ring over
    EXPECT_EQ(IsSoundHandlePlaying(a), 0);
    EXPECT_EQ(IsSoundHandlePlaying(b), 1);
    EXPECT_EQ(Render(1)[0], 30000);
    // The owner deleted first stays until its borrower goes.
    EXPECT_EQ(DeleteSoundHandle(a), 0);
    EXPECT_EQ(GetSoundRecord(a)->DeletePending, 1);
    EXPECT_EQ(DeleteSoundHandle(b), 0);
    EXPECT_EQ(GetSoundRecord(a), nullptr);
    EXPECT_EQ(g_SoundDevice.Table.Count(), 0);
}

TEST_F(StreamTest, TopFlagsOnAStreamAndStreamingFromTheFileItself)
{
    auto ramp = LongRamp(44100 * 2);
    std::string path = dir_.Write("file_stream.wav", MakeWav({}, Bytes(ramp)));
    g_SoundDevice.CreateSoundDataType = 3;  // read from the file as it plays
    int h = LoadSoundFile(path.c_str(), 1, -1);
    g_SoundDevice.CreateSoundDataType = 0;
    ASSERT_NE(h, -1);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->Entries[0].SourceType, 3);
    EXPECT_EQ(r->Entries[0].Data, nullptr);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    handle_ = h;
    auto out = Frames(20);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ramp.begin()));
    // Top 0 on a playing stream: nothing happens.
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);
    auto next = Frames(1);
    EXPECT_EQ(next[0], ramp[2 * 20 * 735]);
    // Top 1 after it has played: from the beginning of the first entry.
    EXPECT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(Frames(1)[0], ramp[0]);
    // Stopped and played with top 0, it goes on where it stopped.
    StopSoundHandle(h);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);
    EXPECT_EQ(Frames(1)[0], ramp[2 * 735]);
    // Played out to its end, a play with top 0 starts it again from the beginning.
    Frames(200);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);
    EXPECT_EQ(Frames(1)[0], ramp[0]);
    EXPECT_EQ(DeleteSoundHandle(h), 0);  // closes the file it read
}
