// Movies in graphs: the movie handle table, opening (through a temporary copy for files only the
// library's file access can read, such as archive members), the paced frame update into the
// graph, pause and resume, and the release and re-open around a display change.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "file/file_helpers.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"
#include "platform/movie/movie.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

// One open movie. Stream is null between ReleaseAllMovieObjects and ReopenAllMovies, while the
// name, mode, kept position and playing flag survive for the re-open. Each decoded frame lands in
// ConvBuffer in FrameFormat, ConvPitch bytes per row. FrameEvent and UpdatePending track an update
// the stream has not finished yet. TempCopyFlag means FileName is a temporary copy that is deleted
// on close.
struct MovieRecord {
    int CheckValue;
    std::unique_ptr<plat::MovieStream> Stream;  // null while released
    plat::DirectDrawSurface* Overlay;           // surface mode 1 only
    int64_t LastPresentCount;
    int LastUpdateTime;
    int Width, Height;
    int HalfWidthFlag;
    int Playing;
    int SurfaceMode;
    int64_t KeptPosition;
    int TempCopyFlag;
    char FileName[260];
    plat::HANDLE FrameEvent;
    int UpdatePending;
    PixelFormatInfo FrameFormat;
    plat::MovieFormat StreamFormat;
    int ConvWidth, ConvHeight, ConvPitch;
    uint8_t* ConvBuffer;
};

namespace {

// Tag GetMovieRecord compares against handle & 0x78000000.
constexpr int kMovieHandleKind = 0x18000000;
constexpr int kMovieTableSize = 100;
constexpr int kNameSize = 260;
// Temporary copies pass through a buffer of this many bytes per read.
constexpr uint32_t kCopyPiece = 0x100000;

// Each slot owns its record; a null slot is free.
MovieRecord* g_movies[kMovieTableSize];
int g_movieCheck = 0;
int g_movieCount = 0;
// Copied into each new record's HalfWidthFlag at open time; nothing in this file changes it.
int g_halfWidthOption = 0;

void CopyName(char* out, const char* in)
{
    // Keeps at most 259 characters plus the terminator; memmove tolerates in and out overlapping.
    const size_t n = std::min(std::strlen(in), size_t(kNameSize - 1));
    std::memmove(out, in, n);
    out[n] = 0;
}

// The format frames are converted into, by surface mode; an overlay takes its own surface's.
void ChooseFrameFormat(MovieRecord* r)
{
    // Mode 1 converts to the overlay's own format. A FOURCC overlay gets YUY2 when its code is
    // YUY2 and UYVY otherwise, described as 2-byte 16-bit pixels. An RGB overlay gets RGB555 for a
    // green mask of 0x3e0, else RGB565.
    if (r->SurfaceMode == 1) {
        const plat::DDPIXELFORMAT& f = r->Overlay->Format();
        if (f.dwFlags & plat::D_DDPF_FOURCC) {
            r->StreamFormat = f.dwFourCC == plat::D_MAKEFOURCC('Y', 'U', 'Y', '2') ? plat::MovieFormat::YUY2
                                                                                   : plat::MovieFormat::UYVY;
            std::memset(&r->FrameFormat, 0, sizeof(r->FrameFormat));
            r->FrameFormat.ColorBitDepth = 16;
            r->FrameFormat.PixelByte = 2;
        } else {
            r->StreamFormat = f.dwGBitMask == 0x3e0 ? plat::MovieFormat::RGB555 : plat::MovieFormat::RGB565;
            SetupPixelFormatInfoFromMasks(&r->FrameFormat, 16, f.dwRBitMask, f.dwGBitMask, f.dwBBitMask, 0);
        }
        return;
    }
    if (r->SurfaceMode == 2) {
        r->StreamFormat = plat::MovieFormat::BGR24;
        SetupPixelFormatInfoFromMasks(&r->FrameFormat, 24, 0xff0000, 0xff00, 0xff, 0);
        return;
    }
    // Other modes follow the screen. Memory-image screens use 16 bits only when 16 is requested,
    // else 32. Surface screens use 32 for a 32-bit screen and 16 otherwise, with 555 only when the
    // screen's green mask is 0x3e0. A surface screen without color data defaults to 16-bit 565.
    const int requested = GetScreenColorBits();
    const PixelFormatInfo* screen = GetScreenColorData();
    int bits = 16;
    bool is555 = false;
    if (AreScreenBuffersMemImg()) {
        bits = requested == 16 ? 16 : 32;
    } else if (screen) {
        bits = screen->ColorBitDepth == 32 ? 32 : 16;
        is555 = bits == 16 && screen->GM == 0x3e0;
    }
    if (bits == 32) {
        r->StreamFormat = plat::MovieFormat::XRGB8888;
        SetupPixelFormatInfoFromMasks(&r->FrameFormat, 32, 0xff0000, 0xff00, 0xff, 0);
    } else if (is555) {
        r->StreamFormat = plat::MovieFormat::RGB555;
        SetupPixelFormatInfoFromMasks(&r->FrameFormat, 16, 0x7c00, 0x3e0, 0x1f, 0);
    } else {
        r->StreamFormat = plat::MovieFormat::RGB565;
        SetupPixelFormatInfoFromMasks(&r->FrameFormat, 16, 0xf800, 0x7e0, 0x1f, 0);
    }
}

// Copies a file the library's file access can read into a new temporary file; the record's file
// name becomes the copy's path. False (and no copy left behind) on any failure.
bool MakeTemporaryCopy(MovieRecord* r, const char* name)
{
    FileAccessHandle in = OpenFileForRead(name, 0, 1);
    if (!in) return false;
    SeekReadFile(in, 0, SEEK_END);
    // The size comes from seeking to the end; a negative tell fails the copy below.
    const int size = TellReadFile(in);
    SeekReadFile(in, 0, SEEK_SET);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPiece]);
    char path[kNameSize] = {};
    // The temporary file is created only when the buffer exists and the size is valid.
    plat::HANDLE out = buffer && size >= 0 ? CreateTempFile(path) : nullptr;
    if (!out) {
        CloseReadFile(in);
        return false;
    }
    // The record is switched to the copy's name before copying, so on success the stream opens the
    // copy.
    CopyName(r->FileName, path);
    r->TempCopyFlag = 1;
    // Writes what was read, and stops at the end of the data even when it came short of the size.
    int written = 0;
    bool ok = true;
    while (written < size) {
        const unsigned want = unsigned(std::min<int>(size - written, int(kCopyPiece)));
        const int got = ReadFileData(buffer.get(), 1, want, in);
        if (got <= 0) break;
        uint32_t put = 0;
        if (!plat::WriteFile(out, buffer.get(), uint32_t(got), &put) || put != uint32_t(got)) {
            ok = false;
            break;
        }
        written += got;
    }
    CloseReadFile(in);
    plat::CloseHandle(out);
    // A write failure deletes the partial copy and clears the flag, so the caller finds no copy.
    if (!ok) {
        plat::DeleteFileA(r->FileName);
        r->TempCopyFlag = 0;
    }
    return ok;
}

void ReleaseOverlay(MovieRecord* r)
{
    // A null Overlay returns at once, so repeated calls do nothing; otherwise the overlay is
    // hidden on the primary surface, when there is one, before it is released.
    if (!r->Overlay) return;
    if (plat::DirectDrawSurface* primary = GetPrimarySurface())
        r->Overlay->UpdateOverlay(nullptr, primary, nullptr, plat::D_DDOVER_HIDE, nullptr);
    r->Overlay->Release();
    r->Overlay = nullptr;
}

// The video-memory overlay surface of the movie's size in the display's overlay format.
plat::DirectDrawSurface* CreateOverlaySurface(int width, int height)
{
    plat::DirectDraw* dd = GetDirectDrawObjectPtr();
    const plat::DDPIXELFORMAT* format = GetOverlayPixelFormat();
    if (!dd || !format) return nullptr;
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_HEIGHT | plat::D_DDSD_WIDTH | plat::D_DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = plat::D_DDSCAPS_OVERLAY | plat::D_DDSCAPS_VIDEOMEMORY;
    desc.dwWidth = uint32_t(width);
    desc.dwHeight = uint32_t(height);
    desc.ddpfPixelFormat = *format;
    plat::DirectDrawSurface* s = nullptr;
    // Returns null on failure, which OpenMovieStream turns into FailOpen.
    if (dd->CreateSurface(&desc, &s, nullptr) != plat::D_DD_OK) return nullptr;
    return s;
}

// The frame just decoded goes onto the overlay surface, which the display shows by itself.
void CopyFrameToOverlay(MovieRecord* r)
{
    if (!r->ConvBuffer || !r->Overlay) return;
    plat::DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    if (r->Overlay->Lock(nullptr, &d, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) != plat::D_DD_OK) return;
    // Each row copies ConvWidth pixels. The overlay's pitch and the buffer's pitch can differ, so
    // rows are copied one at a time.
    const size_t row = size_t(r->ConvWidth) * size_t(r->FrameFormat.PixelByte);
    for (int y = 0; y < r->ConvHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(d.lpSurface) + size_t(y) * size_t(d.lPitch),
                    r->ConvBuffer + size_t(y) * size_t(r->ConvPitch), row);
    r->Overlay->Unlock(nullptr);
}

// Undoes what OpenMovieStream may have made so far (overlay, stream, buffer), logs the message and
// returns -1. FileName and TempCopyFlag are left for the caller to handle.
int FailOpen(MovieRecord* r, const std::string& message)
{
    ReleaseOverlay(r);
    r->Stream.reset();
    std::free(r->ConvBuffer);
    r->ConvBuffer = nullptr;
    WriteLogString(message.c_str());
    return -1;
}

bool FileOpensByName(const char* name)
{
    // Checks whether the plain file system can open the name for reading; false sends
    // OpenMovieStream to the temporary copy.
    plat::HANDLE f = plat::CreateFileA(name, plat::D_GENERIC_READ, plat::D_OPEN_EXISTING);
    if (f == plat::D_INVALID_HANDLE_VALUE || !f) return false;
    plat::CloseHandle(f);
    return true;
}

// result is -1 for a bad graph or a stale movie handle and 0 for a valid graph without a movie;
// callers return it when the record is null.
MovieRecord* GetMovieRecordOfGraph(int graph, int* result)
{
    GraphRecord* g = GetGraphRecord(graph);
    *result = -1;
    if (!g) return nullptr;
    *result = 0;
    if (g->MovieHandle < 0) return nullptr;
    MovieRecord* r = GetMovieRecord(g->MovieHandle);
    if (!r) *result = -1;
    return r;
}

void CopyFrameIntoGraph(MovieRecord* r, int graph)
{
    GraphRecord* g = GetGraphRecord(graph);
    if (!g || !r->ConvBuffer) return;
    GraphImage image{};
    image.Format = r->FrameFormat;
    image.Width = r->ConvWidth;
    image.Height = r->ConvHeight;
    image.Pitch = r->ConvPitch;
    image.Pixels = r->ConvBuffer;
    // Texture graphs take the frame through the 3D copy; others through the 2D transfer.
    if (g->Format.TextureFlag)
        CopyMovieFrameToSurface3D(&image, g);
    else
        TransferImageToSurface2D(&image, nullptr, 0, 0, g);
}

}  // namespace

// Reads the layout OpenMovieToGraph builds: slot in bits 0-15, generation in bits 16-26. An empty
// slot, or a record of another generation, is refused.
MovieRecord* GetMovieRecord(int handle)
{
    if (handle < 0 || (handle & 0x78000000) != kMovieHandleKind) return nullptr;
    const int slot = handle & 0xffff;
    if (slot >= kMovieTableSize || !g_movies[slot]) return nullptr;
    if (g_movies[slot]->CheckValue != ((handle >> 16) & 0x7ff)) return nullptr;
    return g_movies[slot];
}

// Opens or re-opens the stream of an existing record. The mode falls back step by step: 1 without
// an overlay format becomes 2, and 2 on a 32-bit screen becomes 0, so 1 can end as 0. On failure
// it returns -1 through FailOpen. FrameEvent is created only on success.
int OpenMovieStream(MovieRecord* r, const char* name, int* widthOut, int* heightOut, int surfaceMode)
{
    r->ConvBuffer = nullptr;
    if (surfaceMode == 1 && !GetOverlayPixelFormat()) surfaceMode = 2;
    if (surfaceMode == 2 && GetScreenColorBits() == 32) surfaceMode = 0;
    const std::string fileMessage = std::string("ファイル:") + name + " が開けませんでした";
    // A name cut to fit would name another file.
    if (std::strlen(name) >= sizeof(r->FileName)) return FailOpen(r, fileMessage);
    // A re-open passes the record's own FileName; copying is then skipped because both are the
    // same buffer.
    if (name != r->FileName) CopyName(r->FileName, name);
    if (!FileOpensByName(r->FileName)) {
        // When the name already is a temporary copy, no second copy is made and the open fails.
        if (r->TempCopyFlag) return FailOpen(r, fileMessage);
        if (!MakeTemporaryCopy(r, name)) return FailOpen(r, fileMessage);
    }
    std::string why;
    r->Stream = plat::MovieStream::OpenFile(r->FileName, &why);
    if (!r->Stream) return FailOpen(r, "動画ファイルではない可能性があります！");
    r->SurfaceMode = surfaceMode;
    r->Width = r->Stream->Width();
    r->Height = r->Stream->Height();
    if (surfaceMode == 1) {
        r->Overlay = CreateOverlaySurface(r->Width, r->Height);
        if (!r->Overlay) return FailOpen(r, "DirectDrawSurface オブジェクトの作成に失敗しました");
    }
    // With HalfWidthFlag the reported width is halved (641 becomes 320); the decode buffer still
    // uses the full width.
    if (widthOut) *widthOut = r->HalfWidthFlag ? r->Width / 2 : r->Width;
    if (heightOut) *heightOut = r->Height;
    ChooseFrameFormat(r);
    r->ConvWidth = r->Width;
    r->ConvHeight = r->Height;
    // The stream bounds the size, so the buffer's size cannot overflow.
    r->ConvPitch = (r->Width * r->FrameFormat.PixelByte + 3) & ~3;
    // Example: width 321 in 24-bit BGR gives a pitch of (963 + 3) & ~3 = 964 bytes.
    r->ConvBuffer = static_cast<uint8_t*>(std::calloc(size_t(r->ConvPitch) * size_t(r->ConvHeight), 1));
    if (!r->ConvBuffer) return FailOpen(r, "メモリの確保に失敗しました in OpenMovieToGraph");
    // The stream decodes each frame straight into ConvBuffer in StreamFormat, which is where the
    // copy steps read it.
    r->Stream->Bind(r->ConvBuffer, r->ConvPitch, r->StreamFormat);
    // A manual-reset event, created unset; UpdateGraphMovieFrame resets it after each frame it
    // takes.
    r->FrameEvent = plat::CreateEvent(true, false);
    r->UpdatePending = 0;
    // -1 makes the first paced update pass the present-count check.
    r->LastPresentCount = -1;
    r->LastUpdateTime = -1;
    return 0;
}

// Takes the first free slot and stores the record there before opening, so the slot stays taken
// during the open. On failure the record and any temporary copy are removed and the slot is freed.
// Returns the handle, or -1 for a null name, a full table or a failed open.
int OpenMovieToGraph(const char* name, int* widthOut, int* heightOut, int surfaceMode)
{
    if (!name) return -1;
    int slot = 0;
    while (slot < kMovieTableSize && g_movies[slot]) ++slot;
    if (slot == kMovieTableSize) return -1;
    MovieRecord* r = new (std::nothrow) MovieRecord{};
    if (!r) {
        WriteLogString("メモリの確保に失敗しました in OpenMovieToGraph");
        return -1;
    }
    g_movies[slot] = r;
    r->HalfWidthFlag = g_halfWidthOption;
    r->TempCopyFlag = 0;
    if (OpenMovieStream(r, name, widthOut, heightOut, surfaceMode) < 0) {
        // A copy made for this attempt is not needed any more.
        if (r->TempCopyFlag) plat::DeleteFileA(r->FileName);
        delete r;
        g_movies[slot] = nullptr;
        WriteLogString("ムービーファイルオープン処理時にエラーが発生しました");
        return -1;
    }
    r->Playing = 0;
    r->CheckValue = g_movieCheck;
    // The generation wraps from 2047 to 0, within the 11 bits GetMovieRecord compares.
    g_movieCheck = g_movieCheck == 2047 ? 0 : g_movieCheck + 1;
    ++g_movieCount;
    return slot | r->CheckValue << 16 | kMovieHandleKind;
}

namespace {
// Frees everything tied to the open stream but keeps the record, its name and its temporary copy,
// so OpenMovieStream can rebuild them.
void ReleaseStreamObjects(MovieRecord* r)
{
    ReleaseOverlay(r);
    r->Stream.reset();
    std::free(r->ConvBuffer);
    r->ConvBuffer = nullptr;
    if (r->FrameEvent) plat::CloseHandle(r->FrameEvent);
    r->FrameEvent = nullptr;
    r->UpdatePending = 0;
}

int CloseMovieHandle(int handle)
{
    MovieRecord* r = GetMovieRecord(handle);
    if (!r) return -1;
    if (r->TempCopyFlag) {
        plat::DeleteFileA(r->FileName);
        r->TempCopyFlag = 0;
    }
    ReleaseStreamObjects(r);
    // The slot is the handle's low 16 bits, already checked by GetMovieRecord.
    g_movies[handle & 0xffff] = nullptr;
    delete r;
    --g_movieCount;
    return 0;
}
}  // namespace

int CloseGraphMovie(int graph)
{
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    // A graph without a movie is not an error.
    if (g->MovieHandle < 0) return 0;
    return CloseMovieHandle(g->MovieHandle) < 0 ? -1 : 0;
}

int CloseMovie(int handle) { return CloseMovieHandle(handle); }

// Unless forced, nothing happens while the movie is paused or the stream stopped, or while the
// present count is unchanged and at most 17 ms have passed. Example: after an update at 1000 ms
// with the same present count, a call at 1017 is skipped and one at 1018 goes ahead. A pending
// update is finished on a later call once FrameEvent is set.
int UpdateGraphMovieFrame(int graph, int force)
{
    int result;
    MovieRecord* r = GetMovieRecordOfGraph(graph, &result);
    if (!r) return result;
    if (!r->Stream) return 0;
    const bool running = r->Stream->Running();
    const int64_t present = int64_t(GetPresentCount());
    const int now = int(plat::timeGetTime());
    if (!force) {
        if (!r->Playing || !running) return 0;
        if (present == r->LastPresentCount && now - r->LastUpdateTime <= 17) return 0;
    }
    // A pending update is only polled with a zero timeout; a forced call updates again
    // synchronously without the event.
    if (r->UpdatePending && !force) {
        if (plat::WaitForSingleObject(r->FrameEvent, 0) != plat::D_WAIT_OBJECT_0) return 0;
    } else {
        const int u = r->Stream->Update(force ? nullptr : r->FrameEvent);
        if (u == plat::kMoviePending) {
            r->UpdatePending = 1;
            return 0;
        }
        // Any result other than ok or pending stops playback; ResumeGraphMovie can start it again.
        if (u != plat::kMovieOk) {
            r->Playing = 0;
            return 0;
        }
    }
    if (r->SurfaceMode == 1)
        CopyFrameToOverlay(r);
    else
        CopyFrameIntoGraph(r, graph);
    // The time and present count come from the start of this call, so the next check measures from
    // there.
    r->LastPresentCount = present;
    r->LastUpdateTime = now;
    plat::ResetEvent(r->FrameEvent);
    r->UpdatePending = 0;
    // The stream delivers the latest due frame at once, so the read-ahead request of the
    // asynchronous design has nothing left to fetch.
    return 0;
}

int ResumeGraphMovie(int graph)
{
    int result;
    MovieRecord* r = GetMovieRecordOfGraph(graph, &result);
    if (!r) return result;
    // Only a record that has a stream and is not playing is run, so repeated resumes call Run
    // once.
    if (r->Stream && !r->Playing) {
        r->Stream->Run();
        r->Playing = 1;
    }
    return 0;
}

int PauseGraphMovie(int graph)
{
    int result;
    MovieRecord* r = GetMovieRecordOfGraph(graph, &result);
    if (!r) return result;
    if (r->Stream && r->Playing) {
        r->Stream->Pause();
        r->Playing = 0;
    }
    return 0;
}

int ResumeAllGraphMovies()
{
    // Walks every graph slot below the high-water mark and resumes each graph that has a movie
    // handle, by its graph handle.
    const int high = GetGraphHighWater();
    for (int i = 0; i < high; ++i) {
        GraphRecord* g = GetGraphRecordInSlot(i);
        if (g && g->MovieHandle >= 0) ResumeGraphMovie(GetGraphRecordHandle(g));
    }
    return 0;
}

int PauseAllGraphMovies()
{
    const int high = GetGraphHighWater();
    for (int i = 0; i < high; ++i) {
        GraphRecord* g = GetGraphRecordInSlot(i);
        if (g && g->MovieHandle >= 0) PauseGraphMovie(GetGraphRecordHandle(g));
    }
    return 0;
}

int ReleaseAllMovieObjects()
{
    for (MovieRecord* r : g_movies) {
        if (!r || !r->Stream) continue;
        // The stream's time is stored before release. Records already released are skipped, so the
        // position from the first release is kept.
        r->KeptPosition = r->Stream->GetTime();
        ReleaseStreamObjects(r);
    }
    return 0;
}

// Re-opens each released record from its stored name and mode, seeks back to KeptPosition, and
// runs it again if it was playing. The first failure returns -1 and leaves the remaining records
// released.
int ReopenAllMovies()
{
    for (MovieRecord* r : g_movies) {
        if (!r || r->Stream) continue;
        if (OpenMovieStream(r, r->FileName, nullptr, nullptr, r->SurfaceMode) < 0) return -1;
        r->Stream->Seek(r->KeptPosition);
        if (r->Playing) r->Stream->Run();
    }
    return 0;
}

int GetMovieSurfaceMode(int handle)
{
    MovieRecord* r = GetMovieRecord(handle);
    return r ? r->SurfaceMode : -1;
}

// Hides the overlay when show is 0. Otherwise places it at x,y in the client area, scaled by the
// whole factor and clipped to the client area. Returns 0 in every case.
int ShowMovieOverlay(int x, int y, int factor, int movie, int show)
{
    MovieRecord* r = GetMovieRecord(movie);
    plat::DirectDrawSurface* primary = GetPrimarySurface();
    if (!r || !r->Overlay || !primary) return 0;
    if (!show) {
        r->Overlay->UpdateOverlay(nullptr, primary, nullptr, plat::D_DDOVER_HIDE, nullptr);
        return 0;
    }
    // A stretch below the movie's size (or mirrored) gives no whole factor: nothing to place.
    if (factor <= 0) return 0;
    RectInt client;
    GetClientScreenRect(&client);
    const RectInt dest{x + client.left, y + client.top, x + r->Width * factor + client.left,
                       y + r->Height * factor + client.top};
    RectInt vis = dest;
    ClipRect(&vis, &client);
    if (vis.right <= vis.left || vis.bottom <= vis.top) return 0;
    // The source shrinks by the clipped destination divided by the factor. Example: factor 2 with
    // the destination 10 pixels left of the client edge gives src.left = 10 / 2 = 5.
    RectInt src{(vis.left - dest.left) / factor, (vis.top - dest.top) / factor,
                r->Width - (dest.right - vis.right) / factor, r->Height - (dest.bottom - vis.bottom) / factor};
    int srcWidth = src.right - src.left;
    int destWidth = r->Width * factor;
    // The kept capabilities are the driver's whole record, larger than the fields read here.
    alignas(plat::DDCAPS) uint8_t kept[380] = {};
    CopyDirectDrawCaps(kept);
    plat::DDCAPS caps;
    static_assert(sizeof(caps) <= sizeof(kept));
    std::memcpy(&caps, kept, sizeof(caps));
    // Each alignment the driver reports is applied: the source left is rounded down to its
    // boundary, the source right is cut by the width's remainder, and the destination left and
    // width are adjusted the same way.
    if ((caps.dwCaps & plat::D_DDCAPS_ALIGNBOUNDARYSRC) && caps.dwAlignBoundarySrc)
        src.left -= src.left % int(caps.dwAlignBoundarySrc);
    if ((caps.dwCaps & plat::D_DDCAPS_ALIGNSIZESRC) && caps.dwAlignSizeSrc)
        src.right -= srcWidth % int(caps.dwAlignSizeSrc);
    if ((caps.dwCaps & plat::D_DDCAPS_ALIGNBOUNDARYDEST) && caps.dwAlignBoundaryDest) {
        const int cut = vis.left % int(caps.dwAlignBoundaryDest);
        vis.left -= cut;
        destWidth -= cut;
    }
    if ((caps.dwCaps & plat::D_DDCAPS_ALIGNSIZEDEST) && caps.dwAlignSizeDest) {
        const int cut = destWidth % int(caps.dwAlignSizeDest);
        vis.right -= cut;
        destWidth -= cut;
    }
    // An alignment that takes the whole width leaves nothing to show.
    if (destWidth <= 0) return 0;
    const plat::RECT s{src.left, src.top, src.right, src.bottom}, d{vis.left, vis.top, vis.right, vis.bottom};
    r->Overlay->UpdateOverlay(&s, primary, &d, plat::D_DDOVER_SHOW, nullptr);
    return 0;
}

plat::DirectDrawSurface* GetMovieOverlaySurface(int handle)
{
    MovieRecord* r = GetMovieRecord(handle);
    // Null for a bad handle or a movie without an overlay.
    return r ? r->Overlay : nullptr;
}

int GetMovieCount() { return g_movieCount; }
plat::MovieStream* GetMovieStream(int handle)
{
    MovieRecord* r = GetMovieRecord(handle);
    // The stream stays owned by the record and is null while released.
    return r ? r->Stream.get() : nullptr;
}
const char* GetMovieFileName(int handle)
{
    MovieRecord* r = GetMovieRecord(handle);
    return r ? r->FileName : nullptr;
}
