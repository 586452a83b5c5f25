// Stand-ins for movies in graphs, masks and the on-screen log: no movie is ever open, no mask screen
// exists and the log is never shown until those features are built, so these keep the drawing
// paths' calls in place and do nothing.
#include "graphics/graphics.h"

namespace {
int g_maskEnabled = 1;
}

int CloseGraphMovie(int) { return 0; }
int UpdateGraphMovieFrame(int, int) { return 0; }
int ReopenAllMovies() { return 0; }
int ReleaseAllMovieObjects() { return 0; }
int ResumeAllGraphMovies() { return 0; }
int PauseAllGraphMovies() { return 0; }
int DeleteMaskScreenBuffers() { return 0; }
int DeleteAllMasks() { return 0; }
int ReleaseMaskScreen() { return 0; }
int RecreateMaskScreen() { return 0; }
int GetMaskEnabled() { return g_maskEnabled; }
int SetMaskEnabled(int flag)
{
    g_maskEnabled = flag;
    gDrawState.UseMaskFlag = flag;
    // Without a mask screen masking never becomes active.
    gDrawState.MaskActiveFlag = 0;
    return 0;
}
MEMIMG* GetMaskMemImg() { return nullptr; }
plat::DirectDrawSurface* GetMaskSurface() { return nullptr; }
int BeginMaskedDraw(const RectInt*, plat::DirectDrawSurface*, const void*) { return 0; }
int EndMaskedDraw(const RectInt*, plat::DirectDrawSurface*, const void*) { return 0; }
int StartupScreenLog() { return 0; }
int EndScreenLog() { return 0; }
int GetScreenLogShowFlag() { return 0; }
int DrawScreenLog() { return 0; }
