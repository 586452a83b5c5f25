// Movie streams: a video container decoded frame by frame into a bound pixel buffer, its sound
// played through the mixer. Time runs only while the stream runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

enum class MovieFormat { RGB565, RGB555, BGR24, XRGB8888, YUY2, UYVY };

// Update results.
constexpr int kMovieOk = 0;
constexpr int kMoviePending = 0x40001;
constexpr int kMovieEnd = 0x40002;
constexpr int kMovieError = -1;

// Largest frame accepted, per side and in pixels.
constexpr int kMovieMaxSide = 8192;
constexpr int64_t kMovieMaxPixels = int64_t(4096) * 4096;

int MovieBytesPerPixel(MovieFormat format);

class MovieStream {
public:
    // Only containers holding a video stream are movies; nullptr with a reason otherwise.
    static std::unique_ptr<MovieStream> OpenFile(const char* path, std::string* error);
    static std::unique_ptr<MovieStream> OpenMemory(const uint8_t* data, size_t size, std::string* error);
    ~MovieStream();

    int Width() const;
    int Height() const;
    bool HasAudio() const;

    // The buffer frames are converted into (width x height pixels of the format).
    void Bind(uint8_t* pixels, int pitch, MovieFormat format);

    void Run();
    void Pause();
    bool Running() const;
    // Play position in 100 ns units.
    int64_t GetTime() const;
    void Seek(int64_t time100ns);

    // Converts the latest frame due at the play position into the bound buffer (the first frame
    // when none was shown yet); kMovieEnd once the stream is played out, kMovieError on a fault.
    // The event, when given, is signalled when the update completes (it always completes at once).
    int Update(void* event = nullptr);
    // Decodes and converts the next frame whatever the time (benchmarks and fuzzing).
    int DecodeNextFrame();
    // Frames delivered into the bound buffer so far.
    int64_t FramesDelivered() const;

    struct Impl;

private:
    explicit MovieStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
