/*
 * Tests the generic sound decoder over in-memory WAV images: building a RIFF image, header parsing
 * and refusal, reading, seeking and end handling, and data sizes clipped to what the file really
 * holds. MemDecoder copies its bytes, opens a memory stream over them, wraps it in stream access
 * and opens the decoder. Its destructor closes the decoder only while Decoder.Open is set, so
 * tests may close it themselves first, and then closes the stream.
 */
#include "sound/sound_decoder.h"

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/shell_calls.h"
#include "file/file_helpers.h"
#include "file/stream.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

// A decoder over a memory image that lives as long as the fixture.
struct MemDecoder {
    explicit MemDecoder(std::vector<uint8_t> bytes) : Image(std::move(bytes))
    {
        Record = OpenMemoryStream(Image.data(), static_cast<int>(Image.size()));
        Access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(Record));
        Result = OpenSoundDecoder(&Access, &Decoder);
    }
    ~MemDecoder()
    {
        if (Decoder.Open) CloseSoundDecoder(&Decoder);
        CloseMemoryStream(reinterpret_cast<intptr_t>(Record));
    }
    std::vector<uint8_t> Image;
    MemoryStreamRecord* Record;
    StreamAccess Access;
    SoundDecoder Decoder{};
    int Result;
};

}  // namespace

TEST(SoundDecoder, WaveImageLayout)
{
    plat::WaveFormatEx f{1, 2, 44100, 176400, 4, 16, 0};
    std::vector<uint8_t> pcm(1000, 7);
    void* image = nullptr;
    int size = 0;
    ASSERT_EQ(BuildWaveImage(&image, &size, &f, 18, pcm.data(), 1000), 0);
    // 12 bytes of RIFF header, 8 + 18 for the fmt chunk and 8 + 1000 for the data chunk make 1046;
    // the RIFF size excludes its first 8, giving 1038.
    ASSERT_EQ(size, 1046);
    auto* b = static_cast<uint8_t*>(image);
    EXPECT_EQ(std::memcmp(b, "RIFF", 4), 0);
    uint32_t riff, fmt, data;
    std::memcpy(&riff, b + 4, 4);
    std::memcpy(&fmt, b + 16, 4);
    std::memcpy(&data, b + 42, 4);
    EXPECT_EQ(riff, 1038u);
    EXPECT_EQ(std::memcmp(b + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(fmt, 18u);
    EXPECT_EQ(std::memcmp(b + 20, &f, 18), 0);
    // The data chunk starts right after the 18-byte format, at 20 + 18 = 38, with its samples from
    // offset 46.
    EXPECT_EQ(std::memcmp(b + 38, "data", 4), 0);
    EXPECT_EQ(data, 1000u);
    EXPECT_EQ(b[46], 7);
    // The image reads back through the decoder unchanged.
    MemDecoder d(std::vector<uint8_t>(b, b + size));
    ASSERT_EQ(d.Result, 0);
    EXPECT_EQ(d.Decoder.Kind, 0);
    EXPECT_EQ(GetSoundDecoderSize(&d.Decoder), 1000);
    FreeMemoryBlock(image);
}

TEST(SoundDecoder, ShortFmtChunkTakesBitsFromBlockAlignAndOddChunksArePadded)
{
    WavLayout s;
    s.FmtSize = 16;
    // Block align 4 over two channels gives 16 bits, as the format check below shows.
    s.Bits = 99;  // ignored: 8 x (block align / channels)
    s.BlockAlign = 4;
    s.ChunkBeforeData = {1, 2, 3};  // odd: followed by a pad byte
    MemDecoder d(MakeWav(s, Bytes(Ramp(10))));
    ASSERT_EQ(d.Result, 0);
    plat::WaveFormatEx f{};
    GetSoundDecoderFormat(&d.Decoder, &f);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    // Ten stereo 16-bit frames make 40 bytes; the pad byte after the odd chunk is not counted as
    // data.
    EXPECT_EQ(GetSoundDecoderSize(&d.Decoder), 40);
    std::vector<int16_t> out(20);
    EXPECT_EQ(ReadSoundDecoder(&d.Decoder, out.data(), 40), 40);
    EXPECT_EQ(out, Ramp(10));
}

TEST(SoundDecoder, RefusedHeaders)
{
    auto pcm = Bytes(Ramp(10));
    WavLayout list;
    list.ListBeforeFmt = true;
    WavLayout adpcm;
    adpcm.Tag = 2;  // only the ACM decoder could take it
    WavLayout no_channels;
    no_channels.Channels = 0;
    WavLayout short_fmt;
    short_fmt.FmtSize = 14;
    WavLayout wide;
    wide.Bits = 24;
    WavLayout many;
    many.Channels = 6;
    // Every one of these headers must refuse to open.
    for (const WavLayout* s : {&list, &adpcm, &no_channels, &short_fmt, &wide, &many}) {
        MemDecoder d(MakeWav(*s, pcm));
        EXPECT_EQ(d.Result, -1);
    }
    auto good = MakeWav({}, pcm);
    good.resize(30);  // cut before the data chunk
    EXPECT_EQ(MemDecoder(good).Result, -1);
    EXPECT_EQ(MemDecoder({}).Result, -1);
}

TEST(SoundDecoder, ReadsSeeksAndEnds)
{
    auto ramp = Ramp(1000);
    MemDecoder d(MakeWav({}, Bytes(ramp)));
    ASSERT_EQ(d.Result, 0);
    SoundDecoder* dec = &d.Decoder;
    std::vector<int16_t> out(2000);
    ASSERT_EQ(ReadSoundDecoder(dec, out.data(), 400), 400);
    EXPECT_EQ(out[0], ramp[0]);
    // Less than 16 bytes away: nothing moves.
    EXPECT_EQ(SeekSoundDecoder(dec, 103), 0);
    EXPECT_EQ(dec->OutputPosition, 400);
    ASSERT_EQ(ReadSoundDecoder(dec, out.data(), 4), 4);
    EXPECT_EQ(out[0], ramp[200]);
    SeekSoundDecoder(dec, 990);
    // Frame 990 of 1000 leaves 10 frames, 40 bytes, and reading them sets AtEnd.
    EXPECT_EQ(ReadSoundDecoder(dec, out.data(), 400), 40);  // what remains
    EXPECT_EQ(out[0], ramp[2 * 990]);
    EXPECT_EQ(dec->AtEnd, 1);
    EXPECT_EQ(ReadSoundDecoder(dec, out.data(), 4), 0);
    SeekSoundDecoder(dec, 0);
    EXPECT_EQ(dec->AtEnd, 0);
    EXPECT_EQ(ReadSoundDecoder(dec, out.data(), 4), 4);
    EXPECT_EQ(out[0], ramp[0]);
    CloseSoundDecoder(dec);
    // After close, both a read and a second close return -1; the destructor then skips its own
    // close.
    EXPECT_EQ(ReadSoundDecoder(dec, out.data(), 4), -1);
    EXPECT_EQ(CloseSoundDecoder(dec), -1);
}

TEST(SoundDecoder, DataSizeBeyondTheFileGivesWhatTheFileHolds)
{
    WavLayout s;
    s.DataSize = 0x7FFFFFF0;
    auto ramp = Ramp(50);
    MemDecoder d(MakeWav(s, Bytes(ramp)));
    ASSERT_EQ(d.Result, 0);
    // The header claims almost 2 GB, but only the 200 bytes of 50 stereo frames are present.
    EXPECT_EQ(GetSoundDecoderSize(&d.Decoder), 200);
    plat::WaveFormatEx f{};
    void* data = nullptr;
    int size = 0;
    ASSERT_EQ(DecodeSoundAll(&d.Decoder, &f, &data, &size), 0);
    ASSERT_EQ(size, 200);
    EXPECT_EQ(std::memcmp(data, ramp.data(), 200), 0);
    FreeMemoryBlock(data);
    // A ragged tail is cut to whole frames.
    auto bytes = Bytes(ramp);
    bytes.resize(198);
    MemDecoder ragged(MakeWav({}, bytes));
    // 198 bytes hold 49 whole 4-byte frames plus 2 stray bytes, so the size is 196.
    EXPECT_EQ(GetSoundDecoderSize(&ragged.Decoder), 196);
}
