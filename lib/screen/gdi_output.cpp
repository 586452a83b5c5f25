/*
 * Copies pixels between memory images and a window, and from decoded images into DirectDraw
 * surfaces, through GDI. An unscaled present or rectangle of an image of 16 or more bits first
 * tries a direct write into the window's locked 32-bit framebuffer. Anything else, or a window
 * without such a framebuffer, goes through a window DC with a BITMAPINFO built from the image's
 * own colour masks. Each DC-based function gets the window DC and releases it before returning.
 * The `top` argument shifts the picture that many rows down the client area.
 */
#include "screen/gdi_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "image/dib_image.h"
#include "image/image_memory.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/window_present.h"
#include "softrender/convert.h"
#include "softrender/memimg.h"

namespace {
// Describes the image as a top-down BI_BITFIELDS DIB. 40 is the size of a BITMAPINFOHEADER, the
// negative height makes row 0 the top row, and the R, G and B masks go where the bitfields format
// expects them, in bmiColors.
void FillInfo(plat::BITMAPINFO* bmi, const MEMIMG* image)
{
    // Zeroing leaves every field not set below, such as biSizeImage and the resolutions, at 0.
    std::memset(bmi, 0, sizeof(*bmi));
    plat::BITMAPINFOHEADER& h = bmi->bmiHeader;
    h.biSize = 40;
    h.biWidth = image->Width;
    h.biHeight = -image->Height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(image->FormatInfo->ColorBitDepth);
    h.biCompression = plat::D_BI_BITFIELDS;
    uint32_t masks[3] = {image->FormatInfo->RM, image->FormatInfo->GM, image->FormatInfo->BM};
    std::memcpy(bmi->bmiColors, masks, sizeof(masks));
}

// An unscaled copy of a rectangle of the image into the same place of the window's 32-bit
// framebuffer: 16-bit rows widened as GDI widens them, 32-bit ones through the renderer's
// conversion. False when the window has no framebuffer of its own (a DirectDraw surface's DC),
// left to GDI.
bool CopyIntoWindowFramebuffer(plat::HWND window, const MEMIMG* image, const RectInt& rect, int top)
{
    // Built once, on the first call, as the 32-bit X8R8G8B8 destination format for the non-16-bit
    // path.
    static PixelFormatInfo x8r8g8b8 = [] {
        PixelFormatInfo f{};
        SetupPixelFormatInfoFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        return f;
    }();
    const PixelFormatInfo* sf = image->FormatInfo;
    plat::WindowFramebuffer fb{};
    // A false return sends the caller to its GDI fallback.
    if (!plat::LockWindowFramebuffer(window, &fb)) return false;
    // Clamps the rectangle to the image and to the framebuffer, leaving room for the top offset.
    // For example, with fb.height 600, top 40 and a 600-row image, a rect bottom of 600 becomes
    // 560.
    RectInt r{std::max(rect.left, 0), std::max(rect.top, 0), std::min({rect.right, fb.width, image->Width}),
              std::min({rect.bottom, fb.height - top, image->Height})};
    // An empty clamp still unlocks (with no dirty rectangle) and still returns true, so the caller
    // does not fall back to GDI.
    bool any = r.left < r.right && r.top < r.bottom;
    if (any && sf->ColorBitDepth == 16) {
        for (int y = r.top; y < r.bottom; ++y) {
            // Source row y lands on framebuffer row y + top, at the same column.
            const auto* sp = reinterpret_cast<const uint16_t*>(image->Pixels + ptrdiff_t(y) * image->Pitch) + r.left;
            auto* dp =
                reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + ptrdiff_t(y + top) * fb.pitch) +
                r.left;
            plat::WidenRow16ToX888(sp, dp, r.right - r.left, sf->RM, sf->GM, sf->BM);
        }
    } else if (any) {
        // The destination base already starts top rows down, so r's coordinates address the same
        // place in both images.
        ConvertPixelRect(reinterpret_cast<uint8_t*>(fb.pixels) + ptrdiff_t(top) * fb.pitch, fb.pitch, &x8r8g8b8,
                         image->Pixels, image->Pitch, sf, nullptr, 0, nullptr, r.left, r.top, &r, 0, 0, 0, 0, 0, 0, 0);
    }
    // The dirty rectangle is given in framebuffer coordinates, which is why it is shifted by top.
    plat::RECT shown{r.left, r.top + top, r.right, r.bottom + top};
    plat::UnlockWindowFramebuffer(window, any ? &shown : nullptr, any ? 1 : 0);
    return true;
}

}  // namespace

int PictureOffsetInClient()
{
    // Full-screen mode has no offset.
    if (!gLibraryState.WindowMode) return 0;
    RectInt picture;
    GetClientScreenRect(&picture);
    // The difference between the client area's current screen top and the stored ClientRect top.
    return picture.top - gLibraryState.ClientRect.top;
}

int PresentMemImgToWindow(plat::HWND window, const MEMIMG* image, int top, int dw, int dh)
{
    // The framebuffer path is taken only when there is no scaling and the depth is at least 16. An
    // 8-bit image, or a stretched present, always goes through GDI.
    if (dw == image->Width && dh == image->Height && image->FormatInfo->ColorBitDepth >= 16 &&
        CopyIntoWindowFramebuffer(window, image, RectInt{0, 0, dw, dh}, top))
        return 0;
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    if (dw == image->Width && dh == image->Height) {
        plat::SetDIBitsToDevice(dc, 0, top, uint32_t(dw), uint32_t(dh), 0, 0, 0, uint32_t(dh), image->Pixels, &bmi,
                                plat::D_DIB_RGB_COLORS);
    } else {
        // Scales the whole image into a dw×dh area.
        plat::StretchDIBits(dc, 0, top, dw, dh, 0, 0, image->Width, image->Height, image->Pixels, &bmi,
                            plat::D_DIB_RGB_COLORS, plat::D_SRCCOPY);
    }
    plat::ReleaseDC(window, dc);
    return 0;
}

int ShowMemImgRectOnWindow(plat::HWND window, const MEMIMG* image, const RectInt* r, int top)
{
    if (image->FormatInfo->ColorBitDepth >= 16 && CopyIntoWindowFramebuffer(window, image, *r, top)) return 0;
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    int w = r->right - r->left, h = r->bottom - r->top;
    // The source y counts rows up from the image's bottom edge. For example, with Height 480 and a
    // rect from top 100 to bottom 150, it is 480 - 150 = 330.
    plat::StretchDIBits(dc, r->left, r->top + top, w, h, r->left, image->Height - (r->top + h), w, h, image->Pixels,
                        &bmi, plat::D_DIB_RGB_COLORS, plat::D_SRCCOPY);
    plat::ReleaseDC(window, dc);
    return 0;
}

int CaptureWindowToMemImg(plat::HWND window, MEMIMG* image, int top)
{
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    if (top <= 0) {
        // No offset: the rows are read straight into the image.
        plat::GetDIBits(dc, 0, uint32_t(image->Height), image->Pixels, &bmi, plat::D_DIB_RGB_COLORS);
    } else {
        // The rows read start at the client area's top: read the toolbar's rows too, keep the rest.
        const size_t pitch = size_t(image->Pitch), rows = size_t(image->Height);
        // Reads Height + top rows and keeps the last Height. For example, with top 24 and Height
        // 480, 504 rows are read and the first 24 (the toolbar's) are dropped.
        std::vector<uint8_t> all(pitch * (rows + size_t(top)));
        bmi.bmiHeader.biHeight = -(image->Height + top);
        plat::GetDIBits(dc, 0, uint32_t(image->Height + top), all.data(), &bmi, plat::D_DIB_RGB_COLORS);
        std::memcpy(image->Pixels, all.data() + pitch * size_t(top), pitch * rows);
    }
    plat::ReleaseDC(window, dc);
    return 0;
}

int GetWindowDeviceCaps(plat::HWND window, int index)
{
    plat::HDC dc = plat::GetDC(window);
    // Without a DC this returns 0, which cannot be told apart from a capability whose value is 0.
    if (!dc) return 0;
    int v = plat::GetDeviceCaps(dc, index);
    plat::ReleaseDC(window, dc);
    return v;
}

int TransferImageRectThroughGdi(plat::DirectDrawSurface* surface, const GraphImage* image, const RectInt* r, int x,
                                int y)
{
    plat::BITMAPINFO info;
    void* bits = nullptr;
    // A negative result means the conversion failed. A result of 1 means bits is a block this
    // function frees once the bitmap has been created from it.
    int copied = GraphImageToBitmapInfo(image, &info, &bits, 0, 0);
    if (copied < 0) return WriteLogString("GraphImage を BMP に変換する処理が失敗しました");
    plat::HBITMAP bitmap = CreateDIBFromBitmapInfo(&info, bits, 0, nullptr);
    if (copied == 1) FreeImageBlock(bits);
    if (!bitmap) return WriteLogString("ＢＭＰデータからＢＭＰハンドルを作成する処理が失敗しました");
    // The bitmap is selected into a memory DC, and the previous object is kept so it can be put
    // back before the bitmap is deleted.
    plat::HDC memory = plat::CreateCompatibleDC(nullptr);
    plat::HGDIOBJ old = plat::SelectObject(memory, bitmap);
    plat::HDC target = nullptr;
    // When the surface's DC cannot be obtained, nothing is copied but the function still returns
    // 0.
    if (surface->GetDC(&target) == plat::D_DD_OK) {
        // Copies the part of the bitmap at (r->left, r->top), of the rectangle's size, to (x, y)
        // on the surface.
        plat::BitBlt(target, x, y, r->right - r->left, r->bottom - r->top, memory, r->left, r->top, plat::D_SRCCOPY);
        surface->ReleaseDC(target);
    }
    plat::SelectObject(memory, old);
    plat::DeleteDC(memory);
    plat::DeleteObject(bitmap);
    return 0;
}
