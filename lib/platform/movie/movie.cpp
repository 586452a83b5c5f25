// Movie streams over the FFmpeg libraries. Input arrives through our own I/O callbacks (a file
// opened through the platform's path mapping, or memory), so no name is ever read as a protocol,
// and only a fixed set of video containers is probed.
#include "platform/movie/ffmpeg_calls.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dsound/audio_output.h"
#include "platform/dsound/mixer.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"
#include "platform/movie/movie.h"

namespace plat {

namespace {

// Containers that carry video; still-image and text demuxers are left out on purpose.
constexpr const char* kContainers = "matroska,webm,avi,mov,mp4,m4a,3gp,3g2,mj2,mpeg,mpegts,flv,ogg,asf";
// The buffer size handed to avio_alloc_context, which reads the source in chunks of at most this
// many bytes.
constexpr int kIoBufferSize = 64 * 1024;
// Sound is decoded whole at open; longer tracks are cut here.
constexpr int64_t kMaxAudioFrames = int64_t(kMixerRate) * 60 * 20;

// Gives FFmpeg a byte stream through ReadCb and SeekCb. Read returns the number of bytes read,
// AVERROR_EOF at the end, or a negative error. Seek returns the new position, or the total size
// for AVSEEK_SIZE, or -1 when it refuses.
struct Source {
    virtual ~Source() = default;
    virtual int Read(uint8_t* buf, int size) = 0;
    virtual int64_t Seek(int64_t offset, int whence) = 0;
};

struct FileSource : Source {
    HANDLE file = D_INVALID_HANDLE_VALUE;
    int64_t size = 0, pos = 0;
    ~FileSource() override
    {
        if (file != D_INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    // A read of zero bytes is reported as AVERROR_EOF rather than 0, which is what the demuxer
    // expects at the end of input.
    int Read(uint8_t* buf, int n) override
    {
        uint32_t got = 0;
        if (!ReadFile(file, buf, uint32_t(n), &got)) return AVERROR(EIO);
        pos += got;
        return got == 0 ? AVERROR_EOF : int(got);
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        if (whence == AVSEEK_SIZE) return size;
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos + offset : size + offset;
        // The platform seek takes a 32-bit offset, so positions beyond 0x7fffffff are refused here
        // instead of being truncated.
        if (to < 0 || to > size || to > 0x7fffffff) return -1;
        if (SetFilePointer(file, int32_t(to), D_FILE_BEGIN) == D_INVALID_SET_FILE_POINTER) return -1;
        pos = to;
        return to;
    }
};

struct MemorySource : Source {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int Read(uint8_t* buf, int n) override
    {
        // Seek never leaves pos past data.size(), so left cannot wrap below zero.
        size_t left = data.size() - pos;
        if (left == 0) return AVERROR_EOF;
        size_t k = std::min(left, size_t(n));
        std::memcpy(buf, data.data() + pos, k);
        pos += k;
        return int(k);
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        const int64_t size = int64_t(data.size());
        if (whence == AVSEEK_SIZE) return size;
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? int64_t(pos) + offset : size + offset;
        if (to < 0 || to > size) return -1;
        pos = size_t(to);
        return to;
    }
};

int ReadCb(void* opaque, uint8_t* buf, int size) { return static_cast<Source*>(opaque)->Read(buf, size); }
int64_t SeekCb(void* opaque, int64_t offset, int whence)
{
    // AVSEEK_FORCE is stripped so that the whence comparisons in Seek match plain SEEK_SET,
    // SEEK_CUR, SEEK_END and AVSEEK_SIZE.
    return static_cast<Source*>(opaque)->Seek(offset, whence & ~AVSEEK_FORCE);
}

AVPixelFormat ToAv(MovieFormat f)
{
    switch (f) {
        case MovieFormat::RGB565:
            return AV_PIX_FMT_RGB565LE;
        case MovieFormat::RGB555:
            return AV_PIX_FMT_RGB555LE;
        case MovieFormat::BGR24:
            return AV_PIX_FMT_BGR24;
        case MovieFormat::XRGB8888:
            // BGR0 stores the bytes as B, G, R, unused, which is a little-endian 32-bit value
            // 0x00RRGGBB.
            return AV_PIX_FMT_BGR0;
        case MovieFormat::YUY2:
            return AV_PIX_FMT_YUYV422;
        case MovieFormat::UYVY:
            return AV_PIX_FMT_UYVY422;
    }
    // Reached only for a value outside the enum; Convert then gets no scaler context and reports
    // an error.
    return AV_PIX_FMT_NONE;
}

}  // namespace

int MovieBytesPerPixel(MovieFormat f)
{
    // YUY2 and UYVY share the 2-byte default with the 16-bit RGB formats: each pair of pixels
    // takes 4 bytes.
    switch (f) {
        case MovieFormat::BGR24:
            return 3;
        case MovieFormat::XRGB8888:
            return 4;
        default:
            return 2;
    }
}

// `frame` is only the decoder's target. Each decoded picture moves into `future` and then into
// `shown` by reference, so no pixels are copied until Convert.
struct MovieStream::Impl {
    std::unique_ptr<Source> source;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    int videoIndex = -1;
    AVFrame* frame = nullptr;
    AVFrame* shown = nullptr;   // the frame due now (converted into the bound buffer or about to be)
    AVFrame* future = nullptr;  // decoded but not due yet
    bool hasFuture = false;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    uint8_t* scratch[4] = {};
    int scratchPitch[4] = {};
    AVPixelFormat scratchFormat = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    double timeBase = 0;  // seconds per pts unit of the video stream
    int64_t startPts = 0;
    bool eof = false;        // demuxer and decoder drained
    bool haveShown = false;  // `shown` holds a frame
    bool converted = false;  // `shown` is already in the bound buffer
    // Counts the frames Convert has written into the bound buffer.
    int64_t delivered = 0;

    uint8_t* dest = nullptr;
    int destPitch = 0;
    MovieFormat destFormat = MovieFormat::RGB565;

    // Sound: the whole track as 44.1 kHz stereo 16-bit, played by one mixer voice.
    std::unique_ptr<VoiceState> voice;
    bool voiceAdded = false;

    // Platform clock: position at the last run, and the time the run began.
    bool running = false;
    int64_t basePos = 0;  // 100 ns
    uint32_t runStartMs = 0;

    ~Impl()
    {
        // The voice is taken out of the mixer under its mutex before the members are destroyed.
        // Otherwise the audio thread could keep reading the voice after the unique_ptr frees it.
        if (voiceAdded) {
            std::lock_guard<std::mutex> lock(mixer::Mutex());
            mixer::RemoveVoice(voice.get());
        }
        sws_freeContext(sws);
        av_freep(&scratch[0]);
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_frame_free(&future);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avformat_close_input(&fmt);
        // fmt was opened with custom I/O, so closing it leaves `io` alone. The I/O buffer, which
        // may have been reallocated inside `io`, is freed through `io` itself.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    bool UseAudioClock() const { return voiceAdded && IsAudioOutputOpen(); }

    int64_t Time() const
    {
        // While the movie's sound plays, the voice's 32.32 fixed-point position is the clock. Its
        // integer frame count times 1e7 divided by kMixerRate gives 100 ns units, so kMixerRate
        // frames come to 10,000,000, which is one second.
        if (UseAudioClock()) {
            std::lock_guard<std::mutex> lock(mixer::Mutex());
            return int64_t((voice->pos >> 32) * 10000000 / kMixerRate);
        }
        if (!running) return basePos;
        // The unsigned subtraction stays correct across a wrap of the millisecond counter. Each
        // millisecond adds 10,000 units of 100 ns.
        return basePos + int64_t(uint32_t(timeGetTime() - runStartMs)) * 10000;
    }

    bool Open(std::string* error);
    void DecodeAudio(int audioIndex);
    // Decodes the next video frame into `frame`: 1, 0 at the end, -1 on an error.
    int NextFrame();
    int64_t FrameTime(const AVFrame* f) const
    {
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return -1;
        // The timestamp is taken relative to the stream start and scaled to 100 ns. For example,
        // with a time base of 1/25 and pts minus start equal to 50, the result is 2 s, or
        // 20,000,000. Frames without a timestamp give -1, which counts as due at once.
        return int64_t(double(pts - startPts) * timeBase * 1e7);
    }
    int Convert();
};

bool MovieStream::Impl::Open(std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!FFmpegAvailable()) return fail("the FFmpeg libraries cannot be opened");
    // Damaged input is expected; the libraries' own complaints would only fill the console.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return fail("out of memory");
    io = avio_alloc_context(buffer, kIoBufferSize, 0, source.get(), ReadCb, nullptr, SeekCb);
    if (!io) {
        av_free(buffer);
        return fail("out of memory");
    }
    fmt = avformat_alloc_context();
    if (!fmt) return fail("out of memory");
    // `fmt` is given the caller-made I/O context before the open. That way no file name is ever
    // parsed, and the empty protocol whitelist below leaves no protocol that could open anything
    // else.
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", kContainers, 0);
    av_dict_set(&opts, "protocol_whitelist", "", 0);
    int r = avformat_open_input(&fmt, nullptr, nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        // A failed avformat_open_input frees the context itself; clearing the pointer keeps the
        // destructor from closing it a second time.
        fmt = nullptr;  // freed by the failed open
        return fail("not a movie container");
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) return fail("no stream information");
    videoIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) return fail("no video stream");
    AVStream* st = fmt->streams[videoIndex];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail("no decoder");
    width = st->codecpar->width;
    height = st->codecpar->height;
    // The frame size is checked before any decoder or scratch buffer exists, so an absurd size in
    // the header allocates nothing.
    if (width <= 0 || height <= 0 || width > kMovieMaxSide || height > kMovieMaxSide ||
        int64_t(width) * height > kMovieMaxPixels)
        return fail("frame size out of range");
    video = avcodec_alloc_context3(codec);
    if (!video || avcodec_parameters_to_context(video, st->codecpar) < 0) return fail("decoder set-up failed");
    video->thread_count = 1;
    if (avcodec_open2(video, codec, nullptr) < 0) return fail("decoder set-up failed");
    timeBase = av_q2d(st->time_base);
    startPts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    frame = av_frame_alloc();
    shown = av_frame_alloc();
    future = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !shown || !future || !packet) return fail("out of memory");
    const int audioIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
    if (audioIndex >= 0) {
        DecodeAudio(audioIndex);
        // DecodeAudio has read every packet to the end, so the demuxer is rewound to the start
        // before video decoding begins.
        av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    }
    return true;
}

// Decodes the whole audio track up front into one SampleStore as stereo 16-bit at kMixerRate,
// through swresample. If the track cannot be decoded or yields no samples, no voice is made, and
// the movie plays silently on the platform clock.
void MovieStream::Impl::DecodeAudio(int audioIndex)
{
    AVStream* st = fmt->streams[audioIndex];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    SwrContext* swr = nullptr;
    AVFrame* af = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto store = std::make_shared<SampleStore>();
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int64_t frames = 0;
    bool ok = ctx && af && pkt && avcodec_parameters_to_context(ctx, st->codecpar) >= 0 &&
              avcodec_open2(ctx, codec, nullptr) >= 0 && ctx->sample_rate > 0 && ctx->ch_layout.nb_channels > 0;
    if (ok)
        ok = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, int(kMixerRate), &ctx->ch_layout, ctx->sample_fmt,
                                 ctx->sample_rate, 0, nullptr) >= 0 &&
             swr_init(swr) >= 0;
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, af) >= 0) {
            const int room = swr_get_out_samples(swr, af->nb_samples);
            // room is an upper bound on the output of this frame. A frame whose output would pass
            // kMaxAudioFrames is dropped, which cuts the track at that length.
            if (room <= 0 || frames + room > kMaxAudioFrames) continue;
            store->bytes.resize(size_t(frames + room) * 4);
            uint8_t* out = store->bytes.data() + frames * 4;
            int got = swr_convert(swr, &out, room, const_cast<const uint8_t**>(af->extended_data), af->nb_samples);
            if (got > 0) frames += got;
            // The store is first grown by room and then shrunk to the frames actually produced, so
            // it always holds exactly 4 bytes per frame.
            store->bytes.resize(size_t(frames) * 4);
        }
    };
    while (ok && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == audioIndex && avcodec_send_packet(ctx, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    if (ok) {
        // A null packet flushes the decoder, and the last drain collects the frames it still held.
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    swr_free(&swr);
    av_packet_free(&pkt);
    av_frame_free(&af);
    avcodec_free_context(&ctx);
    if (frames <= 0) return;
    voice = std::make_unique<VoiceState>();
    voice->store = store;
    // Plain PCM: 2 channels, 16 bits, 4-byte blocks, and kMixerRate times 4 bytes per second,
    // matching what swr_convert produced.
    voice->format = WaveFormatEx{1, 2, kMixerRate, kMixerRate * 4, 4, 16, 0};
    voice->frames = uint32_t(frames);
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    mixer::UpdateStep(voice.get());
    mixer::UpdateGains(voice.get());
    mixer::AddVoice(voice.get());
    voiceAdded = true;
}

int MovieStream::Impl::NextFrame()
{
    for (;;) {
        int r = avcodec_receive_frame(video, frame);
        if (r >= 0) return 1;
        if (r == AVERROR_EOF) return 0;
        // Only EAGAIN means the decoder needs more input. Any other error ends decoding with -1.
        if (r != AVERROR(EAGAIN)) return -1;
        if (eof) return 0;
        r = av_read_frame(fmt, packet);
        if (r < 0) {
            eof = true;
            // At the end of the demuxer the decoder is flushed once. Later calls then drain its
            // buffered frames until it returns AVERROR_EOF.
            avcodec_send_packet(video, nullptr);
            continue;
        }
        // Packets of other streams, including the audio already decoded at open, are dropped. A
        // send error is not checked.
        if (packet->stream_index == videoIndex) {
            // A corrupt packet is skipped; the decoder resynchronises on the next one.
            avcodec_send_packet(video, packet);
        }
        av_packet_unref(packet);
    }
}

int MovieStream::Impl::Convert()
{
    // With no bound buffer or no frame to show there is nothing to convert, and that counts as
    // success.
    if (!dest || !haveShown) return kMovieOk;
    // The scratch rows and the scaler are sized for the dimensions read at open. A frame whose
    // size differs mid-stream is refused.
    if (shown->width != width || shown->height != height || shown->format < 0) return kMovieError;
    sws = sws_getCachedContext(sws, width, height, AVPixelFormat(shown->format), width, height, ToAv(destFormat),
                               SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return kMovieError;
    // The scaler writes whole vector widths past the row's end, so it converts into padded
    // scratch rows and only the frame's own bytes reach the bound buffer.
    const AVPixelFormat out = ToAv(destFormat);
    if (!scratch[0] || scratchFormat != out) {
        av_freep(&scratch[0]);
        // One extra row, with rows aligned to 64 bytes, gives the scaler room to write past the
        // last row. The scratch is reallocated only when the target format changes, because the
        // width and height are fixed.
        if (av_image_alloc(scratch, scratchPitch, width, height + 1, out, 64) < 0) return kMovieError;
        scratchFormat = out;
    }
    sws_scale(sws, shown->data, shown->linesize, 0, height, scratch, scratchPitch);
    const size_t row = size_t(width) * size_t(MovieBytesPerPixel(destFormat));
    for (int y = 0; y < height; ++y)
        std::memcpy(dest + size_t(y) * size_t(destPitch), scratch[0] + size_t(y) * size_t(scratchPitch[0]), row);
    converted = true;
    ++delivered;
    return kMovieOk;
}

MovieStream::MovieStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieStream::~MovieStream() = default;

std::unique_ptr<MovieStream> MovieStream::OpenFile(const char* path, std::string* error)
{
    auto src = std::make_unique<FileSource>();
    // The file is opened through the platform's own file calls, so the path mapping applies. A
    // null path is treated like a file that cannot be opened.
    src->file = path ? CreateFileA(path, D_GENERIC_READ, D_OPEN_EXISTING) : D_INVALID_HANDLE_VALUE;
    if (src->file == D_INVALID_HANDLE_VALUE) {
        if (error) *error = "cannot open the file";
        return nullptr;
    }
    uint32_t size = GetFileSize(src->file);
    if (size == D_INVALID_FILE_SIZE) {
        if (error) *error = "cannot open the file";
        return nullptr;
    }
    src->size = size;
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(src);
    if (!impl->Open(error)) return nullptr;
    return std::unique_ptr<MovieStream>(new MovieStream(std::move(impl)));
}

std::unique_ptr<MovieStream> MovieStream::OpenMemory(const uint8_t* data, size_t size, std::string* error)
{
    auto src = std::make_unique<MemorySource>();
    // The bytes are copied, so the caller's buffer need not outlive the stream.
    src->data.assign(data, data + size);
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(src);
    if (!impl->Open(error)) return nullptr;
    return std::unique_ptr<MovieStream>(new MovieStream(std::move(impl)));
}

int MovieStream::Width() const { return impl_->width; }
int MovieStream::Height() const { return impl_->height; }
bool MovieStream::HasAudio() const { return impl_->voiceAdded; }
int64_t MovieStream::FramesDelivered() const { return impl_->delivered; }

void MovieStream::Bind(uint8_t* pixels, int pitch, MovieFormat format)
{
    impl_->dest = pixels;
    impl_->destPitch = pitch;
    impl_->destFormat = format;
    // Clearing `converted` makes the next Update or DecodeNextFrame write the current frame into
    // the new buffer, even if that frame has not changed.
    impl_->converted = false;
}

void MovieStream::Run()
{
    Impl& m = *impl_;
    if (m.running) return;
    m.runStartMs = timeGetTime();
    m.running = true;
    if (m.voiceAdded) {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        // The voice is restarted only if its position is before the end of the track. A movie run
        // again after its sound ended stays silent.
        m.voice->playing = (m.voice->pos >> 32) < m.voice->frames;
    }
}

void MovieStream::Pause()
{
    Impl& m = *impl_;
    if (!m.running) return;
    // The current clock value is kept, so a later Run resumes from this point.
    m.basePos = m.Time();
    m.running = false;
    if (m.voiceAdded) {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        m.voice->playing = false;
    }
}

bool MovieStream::Running() const { return impl_->running; }
int64_t MovieStream::GetTime() const { return impl_->Time(); }

void MovieStream::Seek(int64_t t)
{
    Impl& m = *impl_;
    if (t < 0) t = 0;
    m.basePos = t;
    m.runStartMs = timeGetTime();
    if (m.voiceAdded) {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        // The time in 100 ns units is turned into a mixer frame, then clamped to the track length
        // and stored in the voice's 32.32 position.
        uint64_t frame = uint64_t(t) * kMixerRate / 10000000;
        m.voice->pos = std::min<uint64_t>(frame, m.voice->frames) << 32;
    }
    // This is the reverse of FrameTime. For example, t = 20,000,000 with a time base of 1/25 gives
    // pts 50 past the start. AVSEEK_FLAG_BACKWARD lands on a keyframe at or before that point.
    const int64_t ts = int64_t(double(t) / 1e7 / m.timeBase) + m.startPts;
    av_seek_frame(m.fmt, m.videoIndex, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m.video);
    m.eof = false;
    m.hasFuture = false;
    // With nothing shown, the next Update takes the first decoded frame at once, then decodes
    // forward to the frame due at the new time.
    m.haveShown = false;
    m.converted = false;
}

int MovieStream::Update(void* event)
{
    Impl& m = *impl_;
    const int64_t now = m.Time();
    int result = kMovieOk;
    // Decode forward to the last frame whose time has come; the first frame is shown at once.
    for (;;) {
        if (!m.hasFuture) {
            int r = m.NextFrame();
            if (r < 0) {
                result = kMovieError;
                break;
            }
            if (r == 0) {
                // The end is reported only after the last frame has reached the buffer. If it has
                // not been converted yet, this call converts it and the next call reports the end.
                if (!m.haveShown || m.converted) result = kMovieEnd;
                break;
            }
            av_frame_unref(m.future);
            av_frame_move_ref(m.future, m.frame);
            m.hasFuture = true;
        }
        // A decoded frame that is not due yet waits in `future` for a later call. Frames whose
        // time has already passed are replaced without ever being converted.
        if (m.haveShown && m.FrameTime(m.future) > now) break;
        av_frame_unref(m.shown);
        av_frame_move_ref(m.shown, m.future);
        m.hasFuture = false;
        m.haveShown = true;
        m.converted = false;
    }
    if (result != kMovieError && m.haveShown && !m.converted) result = m.Convert();
    // The event is set on every call, whatever the result.
    if (event) SetEvent(event);
    return result;
}

int MovieStream::DecodeNextFrame()
{
    Impl& m = *impl_;
    int r = m.NextFrame();
    // This path ignores the clock and takes the next frame in decode order. A frame waiting in
    // `future` is dropped.
    if (r <= 0) return r == 0 ? kMovieEnd : kMovieError;
    m.hasFuture = false;
    av_frame_unref(m.shown);
    av_frame_move_ref(m.shown, m.frame);
    m.haveShown = true;
    m.converted = false;
    return m.Convert();
}

}  // namespace plat
