// Cost of presenting the game's 480 x 480 16-bit back buffer to a 32-bit window, against a plain
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/ddraw/pixels.h"
#include "platform/window/window.h"
#include "screen/gdi_output.h"
#include "softrender/memimg.h"

namespace {

constexpr int kSize = 480;

plat::LRESULT Proc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l)
{
    return plat::DefWindowProcA(h, m, w, l);
}

struct Window {
    plat::HWND Hwnd = nullptr;
    Window()
    {
        plat::SelectWindowBackend("headless");
        plat::WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "BenchPresent";
        plat::RegisterClassExA(&wc);
        Hwnd = plat::CreateWindowExA(0, "BenchPresent", "", plat::D_WS_POPUP, 0, 0, kSize, kSize, nullptr, nullptr,
                                     nullptr, nullptr);
    }
};

std::vector<uint16_t> Frame()
{
    std::vector<uint16_t> f(size_t(kSize) * kSize);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint16_t(i * 2654435761u >> 16);
    return f;
}

// The conversion at the heart of the present: 5:6:5 rows into X8R8G8B8 rows.
void BM_Convert565To8888(benchmark::State& state)
{
    std::vector<uint16_t> src = Frame();
    std::vector<uint32_t> dst(size_t(kSize) * kSize);
    plat::px::Format sf;
    sf.bytes = 2, sf.r = 0xf800, sf.g = 0x7e0, sf.b = 0x1f;
    for (auto _ : state) {
        plat::px::ConvertRect(reinterpret_cast<uint8_t*>(dst.data()), kSize * 4, plat::px::Xrgb8888(),
                              reinterpret_cast<const uint8_t*>(src.data()), kSize * 2, sf, kSize, kSize);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}
BENCHMARK(BM_Convert565To8888);

// The whole present of the memory back screen: DIB header, window DC, SetDIBitsToDevice.
void BM_PresentBackScreenToWindow(benchmark::State& state)
{
    static Window window;
    MEMIMG back{};
    InitScreenMemImg(&back, kSize, kSize, 0);
    std::vector<uint16_t> f = Frame();
    for (int y = 0; y < kSize; ++y) std::memcpy(back.Pixels + size_t(y) * back.Pitch, &f[size_t(y) * kSize], kSize * 2);
    for (auto _ : state) PresentMemImgToWindow(window.Hwnd, &back, 0, kSize, kSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
    ReleaseMemImg(&back);
}
BENCHMARK(BM_PresentBackScreenToWindow);

// The floor: copying the window's 32-bit bytes without any conversion.
void BM_MemcpyWindowBytes(benchmark::State& state)
{
    std::vector<uint32_t> src(size_t(kSize) * kSize, 0x123456), dst(size_t(kSize) * kSize);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size() * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}
BENCHMARK(BM_MemcpyWindowBytes);

}  // namespace

BENCHMARK_MAIN();
