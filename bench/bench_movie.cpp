// Decoding and converting a 640 x 480 movie into 16-bit pixels through the library's movie stream,
// against the FFmpeg libraries' own decode and conversion loop of the same file and format; and
// the game's sprite mix drawn through the library with a mask against the same mix unmasked.
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/library_state.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "platform/movie/movie.h"
#include "platform/window/window.h"
#include "tarvo.h"

namespace {

// 75 frames at the movie's 25 frames per second make three seconds of 640 x 480 video.
constexpr int kW = 640, kH = 480, kFrames = 75;

const std::string& MoviePath()
{
    // Made once, on first use, by running the ffmpeg tool on a generated test pattern, encoded as
    // MPEG-4 at fixed quality 3 into a Matroska file; if the tool fails the path is cleared and
    // both movie benchmarks skip.
    static const std::string path = [] {
        std::string p = "/tmp/bench_movie_" + std::to_string(getpid()) + ".mkv";
        std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
                          std::to_string(kFrames) + " -c:v mpeg4 -q:v 3 " + p;
        if (std::system(cmd.c_str()) != 0) p.clear();
        std::atexit([] { unlink(MoviePath().c_str()); });
        return p;
    }();
    return path;
}

void BM_LibraryMovieTo16Bit(benchmark::State& state)
{
    if (MoviePath().empty()) return state.SkipWithError("ffmpeg is needed to make the movie");
    // One 16-bit frame, 640 x 480 x 2 = 614,400 bytes, overwritten by every decoded frame.
    std::vector<uint8_t> pixels(size_t(kW) * kH * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        std::string why;
        // Every iteration reopens the file and decodes it from the start, so opening is part of
        // the time.
        auto m = plat::MovieStream::OpenFile(MoviePath().c_str(), &why);
        if (!m) return state.SkipWithError(why.c_str());
        // Rows of 1280 bytes in RGB565; frames are counted across all iterations until
        // DecodeNextFrame returns something other than kMovieOk.
        m->Bind(pixels.data(), kW * 2, plat::MovieFormat::RGB565);
        while (m->DecodeNextFrame() == plat::kMovieOk) ++frames;
    }
    // kIsRate divides the frame count by the elapsed time, which UseRealTime makes wall time
    // rather than CPU time.
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryMovieTo16Bit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The libraries' simplest loop: demux, decode, convert each frame into one 16-bit buffer.
void BM_FfmpegMovieTo16Bit(benchmark::State& state)
{
    if (MoviePath().empty()) return state.SkipWithError("ffmpeg is needed to make the movie");
    std::vector<uint8_t> pixels(size_t(kW) * kH * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, MoviePath().c_str(), nullptr, nullptr) < 0)
            return state.SkipWithError("open failed");
        avformat_find_stream_info(fmt, nullptr);
        const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar);
        // A single decoding thread.
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        SwsContext* sws = nullptr;
        // Takes every frame the decoder has ready; sws_getCachedContext builds the converter on
        // the first frame and reuses it while the parameters stay the same. Source and target
        // sizes are equal, so only the pixel format changes.
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, f) >= 0) {
                sws = sws_getCachedContext(sws, kW, kH, AVPixelFormat(f->format), kW, kH, AV_PIX_FMT_RGB565LE,
                                           SWS_POINT, nullptr, nullptr, nullptr);
                // RGB565LE is packed, so only the first plane and pitch are used.
                uint8_t* planes[4] = {pixels.data()};
                int pitches[4] = {kW * 2};
                sws_scale(sws, f->data, f->linesize, 0, kH, planes, pitches);
                ++frames;
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            // Packets of other streams are skipped, and each packet is released before the next
            // read.
            if (pkt->stream_index == vi && avcodec_send_packet(ctx, pkt) >= 0) drain();
            av_packet_unref(pkt);
        }
        // A null packet puts the decoder into draining, so the last drain returns the frames it
        // still held.
        avcodec_send_packet(ctx, nullptr);
        drain();
        sws_freeContext(sws);
        av_frame_free(&f);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegMovieTo16Bit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library started as the game starts it (software road, 480 x 480 at 16 bits), headless.
struct Library {
    // Handles of the seven test sprites, filled in by the constructor.
    int Graphs[7] = {};
    Library()
    {
        setenv("TARVO_VIDEO", "headless", 1);
        setenv("TARVO_AUDIO", "none", 1);
        plat::SelectWindowBackend("headless");
        benchsupport::StartAsTheGame();
        ApiSetDrawTarget(-2);
        for (int i = 0; i < 7; ++i) {
            // Sizes 16, 24, and so on up to 64 pixels.
            const int size = 16 + 8 * i;
            GraphImage img{};
            AllocGraphImageRGB24(size, size, &img);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    // dx and dy are twice the offset from the corner-based centre, so comparing
                    // with size squared tests a circle of diameter size: for size 16, the pixel at
                    // (0, 8) gives 256, not less than 256, and is outside.
                    const int dx = 2 * x - size, dy = 2 * y - size;
                    const bool in = dx * dx + dy * dy < size * size;
                    SetGraphImagePixel(&img, x, y, in ? 40 + x * 3 : 0, in ? 90 + y * 2 : 0, in ? 200 : 0, 255);
                }
            Graphs[i] = MakeGraphFromGraphImage(&img, nullptr, 0, 0, 0);
            FreeGraphImage(&img);
        }
        // The mask screen has to exist before its bytes are asked for.
        CreateMaskScreen();
        int pitch, w, h;
        uint8_t* bytes = GetMaskBytes(&pitch, &w, &h);
        // A checker of 16-pixel blocks: half the screen blocked, in many pieces.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bytes[size_t(y) * pitch + x] = uint8_t(((x / 16) + (y / 16)) & 1);
    }
};

Library& Lib()
{
    // Built once, by the first sprite benchmark, and kept for the rest of the process.
    static Library lib;
    return lib;
}

void DrawSpriteMix(benchmark::State& state, int masked)
{
    Library& lib = Lib();
    if (SetMaskEnabled(masked) < 0) return state.SkipWithError("no mask screen");
    // The fixed seed gives the masked and unmasked runs the same 300 sprites in the same places.
    std::mt19937 rng(2024);
    struct S {
        int X, Y, I;
    };
    std::vector<S> sprites;
    // Positions run from -20 to 499, so some sprites cross the screen edges; the index picks one
    // of the seven sizes.
    for (int i = 0; i < 300; ++i) sprites.push_back({int(rng() % 520) - 20, int(rng() % 520) - 20, int(rng() % 7)});
    for (auto _ : state) {
        for (const S& s : sprites) DrawGraphAtPoint(s.X, s.Y, lib.Graphs[s.I], 1);
    }
    // Switching the mask off again leaves the next benchmark unmasked.
    SetMaskEnabled(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sprites.size()));
}
void BM_SpriteMixUnmasked(benchmark::State& state) { DrawSpriteMix(state, 0); }
void BM_SpriteMixMasked(benchmark::State& state) { DrawSpriteMix(state, 1); }
BENCHMARK(BM_SpriteMixUnmasked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpriteMixMasked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
