// Files made by another tool at test time (sox), decoded by the library and by the tool itself.
#include <cmath>
#include <cstdlib>

#include <algorithm>

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_decoder.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

// Checks the library's sound decoder against files and decodes made by the sox command-line tool.
// A temporary directory receives a stereo reference tone made in SetUp, encoded into each format
// by sox. Each encoded file is decoded both through DecodeFile and by sox back to 16-bit PCM, and
// the two sample streams are compared by count and signal-to-noise ratio. Further tests seek an
// ADPCM decoder back and forth and loop an Ogg file as streamed music through a headless audio
// device. Without sox installed, every test is skipped.
bool Sox(const std::string& args)
{
    // Output from the tool is discarded. Only the exit status decides the result, and callers
    // quote the paths in args themselves.
    std::string cmd = "sox " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    // An unreadable path yields an empty vector.
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

struct Decoded {
    // Result stays -1 only if DecodeFile never reaches OpenSoundDecoder. Samples stays empty
    // whenever opening or decoding fails.
    int Result = -1;
    plat::WaveFormatEx Format{};
    std::vector<int16_t> Samples;
};

// The whole file through the decoder front end, as a normal sound is loaded.
Decoded DecodeFile(const std::string& path)
{
    Decoded out;
    std::vector<uint8_t> bytes = ReadAll(path);
    // The stream reads from bytes, so bytes must outlive the decoder. Both are released before
    // returning.
    MemoryStreamRecord* m = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
    StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(m));
    SoundDecoder d;
    out.Result = OpenSoundDecoder(&access, &d);
    if (out.Result == 0) {
        void* data = nullptr;
        int size = 0;
        if (DecodeSoundAll(&d, &out.Format, &data, &size) == 0) {
            // size counts bytes, so size / 2 gives the number of 16-bit samples.
            out.Samples.assign(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + size / 2);
            FreeMemoryBlock(data);
        }
        CloseSoundDecoder(&d);
    }
    CloseMemoryStream(reinterpret_cast<intptr_t>(m));
    return out;
}

// The tool's own decode: 16-bit PCM samples after the 44-byte header sox writes.
std::vector<int16_t> ToolDecode(const std::string& in, const std::string& out)
{
    // An empty result means sox failed.
    if (!Sox("'" + in + "' -b 16 -e signed-integer '" + out + "'")) return {};
    Decoded d = DecodeFile(out);
    return d.Samples;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got)
{
    double signal = 0, noise = 0;
    // Only the shorter length is compared, so a length difference must be checked on its own.
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        signal += double(ref[i]) * ref[i];
        double e = double(ref[i]) - got[i];
        noise += e * e;
    }
    // 200 stands for identical streams, since no log of a zero noise exists. For example, signal
    // 100 against noise 1 gives 20 dB.
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Sox("--version")) GTEST_SKIP() << "sox is not installed";
        ref_ = dir_.path() + "/ref.wav";
        // The reference is 0.75 s of stereo 16-bit audio at 22050 Hz, two sines at 440 and 660 Hz
        // lowered by 3 dB. Every test encodes from it.
        ASSERT_TRUE(Sox("-n -r 22050 -c 2 -b 16 '" + ref_ + "' synth 0.75 sine 440 sine 660 gain -3"));
    }
    std::string Path(const char* name) { return dir_.path() + "/" + name; }
    TempDir dir_;
    std::string ref_;
};

}  // namespace

TEST_F(CodecTest, OggVorbisDecodesLikeTheToolsOwnDecode)
{
    std::string ogg = Path("a.ogg");
    ASSERT_TRUE(Sox("'" + ref_ + "' '" + ogg + "'"));
    Decoded ours = DecodeFile(ogg);
    ASSERT_EQ(ours.Result, 0);
    EXPECT_EQ(ours.Format.nChannels, 2);
    EXPECT_EQ(ours.Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(ours.Format.wBitsPerSample, 16);
    auto theirs = ToolDecode(ogg, Path("a_dec.wav"));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.Samples.size(), theirs.size());
    // 0.75 * 22050 is 16537.5, and the expected frame count rounds this up to 16538. Samples count
    // both channels.
    EXPECT_EQ(ours.Samples.size(), 2u * 16538);  // 0.75 s at 22050 Hz
    EXPECT_GT(SnrDb(theirs, ours.Samples), 60.0);
    // Mono stays mono.
    std::string mono = Path("m.ogg");
    ASSERT_TRUE(Sox("'" + ref_ + "' -c 1 '" + mono + "'"));
    Decoded m = DecodeFile(mono);
    ASSERT_EQ(m.Result, 0);
    EXPECT_EQ(m.Format.nChannels, 1);
    // Mono 16-bit gives 1 channel times 2 bytes, so each frame is 2 bytes.
    EXPECT_EQ(m.Format.nBlockAlign, 2);
}

TEST_F(CodecTest, CompressedWavesDecodeLikeTheToolsOwnDecode)
{
    struct Case {
        const char* Name;
        const char* Options;
        uint16_t Tag;
        // Lossless cases must match exactly. Lossy ADPCM and GSM only need 40 dB.
        double MinSnr;  // 200 = identical
    } cases[] = {
        {"ulaw.wav", "-e u-law", 0x0007, 200},
        {"alaw.wav", "-e a-law", 0x0006, 200},
        {"ima.wav", "-e ima-adpcm", 0x0011, 40},
        {"ms.wav", "-e ms-adpcm", 0x0002, 40},
        {"gsm.wav", "-r 8000 -c 1 -e gsm-full-rate", 0x0031, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string file = Path(c.Name);
        ASSERT_TRUE(Sox("'" + ref_ + "' " + c.Options + " '" + file + "'"));
        auto bytes = ReadAll(file);
        // In a WAV file whose fmt chunk directly follows the 12-byte RIFF header, bytes 20..21
        // hold the little-endian format tag. This confirms sox wrote the requested encoding.
        uint16_t tag = static_cast<uint16_t>(bytes[20] | (bytes[21] << 8));
        ASSERT_EQ(tag, c.Tag);
        Decoded ours = DecodeFile(file);
        ASSERT_EQ(ours.Result, 0);
        // Whatever the stored encoding, the decoder must hand out 16-bit PCM, tag 1.
        EXPECT_EQ(ours.Format.wFormatTag, 1);
        EXPECT_EQ(ours.Format.wBitsPerSample, 16);
        auto theirs = ToolDecode(file, Path("dec.wav"));
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.Samples.size(), theirs.size());
        EXPECT_GE(SnrDb(theirs, ours.Samples), c.MinSnr);
    }
}

TEST_F(CodecTest, ConversionSeeksForwardAndBackThroughTheSpareStream)
{
    std::string file = Path("ima_seek.wav");
    ASSERT_TRUE(Sox("'" + ref_ + "' -e ima-adpcm '" + file + "'"));
    Decoded whole = DecodeFile(file);
    ASSERT_EQ(whole.Result, 0);
    auto bytes = ReadAll(file);
    MemoryStreamRecord* m = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
    StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(m));
    SoundDecoder d;
    ASSERT_EQ(OpenSoundDecoder(&access, &d), 0);
    // Kind 1 is the decoder path holding the Acm streams used below.
    ASSERT_EQ(d.Kind, 1);
    std::vector<int16_t> out(200);
    // Forward past several conversion steps: the samples there.
    SeekSoundDecoder(&d, 9000);
    // 400 bytes fill the 200 int16 values of out. The file is stereo, so frame 9000 starts at
    // index 2 * 9000 of whole.
    ASSERT_EQ(ReadSoundDecoder(&d, out.data(), 400), 400);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.Samples.begin() + 2 * 9000));
    // Back: a fresh conversion from the start gives the same samples again.
    plat::AcmStream* spare = d.Acm.SpareStream;
    SeekSoundDecoder(&d, 100);
    // After the backward seek, the stream saved as spare is now the main stream.
    EXPECT_EQ(d.Acm.MainStream, spare);
    ASSERT_EQ(ReadSoundDecoder(&d, out.data(), 400), 400);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.Samples.begin() + 2 * 100));
    // Past the end: nothing more, until a seek back.
    SeekSoundDecoder(&d, 10000000);
    // A seek past the end leaves reads returning 0, and the seek to 0 must recover from that.
    EXPECT_EQ(ReadSoundDecoder(&d, out.data(), 400), 0);
    SeekSoundDecoder(&d, 0);
    ASSERT_EQ(ReadSoundDecoder(&d, out.data(), 400), 400);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.Samples.begin()));
    CloseSoundDecoder(&d);
    CloseMemoryStream(reinterpret_cast<intptr_t>(m));
}

TEST_F(CodecTest, OggMusicStreamsAndLoops)
{
    std::string ogg = Path("music.ogg");
    ASSERT_TRUE(Sox("'" + ref_ + "' '" + ogg + "'"));
    plat::DsResetTestHooks();
    plat::AudioSetBackend("headless");
    SetFileAccessFunctions(GetPlainFileFunctions());
    ASSERT_EQ(InitializeSoundDevice(), 0);
    // The 3 asks for three passes of the piece, per the comment below.
    ASSERT_EQ(PlayMusicFile(ogg.c_str(), 3), 0);
    ASSERT_EQ(g_MidiPlayState.FileMusicIsSound, 1);
    int h = g_MidiPlayState.FileMusic;
    SoundRecord* r = GetSoundRecord(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->EntryCount, 1);
    // The music is one entry, decoded through the Ogg path, kind 2.
    EXPECT_EQ(r->Entries[0].Decoder.Kind, 2);
    Decoded whole = DecodeFile(ogg);
    const size_t n = whole.Samples.size() / 2;
    // Three passes of the 0.75 s piece. Mixed up from 22050 Hz, each source frame gives two
    // output frames, so a gapless loop makes the output repeat exactly every 2n frames.
    std::vector<int16_t> out;
    // 150 chunks of 735 frames make 110250 output frames. That is more than the 3 * 2 * 16538
    // frames of three passes, so the music has ended by the last chunk. The refill after each
    // chunk keeps the stream fed.
    for (int i = 0; i < 150; ++i) {
        auto chunk = Render(735);
        out.insert(out.end(), chunk.begin(), chunk.end());
        RefillAllStreamSounds();
    }
    EXPECT_EQ(r->Ended, 1);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    const size_t period = 2 * 2 * n;  // int16 values per pass
    ASSERT_GT(out.size(), 2 * period);
    EXPECT_GT(Rms(out), 1000.0);
    // Every value must equal the one exactly one pass later, so any gap or overlap at a loop point
    // fails.
    for (size_t k = 0; k + period < out.size(); ++k) ASSERT_EQ(out[k], out[k + period]) << k;
    StopMusicFile();
    // Once the music is stopped, the handle reports -1.
    EXPECT_EQ(IsSoundHandlePlaying(h), -1);
    TerminateSoundDevice();
}
