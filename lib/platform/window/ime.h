// Typed text and the input method of the one real window.
//
// SDL's text events reach the window as WM_CHAR bytes in the system's code page (CP932, or
// CP949 when the OEM code page is 949). While the input method is enabled (WINNLSEnableIME),
// SDL's editing events become a composition: WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with
// the change flags in lParam, and WM_IME_ENDCOMPOSITION once the text is confirmed (its result
// string) or emptied. The window procedure reads the strings through the input context, which
// exists only for the pump window on its own thread. Each WM_IME_COMPOSITION carries the state
// it announced, so the context always shows what the message being handled describes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace plat {

struct InputContext;
using HIMC = InputContext*;

// WM_IME_COMPOSITION change flags and ImmGetCompositionStringA indices.
constexpr uint32_t D_GCS_COMPSTR = 0x0008;
constexpr uint32_t D_GCS_COMPCLAUSE = 0x0020;
constexpr uint32_t D_GCS_CURSORPOS = 0x0080;
constexpr uint32_t D_GCS_RESULTSTR = 0x0800;
constexpr uint32_t D_SCS_SETSTR = 0x0009;
// WM_IME_NOTIFY notifications.
constexpr WPARAM D_IMN_OPENCANDIDATE = 3;
constexpr WPARAM D_IMN_CLOSECANDIDATE = 4;
constexpr WPARAM D_IMN_CHANGECANDIDATE = 5;
constexpr WPARAM D_IMN_SETOPENSTATUS = 8;
constexpr WPARAM D_IMN_SETCANDIDATEPOS = 9;
// ImmNotifyIME.
constexpr uint32_t D_NI_COMPOSITIONSTR = 0x15;
constexpr uint32_t D_CPS_CANCEL = 0x4;

HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Strings: with size 0 the byte length, else the bytes copied (at most size). GCS_CURSORPOS:
// the cursor in bytes. GCS_COMPCLAUSE: clause offsets, 4 bytes each. Unknown index: -1.
int32_t ImmGetCompositionStringA(HIMC context, uint32_t index, void* buffer, uint32_t size);
// There is no candidate window here: every list is empty (size 0).
uint32_t ImmGetCandidateListA(HIMC context, uint32_t index, void* list, uint32_t size);
BOOL ImmNotifyIME(HIMC context, uint32_t action, uint32_t index, uint32_t value);
BOOL ImmSetCompositionStringA(HIMC context, uint32_t index, const void* composition, uint32_t compositionSize,
                              const void* reading, uint32_t readingSize);
BOOL ImmGetOpenStatus(HIMC context);
// A change of the open status is reported to the window (WM_IME_NOTIFY, IMN_SETOPENSTATUS).
BOOL ImmSetOpenStatus(HIMC context, BOOL open);

// UTF-8 to the system's code page (CP949 when the OEM code page is 949, else CP932).
std::string Utf8ToAnsiCodePage(const std::string& text);

// Headless controls: SDL's editing event (the composition text and its cursor in characters;
// empty text ends the composition) and text event (confirmed text), handled as the SDL back end
// handles them.
void HeadlessInjectComposition(HWND hwnd, const std::string& utf8, int cursorChars);
void HeadlessInjectTextInput(HWND hwnd, const std::string& utf8);

}  // namespace plat
