// Graphs with pixels: from decoded images, from files (with "_a" alpha companions), divided
// images and derived sub-graphs sharing their parent's store.
#include <climits>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "image/image_loaders.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

namespace {
// A division writes exactly count handles: the grid must hold them all.
bool DivisionFits(int count, int xCount, int yCount, int width, int height, const int* handles)
{
    // The product is taken in 64 bits, so a grid such as 65536 × 65536 cannot overflow int; count
    // may be smaller than the grid but not larger.
    return handles && count > 0 && xCount > 0 && yCount > 0 && width > 0 && height > 0 &&
           int64_t(count) <= int64_t(xCount) * yCount;
}

// Copies at most size - 1 bytes and terminates, so a longer source is cut; a null source gives an
// empty string. size must be at least 1.
void CopyBounded(char* dst, size_t size, const char* src)
{
    size_t n = src ? std::strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}
}  // namespace

int CreateGraphForGraphImage(GraphImage* image, GraphImage* alpha, int wantTexture)
{
    // Any open Direct3D scene is ended and inactivity waited out before the graph is made.
    G_D3D_EndScene();
    WaitWhileInactive();
    if (!image || !GraphSizeFits(image->Width, image->Height)) return -1;
    if (alpha && (alpha->Width != image->Width || alpha->Height != image->Height)) return -1;
    // Alpha comes from the image's own alpha bits or from the separate alpha image; a palette
    // graph is made only for a 1-byte image with neither. The graph is created empty: no pixels
    // are copied here.
    int alphaCh = (image->Format.AW != 0 || alpha) ? 1 : 0;
    int paletteSource = (image->Format.PixelByte == 1 && image->Format.AW == 0 && !alpha) ? 1 : 0;
    return CreateEmptyGraphEx(image->Width, image->Height, wantTexture, alphaCh, paletteSource);
}

int MakeGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int wantTexture, int mirror, int mirrorEnable)
{
    if (!image) return -1;
    // Both formats are recalculated before the graph is sized or filled.
    RecalcPixelFormatNoneMask(&image->Format);
    if (alpha) RecalcPixelFormatNoneMask(&alpha->Format);
    // Mirroring needs both flags at 1; the images are mirrored back at the end, so on return,
    // success or not, the caller's images are as given.
    bool mirrored = mirror == 1 && mirrorEnable == 1;
    if (mirrored) {
        MirrorGraphImage(image);
        if (alpha) MirrorGraphImage(alpha);
    }
    int handle = CreateGraphForGraphImage(image, alpha, wantTexture);
    if (handle != -1 && TransferImageToGraph(nullptr, image, alpha, 0, 0, handle, 0) < 0) {
        // A graph whose pixels never arrived is not a success.
        DeleteGraphHandle(handle, 0);
        handle = -1;
    }
    if (mirrored) {
        MirrorGraphImage(image);
        if (alpha) MirrorGraphImage(alpha);
    }
    return handle;
}

int MakeGraphFromGraphImageOpts(GraphImage* image, int wantTexture, int mirror, int mirrorEnable)
{
    return MakeGraphFromGraphImage(image, nullptr, wantTexture, mirror, mirrorEnable);
}

// Defaults: a texture is wanted and there is no mirroring.
int MakeGraphFromGraphImageDefault(GraphImage* image) { return MakeGraphFromGraphImageOpts(image, 1, 0, 1); }

int SetGraphFileName(int graph, const char* name)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    // The file-access directory goes into a local buffer whose last byte is forced to zero before
    // it is copied into the record.
    char dir[1024];
    dir[0] = '\0';
    GetFileAccessDirectory(dir);
    dir[sizeof(dir) - 1] = '\0';
    CopyBounded(r->SourceDirectory, sizeof(r->SourceDirectory), dir);
    CopyBounded(r->SourceFileName, sizeof(r->SourceFileName), name ? name : "");
    return 0;
}

// Records the source name, offset and tag, then copies the pixels by the graph's kind: texture
// graphs through the 3D path, others through the 2D path.
int TransferImageToGraph(const char* name, const GraphImage* image, const GraphImage* alpha, int srcX, int srcY,
                         int graph, int tag)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    SetGraphFileName(graph, name);
    r->SourceOffsetX = srcX;
    r->SourceOffsetY = srcY;
    r->TransferTag = tag;
    if (r->Format.TextureFlag) return TransferImageToSurface3D(r, srcX, srcY, image, alpha);
    return TransferImageToSurface2D(image, alpha, srcX, srcY, r);
}

int TransferImageRectToGraph(const GraphImage* image, const char* name, const GraphImage* alpha, const RectInt* srcRect,
                             int destX, int destY, int graph, int tag)
{
    GraphRecord* r = GetGraphRecord(graph);
    if (!r) return -1;
    SetGraphFileName(graph, name);
    // The offsets pass through uint16_t, so a left of 70000 is stored as 4464.
    r->SourceOffsetX = uint16_t(srcRect->left);
    r->SourceOffsetY = uint16_t(srcRect->top);
    r->TransferTag = tag;
    if (r->Format.TextureFlag) return TransferImageRectToSurface3D(r, srcRect, destX, destY, image, alpha);
    return TransferImageRectToSurface2D(image, alpha, srcRect, destX, destY, r);
}

int LoadImageToGraphEx(const char* fileName, int wantTexture, int mirror, int movieFlag)
{
    (void)movieFlag;
    WaitWhileInactive();
    if (!fileName || !GraphManagerStarted) return -1;
    GraphImage image{}, alpha{};
    // A result of 0 means an alpha companion was loaded into alpha; a positive one means there is
    // none; a negative one sends the file to the movie path below.
    int decoded = LoadGraphImageWithAlpha(fileName, 0, 0, 0, 0, 0, 0, &image, &alpha, 0);
    if (decoded >= 0) {
        GraphImage* a = decoded == 0 ? &alpha : nullptr;
        // Mirrored here; mirrorEnable 0 below keeps MakeGraphFromGraphImage from mirroring again,
        // and the images are freed afterwards.
        if (mirror == 1) {
            MirrorGraphImage(&image);
            if (a) MirrorGraphImage(a);
        }
        int handle = MakeGraphFromGraphImage(&image, a, wantTexture, mirror, 0);
        SetGraphFileName(handle, fileName);
        FreeLoadedGraphImage(&image);
        if (a) FreeLoadedGraphImage(a);
        return handle;
    }
    // The file is only opened to check that it exists before it is tried as a movie.
    intptr_t file = OpenFileForRead(fileName, 0, 1);
    if (!file) {
        WriteLogFormat("グラフィックファイル %s がありません", fileName);
        return -1;
    }
    CloseReadFile(file);
    // The new-graph settings are saved here and restored right after the graph is made, so the
    // movie's choices do not stay in effect.
    const int keepBits = GetNewGraphColorBitDepth(), keepSystemMem = GetNewGraphSystemMem();
    const int keepUse3D = CanCreateTextureGraphs();
    int width = 0, height = 0;
    const int movie = OpenMovieToGraph(fileName, &width, &height, movieFlag);
    if (movie < 0) {
        WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s \n", fileName);
        return -1;
    }
    // The mode the movie opened in: an overlay without a display format plays as 24-bit frames,
    // those at 32 bits in the screen's format, which textures can take.
    if (GetMovieSurfaceMode(movie) > 0) SetNewGraphUse3D(0);
    // The movie's graph takes the screen's color depth and system memory.
    SetNewGraphColorBitDepth(GetScreenColorBits());
    SetNewGraphSystemMem(1);
    const int handle = CreateEmptyGraphEx(width, height, wantTexture, 0, 0);
    SetNewGraphColorBitDepth(keepBits);
    SetNewGraphSystemMem(keepSystemMem);
    SetNewGraphUse3D(keepUse3D);
    if (handle < 0) {
        WriteLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName);
        // Nothing else would ever close it, and the table has few slots.
        CloseMovie(movie);
        return -1;
    }
    // The movie is tied to the new graph's record.
    GetGraphRecord(handle)->MovieHandle = movie;
    return handle;
}

int LoadImageToGraph(const char* fileName, int notUse3D)
{
    return LoadImageToGraphEx(fileName, notUse3D == 0 ? 1 : 0, 0, 0);
}

int LoadDividedImageToGraphsEx(const char* fileName, int count, int xCount, int yCount, int width, int height,
                               int* handles, int wantTexture, int mirror)
{
    WaitWhileInactive();
    // Refused before anything is read or written: the caller's array keeps what it held.
    if (!GraphManagerStarted || !DivisionFits(count, xCount, yCount, width, height, handles)) return -1;
    GraphImage image{}, alpha{};
    // A null name is treated like a failed decode.
    int decoded = fileName ? LoadGraphImageWithAlpha(fileName, 0, 0, 0, 0, 0, 0, &image, &alpha, 0) : -1;
    if (decoded < 0) {
        WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s", fileName ? fileName : "");
        return -1;
    }
    GraphImage* a = decoded == 0 ? &alpha : nullptr;
    if (mirror == 1) {
        MirrorGraphImage(&image);
        if (a) MirrorGraphImage(a);
    }
    // mirrorEnable 0 is passed because the mirror was applied above.
    int result =
        CreateDivGraphFromGraphImage(&image, a, count, xCount, yCount, width, height, handles, wantTexture, mirror, 0);
    // Names are set only when every piece was made.
    if (result == 0)
        for (int i = 0; i < count; ++i) SetGraphFileName(handles[i], fileName);
    FreeLoadedGraphImage(&image);
    if (a) FreeLoadedGraphImage(a);
    return result;
}

int LoadDividedImageToGraphs(const char* fileName, int count, int xCount, int yCount, int width, int height,
                             int* handles, int notUse3D)
{
    return LoadDividedImageToGraphsEx(fileName, count, xCount, yCount, width, height, handles, notUse3D == 0 ? 1 : 0,
                                      0);
}

int CreateDivGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int count, int xCount, int yCount, int width,
                                 int height, int* handles, int wantTexture, int mirror, int mirrorEnable)
{
    if (!DivisionFits(count, xCount, yCount, width, height, handles)) return -1;
    // The pieces reach the caller's array only once all are made: a failed division leaves it as
    // it was. More pieces than the graph table holds end the program before this list is full.
    const int capacity = count < kGraphTableSize ? count : kGraphTableSize;
    auto* pieces = static_cast<int*>(AllocMemoryBlock(int(sizeof(int)) * capacity, nullptr, -1));
    if (!pieces) return -1;
    // The whole image becomes one base graph and each piece is a sub-graph of it; the base is
    // deleted once the loop ends, whether it failed or not.
    int base = MakeGraphFromGraphImage(image, alpha, wantTexture, mirror, mirrorEnable);
    if (base < 0) {
        FreeMemoryBlock(pieces);
        return -1;
    }
    int n = 0;
    bool failed = false;
    // Rows run top to bottom until count pieces exist, e.g. count 5 with xCount 4 makes four in
    // row 0 and one in row 1.
    for (int row = 0; !failed && n < count && row < yCount; ++row) {
        // Positions in 64 bits: one past int lies outside the image.
        const int64_t y = int64_t(row) * height;
        // When mirrored, x starts at the last column and steps back, e.g. xCount 4 and width 32
        // give 96, 64, 32, 0, matching the mirrored image.
        int64_t x = mirror == 1 ? int64_t(xCount - 1) * width : 0;
        const int64_t step = mirror == 1 ? -int64_t(width) : int64_t(width);
        for (int i = 0; i < xCount && n < count; ++i, x += step) {
            const int piece = (n < capacity && x <= INT_MAX && y <= INT_MAX)
                                  ? DeriveSubGraph(int(x), int(y), width, height, base)
                                  : -1;
            if (piece < 0) {
                failed = true;
                break;
            }
            pieces[n++] = piece;
        }
    }
    if (failed) {
        WriteLogString("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
        // A failed division deletes the pieces already made, so none remain.
        for (int k = 0; k < n; ++k) DeleteGraphHandle(pieces[k], 0);
    } else {
        std::memcpy(handles, pieces, sizeof(int) * size_t(n));
    }
    DeleteGraphHandle(base, 0);
    FreeMemoryBlock(pieces);
    return failed ? -1 : 0;
}

int DeriveSubGraph(int x, int y, int width, int height, int parent)
{
    GraphRecord* p = GetGraphRecord(parent);
    if (!p || !GraphManagerStarted) return -1;
    // Only positions inside the parent can be derived; the ends are summed in 64 bits.
    if (x < 0 || y < 0 || x >= p->Width || y >= p->Height || width <= 0 || height <= 0) return -1;
    // A piece past the parent's edge is cut short, e.g. x 90 and width 32 on a 100-wide parent
    // give width 10.
    if (int64_t(x) + width > p->Width) width = p->Width - x;
    if (int64_t(y) + height > p->Height) height = p->Height - y;
    GraphRecord* r = nullptr;
    int handle =
        AllocateGraphRecord(width, height, p->Format.TextureFlag, &r, p->Format.AlphaChFlag, p->Format.PaletteFlag);
    // The parent is looked up again after the allocation rather than reusing the earlier pointer.
    p = GetGraphRecord(parent);
    // The movie stays the parent's: the derived graph shows its frames through the shared store,
    // and deleting the derived graph must not close it.
    r->MovieHandle = -1;
    std::memcpy(r->SourceFileName, p->SourceFileName, sizeof(r->SourceFileName));
    std::memcpy(r->SourceDirectory, p->SourceDirectory, sizeof(r->SourceDirectory));
    r->Format = p->Format;
    r->TransferTag = p->TransferTag;
    // Offsets add up across derivations, so a sub-graph of a sub-graph points into the first
    // source.
    r->SourceOffsetX = p->SourceOffsetX + x;
    r->SourceOffsetY = p->SourceOffsetY + y;
    int derived = r->Format.TextureFlag ? DeriveGraphSurface3D(r, x, y, width, height, p)
                                        : DeriveGraphSurface2D(r, x, y, width, height, p);
    // A failed derive deletes the new handle and returns -1.
    if (derived < 0) {
        WriteLogString("グラフィックの派生に失敗しました終了します");
        DeleteGraphHandle(handle, 0);
        return -1;
    }
    return handle;
}
