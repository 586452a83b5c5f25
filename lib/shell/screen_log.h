// The on-screen log: a scrolling page of text lines drawn over the picture at each present
// while its show flag is set. Start-up, end, the flag and drawing are declared in
// graphics/graphics.h, where the presentation finds them.
#pragma once

#include "graphics/graphics.h"

constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineBytes = 255;

int PrintScreenLog(const char* text);
int ClearScreenLog();
int SetScreenLogShowFlag(int flag);
int PrepareScreenLogFont();
int ScreenLogNewLine();
// Puts the character at the pointer on the current line; its byte count (1 or 2).
int PutScreenLogChar(const char* character);
