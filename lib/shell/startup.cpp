// InitializeLibrary, TerminateLibrary and COM.
#include "shell/startup.h"

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/system_info.h"
#include "file/archive_files.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "input/input.h"
#include "network/network.h"
#include "platform/gdi/font.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/com.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/char_input.h"
#include "shell/main_window.h"
#include "shell/menu_toolbar.h"
#include "shell/message_loop.h"
#include "shell/window_extras.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

// Start-up and shut-down read and write the shared library state through this accessor.
LibraryState& S() { return gLibraryState; }

int FailStartup()
{
    // Runs the whole TerminateLibrary teardown and then clears Initialising, so a later
    // InitializeLibrary call is not refused. The -1 is passed on by the caller.
    TerminateLibrary();
    S().Initialising = 0;
    return -1;
}

// One draw through a drawable graph, so the drawing paths are set up before the program draws.
void WarmUpDrawing()
{
    // The drawable flag is on only while the empty graph is created. The target then moves to that
    // graph, then to -4, and goes back to -2 once the graph is deleted.
    SetNewGraphDrawValid(1);
    int graph = CreateEmptyGraph(256, 256, 0);
    SetNewGraphDrawValid(0);
    SetDrawTarget(graph);
    SetDrawTarget(-4);
    DeleteGraphHandle(graph, 0);
    SetDrawTarget(-2);

    // Second pass: a black 256x256 image is drawn once with blend mode 3 at 128 and once with
    // blending off to target -4.
    GraphImage image{};
    AllocGraphImageRGB24(256, 256, &image);
    FillGraphImage(&image, 0, 0, 0, 0);
    graph = MakeGraphFromGraphImageDefault(&image);
    FreeGraphImage(&image);
    SetBlendMode(3, 128);
    DrawGraphAtPoint(0, 0, graph, 1);
    SetBlendMode(0, 0);
    SetDrawTarget(-4);
    DrawGraphAtPoint(0, 0, graph, 1);
    DeleteGraphHandle(graph, 0);

    // Third pass: the same black image is stretched to 640x480.
    AllocGraphImageRGB24(256, 256, &image);
    FillGraphImage(&image, 0, 0, 0, 0);
    graph = MakeGraphFromGraphImageDefault(&image);
    DrawGraphStretched(0, 0, 640, 480, graph, 1);
    DeleteGraphHandle(graph, 0);
    FreeGraphImage(&image);
}

}  // namespace

int InitializeLibrary()
{
    // The shell calls are registered before the re-entry check, so this step also runs on a
    // refused call.
    RegisterShellCallsWithCore();
    LibraryState& s = S();
    // A second start while the library runs (or starts) would tear down the running one.
    if (s.Initialised == 1 || s.Initialising == 1) return -1;
    s.Initialising = 1;
    // A no-Direct3D flag of 1 turns hardware rendering off before any device starts.
    if (GetNoDirect3DFlag() == 1) SetHardwareRenderFlag(0);
    StartupArchiveAccess();
    SetFileAccessFunctions(nullptr);
    // The start directory is saved so that TerminateLibrary can restore it.
    GetFileAccessDirectory(s.StartDirectory);
    CreateLogFile();

    if (s.NoWindow != 1) {
        plat::HDC screen = plat::GetDC(nullptr);
        // The desktop colour depth is bits per pixel times planes.
        int depth = plat::GetDeviceCaps(screen, plat::D_BITSPIXEL) * plat::GetDeviceCaps(screen, plat::D_PLANES);
        plat::ReleaseDC(nullptr, screen);
        // Refuses a 24-bit desktop in window mode or 24-bit screen bits. This path returns
        // directly and does not go through FailStartup.
        if ((depth == 24 && s.WindowMode == 1) || GetScreenColorBits() == 24) {
            WriteLogString("Ｔａｒｖｏは２４ビットカラーモードに対応していません\n");
            s.Initialising = 0;
            return -1;
        }
    }

    // The standard font is made during the graphics start; its face lookup is ready by then (read
    // on another thread while this one measures the clock and waits for the window).
    if (s.NoGraphics != 1) plat::PrewarmFontMatching();
    s.PerfCounterFrequency = plat::CurrentClock().QueryPerformanceFrequency();
    // The counter is usable only when its frequency is non-zero.
    s.PerfCounterUsable = s.PerfCounterFrequency != 0;
    LogSystemInfo();
    if (s.OsCode == 0x108) SetTempPrimaryFlag(1);
    // The file and memory stream function tables are constant tables of the file layer.
    SetGraphRestoreCallback(nullptr);

    // COM comes first, then the window, then HTTP, input, sound and graphics. A failure in any
    // checked step goes through FailStartup. The result of the sound start is not checked.
    if (StartupCom() == -1) return FailStartup();
    if (StartupWindow() == -1) return FailStartup();
    if (StartupHttp() == -1) return FailStartup();
    if (s.NoInput != 1 && InitializeInputDevices() == -1) return FailStartup();
    if (s.NoSound != 1) InitializeSoundDevice();
    if (s.NoGraphics != 1 && StartGraphicsDevice(s.Window) < 0) return FailStartup();
    InitializeCharBuffer();
    // Initialised is set before the screen log starts. If StartupScreenLog fails here, the log
    // functions retry it later through Ready.
    s.Initialised = 1;
    SetPresentVSyncFlag(1);
    if (s.WindowMode == 0 && s.UserWindowMode != 1) BringWindowToForeground(s.Window, 1);
    StartupScreenLog();
    SetDrawTarget(-2);
    SetDrawTarget(-4);
    if (s.NoGraphics != 1) WarmUpDrawing();
    s.Initialising = 0;
    return 0;
}

int TerminateLibrary()
{
    LibraryState& s = S();
    // EndingState 1 is set first: it makes DrawWindowBackgroundImage return early and lets
    // WM_CLOSE destroy the window even when KeepWindowOnClose is set.
    s.EndingState = 1;
    EndScreenLog();
    ShutdownHttp();
    ShutdownNetWork();
    StopMusicFile();
    EndGraphicsDevice();
    TerminateInputDevices();
    TerminateSoundDevice();
    ShutdownWindow();
    ShutdownCom();
    s.Initialised = 0;
    if (s.NoWindow != 1) {
        // Pumps messages until ShellProcessMessage returns non-zero or QuitFlag becomes 1. The
        // window procedure sets QuitFlag on WM_DESTROY.
        while (ShellProcessMessage() == 0 && LoadSharedFlag(s.QuitFlag) != 1) {}
    }
    // The directory saved at start-up is restored before archive access shuts down.
    SetFileAccessDirectory(s.StartDirectory);
    ShutdownArchiveAccess();
    DumpMemoryBlocks();
    return 0;
}

int StartupCom()
{
    LibraryState& s = S();
    // A second start returns -1 instead of calling CoInitialize again.
    if (s.ComInitialised == 1) return -1;
    WriteLogString("ＣＯＭの初期化... ");
    // A negative HRESULT means failure, and the flag then stays 0.
    if (plat::CoInitialize(nullptr) < 0) {
        WriteLogString("ＣＯＭの初期化に失敗しました\n");
        return -1;
    }
    WriteLogString("成功しました\n");
    s.ComInitialised = 1;
    return 0;
}

int ShutdownCom()
{
    LibraryState& s = S();
    // Returns -1 when COM was not started, so CoUninitialize runs at most once for each successful
    // start.
    if (s.ComInitialised == 0) return -1;
    plat::CoUninitialize();
    WriteLogString("ＣＯＭを終了... 完了\n");
    s.ComInitialised = 0;
    return 0;
}
