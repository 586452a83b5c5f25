// Graphics start-up and shut-down, the graph manager, and graph restore after a display loss.
#include <cstring>

#include "core/log.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "image/image_loaders.h"
#include "input/input.h"
#include "screen/screen.h"

namespace {
// g_restoreCallback takes void functions, so DefaultRestoreVoid wraps the int-returning default to
// fit that pointer type.
int DefaultRestoreAdapter() { return DefaultGraphRestoreCallbackImpl(); }
void (*g_restoreCallback)() = nullptr;
bool g_restoreIsDefault = false;
void DefaultRestoreVoid() { DefaultRestoreAdapter(); }
}  // namespace

// Returns -1 only when graphics already run. Every other failure ends in a fatal error.
int StartGraphicsDevice(plat::HWND window)
{
    // Graphics already run: refused before anything is touched.
    if (GraphManagerStarted || gScreenState.Started) return -1;
    SetGraphicsWindow(window);
    // A failed DirectDraw attempt leaves the display's depth in the requested one; software
    // rendering keeps the depth the program asked for.
    int asked = gScreenState.RequestedColorBits;
    // On failure, DirectDraw is retried once with hardware rendering off. If software mode was
    // already on, there is nothing to fall back to, so the program exits.
    if (SetUpDirectDrawSystem() < 0) {
        gScreenState.RequestedColorBits = asked;
        if (IsSoftwareRenderMode()) ExitWithFatalError("DirectDraw の初期化に失敗しました");
        WriteLogString("ソフトウエアレンダリングモードに変更します\n");
        SetHardwareRenderFlag(0);
        if (SetUpDirectDrawSystem() < 0) ExitWithFatalError("DirectDraw の初期化に失敗しました");
    }
    GraphManagerStarted = 1;
    return 0;
}

int EndGraphicsDevice()
{
    ShutDownDirectDrawSystem();
    GraphManagerStarted = 0;
    return 0;
}

int StartGraphManager()
{
    // A second start is a no-op.
    if (GraphManagerStarted == 1) return 0;
    WriteLogString("グラフィック管理系の初期化を行います\n");
    IncreaseLogIndent();
    // Surfaces left over go first, while the stores they hold and the font records their
    // deleted flags point into still exist.
    ResetSurface2DTable();
    ResetDrawState();
    ClearGraphTable();
    ClearSurfaceDataTable();
    ResetFontSystem();
    // Direct3DInUse stays 0 while GraphManagerStarted turns 1. After that, a -1 from
    // ClearSurface3DTable means no 3D drawing at all.
    Direct3DInUse = 0;
    GraphManagerStarted = 1;
    Direct3DInUse = ClearSurface3DTable() == -1 ? 0 : 1;
    WriteLogString(Direct3DInUse ? "３Ｄグラフィック描画機能を使用します\n"
                                 : "３Ｄグラフィック描画機能は使用しません\n");
    SetNewGraphColorBitDepth(0);
    gDrawState.UseMaskFlag = 1;
    gDrawState.MaskActiveFlag = 0;
    gDrawState.DrawTarget = -2;
    // The clip rectangle is set from the size reported for target -4, which GetGraphWidthHeight
    // answers with the screen size.
    SetDrawTarget(-4);
    int w, h;
    GetGraphWidthHeight(-4, &w, &h);
    SetDrawClipRect(0, 0, w, h);
    InitializeFonts();
    DecreaseLogIndent();
    WriteLogString("グラフィック管理系の初期化は正常に終了しました\n");
    return 0;
}

int EndGraphManager()
{
    // Masks and graphs are deleted before fonts. GraphManagerStarted is cleared last because
    // DeleteAllGraphs returns early when the manager is not started.
    if (!GraphManagerStarted) return 0;
    DeleteMaskScreenBuffers();
    DeleteAllMasks();
    DeleteAllGraphs(0);
    TerminateFonts();
    GraphManagerStarted = 0;
    WriteLogString("グラフィック管理系の終了処理は正常に終了しました\n");
    return 0;
}

int SetGraphRestoreCallback(void (*callback)())
{
    // Null installs the wrapped default, so IsGraphRestoreCallbackSet reports 0 only before any
    // call to this function.
    g_restoreCallback = callback ? callback : DefaultRestoreVoid;
    g_restoreIsDefault = callback == nullptr;
    return 0;
}

int IsGraphRestoreCallbackSet() { return g_restoreCallback ? 1 : 0; }

int RunGraphRestoreCallback()
{
    // Every record, whatever its check value, is marked lost.
    for (int slot = 0; slot < GetGraphHighWater(); ++slot)
        if (GraphRecord* r = GetGraphRecordInSlot(slot)) r->LostFlag = 1;
    // The callback sees every record marked lost. Fonts are rebuilt after the callback returns.
    if (g_restoreCallback) g_restoreCallback();
    RecreateAllFonts();
    return 0;
}

// Reloads lost graphs from their source files in slot order. When a record's name, directory and
// transfer tag match the record before it, the decoded image is reused instead of decoding again.
int DefaultGraphRestoreCallbackImpl()
{
    WriteLogString("グラフィックを復帰します\n");
    char savedDir[1024];
    savedDir[0] = '\0';
    GetFileAccessDirectory(savedDir);
    // Ensures the saved directory ends in a terminator before it is restored at the end.
    savedDir[sizeof(savedDir) - 1] = '\0';
    GraphImage image{}, alpha{};
    bool haveImage = false, haveAlpha = false;
    GraphRecord* previous = nullptr;
    int highWater = GetGraphHighWater();
    for (int slot = 0; slot < highWater; ++slot) {
        GraphRecord* r = GetGraphRecordInSlot(slot);
        // Records without a source file name are skipped, and their LostFlag stays 1.
        if (!r || r->LostFlag != 1 || r->SourceFileName[0] == '\0') continue;
        // A directory longer than 128 characters or a name longer than 63 skips the reload. The
        // record is still marked restored and becomes the one compared against.
        bool tooLong = std::strlen(r->SourceDirectory) > 128 || std::strlen(r->SourceFileName) > 63;
        if (!tooLong) {
            bool reuse = previous && haveImage && slot != 0 &&
                         std::strcmp(r->SourceFileName, previous->SourceFileName) == 0 &&
                         std::strcmp(r->SourceDirectory, previous->SourceDirectory) == 0 &&
                         r->TransferTag == previous->TransferTag;
            if (!reuse) {
                if (haveImage) FreeLoadedGraphImage(&image);
                if (haveAlpha) FreeLoadedGraphImage(&alpha);
                haveImage = haveAlpha = false;
                SetFileAccessDirectory(r->SourceDirectory);
                int decoded =
                    LoadGraphImageWithAlpha(r->SourceFileName, 0, 0, 0, 0, 0, 0, &image, &alpha, r->TransferTag);
                // A result of 0 means image and alpha, a positive result means image only, and a
                // negative result means nothing was decoded.
                haveImage = decoded >= 0;
                haveAlpha = decoded == 0;
            }
            if (haveImage) {
                char name[64];
                // The name is passed as a 64-byte copy rather than a pointer into the record being
                // updated.
                std::memcpy(name, r->SourceFileName, sizeof(name));
                TransferImageToGraph(name, &image, haveAlpha ? &alpha : nullptr, r->SourceOffsetX, r->SourceOffsetY,
                                     r->Handle, r->TransferTag);
            }
        }
        // Cleared whether or not the reload worked.
        r->LostFlag = 0;
        previous = r;
    }
    if (haveImage) FreeLoadedGraphImage(&image);
    if (haveAlpha) FreeLoadedGraphImage(&alpha);
    // Puts back the access directory that the reloads changed.
    SetFileAccessDirectory(savedDir);
    return 0;
}

namespace {
// Movie frames reach their graphs from memory, so a movie has no surface of its own to lose.
void RestoreRecordSurfaces(GraphRecord* r)
{
    if (r->Format.TextureFlag)
        RestoreGraphSurface3D(r);
    else
        RestoreGraphSurface2D(r);
}
}  // namespace

int RestoreGraphSurfaces(int graph)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    RestoreRecordSurfaces(r);
    return 0;
}

int RestoreAllGraphSurfaces()
{
    if (!GraphManagerStarted) return 0;
    // Main surfaces are restored before any graph's surfaces.
    RestoreLostMainSurfaces();
    for (int slot = 0; slot < GetGraphHighWater(); ++slot)
        if (GraphRecord* r = GetGraphRecordInSlot(slot)) RestoreRecordSurfaces(r);
    return 0;
}

int RestoreGraphicsAfterLoss()
{
    // Everything tied to the display is released first. GDI mode recreates the 2D data and
    // clipper; otherwise the DirectDraw objects are rebuilt.
    G_D3D_ReleaseObject();
    ReleaseMaskScreen();
    ReleaseMainScreenSurfaces();
    // The input devices go too; they start again on their next use.
    TerminateInputDevices();
    ReleaseAllSurface2DData();
    ReleaseScreenClipper();
    if (GetGDISurfaceMode()) {
        ReapplyDisplayMode();
        RecreateAllSurface2DData();
        RecreateScreenClipper();
    } else {
        ReleaseDirectDrawObjects();
        RecreateDirectDrawObjects();
    }
    CreateMainScreenSurfaces();
    ReapplyScreenPalette();
    // Reselects the current draw target on the new surfaces.
    SelectDrawTarget2D(gDrawState.DrawTarget, gDrawState.DrawTarget);
    G_D3D_ReacquireObject();
    ClearDrawTarget();
    FlipScreen();
    // Graph pixels, movies and the mask screen are brought back only after the screen surfaces and
    // 3D objects exist again.
    RunGraphRestoreCallback();
    ReopenAllMovies();
    RecreateMaskScreen();
    DecreaseLogIndent();
    return 0;
}
