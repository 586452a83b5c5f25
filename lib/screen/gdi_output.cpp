#include "screen/gdi_output.h"

#include <cstring>

#include "platform/gdi/window_present.h"
#include "softrender/memimg.h"

namespace {
void FillInfo(plat::BITMAPINFO* bmi, const MEMIMG* image)
{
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
}  // namespace

int PresentMemImgToWindow(plat::HWND window, const MEMIMG* image, int dw, int dh)
{
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    if (dw == image->Width && dh == image->Height) {
        plat::SetDIBitsToDevice(dc, 0, 0, uint32_t(dw), uint32_t(dh), 0, 0, 0, uint32_t(dh), image->Pixels, &bmi,
                                plat::D_DIB_RGB_COLORS);
    } else {
        plat::StretchDIBits(dc, 0, 0, dw, dh, 0, 0, image->Width, image->Height, image->Pixels, &bmi,
                            plat::D_DIB_RGB_COLORS, plat::D_SRCCOPY);
    }
    plat::ReleaseDC(window, dc);
    return 0;
}

int ShowMemImgRectOnWindow(plat::HWND window, const MEMIMG* image, const RectInt* r)
{
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    int w = r->right - r->left, h = r->bottom - r->top;
    plat::StretchDIBits(dc, r->left, r->top, w, h, r->left, image->Height - (r->top + h), w, h, image->Pixels, &bmi,
                        plat::D_DIB_RGB_COLORS, plat::D_SRCCOPY);
    plat::ReleaseDC(window, dc);
    return 0;
}

int CaptureWindowToMemImg(plat::HWND window, MEMIMG* image)
{
    plat::BITMAPINFO bmi;
    FillInfo(&bmi, image);
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return -1;
    plat::GetDIBits(dc, 0, uint32_t(image->Height), image->Pixels, &bmi, plat::D_DIB_RGB_COLORS);
    plat::ReleaseDC(window, dc);
    return 0;
}

int GetWindowDeviceCaps(plat::HWND window, int index)
{
    plat::HDC dc = plat::GetDC(window);
    if (!dc) return 0;
    int v = plat::GetDeviceCaps(dc, index);
    plat::ReleaseDC(window, dc);
    return v;
}
