/*
 * Sends debugger text to the sink installed with SetDebugOutputSink or, when none is set, to
 * stderr after CP932-to-UTF-8 conversion. One mutex guards the sink both while it is set and while
 * it is called, so a sink is never swapped while it runs.
 */
#include "platform/kernel/debug_output.h"

#include <iconv.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

std::mutex g_sinkMutex;
DebugOutputSink g_sink;

bool StderrWanted()
{
    // Read once, on the first call that reaches the stderr path; changing the variable afterwards
    // has no effect.
    static const bool wanted = [] {
        const char* value = std::getenv("TARVO_DEBUG_OUTPUT");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return wanted;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == (iconv_t)-1) return text;
    std::string out;
    out.reserve(text.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, size_t(outPtr - buffer));
        // E2BIG only means the 256-byte buffer filled; its bytes are already appended, so the loop
        // simply continues. Any other failure skips exactly one input byte and resets the
        // converter's shift state.
        if (result == (size_t)-1 && errno != E2BIG) {
            // An unmappable or cut byte: show '?' and go on after it.
            out.push_back('?');
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

void OutputDebugStringA(const char* text)
{
    if (!text) return;
    std::lock_guard<std::mutex> guard(g_sinkMutex);
    if (g_sink) {
        g_sink(text);
        return;
    }
    if (StderrWanted()) {
        std::string utf8 = Cp932ToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    }
}

void SetDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace plat
