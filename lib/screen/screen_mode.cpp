// Screen mode changes: storing the mode before start-up, the first setting, later changes with
// their fallbacks, and the measurement of refresh rate and frame time.
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "core/timing.h"
#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "platform/kernel/sync.h"
#include "screen/gdi_output.h"
#include "screen/screen.h"
#include "softrender/memimg.h"

namespace {

// Polling the beam ends after this many reads even if a display never reports a blank or a wrap.
constexpr int kMaxPolls = 200000;

// A display mode; Current reads it from the screen state and Store writes it back, so the
// fallbacks below save and restore the mode as one value.
struct Mode {
    int W, H, Bits, Refresh;
};
Mode Current()
{
    return Mode{gScreenState.Width, gScreenState.Height, gScreenState.DisplayColorBits, gScreenState.RefreshRate};
}
// The depth of the screens the library has built: memory screens take the requested depth, which
// the display's need not be; DirectDraw screens take the display's.
int BuiltBits(const Mode& cur)
{
    const MEMIMG& back = gMainSurfaces.BackMemImg;
    // A 32-bit display running 16-bit memory screens gives 16 here, so ApplyScreenMode treats a
    // request for 32 as a change.
    return gMainSurfaces.MemoryScreens && MemImgHasPixels(&back) ? back.FormatInfo->ColorBitDepth : cur.Bits;
}
void Store(const Mode& m)
{
    gScreenState.Width = m.W;
    gScreenState.Height = m.H;
    gScreenState.DisplayColorBits = m.Bits;
    gScreenState.RefreshRate = m.Refresh;
}

// True only on D_DD_OK; a refresh of 0 is passed as it is.
bool TryDDMode(plat::DirectDraw* dd, const Mode& m)
{
    return dd->SetDisplayMode(uint32_t(m.W), uint32_t(m.H), uint32_t(m.Bits), uint32_t(m.Refresh), 0) == plat::D_DD_OK;
}

// Sets a display mode through ChangeDisplaySettingsA, true only on success. The frequency field is
// filled only for a non-zero refresh, so a refresh of 0 sends none.
bool TryGdiMode(const Mode& m, uint32_t flags)
{
    plat::DEVMODEA dm{};
    dm.dmSize = 156;
    dm.dmFields = plat::D_DM_BITSPERPEL | plat::D_DM_PELSWIDTH | plat::D_DM_PELSHEIGHT;
    dm.dmBitsPerPel = uint32_t(m.Bits);
    dm.dmPelsWidth = uint32_t(m.W);
    dm.dmPelsHeight = uint32_t(m.H);
    if (m.Refresh) {
        dm.dmFields |= plat::D_DM_DISPLAYFREQUENCY;
        dm.dmDisplayFrequency = uint32_t(m.Refresh);
    }
    return plat::ChangeDisplaySettingsA(&dm, flags) == plat::D_DISP_CHANGE_SUCCESSFUL;
}

// An exclusive mode or window already set, or a subclassed window, count as success along with
// D_DD_OK, so those returns from SetCooperativeLevel do not end the program.
bool CoopAccepted(plat::HRESULT hr)
{
    return hr == plat::D_DD_OK || hr == plat::D_DDERR_EXCLUSIVEMODEALREADYSET || hr == plat::D_DDERR_HWNDALREADYSET ||
           hr == plat::D_DDERR_HWNDSUBCLASSED;
}

// A wrap is a line below the previous read (which starts as the noted one). Tested against the
// noted line alone, a wait noted at line 0 that was not scheduled during the short blank ran on
// for a whole extra frame: 34 ms samples on a busy machine, so no two samples agreed and the frame
// time stayed unmeasured after all five passes.
void PollUntilWrapOrBlank(plat::DirectDraw* dd)
{
    uint32_t noted = 0;
    dd->GetScanLine(&noted);
    uint32_t previous = noted;
    for (int i = 0; i < kMaxPolls; ++i) {
        int blank = 0;
        uint32_t line = 0;
        dd->GetVerticalBlankStatus(&blank);
        dd->GetScanLine(&line);
        // Reads 300, 480 then 12 end the poll at the third, which is below the one before it.
        if (blank || line < previous) return;
        previous = line;
    }
}

// Returns as soon as the display is out of its vertical blank, or after kMaxPolls reads.
void PollWhileBlank(plat::DirectDraw* dd)
{
    for (int i = 0; i < kMaxPolls; ++i) {
        int blank = 0;
        dd->GetVerticalBlankStatus(&blank);
        if (!blank) return;
    }
}

// Sets RefreshRate, FrameTime and PacingThreshold. The device caps give a rate, kept only at 60 or
// more. Without DirectDraw output it assumes 60 Hz and leaves FrameTime -1, so the threshold is -1
// too. With DirectDraw it lines up with the beam, then times up to five passes of n frames, taking
// as frame time the first value two samples of a pass share.
void MeasureFrameTiming()
{
    FrameTimingRecord& ft = gFrameTiming;
    ft.RefreshRate = -1;
    if (gLibraryState.OsCode >= 260 || gLibraryState.OsCode >= 0x104) {
        int v = GetWindowDeviceCaps(GetGraphicsWindow(), 116);
        ft.RefreshRate = v < 60 ? -1 : v;
    }
    ft.FrameTime = -1;
    if (!IsDirectDrawOutput()) {
        ft.RefreshRate = 60;
        ft.PacingThreshold = PacingThresholdFromFrameTime(ft.FrameTime);
        return;
    }
    plat::DirectDraw* dd = GetDirectDrawObjectPtr();
    // Twenty samples a pass when the rate is unknown, four otherwise; t has room for twenty.
    int n = ft.RefreshRate == -1 ? 20 : 4;
    ft.ScanLines = plat::GetSystemMetrics(1);
    WriteLogFormat("スキャンラインの数:%d\n", ft.ScanLines);
    // Three cycles of reaching a blank and leaving it, then one more wait, so timing starts at a
    // blank rather than mid-frame.
    for (int i = 0; i < 3; ++i) {
        PollUntilWrapOrBlank(dd);
        PollWhileBlank(dd);
    }
    PollUntilWrapOrBlank(dd);
    int t[20] = {};
    uint64_t totalUs = 0, samples = 0;
    for (int pass = 0; pass < 5; ++pass) {
        for (int i = 0; i < n; ++i) {
            int start = GetMillisecondCount();
            uint64_t us = GetMicrosecondCount();
            // One sample spans the end of the current blank to the next blank or wrap, one frame;
            // it is kept in whole milliseconds for comparison and in microseconds for the rate
            // estimate.
            PollWhileBlank(dd);
            PollUntilWrapOrBlank(dd);
            t[i] = GetMillisecondCount() - start;
            totalUs += GetMicrosecondCount() - us;
            ++samples;
        }
        // After the fifth pass the loop ends without comparing its samples, which then serve only
        // the log.
        if (pass == 4) break;
        int repeated = FirstRepeatedFrameTime(t, n);
        if (repeated != -1) {
            ft.FrameTime = repeated;
            break;
        }
        // With no rate from the device caps, it is estimated from all microsecond samples so far,
        // once, after the first pass without a repeat.
        if (ft.RefreshRate == -1) ft.RefreshRate = RefreshFromMeanMicroseconds(totalUs, samples);
    }
    if (ft.FrameTime == -1)
        WriteLogString("１フレームの時間を正常に取得できませんでした\n");
    else
        WriteLogFormat("１フレーム当たりの時間は %d msecです", ft.FrameTime);
    // Logs every sample of the last pass.
    for (int i = 0; i < n; ++i) WriteLogFormat("\tTri%02d:%d msec", i, t[i]);
    ft.PacingThreshold = PacingThresholdFromFrameTime(ft.FrameTime);
}

// Times eight full-screen copies from the primary to the work surface with BltFast and eight with
// TransferSurfaceRect method 1, and sets UseBitBlt when the second took no longer. Nothing is
// measured when either surface is missing.
void BlitSpeedTest()
{
    plat::DirectDrawSurface* primary = GetPrimarySurface();
    plat::DirectDrawSurface* work = GetWorkSurface();
    if (!primary || !work) return;
    plat::RECT r{0, 0, gScreenState.Width, gScreenState.Height};
    uint64_t t0 = GetMicrosecondCount();
    for (int i = 0; i < 8; ++i) work->BltFast(0, 0, primary, &r, 0);
    uint64_t t1 = GetMicrosecondCount() - t0;
    t0 = GetMicrosecondCount();
    for (int i = 0; i < 8; ++i) TransferSurfaceRect(work, primary, 0, 0, &r, 1);
    uint64_t t2 = GetMicrosecondCount() - t0;
    gScreenState.UseBitBlt = int64_t(t2) <= int64_t(t1) ? 1 : 0;
    WriteLogFormat("サーフェス間転送には %s を使用します", gScreenState.UseBitBlt ? "BitBlt" : "BltFast");
    WriteLogFormat("BitBlt:%.0lfμs   BltFast:%.0lfμs", double(t2), double(t1));
}

}  // namespace

// Returns -1 for no samples or a zero mean. 10000000 / mean is the rate in tenths of a hertz, then
// rounded: a 16683 µs mean gives 599, so 59 + 1 = 60; a last digit of exactly 5 rounds down.
int RefreshFromMeanMicroseconds(uint64_t totalUs, uint64_t samples)
{
    if (!samples || !totalUs) return -1;
    uint64_t mean = totalUs / samples;
    if (!mean) return -1;
    uint64_t x = 10000000u / mean;
    return int(x / 10 + (x % 10 > 5 ? 1 : 0));
}

// Pairs are tried in order, so the result is the earliest value that occurs again: {17, 16, 17,
// 16} gives 17. Fewer than two samples give -1.
int FirstRepeatedFrameTime(const int* t, int n)
{
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (t[i] == t[j]) return t[i];
    return -1;
}

// Two thirds of the frame time less 4, in integer division: 16 ms gives (32 - 4) / 3 = 9, 17 ms
// gives 10; -1 stays -1.
int PacingThresholdFromFrameTime(int frameTime) { return frameTime == -1 ? -1 : (2 * frameTime - 4) / 3; }

// -1 in an argument keeps the current value (640 by 480 when none is stored, the requested depth
// for bits). Returns 0 when the mode asked for is in effect, -1 when the result equals the old
// mode or otherwise misses, -2 when it landed on 640x480 at 16 bits and refresh 0. Every graph is
// deleted before a change.
int SetScreenMode(int w, int h, int bits, int refresh)
{
    Mode cur = Current();
    int reqBits = GetScreenColorBits();
    if (w == -1) w = cur.W ? cur.W : 640;
    if (h == -1) h = cur.H ? cur.H : 480;
    if (bits == -1) bits = reqBits;
    if (refresh == -1) refresh = cur.Refresh;
    // Refused arguments change nothing: the program's graphs stay.
    if (w <= 0 || h <= 0 || (bits != 8 && bits != 16 && bits != 32)) return -1;
    bool started = gScreenState.Started;
    // After start-up an unchanged request returns before any graph is deleted.
    if (started && w == cur.W && h == cur.H && bits == reqBits && refresh == cur.Refresh) return 0;
    DeleteAllGraphs(0);
    Mode remembered = cur;
    gScreenState.RequestedColorBits = bits;
    ApplyScreenMode(w, h, bits, 0, refresh);
    Mode now = Current();
    // After start-up the depth is compared as GetScreenColorBits reports it, before start-up as
    // the stored display depth.
    int nowBits = started ? GetScreenColorBits() : now.Bits;
    // In a window the DirectDraw screens take the desktop's depth whatever was asked, as at start-up:
    // the change is in effect when its size and refresh are.
    const bool desktopDepth =
        started && gLibraryState.WindowMode && IsDirectDrawOutput() && !gScreenState.SoftwareRendering;
    if (now.W == w && now.H == h && (nowBits == bits || now.Bits == bits || desktopDepth) && now.Refresh == refresh)
        return 0;
    // Ending on the remembered mode means the request was refused and the old mode put back.
    if (now.W == remembered.W && now.H == remembered.H && now.Bits == remembered.Bits &&
        now.Refresh == remembered.Refresh)
        return -1;
    if (now.W == 640 && now.H == 480 && (now.Bits == 16 || nowBits == 16) && now.Refresh == 0) return -2;
    return -1;
}

// Stores the mode; if the library is running it tears down graphs, the Direct3D device, palette
// and main surfaces, sets the display mode, rebuilds surfaces, Direct3D, graph manager, mask,
// font, screen log and palette, and remeasures timing. Before initialisation, or for DirectDraw
// output without an object, it only stores. Returns 0, -2 after the 640x480x16 fallback, or -1
// when the first setting fell back or Direct3D failed.
int ApplyScreenMode(int w, int h, int bits, int forced, int refresh)
{
    uint32_t transparent = gDrawState.TransparentColor;
    Mode cur = Current();
    if (w == -1) w = cur.W;
    if (h == -1) h = cur.H;
    if (bits == -1) bits = cur.Bits;
    if (refresh == -1) refresh = cur.Refresh;
    // Nothing happens when mode and built depth already match, unless forced.
    if (w == cur.W && h == cur.H && bits == cur.Bits && bits == BuiltBits(cur) && refresh == cur.Refresh && !forced)
        return 0;
    WriteLogString("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    // The standard font keeps its face, size and thickness across the change.
    char fontFace[256] = {};
    int fontSize = -1, fontThickness = -1;
    bool keepFont = GetFontFaceAndSize(fontFace, &fontSize, &fontThickness, GetStandardFontHandle()) == 0;
    Mode previous = cur;
    Store(Mode{w, h, bits, refresh});
    if ((!gLibraryState.Initialised && !gLibraryState.Initialising) ||
        (IsDirectDrawOutput() && !GetDirectDrawObjectPtr())) {
        DecreaseLogIndent();
        return 0;
    }
    gScreenState.GdiSurfaceModeInEffect = -1;
    int now = GetMillisecondCount();
    // Changes are spaced out: within 2000 ms of the last one it sleeps until 2060 ms have passed
    // since it, else 60 ms. A change 500 ms after the previous one sleeps 1560 ms.
    if (gFrameTiming.LastModeChangeTime != 0 && now - gFrameTiming.LastModeChangeTime < 2000)
        plat::Sleep(uint32_t(2060 - (now - gFrameTiming.LastModeChangeTime)));
    else
        plat::Sleep(60);
    gFrameTiming.LastModeChangeTime = GetMillisecondCount();
    // Zero means no change yet, so a real time of 0 is stored as 1.
    if (gFrameTiming.LastModeChangeTime == 0) gFrameTiming.LastModeChangeTime = 1;

    // The program's mask screen is made again at the new size, empty, as a display restore does.
    const bool keepMask = GetMaskBytes(nullptr, nullptr, nullptr) != nullptr;
    const int maskWish = GetMaskEnabled();
    DeleteAllGraphs(0);
    EndGraphManager();
    G_D3D_Terminate();
    ReleaseScreenPalette();
    ReleaseMainScreenSurfaces();

    int result = 0;
    plat::HWND window = GetGraphicsWindow();
    if (gScreenState.Started) {
        transparent = gDrawState.TransparentColor;
        DeleteAllSurface2D();
        // After start-up the DirectDraw object is released and made again at normal level, then
        // given the window's level: normal in a window, exclusive full screen otherwise.
        if (IsDirectDrawOutput()) {
            plat::DirectDraw* dd = GetDirectDrawObjectPtr();
            WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します\n");
            gScreenState.CooperativeFlags = plat::D_DDSCL_NORMAL;
            dd->SetCooperativeLevel(window, plat::D_DDSCL_NORMAL);
            dd->Release();
            ReplaceDirectDrawObject(nullptr);
            WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました\n");
            // Going on without an object would draw nothing and fail later; stop here instead.
            if (CreateDirectDrawObject(&dd) < 0)
                ExitWithFatalError("DirectDraw オブジェクトの作成処理時にエラーが発生しました");
            ReplaceDirectDrawObject(dd);
            if (gLibraryState.WindowMode) {
                gScreenState.CooperativeFlags = plat::D_DDSCL_NORMAL;
                if (dd->SetCooperativeLevel(window, plat::D_DDSCL_NORMAL) != plat::D_DD_OK) {
                    DecreaseLogIndent();
                    ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
                }
            } else {
                gScreenState.CooperativeFlags = plat::D_DDSCL_FULLSCREEN | plat::D_DDSCL_EXCLUSIVE;
                if (!CoopAccepted(dd->SetCooperativeLevel(window, gScreenState.CooperativeFlags))) {
                    DecreaseLogIndent();
                    ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
                }
            }
            SetDisplayModeChangedFlag(0);
            // Full-screen attempts in order: the mode asked for, the same at refresh 0, the
            // previous mode at refresh 0, then 640x480x16 at refresh 0 with result -2. The screen
            // state is rewritten before the later attempts; if all fail the program ends.
            if (!gLibraryState.WindowMode) {
                WriteLogString("画面解像度を変更します... ");
                Mode m = Current();
                bool ok = TryDDMode(dd, m);
                if (!ok) {
                    m.Refresh = 0;
                    Store(m);
                    ok = TryDDMode(dd, m);
                }
                if (!ok) {
                    Store(previous);
                    Mode p = previous;
                    p.Refresh = 0;
                    ok = TryDDMode(dd, p);
                }
                if (!ok) {
                    result = -2;
                    Store(Mode{640, 480, 16, 0});
                    ok = TryDDMode(dd, Current());
                }
                if (!ok) ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
                SetDisplayModeChangedFlag(1);
                WriteLogString("成功しました\n");
            }
        } else {
            SetDisplayModeChangedFlag(0);
            if (!gLibraryState.WindowMode) {
                WriteLogString("画面解像度を変更します... ");
                Mode m = Current();
                // The first attempt passes D_CDS_FULLSCREEN and later ones 0; here the previous
                // mode is retried with its own refresh rate.
                bool ok = TryGdiMode(m, plat::D_CDS_FULLSCREEN);
                if (!ok) {
                    m.Refresh = 0;
                    Store(m);
                    ok = TryGdiMode(m, 0);
                }
                if (!ok) {
                    Store(previous);
                    ok = TryGdiMode(previous, 0);
                }
                if (!ok) {
                    result = -2;
                    Store(Mode{640, 480, 16, 0});
                    ok = TryGdiMode(Current(), 0);
                }
                if (!ok) ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
                SetDisplayModeChangedFlag(1);
                WriteLogString("成功しました\n");
            }
        }
        DecreaseLogIndent();
    } else {
        // First setting: zero fields default to 640, 480 and 16 bits, and the desktop size falls
        // back to the current display mode when the library state has none.
        if (!gLibraryState.WindowMode) ApplyWindowStyle();
        int dw = gLibraryState.DesktopWidth, dh = gLibraryState.DesktopHeight;
        if (dw <= 0 || dh <= 0) plat::DisplayCurrentMode(&dw, &dh, nullptr);
        Mode m = Current();
        if (!m.W) m.W = 640;
        if (!m.H) m.H = 480;
        if (!m.Bits) m.Bits = 16;
        Store(m);
        if (SetInitialDisplayMode(GetDirectDrawObjectPtr(), dw, dh, m.W, m.H, m.Bits, &gScreenState.DisplayColorBits,
                                  &gScreenState.CooperativeFlags, gLibraryState.WindowMode,
                                  &gScreenState.DisplayModeChanged, window) < 0) {
            result = -1;
            Store(previous);
            if (!gLibraryState.WindowMode) ApplyWindowStyle();
            bool ok = false;
            // The previous mode is retried unless it has the failed size and depth with refresh 0;
            // then 640x480x16 with result -2, and the program ends if that fails too.
            if (!(m.W == previous.W && m.H == previous.H && m.Bits == previous.Bits && previous.Refresh == 0))
                ok = SetInitialDisplayMode(GetDirectDrawObjectPtr(), dw, dh, previous.W, previous.H, previous.Bits,
                                           &gScreenState.DisplayColorBits, &gScreenState.CooperativeFlags,
                                           gLibraryState.WindowMode, &gScreenState.DisplayModeChanged, window) == 0;
            if (!ok) {
                result = -2;
                Store(Mode{640, 480, 16, 0});
                if (gLibraryState.WindowMode) ApplyWindowStyle();
                if (SetInitialDisplayMode(GetDirectDrawObjectPtr(), dw, dh, 640, 480, 16,
                                          &gScreenState.DisplayColorBits, &gScreenState.CooperativeFlags,
                                          gLibraryState.WindowMode, &gScreenState.DisplayModeChanged, window) < 0)
                    ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました\n");
            }
        }
    }
    ReadScreenColorFormat();
    if (gLibraryState.WindowMode || !IsDirectDrawOutput()) ApplyWindowStyle();
    if (CreateMainScreenSurfaces() < 0) {
        DecreaseLogIndent();
        return WriteLogString("DirectDrawSurface の初期化に失敗しました\n");
    }
    // Direct3D starts only for DirectDraw output that is neither software rendered nor marked
    // NoDirect3D; a failure releases the new surfaces and returns -1.
    if (IsDirectDrawOutput() && !gScreenState.NoDirect3D && !gScreenState.SoftwareRendering) {
        if (G_D3D_Initialize() < 0) {
            DecreaseLogIndent();
            ReleaseMainScreenSurfaces();
            return -1;
        }
    }
    StartGraphManager();
    if (keepMask) {
        CreateMaskScreen();
        SetMaskEnabled(maskWish);
    }
    if (keepFont) SetStandardFontSize(fontFace, fontSize, fontThickness);
    StartupScreenLog();
    CreateScreenPalette();
    // The blit test works on DirectDraw primary and work surfaces, so it runs only without memory
    // screens; MeasureFrameTiming then sets the threshold presentation paces with.
    if (!gMainSurfaces.MemoryScreens) BlitSpeedTest();
    MeasureFrameTiming();
    // The transparent colour read before teardown is put back after the rebuild.
    if (gScreenState.Started) gDrawState.TransparentColor = transparent;
    DecreaseLogIndent();
    WriteLogString("画面モード変更処理は正常に終了しました\n");
    ProcessMessage();
    // The present count starts again at zero for the new mode.
    ResetPresentCount();
    return result;
}

// In a window it leaves full screen when the changed flag says a mode was set, returns -1 when the
// device-caps product is 24, reports that product as the depth and sets normal level; a desktop
// smaller than the size ends the program. In full screen it refuses 24 bits, takes exclusive
// level, tries the mode at the stored refresh and then at 0, storing 0, and returns -1 if both
// fail; on success the depth is bits and the changed flag 1. Null output pointers are skipped.
int SetInitialDisplayMode(plat::DirectDraw* dd, int desktopW, int desktopH, int w, int h, int bits, int* bitsOut,
                          uint32_t* flagsOut, int windowMode, int* changed, plat::HWND window)
{
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", unsigned(w), unsigned(h), unsigned(bits));
    IncreaseLogIndent();
    if (windowMode) {
        WriteLogString("ウインドウモードにします\n");
        if (desktopW < w || desktopH < h) {
            DecreaseLogIndent();
            ExitWithFatalError("デスクトップ画面のサイズが足りません、ソフトを終了します");
        }
        if (changed && *changed == 1) {
            WriteLogString("フルスクリーンモードから抜けます\n");
            if (IsDirectDrawOutput() && dd)
                dd->RestoreDisplayMode();
            else
                plat::ChangeDisplaySettingsA(nullptr, 0);
            *changed = 0;
        }
        int depth = GetWindowDeviceCaps(nullptr, 14) * GetWindowDeviceCaps(nullptr, 12);
        if (depth == 24) {
            DecreaseLogIndent();
            return -1;
        }
        if (bitsOut) *bitsOut = depth;
        if (IsDirectDrawOutput()) {
            if (!dd || dd->SetCooperativeLevel(window, plat::D_DDSCL_NORMAL) != plat::D_DD_OK) {
                DecreaseLogIndent();
                ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
            }
            if (flagsOut) *flagsOut = plat::D_DDSCL_NORMAL;
        }
    } else {
        if (bits == 24) {
            DecreaseLogIndent();
            return -1;
        }
        WriteLogString("画面解像度を変更します... ");
        int refresh = gScreenState.RefreshRate;
        bool ok;
        if (IsDirectDrawOutput()) {
            uint32_t flags = plat::D_DDSCL_FULLSCREEN | plat::D_DDSCL_EXCLUSIVE;
            if (!dd || !CoopAccepted(dd->SetCooperativeLevel(window, flags))) {
                DecreaseLogIndent();
                ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
            }
            if (flagsOut) *flagsOut = flags;
            ok = TryDDMode(dd, Mode{w, h, bits, refresh});
            if (!ok) {
                gScreenState.RefreshRate = 0;
                ok = TryDDMode(dd, Mode{w, h, bits, 0});
            }
        } else {
            ok = TryGdiMode(Mode{w, h, bits, refresh}, plat::D_CDS_FULLSCREEN);
            if (!ok) {
                gScreenState.RefreshRate = 0;
                ok = TryGdiMode(Mode{w, h, bits, 0}, 0);
            }
        }
        if (!ok) {
            WriteLogString("画面モードの変更に失敗しました\n");
            DecreaseLogIndent();
            return -1;
        }
        if (bitsOut) *bitsOut = bits;
        if (changed) *changed = 1;
        WriteLogString("成功しました\n");
    }
    DecreaseLogIndent();
    WriteLogString("画面モードの変更は正常に終了しました \n");
    return 0;
}

// For GDI output it resets the display settings. For DirectDraw it returns -1 without an object,
// drops to normal level and restores the mode only while exclusive level is held, and clears
// DisplayModeChanged either way.
int RestoreDesktopDisplayMode()
{
    if (!IsDirectDrawOutput()) {
        plat::ChangeDisplaySettingsA(nullptr, 0);
    } else {
        plat::DirectDraw* dd = GetDirectDrawObjectPtr();
        if (!dd) return -1;
        if (gScreenState.CooperativeFlags & plat::D_DDSCL_EXCLUSIVE) {
            dd->SetCooperativeLevel(GetGraphicsWindow(), plat::D_DDSCL_NORMAL);
            dd->RestoreDisplayMode();
        }
        gScreenState.DisplayModeChanged = 0;
    }
    WriteLogString("画面モードを元に戻す処理は正常に終了しました\n");
    return 0;
}
