// The JPEG and PNG libraries' messages: never on the program's stderr; what matters in the log
// with the file's name, a stream that is simply not of the loader's format not at all.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "codec_fixtures.h"
#include "core/log_capture.h"
#include "image/image_memory.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {

// Collects what is written to fd 2 while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    std::string Take()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string out;
        std::rewind(file_);
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        std::fclose(file_);
        return out;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

Bytes NoisyJpeg()
{
    Bytes samples(64 * 64 * 3);
    uint32_t x = 12345;
    for (auto& s : samples) {
        x = x * 1103515245u + 12345u;
        s = uint8_t(x >> 24);
    }
    return WriteJpeg(64, 64, 3, samples);
}

Bytes SmallPng()
{
    PngSpec png;
    png.Width = 16;
    png.Height = 16;
    for (int y = 0; y < 16; ++y) {
        Bytes row(48);
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y * 13);
        png.Rows.push_back(row);
    }
    return WritePng(png);
}

Bytes Cut(Bytes b, size_t keep)
{
    b.resize(keep);
    return b;
}

using LoaderMessages = LogCapture;

}  // namespace

TEST_F(LoaderMessages, FilesGoThroughEveryLoaderWithoutAWordOnStderr)
{
    const Bytes jpeg = NoisyJpeg();
    const Bytes png = SmallPng();
    ASSERT_GT(jpeg.size(), 2000u);
    Bytes bmp = {'B', 'M'};
    bmp.resize(40, 0x11);
    struct Case {
        const char* Name;
        Bytes File;
        int Result;
        std::vector<std::string> Logged;  // each in the file's log line
    } cases[] = {
        // Refused by every loader: not a JPEG and not a PNG is no news.
        {"bad.bmp", bmp, -1, {}},
        {"empty.jpg", {}, -1, {}},
        // Cut in the middle of its coded data: decoded, the early end told.
        {"cut.jpg", Cut(jpeg, jpeg.size() * 2 / 3), 0, {"JPEG", "Premature end of JPEG file"}},
        // Cut before any scan: refused by the JPEG library, told.
        {"header.jpg", Cut(jpeg, 30), -1, {"JPEG"}},
        {"cut.png", Cut(png, png.size() - 20), -1, {"PNG", "Read Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = directory_ + "/" + c.Name;
        if (c.File.empty()) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        } else {
            WriteFile(path, c.File);
        }
        const std::string logBefore = ReadFile();
        StderrCapture err;
        GraphImage image{};
        const int result = DecodeImageToGraphImage(path.c_str(), nullptr, 0, 0, &image, 0);
        const std::string printed = err.Take();
        if (result == 0) FreeGraphImage(&image);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(printed, "");
        const std::string added = ReadFile().substr(logBefore.size());
        if (c.Logged.empty()) {
            EXPECT_EQ(added, "");
            continue;
        }
        // Every line names the file.
        size_t lines = 0;
        for (size_t at = 0; at < added.size(); ++lines) {
            size_t end = added.find('\n', at);
            if (end == std::string::npos) end = added.size();
            EXPECT_NE(added.substr(at, end - at).find(c.Name), std::string::npos) << added;
            at = end + 1;
        }
        EXPECT_GE(lines, 1u);
        for (const std::string& text : c.Logged) EXPECT_NE(added.find(text), std::string::npos) << added;
    }
}

// From memory there is no name to give; the message is logged all the same.
TEST_F(LoaderMessages, MemoryImagesAreLoggedWithoutAName)
{
    const Bytes jpeg = NoisyJpeg();
    StderrCapture err;
    GraphImage image{};
    const Bytes cut = Cut(jpeg, jpeg.size() / 2);
    const int result = DecodeImageToGraphImage(nullptr, cut.data(), int(cut.size()), 1, &image, 0);
    const std::string printed = err.Take();
    ASSERT_EQ(result, 0);
    FreeGraphImage(&image);
    EXPECT_EQ(printed, "");
    EXPECT_NE(ReadFile().find("Premature end of JPEG file"), std::string::npos) << ReadFile();
}
