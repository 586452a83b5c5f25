// The headless back end: no display; the window is data, its framebuffer lives in memory, and
// tests script focus, the close button and other system messages.
#include <map>
#include <mutex>

#include "platform/window/backend.h"

namespace plat {

namespace {

// The desktop size that Desktop reports: 1024 x 768 at 32 bits until HeadlessSetDesktop replaces
// it.
struct HeadlessDesktop {
    int width = 1024, height = 768, bits = 32;
};

// A function-local static, built on first use, so Desktop and HeadlessSetDesktop share one
// instance whichever back end object asks.
HeadlessDesktop& DesktopState()
{
    static HeadlessDesktop d;
    return d;
}

class HeadlessBackend : public WindowBackend {
public:
    const char* Name() const override { return "headless"; }
    bool CreateNative(HWND) override { return true; }
    void DestroyNative(HWND hwnd) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        framebuffers_.erase(hwnd);
    }
    void ApplyStyle(HWND) override {}
    void ApplyTitle(HWND) override {}
    void ApplyGeometry(HWND) override {}
    void ApplyShow(HWND, int) override {}
    void ApplyTopMost(HWND, bool) override {}
    void Raise(HWND) override {}
    // A fixed frame, so that window and client rectangles differ as they do on a desktop.
    FrameBorders Borders(HWND, uint32_t style, uint32_t exStyle) override
    {
        FrameBorders b{0, 0, 0, 0};
        // The caption test needs every caption bit. Worked example: a caption alone gives 3, 26,
        // 3, 3; adding a thick frame gives 4, 27, 4, 4; adding a client edge as well gives 6, 29,
        // 6, 6.
        if ((style & D_WS_CAPTION) == D_WS_CAPTION) b = FrameBorders{3, 26, 3, 3};
        if (style & D_WS_THICKFRAME) b = FrameBorders{b.left + 1, b.top + 1, b.right + 1, b.bottom + 1};
        if (exStyle & D_WS_EX_CLIENTEDGE) b = FrameBorders{b.left + 2, b.top + 2, b.right + 2, b.bottom + 2};
        return b;
    }
    void Desktop(int* width, int* height, int* bits) override
    {
        *width = DesktopState().width;
        *height = DesktopState().height;
        *bits = DesktopState().bits;
    }
    void SetCursorVisible(bool) override {}
    void SetScreenSaver(bool) override {}
    void Pump() override {}
    bool LockFramebuffer(HWND hwnd, WindowFramebuffer* fb) override
    {
        RECT c = winsys::ClientScreenRect(hwnd);
        int w = c.right - c.left, h = c.bottom - c.top;
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] makes an empty 0 x 0 frame on a window's first lock. A changed client size
        // refills the whole buffer with opaque black, so earlier drawing is lost; the same size
        // keeps it.
        Frame& f = framebuffers_[hwnd];
        if (f.width != w || f.height != h) {
            f.width = w;
            f.height = h;
            // A negative width or height counts as 0, so a zero-area client leaves the vector
            // empty. Then pixels is nullptr and the lock fails.
            f.pixels.assign(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0), 0xFF000000u);
        }
        fb->pixels = f.pixels.empty() ? nullptr : f.pixels.data();
        fb->width = w;
        fb->height = h;
        // Rows are packed 32-bit pixels with no padding, so the pitch in bytes is the width times
        // 4.
        fb->pitch = w * 4;
        return fb->pixels != nullptr;
    }
    void UnlockFramebuffer(HWND, const RECT*, int) override {}
    void* Native(HWND) override { return nullptr; }

private:
    struct Frame {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
    };
    std::mutex mutex_;
    // One frame per window, guarded by mutex_. The frame stays until DestroyNative erases it.
    std::map<HWND, Frame> framebuffers_;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

// Replaces all three values at once. Desktop reads them on its next call.
void HeadlessSetDesktop(int width, int height, int bits) { DesktopState() = HeadlessDesktop{width, height, bits}; }

}  // namespace plat
