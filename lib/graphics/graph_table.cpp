// The graph table: handles, records, the format of new graphs, creation and deletion.
#include <cstring>

#include "core/handle_table.h"
#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"

namespace {
HandleTable<GraphRecord, kGraphTableSize, &GraphRecord::CheckValue, LibraryHandleKind(kGraphHandleKind)> g_graphs;
}  // namespace

// Empties the table without deleting records or their surfaces; StartGraphManager calls it only
// after the 2D surface table has been reset.
void ClearGraphTable() { g_graphs.Clear(); }

int GetGraphHighWater() { return g_graphs.HighWater(); }
int GetGraphCount() { return g_graphs.Count(); }

// Never reports failure: a full table or a failed allocation ends the program. The record comes
// back zeroed, with its size and format set but no surfaces, so the caller must create them or
// delete the handle.
int AllocateGraphRecord(int width, int height, int wantTexture, GraphRecord** out, int alphaCh, int paletteSource)
{
    if (g_graphs.Full()) ExitWithFatalError("グラフィックの数が許容量を越えました終了します");
    int slot = g_graphs.NextSlot();
    auto* record = static_cast<GraphRecord*>(AllocZeroedMemoryBlock(sizeof(GraphRecord), "", 0));
    if (!record) ExitWithFatalError("メモリの確保に失敗しました");
    record->Handle = g_graphs.Place(slot, record);
    record->Width = width;
    record->Height = height;
    record->MovieHandle = -1;
    record->DeletedFlag = nullptr;

    const DrawStateRecord& ds = gDrawState;
    GraphFormat& f = record->Format;
    // A texture needs all four conditions: the caller asks for one, new graphs are set to use 3D,
    // Direct3D is in use, and software rendering is off. If any one fails, the graph gets 2D
    // surfaces.
    f.TextureFlag = (wantTexture && ds.NewGraphUse3D && Direct3DInUse && !IsSoftwareRenderMode()) ? 1 : 0;
    // When NewGraphDrawValid is 1, the alpha channel and alpha test are forced off, whatever
    // alphaCh and NewGraphAlphaTest say.
    if (ds.NewGraphDrawValid == 1) {
        f.DrawValid = 1;
        f.AlphaChFlag = 0;
        f.AlphaTestFlag = 0;
    } else {
        f.DrawValid = 0;
        f.AlphaChFlag = uint8_t(alphaCh);
        f.AlphaTestFlag = uint8_t(ds.NewGraphAlphaTest);
    }
    f.SingleChannelFlag = 0;
    if (f.TextureFlag) {
        // An explicit NewGraphColorBitDepth wins. Otherwise alphaCh 1 gives 32 and any other value
        // gives the screen depth. Example: a setting of 0 with alphaCh 1 yields 32.
        f.ColorBitDepth =
            uint8_t(ds.NewGraphColorBitDepth ? ds.NewGraphColorBitDepth : (alphaCh == 1 ? 32 : GetScreenColorBits()));
        f.SystemMemFlag = 0;
        f.PaletteFlag = 0;
    } else {
        // Outside textures, an explicit depth counts only on DirectDraw output. Example: a setting
        // of 16 without DirectDraw output gives the screen depth instead.
        f.ColorBitDepth = uint8_t((ds.NewGraphColorBitDepth == 0 || !IsDirectDrawOutput()) ? GetScreenColorBits()
                                                                                           : ds.NewGraphColorBitDepth);
        f.SystemMemFlag = uint8_t(ds.NewGraphSystemMem);
        f.PaletteFlag = uint8_t(paletteSource);
    }
    // out may be null; the handle is returned either way.
    if (out) *out = record;
    return record->Handle;
}

GraphRecord* GetGraphRecord(int graph) { return g_graphs.Find(graph); }

GraphRecord* GetGraphRecordInSlot(int slot) { return g_graphs.InSlot(slot); }

// record must not be null.
int GetGraphRecordHandle(const GraphRecord* record) { return record->Handle; }

int CreateEmptyGraphEx(int width, int height, int wantTexture, int alphaCh, int paletteSource)
{
    // Nothing is made outside a running graphics system (a graph made after the library's end
    // would be lost by the next start), nor of a size the stores cannot hold.
    if (!GraphManagerStarted) return -1;
    if (!GraphSizeFits(width, height)) {
        WriteLogString("グラフィックの作成に失敗しました\n");
        return -1;
    }
    GraphRecord* record = nullptr;
    int handle = AllocateGraphRecord(width, height, wantTexture, &record, alphaCh, paletteSource);
    // The surface kind follows the TextureFlag decided at allocation, so a texture request can
    // still end up with 2D surfaces.
    int made = record->Format.TextureFlag ? CreateGraphSurface3D(record) : CreateGraphSurface2D(record);
    if (made < 0) {
        WriteLogString("グラフィックの作成に失敗しました\n");
        // A graph without parts would stay in its slot forever; give the slot back.
        DeleteGraphHandle(handle, 0);
        return -1;
    }
    return handle;
}

int CreateEmptyGraph(int width, int height, int notUse3D)
{
    return CreateEmptyGraphEx(width, height, notUse3D == 0 ? 1 : 0, gDrawState.NewGraphAlphaCh, 0);
}

int DeleteGraphHandle(int graph, int logFlag)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    // No draw may land in freed pixels: drawing goes on to the back screen.
    LeaveDeletedDrawTarget(graph);
    CloseGraphMovie(graph);
    // The surfaces are deleted by the same TextureFlag that chose them at creation.
    if (r->Format.TextureFlag)
        DeleteGraphSurface3D(r);
    else
        DeleteGraphSurface2D(r);
    if (logFlag) WriteLogFormat("グラフィック %s の削除", r->SourceFileName);
    // The slot is freed before the record's memory, so no lookup can return a record that is being
    // freed.
    g_graphs.Remove(LibraryHandleSlot(graph));
    // The holder's flag turns 1 only once the handle is gone.
    if (r->DeletedFlag) *r->DeletedFlag = 1;
    FreeMemoryBlock(r);
    return 0;
}

int SetGraphDeletedFlag(int graph, int* flag)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    r->DeletedFlag = flag;
    // Registering resets the flag to 0, so a later 1 means exactly this deletion.
    if (flag) *flag = 0;
    return 0;
}

int DeleteAllGraphs(int logFlag)
{
    if (!GraphManagerStarted) return 0;
    // Walks up to the high-water slot and skips empty slots.
    for (int slot = 0; slot < g_graphs.HighWater(); ++slot) {
        if (g_graphs.InSlot(slot)) DeleteGraphHandle(g_graphs.HandleOf(slot), logFlag);
    }
    return 0;
}

int GetGraphWidthHeight(int graph, int* width, int* height)
{
    // Handles -4 and -2 report the screen size rather than a record.
    if (graph == -4 || graph == -2) {
        int w, h;
        GetScreenSize(&w, &h);
        if (width) *width = w;
        if (height) *height = h;
        return 0;
    }
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    if (width) *width = r->Width;
    if (height) *height = r->Height;
    return 0;
}
