// Decode speed in seconds of audio per second: the library's decoders (whole decode through
// the decoder front end) against the codec libraries' own decode of the same file.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_decoder.h"

namespace {

// Sets both the length of each generated test file and the seconds of audio every iteration is
// credited with in the audio_s_per_s counters.
constexpr int kSeconds = 10;

std::string TempPath(const char* name) { return std::string("/tmp/tarvo_bench_") + name; }

// Reads the whole file in 64 KiB chunks. A path that cannot be opened yields an empty vector
// rather than an error.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

// Encodes kSeconds of two sine tones through libavcodec as 44.1 kHz stereo 128 kbit/s MP3. The raw
// packets go straight to path. It returns false only when the encoder is absent or refuses to
// open.
bool MakeMp3(const std::string& path)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = 44100;
    c->bit_rate = 128000;
    av_channel_layout_default(&c->ch_layout, 2);
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    int t = 0;
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) == 0) {
            std::fwrite(pkt->data, 1, pkt->size, out);
            av_packet_unref(pkt);
        }
    };
    // Integer division drops the last partial frame. For example, with a 1152-sample frame, 441000
    // / 1152 = 382 frames, or 440064 samples, so the file runs slightly under kSeconds.
    for (int n = 0; n < kSeconds * 44100 / c->frame_size; ++n) {
        frame->nb_samples = c->frame_size;
        frame->format = c->sample_fmt;
        // The frame is unreferenced after each send, so the layout and buffer must be set up again
        // on every pass.
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < c->frame_size; ++i, ++t) {
            // The samples are planar S16, with data[0] as one channel and data[1] as the other. t
            // runs on across frames, so both tones stay continuous.
            reinterpret_cast<int16_t*>(frame->data[0])[i] = static_cast<int16_t>(8000 * std::sin(t * 0.0627));
            reinterpret_cast<int16_t*>(frame->data[1])[i] = static_cast<int16_t>(6000 * std::sin(t * 0.0311));
        }
        avcodec_send_frame(c, frame);
        av_frame_unref(frame);
        // Collects every packet ready so far, since the encoder may hold frames back before
        // emitting them.
        drain();
    }
    // A null frame puts the encoder into flush mode, so the final drain collects the buffered
    // tail.
    avcodec_send_frame(c, nullptr);
    drain();
    std::fclose(out);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return true;
}

// Runs sox with its output discarded. It is true only on exit status 0, so a missing sox reads as
// failure.
bool Sox(const std::string& args) { return std::system(("sox " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Builds the three files once: MP3 from the codec library's encoder, IMA ADPCM and Ogg by sox.
const std::string& File(const char* kind)
{
    // These are built on the first call and shared by every benchmark. A path left empty means
    // that file could not be made, and callers then skip.
    static std::string mp3, ima, ogg;
    static bool made = false;
    if (!made) {
        // Set before building, so a failed build is not attempted again.
        made = true;
        std::string ref = TempPath("ref.wav");
        // The reference WAV holds kSeconds of 440 Hz and 660 Hz sines at 44.1 kHz, 16-bit stereo.
        // The other sox conversions read it.
        Sox("-n -r 44100 -c 2 -b 16 " + ref + " synth " + std::to_string(kSeconds) + " sine 440 sine 660 gain -3");
        if (MakeMp3(TempPath("a.mp3"))) mp3 = TempPath("a.mp3");
        if (Sox(ref + " -e ima-adpcm " + TempPath("ima.wav"))) ima = TempPath("ima.wav");
        // sox picks the Ogg output from the file extension.
        if (Sox(ref + " " + TempPath("a.ogg"))) ogg = TempPath("a.ogg");
    }
    std::string k = kind;
    // Any kind other than "mp3" or "ima" yields the Ogg path.
    return k == "mp3" ? mp3 : k == "ima" ? ima : ogg;
}

// Times the library path: a memory stream over preloaded bytes, the decoder front end, and a
// whole-file decode into one PCM block that is freed each iteration.
void Library(benchmark::State& state, const char* kind)
{
    const std::string& path = File(kind);
    if (path.empty()) {
        state.SkipWithError("no test file (encoder or sox missing)");
        return;
    }
    // The file is read outside the timed loop, so only opening and decoding are measured.
    std::vector<uint8_t> bytes = ReadAll(path);
    for (auto _ : state) {
        MemoryStreamRecord* m = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
        StreamAccess a = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(m));
        SoundDecoder d;
        // When the open fails, the iteration still counts but decodes nothing.
        if (OpenSoundDecoder(&a, &d) == 0) {
            plat::WaveFormatEx f;
            void* pcm = nullptr;
            int size = 0;
            DecodeSoundAll(&d, &f, &pcm, &size);
            benchmark::DoNotOptimize(pcm);
            FreeMemoryBlock(pcm);
            CloseSoundDecoder(&d);
        }
        CloseMemoryStream(reinterpret_cast<intptr_t>(m));
    }
    // kIsIterationInvariantRate multiplies kSeconds by the iteration count and divides by the
    // elapsed time. For example, 50 iterations in 0.5 s report 1000 seconds of audio per second.
    state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Provides the baseline. Ogg goes through libvorbisfile and the other two kinds through
// libavformat demuxing plus libavcodec decoding. Both open the file from disk on every iteration,
// unlike Library.
void CodecOwn(benchmark::State& state, const char* kind)
{
    const std::string& path = File(kind);
    if (path.empty()) {
        state.SkipWithError("no test file (encoder or sox missing)");
        return;
    }
    for (auto _ : state) {
        if (std::string(kind) == "ogg") {
            OggVorbis_File vf;
            if (ov_fopen(path.c_str(), &vf) != 0) break;
            char buf[4096];
            int section;
            while (ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section) > 0) benchmark::DoNotOptimize(buf);
            ov_clear(&vf);
            continue;
        }
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) break;
        avformat_find_stream_info(fmt, nullptr);
        // Takes stream 0 as the audio stream to decode.
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, fmt->streams[0]->codecpar);
        avcodec_open2(c, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        // Each packet is sent, then every frame it yields is received. No flush packet is sent at
        // the end.
        while (av_read_frame(fmt, pkt) >= 0) {
            avcodec_send_packet(c, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(c, f) == 0) benchmark::DoNotOptimize(f->data[0]);
        }
        av_frame_free(&f);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        avformat_close_input(&fmt);
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(Library, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecOwn, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Library, ogg, "ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecOwn, ogg, "ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Library, ima_adpcm, "ima")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecOwn, ima_adpcm, "ima")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
