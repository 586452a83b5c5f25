// Inside the window layer: what the menu bar, the toolbars and the back ends share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace plat::parts {

// A plain text painter over the standard font (CP932 text).
constexpr int kTextHeight = 16;
int TextWidth(const std::string& text);
void DrawText(uint32_t* pixels, int pitch, int width, int height, int x, int y, const std::string& text,
              uint32_t colour);
void FillBox(uint32_t* pixels, int pitch, int width, int height, RECT box, uint32_t colour);

// Toolbars of a parent window, stacked at the top of its client area.
int ToolbarStripHeight(HWND parent);
void PaintToolbars(HWND parent, uint32_t* pixels, int pitch, int width, int height, int top,
                   std::vector<RECT>* painted);
// x, y in client coordinates; true when a toolbar is there.
bool ToolbarMouseButton(HWND parent, int x, int y, bool down);

}  // namespace plat::parts
