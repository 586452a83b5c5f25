/*
 * Tests the MP3 path: the frame-header parser against hand-built headers, opening the MP3 decoder
 * over memory images with ID3 tags, leading junk and a trailing TAG block, and a full decode
 * checked against the codec library's own decoder. Frame builds synthetic frames, Append joins
 * byte images, and Opened wraps each image in a memory stream, stream access and OpenMp3Decoder,
 * closing them in its destructor. EncodeMp3 and LibraryDecode drive libavcodec and libavformat to
 * make a reference file and its reference PCM. The last test loads that file through LoadSoundFile
 * and requires the two decodes to agree to better than 60 dB.
 */
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_decoder.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {

// A frame of an MPEG-1 layer III stream at 128 kbit/s, 44.1 kHz, stereo: a valid header and
// a body of filler bytes.
std::vector<uint8_t> Frame(bool padded, uint8_t fill = 0x11)
{
    // Unpadded size is 144 x 128000 / 44100 = 417.96, cut to 417; the padding bit adds one byte,
    // giving 418.
    std::vector<uint8_t> f(padded ? 418 : 417, fill);
    f[0] = 0xFF;
    f[1] = 0xFB;
    // The high nibble holds the bit-rate index and bit 0x02 is the padding flag, so 0x92 differs
    // from 0x90 only in padding.
    f[2] = padded ? 0x92 : 0x90;
    f[3] = 0x00;
    return f;
}

// Bytes is declared first, so it exists before the stream opens over its data and is still alive
// when the destructor closes that stream.
struct Opened {
    std::vector<uint8_t> Bytes;
    MemoryStreamRecord* Record = nullptr;
    StreamAccess Access{};
    SoundDecoder D{};
    int Result = -1;
    explicit Opened(std::vector<uint8_t> b) : Bytes(std::move(b))
    {
        Record = OpenMemoryStream(Bytes.data(), static_cast<int>(Bytes.size()));
        Access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(Record));
        D.Stream = Access;
        Result = OpenMp3Decoder(&D);
    }
    ~Opened()
    {
        // The decoder is closed only after a successful open; the memory stream is closed in every
        // case.
        if (Result == 0) CloseAcmDecoder(&D);
        CloseMemoryStream(reinterpret_cast<intptr_t>(Record));
    }
};

void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) { v.insert(v.end(), more.begin(), more.end()); }

}  // namespace

TEST(Mp3Header, FrameSizesAndRefusals)
{
    // The MPEG-2 rows follow 72 x 64000 / 22050 = 208.98, cut to 208, or 209 with padding.
    struct Case {
        uint8_t H[4];
        int Result, Size, Samples, Rate, Bitrate, Channels;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100, 128, 2},
        {{0xFF, 0xFB, 0x92, 0x00}, 0, 418, 1152, 44100, 128, 2},
        {{0xFF, 0xF3, 0x80, 0xC0}, 0, 208, 576, 22050, 64, 1},
        {{0xFF, 0xF3, 0x82, 0xC0}, 0, 209, 576, 22050, 64, 1},
        {{0xFF, 0xFF, 0x10, 0x00}, 0, 32, 384, 44100, 32, 2},  // layer I: (12000 x 32 / 44100) x 4
        {{0xFF, 0xFB, 0x00, 0x00}, -1, 0, 0, 0, 0, 0},         // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0},         // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0},         // sample-rate index 3
        {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0},         // reserved layer
        {{0xFF, 0xE3, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},         // MPEG-2.5 sync is not recognised
        {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Mp3FrameHeader h{};
        // The table gives -2 when the first bytes are not taken as a sync at all, and -1 when a
        // sync is found but its layer, bit-rate or sample-rate index is refused.
        ASSERT_EQ(ParseMp3FrameHeader(c.H, &h), c.Result) << std::hex << int(c.H[1]) << " " << int(c.H[2]);
        if (c.Result != 0) continue;
        EXPECT_EQ(h.FrameSize, c.Size);
        EXPECT_EQ(h.SamplesPerFrame, c.Samples);
        EXPECT_EQ(h.SampleRate, c.Rate);
        EXPECT_EQ(h.BitRate, c.Bitrate);
        EXPECT_EQ(h.Channels, c.Channels);
    }
}

TEST(Mp3Open, TagsFramesAndTheFormatBlock)
{
    // ID3v2.4 with a footer: 10 + size + 10.
    std::vector<uint8_t> v24 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 10};
    // Flags 0x10 mark a footer and the size bytes give 10, so 10 + 10 + 10 = 30 bytes come before
    // the first frame.
    v24.resize(30, 0);
    for (int i = 0; i < 3; ++i) Append(v24, Frame(i == 1));
    Opened a(v24);
    ASSERT_EQ(a.Result, 0);
    EXPECT_EQ(a.D.DataPosition, 30);
    // The middle frame is the padded one.
    EXPECT_EQ(a.D.DataSize, 417 + 418 + 417);
    EXPECT_EQ(a.D.Acm.TotalFrames, 3 * 1152);
    // Three frames of 1152 samples at 4 bytes per 16-bit stereo frame give 13824 bytes.
    EXPECT_EQ(GetAcmDecodedSize(&a.D), 3 * 1152 * 4);
    // 176400 is one second of 16-bit stereo at 44.1 kHz; the expected buffer is four thirds of
    // that, 235200 bytes.
    EXPECT_EQ(a.D.BufferSize, 176400 * 4 / 3);
    const uint8_t expected[30] = {0x55, 0,  2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0,    0, 1, 0,    0,
                                  0,    12, 0, 1, 0,    0,    0, 0, 0,    0xA1, 0x01, 1, 0, 0xBC, 0x02};
    EXPECT_EQ(std::memcmp(a.D.Acm.SourceFormat, expected, 30), 0);
    // ID3v2.3: 10 + size.
    std::vector<uint8_t> v23 = {'I', 'D', '3', 3, 0, 0x10, 0, 0, 1, 0};  // size 128
    // Version 3 has no footer, so the data starts at 10 + 128 = 138.
    v23.resize(138, 0);
    Append(v23, Frame(false));
    Opened b(v23);
    ASSERT_EQ(b.Result, 0);
    EXPECT_EQ(b.D.DataPosition, 138);
}

TEST(Mp3Open, TrailingTagCutsTheLastFrameAndJunkIsSkipped)
{
    // The 0xFF here is followed by 0x01, which is no sync, so the scan has to move past it.
    std::vector<uint8_t> f = {0x00, 0x12, 0xFF, 0x01};  // junk before the first frame
    Append(f, Frame(false));
    Append(f, Frame(false));
    // 417 - 100 = 317 bytes of the second frame remain before the tag.
    f.resize(f.size() - 100);  // the second frame runs into the tag
    std::vector<uint8_t> tag(128, ' ');
    tag[0] = 'T';
    tag[1] = 'A';
    tag[2] = 'G';
    Append(f, tag);
    Opened a(f);
    ASSERT_EQ(a.Result, 0);
    EXPECT_EQ(a.D.DataPosition, 4);
    // The data stops where the TAG block starts, yet the cut second frame still counts toward
    // TotalFrames.
    EXPECT_EQ(a.D.DataSize, 417 + 317);
    EXPECT_EQ(a.D.Acm.TotalFrames, 2 * 1152);
}

TEST(Mp3Open, FalseSyncsAndNothingAtAllFail)
{
    std::vector<uint8_t> free_format = Frame(false);
    Append(free_format, {0xFF, 0xFB, 0x00, 0x00, 1, 2, 3});  // bit-rate index 0: never a size of 0
    EXPECT_EQ(Opened(free_format).Result, -1);
    std::vector<uint8_t> bad = Frame(false);
    Append(bad, {0xFF, 0xFB, 0xF0, 0x00});
    // A valid frame followed by a header with bit-rate index 15 also fails the whole open.
    EXPECT_EQ(Opened(bad).Result, -1);
    // No sync anywhere in the image.
    EXPECT_EQ(Opened(std::vector<uint8_t>(1000, 0x42)).Result, -1);
    // The size bytes 0x7F x 4 claim a tag far longer than the 10-byte image.
    EXPECT_EQ(Opened({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}).Result, -1);
}

namespace {

// Encodes a two-tone stereo second with the codec library's MP3 encoder; empty when it has none.
std::vector<uint8_t> EncodeMp3(int rate, int bitrate)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    // Callers treat an empty result as having no encoder and skip.
    if (!codec) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    c->bit_rate = bitrate;
    av_channel_layout_default(&c->ch_layout, 2);
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    int t = 0;
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // 44100 / 1152 = 38 frames, 43776 samples per channel, a little under one second.
    for (int n = 0; n < rate / c->frame_size; ++n) {
        frame->nb_samples = c->frame_size;
        frame->format = c->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        // S16P is planar, so data[0] holds the left channel and data[1] the right.
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < c->frame_size; ++i, ++t) {
            // t runs across frames so the two sines continue without a phase jump at each frame
            // boundary.
            reinterpret_cast<int16_t*>(frame->data[0])[i] = static_cast<int16_t>(8000 * std::sin(t * 0.0627));
            reinterpret_cast<int16_t*>(frame->data[1])[i] = static_cast<int16_t>(6000 * std::sin(t * 0.0311));
        }
        avcodec_send_frame(c, frame);
        // Unreferencing frees the buffer and layout, which is why both are set again on every
        // pass.
        av_frame_unref(frame);
        drain();
    }
    // A null frame flushes the encoder; the final drain collects the packets it still held.
    avcodec_send_frame(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

// The codec library's own decode of the file, through its demuxer, to 16-bit interleaved.
std::vector<int16_t> LibraryDecode(const std::string& path)
{
    std::vector<int16_t> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Stream 0 is taken as the audio stream, which holds for the single-stream files written here.
    avcodec_parameters_to_context(c, fmt->streams[0]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto take = [&]() {
        while (avcodec_receive_frame(c, f) == 0) {
            for (int i = 0; i < f->nb_samples; ++i) {
                for (int ch = 0; ch < 2; ++ch) {
                    // Each channel plane is read as float and scaled to the 16-bit range, then
                    // clamped and rounded, to match the decoder under test.
                    float v = reinterpret_cast<const float*>(f->data[ch])[i] * 32768.0f;
                    out.push_back(static_cast<int16_t>(std::lrintf(std::clamp(v, -32768.0f, 32767.0f))));
                }
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        take();
    }
    // A null packet flushes the decoder so its last frames reach take.
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace

TEST_F(SoundDeviceTest, Mp3DecodesLikeTheCodecLibrarysOwnDecode)
{
    std::vector<uint8_t> mp3 = EncodeMp3(44100, 128000);
    if (mp3.empty()) GTEST_SKIP() << "no MP3 encoder in the codec library";
    // An ID3v2.3 header of size 20 puts the encoded stream at offset 30.
    std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    file.resize(30, 0);
    Append(file, mp3);
    std::string path = dir_.Write("tone.mp3", file);
    int h = LoadSoundFile(path.c_str(), 1, -1);
    ASSERT_NE(h, -1);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->Format.nChannels, 2);
    EXPECT_EQ(r->Format.nSamplesPerSec, 44100u);
    auto theirs = LibraryDecode(path);
    ASSERT_FALSE(theirs.empty());
    // PcmSize is in bytes, so half of it must equal the reference's count of 16-bit samples
    // exactly, not just approximately.
    ASSERT_EQ(static_cast<size_t>(r->PcmSize / 2), theirs.size());
    EXPECT_EQ(r->PcmSize % (1152 * 4), 0);
    auto* ours = reinterpret_cast<const int16_t*>(r->PcmData);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
        signal += double(theirs[i]) * theirs[i];
        noise += (double(theirs[i]) - ours[i]) * (double(theirs[i]) - ours[i]);
    }
    // This is a signal-to-noise ratio in dB; flooring noise at 1 keeps an exact match from
    // dividing by zero.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 60.0);
    // Played as music it streams; a 22.05 kHz MPEG-2 file too.
    EXPECT_EQ(PlayMusicFile(path.c_str(), 1), 0);
    EXPECT_EQ(g_MidiPlayState.FileMusicIsSound, 1);
    // At 22.05 kHz the encoder writes MPEG-2 frames of 576 samples, read here straight from the
    // first header.
    std::vector<uint8_t> low = EncodeMp3(22050, 64000);
    ASSERT_FALSE(low.empty());
    Mp3FrameHeader fh{};
    ASSERT_EQ(ParseMp3FrameHeader(low.data(), &fh), 0);
    EXPECT_EQ(fh.SamplesPerFrame, 576);
    EXPECT_EQ(fh.Version, 1);
    int lh = LoadSoundFile(dir_.Write("low.mp3", low).c_str(), 1, -1);
    ASSERT_NE(lh, -1);
    EXPECT_EQ(GetSoundRecord(lh)->Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(GetSoundRecord(lh)->PcmSize % (576 * 4), 0);
}
